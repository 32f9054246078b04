// base/Math.hpp: small vectors, column-major matrices, their builders, and packed colours.
#pragma once

#include "base/Defs.hpp"

#include <cmath>
#include <concepts>
#include <cstring>
#include <type_traits>

namespace FW
{

// [SECTION] Scalars

// Returns the bit pattern of an F32 (and the F32 of a bit pattern).
inline U32  floatToBits(F32 a) { U32 b; std::memcpy(&b, &a, 4); return b; }
inline F32  bitsToFloat(U32 b) { F32 a; std::memcpy(&a, &b, 4); return a; }

template <class T> requires std::is_arithmetic_v<T> constexpr T min(T a, T b)         { return (a < b) ? a : b; }
template <class T> requires std::is_arithmetic_v<T> constexpr T max(T a, T b)         { return (a > b) ? a : b; }
template <class T> requires std::is_arithmetic_v<T> constexpr T min(T a, T b, T c)    { return min(min(a, b), c); }
template <class T> requires std::is_arithmetic_v<T> constexpr T max(T a, T b, T c)    { return max(max(a, b), c); }
// Returns lo when v < lo, hi when v > hi, v otherwise (a NaN v stays NaN).
template <class T> requires std::is_arithmetic_v<T> constexpr T clamp(T v, T lo, T hi) { return (v < lo) ? lo : (v > hi) ? hi : v; }
template <class T> requires std::is_arithmetic_v<T> constexpr T sqr(T a)              { return a * a; }
// Returns a + (b - a) * t.
template <class T> requires std::is_floating_point_v<T> constexpr T lerp(T a, T b, T t) { return a + (b - a) * t; }

// [SECTION] Vectors
//
// Vec2i..Vec4i (S32), Vec2f..Vec4f (F32), Vec2d..Vec4d (F64): components x, y, z, w in that order and nothing else,
// so a vector can be uploaded or stored as a plain array. Default-constructed vectors are all zero.
// Arithmetic (+ - * / with vectors or scalars, unary -, compound forms, ==, !=) is component-wise; see [SECTION] Vector operations.

#define FW_VEC_COMMON(NAME, T, N) \
    typedef T Scalar; \
    static constexpr int Size = N; \
    T*       getPtr(void)              { return &x; } \
    const T* getPtr(void) const        { return &x; } \
    T&       operator[](int i)         { return (&x)[i]; } \
    const T& operator[](int i) const   { return (&x)[i]; } \
    static NAME fromPtr(const T* p)    { NAME v; for (int i = 0; i < N; i++) v[i] = p[i]; return v; }

class Vec2i
{
public:
    FW_VEC_COMMON(Vec2i, S32, 2)
    constexpr Vec2i(void) : x(0), y(0) {}
    constexpr explicit Vec2i(S32 a) : x(a), y(a) {}
    constexpr Vec2i(S32 ax, S32 ay) : x(ax), y(ay) {}
    S32 x, y;
};

class Vec3i
{
public:
    FW_VEC_COMMON(Vec3i, S32, 3)
    constexpr Vec3i(void) : x(0), y(0), z(0) {}
    constexpr explicit Vec3i(S32 a) : x(a), y(a), z(a) {}
    constexpr Vec3i(S32 ax, S32 ay, S32 az) : x(ax), y(ay), z(az) {}
    constexpr Vec3i(const Vec2i& xy, S32 az) : x(xy.x), y(xy.y), z(az) {}
    constexpr Vec2i getXY(void) const { return Vec2i(x, y); }
    S32 x, y, z;
};

class Vec4i
{
public:
    FW_VEC_COMMON(Vec4i, S32, 4)
    constexpr Vec4i(void) : x(0), y(0), z(0), w(0) {}
    constexpr explicit Vec4i(S32 a) : x(a), y(a), z(a), w(a) {}
    constexpr Vec4i(S32 ax, S32 ay, S32 az, S32 aw) : x(ax), y(ay), z(az), w(aw) {}
    constexpr Vec4i(const Vec3i& xyz, S32 aw) : x(xyz.x), y(xyz.y), z(xyz.z), w(aw) {}
    constexpr Vec2i getXY(void) const  { return Vec2i(x, y); }
    constexpr Vec3i getXYZ(void) const { return Vec3i(x, y, z); }
    S32 x, y, z, w;
};

class Vec2f
{
public:
    FW_VEC_COMMON(Vec2f, F32, 2)
    constexpr Vec2f(void) : x(0), y(0) {}
    constexpr explicit Vec2f(F32 a) : x(a), y(a) {}
    constexpr Vec2f(F32 ax, F32 ay) : x(ax), y(ay) {}
    constexpr explicit Vec2f(const Vec2i& v) : x((F32)v.x), y((F32)v.y) {}
    // Returns the components truncated toward zero (out-of-range values are undefined, as for a C cast).
    Vec2i toInt(void) const { return Vec2i((S32)x, (S32)y); }
    F32 x, y;
};

class Vec3f
{
public:
    FW_VEC_COMMON(Vec3f, F32, 3)
    constexpr Vec3f(void) : x(0), y(0), z(0) {}
    constexpr explicit Vec3f(F32 a) : x(a), y(a), z(a) {}
    constexpr Vec3f(F32 ax, F32 ay, F32 az) : x(ax), y(ay), z(az) {}
    constexpr Vec3f(const Vec2f& xy, F32 az) : x(xy.x), y(xy.y), z(az) {}
    constexpr explicit Vec3f(const Vec3i& v) : x((F32)v.x), y((F32)v.y), z((F32)v.z) {}
    constexpr Vec2f getXY(void) const { return Vec2f(x, y); }
    Vec3i toInt(void) const { return Vec3i((S32)x, (S32)y, (S32)z); }
    F32 x, y, z;
};

class Vec4f
{
public:
    FW_VEC_COMMON(Vec4f, F32, 4)
    constexpr Vec4f(void) : x(0), y(0), z(0), w(0) {}
    constexpr explicit Vec4f(F32 a) : x(a), y(a), z(a), w(a) {}
    constexpr Vec4f(F32 ax, F32 ay, F32 az, F32 aw) : x(ax), y(ay), z(az), w(aw) {}
    constexpr Vec4f(const Vec3f& xyz, F32 aw) : x(xyz.x), y(xyz.y), z(xyz.z), w(aw) {}
    constexpr explicit Vec4f(const Vec4i& v) : x((F32)v.x), y((F32)v.y), z((F32)v.z), w((F32)v.w) {}
    constexpr Vec2f getXY(void) const  { return Vec2f(x, y); }
    constexpr Vec3f getXYZ(void) const { return Vec3f(x, y, z); }
    // Returns xyz / w; a zero w gives xyz unchanged.
    Vec3f toCartesian(void) const      { return (w == 0.0f) ? getXYZ() : Vec3f(x / w, y / w, z / w); }
    Vec4i toInt(void) const            { return Vec4i((S32)x, (S32)y, (S32)z, (S32)w); }
    F32 x, y, z, w;
};

class Vec2d
{
public:
    FW_VEC_COMMON(Vec2d, F64, 2)
    constexpr Vec2d(void) : x(0), y(0) {}
    constexpr explicit Vec2d(F64 a) : x(a), y(a) {}
    constexpr Vec2d(F64 ax, F64 ay) : x(ax), y(ay) {}
    constexpr explicit Vec2d(const Vec2f& v) : x(v.x), y(v.y) {}
    Vec2f toFloat(void) const { return Vec2f((F32)x, (F32)y); }
    F64 x, y;
};

class Vec3d
{
public:
    FW_VEC_COMMON(Vec3d, F64, 3)
    constexpr Vec3d(void) : x(0), y(0), z(0) {}
    constexpr explicit Vec3d(F64 a) : x(a), y(a), z(a) {}
    constexpr Vec3d(F64 ax, F64 ay, F64 az) : x(ax), y(ay), z(az) {}
    constexpr explicit Vec3d(const Vec3f& v) : x(v.x), y(v.y), z(v.z) {}
    Vec3f toFloat(void) const { return Vec3f((F32)x, (F32)y, (F32)z); }
    F64 x, y, z;
};

class Vec4d
{
public:
    FW_VEC_COMMON(Vec4d, F64, 4)
    constexpr Vec4d(void) : x(0), y(0), z(0), w(0) {}
    constexpr explicit Vec4d(F64 a) : x(a), y(a), z(a), w(a) {}
    constexpr Vec4d(F64 ax, F64 ay, F64 az, F64 aw) : x(ax), y(ay), z(az), w(aw) {}
    constexpr explicit Vec4d(const Vec4f& v) : x(v.x), y(v.y), z(v.z), w(v.w) {}
    Vec4f toFloat(void) const { return Vec4f((F32)x, (F32)y, (F32)z, (F32)w); }
    F64 x, y, z, w;
};

#undef FW_VEC_COMMON

static_assert(sizeof(Vec2i) == 8 && sizeof(Vec3i) == 12 && sizeof(Vec4i) == 16, "vectors must be plain arrays");
static_assert(sizeof(Vec2f) == 8 && sizeof(Vec3f) == 12 && sizeof(Vec4f) == 16, "vectors must be plain arrays");
static_assert(sizeof(Vec2d) == 16 && sizeof(Vec3d) == 24 && sizeof(Vec4d) == 32, "vectors must be plain arrays");

// [SECTION] Vector operations (component-wise unless said otherwise)

template <class V> concept Vector = requires { typename V::Scalar; V::Size; } &&
    (std::is_same_v<V, Vec2i> || std::is_same_v<V, Vec3i> || std::is_same_v<V, Vec4i> ||
     std::is_same_v<V, Vec2f> || std::is_same_v<V, Vec3f> || std::is_same_v<V, Vec4f> ||
     std::is_same_v<V, Vec2d> || std::is_same_v<V, Vec3d> || std::is_same_v<V, Vec4d>);
template <class V> concept FloatVector = Vector<V> && std::is_floating_point_v<typename V::Scalar>;

#define FW_VEC_OP(OP) \
    template <Vector V> constexpr V operator OP(const V& a, const V& b) { V r; for (int i = 0; i < V::Size; i++) r[i] = a[i] OP b[i]; return r; } \
    template <Vector V> constexpr V operator OP(const V& a, typename V::Scalar b) { V r; for (int i = 0; i < V::Size; i++) r[i] = a[i] OP b; return r; } \
    template <Vector V> constexpr V operator OP(typename V::Scalar a, const V& b) { V r; for (int i = 0; i < V::Size; i++) r[i] = a OP b[i]; return r; } \
    template <Vector V> constexpr V& operator OP##=(V& a, const V& b) { for (int i = 0; i < V::Size; i++) a[i] = a[i] OP b[i]; return a; } \
    template <Vector V> constexpr V& operator OP##=(V& a, typename V::Scalar b) { for (int i = 0; i < V::Size; i++) a[i] = a[i] OP b; return a; }
FW_VEC_OP(+)
FW_VEC_OP(-)
FW_VEC_OP(*)
FW_VEC_OP(/) // integer division by a zero component is undefined, as for scalars
#undef FW_VEC_OP

template <Vector V> constexpr V    operator-(const V& a)                { V r; for (int i = 0; i < V::Size; i++) r[i] = -a[i]; return r; }
// True when every component compares equal (so NaN != NaN, and -0 == 0).
template <Vector V> constexpr bool operator==(const V& a, const V& b)   { for (int i = 0; i < V::Size; i++) if (!(a[i] == b[i])) return false; return true; }
template <Vector V> constexpr bool operator!=(const V& a, const V& b)   { return !(a == b); }

template <Vector V> constexpr V min(const V& a, const V& b)             { V r; for (int i = 0; i < V::Size; i++) r[i] = min(a[i], b[i]); return r; }
template <Vector V> constexpr V max(const V& a, const V& b)             { V r; for (int i = 0; i < V::Size; i++) r[i] = max(a[i], b[i]); return r; }
template <Vector V> constexpr V clamp(const V& v, const V& lo, const V& hi) { V r; for (int i = 0; i < V::Size; i++) r[i] = clamp(v[i], lo[i], hi[i]); return r; }
template <Vector V> V           abs(const V& a)                         { V r; for (int i = 0; i < V::Size; i++) r[i] = (a[i] < 0) ? -a[i] : a[i]; return r; }
template <FloatVector V> constexpr V lerp(const V& a, const V& b, typename V::Scalar t) { return a + (b - a) * t; }
template <FloatVector V> V      floor(const V& a)                       { V r; for (int i = 0; i < V::Size; i++) r[i] = std::floor(a[i]); return r; }
template <FloatVector V> V      ceil(const V& a)                        { V r; for (int i = 0; i < V::Size; i++) r[i] = std::ceil(a[i]); return r; }

// Returns the smallest / largest component, the sum and the product of the components.
template <Vector V> constexpr typename V::Scalar minComponent(const V& a) { typename V::Scalar r = a[0]; for (int i = 1; i < V::Size; i++) r = min(r, a[i]); return r; }
template <Vector V> constexpr typename V::Scalar maxComponent(const V& a) { typename V::Scalar r = a[0]; for (int i = 1; i < V::Size; i++) r = max(r, a[i]); return r; }
template <Vector V> constexpr typename V::Scalar sum(const V& a)          { typename V::Scalar r = a[0]; for (int i = 1; i < V::Size; i++) r += a[i]; return r; }
template <Vector V> constexpr typename V::Scalar product(const V& a)      { typename V::Scalar r = a[0]; for (int i = 1; i < V::Size; i++) r *= a[i]; return r; }

// Returns the dot product, summed in the order x, y, z, w.
template <Vector V> constexpr typename V::Scalar dot(const V& a, const V& b) { typename V::Scalar r = a[0] * b[0]; for (int i = 1; i < V::Size; i++) r += a[i] * b[i]; return r; }
template <Vector V> constexpr typename V::Scalar lenSqr(const V& a)          { return dot(a, a); }
template <FloatVector V> typename V::Scalar length(const V& a)               { return std::sqrt(lenSqr(a)); }
// Returns a scaled to the given length; a zero (or non-finite-length) vector comes back as the zero vector.
template <FloatVector V> V normalize(const V& a, typename V::Scalar len = 1)
{
    typename V::Scalar l = length(a);
    if (!(l > 0) || !std::isfinite(l))
        return V();
    return a * (len / l);
}

// Returns the cross product a x b.
constexpr Vec3i cross(const Vec3i& a, const Vec3i& b) { return Vec3i(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x); }
constexpr Vec3f cross(const Vec3f& a, const Vec3f& b) { return Vec3f(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x); }
constexpr Vec3d cross(const Vec3d& a, const Vec3d& b) { return Vec3d(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x); }
// Returns the z of the 2-D cross product (positive when b is counter-clockwise from a).
constexpr F32 cross(const Vec2f& a, const Vec2f& b)   { return a.x * b.y - a.y * b.x; }

// [SECTION] Matrices
//
// Column-major: the element of row r and column c is at index c * N + r, so a Mat4f's translation lies at 12, 13, 14,
// and a matrix uploads to GLSL without transposition. Default-constructed matrices are the identity.

class Mat2f;
class Mat3f;
class Mat4f;
class Mat3d;

#define FW_MAT_COMMON(NAME, T, N, VEC) \
    typedef T Scalar; \
    typedef VEC Column; \
    static constexpr int Size = N; \
    NAME(void)                                  { for (int i = 0; i < N * N; i++) m[i] = (i % (N + 1) == 0) ? (T)1 : (T)0; } \
    /* Returns the matrix with every element equal to a (a = 0 gives the zero matrix). */ \
    static NAME filled(T a)                     { NAME r; for (int i = 0; i < N * N; i++) r.m[i] = a; return r; } \
    /* Returns the matrix read from N * N column-major elements. */ \
    static NAME fromPtr(const T* p)             { NAME r; for (int i = 0; i < N * N; i++) r.m[i] = p[i]; return r; } \
    T*       getPtr(void)                       { return m; } \
    const T* getPtr(void) const                 { return m; } \
    /* Element of row r, column c. */ \
    T&       operator()(int r, int c)           { return m[c * N + r]; } \
    const T& operator()(int r, int c) const     { return m[c * N + r]; } \
    T        get(int r, int c) const            { return m[c * N + r]; } \
    void     set(int r, int c, T v)             { m[c * N + r] = v; } \
    VEC      getCol(int c) const                { VEC v; for (int r = 0; r < N; r++) v[r] = m[c * N + r]; return v; } \
    VEC      getRow(int r) const                { VEC v; for (int c = 0; c < N; c++) v[c] = m[c * N + r]; return v; } \
    void     setCol(int c, const VEC& v)        { for (int r = 0; r < N; r++) m[c * N + r] = v[r]; } \
    void     setRow(int r, const VEC& v)        { for (int c = 0; c < N; c++) m[c * N + r] = v[c]; } \
    NAME     transposed(void) const             { NAME t; for (int r = 0; r < N; r++) for (int c = 0; c < N; c++) t.m[r * N + c] = m[c * N + r]; return t; } \
    /* Matrix product (this on the left): result(r, c) = sum over k = 0..N-1 of this(r, k) * b(k, c). */ \
    NAME     operator*(const NAME& b) const     { NAME p; for (int r = 0; r < N; r++) for (int c = 0; c < N; c++) { T s = m[r] * b.m[c * N]; for (int k = 1; k < N; k++) s += m[k * N + r] * b.m[c * N + k]; p.m[c * N + r] = s; } return p; } \
    /* The column vector transformed: component r = sum over c of this(r, c) * v[c]. */ \
    VEC      operator*(const VEC& v) const      { VEC p; for (int r = 0; r < N; r++) { T s = m[r] * v[0]; for (int c = 1; c < N; c++) s += m[c * N + r] * v[c]; p[r] = s; } return p; } \
    NAME     operator*(T a) const               { NAME p; for (int i = 0; i < N * N; i++) p.m[i] = m[i] * a; return p; } \
    NAME     operator+(const NAME& b) const     { NAME p; for (int i = 0; i < N * N; i++) p.m[i] = m[i] + b.m[i]; return p; } \
    NAME     operator-(const NAME& b) const     { NAME p; for (int i = 0; i < N * N; i++) p.m[i] = m[i] - b.m[i]; return p; } \
    NAME&    operator*=(const NAME& b)          { *this = *this * b; return *this; } \
    bool     operator==(const NAME& b) const    { for (int i = 0; i < N * N; i++) if (!(m[i] == b.m[i])) return false; return true; } \
    bool     operator!=(const NAME& b) const    { return !(*this == b); } \
    T m[N * N];

class Mat2f
{
public:
    FW_MAT_COMMON(Mat2f, F32, 2, Vec2f)
    // Returns the inverse by the adjugate; a singular (or NaN-determinant) matrix gives the zero matrix.
    Mat2f   inverted(void) const;
    F32     det(void) const;
};

class Mat3f
{
public:
    FW_MAT_COMMON(Mat3f, F32, 3, Vec3f)
    // Returns the inverse by the adjugate (sum of element x cofactor = 3 det); singular or NaN gives the zero matrix.
    Mat3f   inverted(void) const;
    F32     det(void) const;
};

class Mat4f
{
public:
    FW_MAT_COMMON(Mat4f, F32, 4, Vec4f)
    // Returns the Mat3f of rows and columns 0-2.
    Mat3f   getUpperLeft3x3(void) const;
    // Returns the identity with a in rows and columns 0-2.
    static Mat4f fromMat3(const Mat3f& a);
    // Returns the inverse by the adjugate (sum of element x cofactor = 4 det); singular or NaN gives the zero matrix.
    Mat4f   inverted(void) const;
    F32     det(void) const;
    // Returns (this * (p, 1)).xyz divided by the resulting w (unless w is 0); for an affine matrix w is exactly 1.
    Vec3f   transformPoint(const Vec3f& p) const;
    // Returns the upper-left 3x3 times v (a direction: no translation).
    Vec3f   transformVector(const Vec3f& v) const;
    // Returns the translation column (indices 12, 13, 14).
    Vec3f   getTranslation(void) const { return Vec3f(m[12], m[13], m[14]); }
};

class Mat3d
{
public:
    FW_MAT_COMMON(Mat3d, F64, 3, Vec3d)
    // Returns the matrix rounded to F32.
    Mat3f   toFloat(void) const;
};

#undef FW_MAT_COMMON

static_assert(sizeof(Mat2f) == 16 && sizeof(Mat3f) == 36 && sizeof(Mat4f) == 64 && sizeof(Mat3d) == 72, "matrices must be plain arrays");

template <class M> requires (std::is_same_v<M, Mat2f> || std::is_same_v<M, Mat3f> || std::is_same_v<M, Mat4f> || std::is_same_v<M, Mat3d>)
M operator*(typename M::Scalar a, const M& b) { return b * a; }

// [SECTION] Matrix builders

// Rotation about a unit axis by an angle in radians (right-handed; the axis is not normalised here).
Mat3f makeRotation(const Vec3f& axis, F32 angle);
Mat3d makeRotation(const Vec3d& axis, F64 angle);
// Perspective projection: fov is the full vertical angle in degrees; near == far gives zeros at 10 and 14, fov 0 at 0 and 5.
Mat4f makePerspective(F32 fov, F32 nearZ, F32 farZ);
// Maps the rectangle (pos, size) centred into the viewport's clip space with one uniform scale (bars on the longer axis).
Mat4f makeFitMatrix(const Vec2f& pos, const Vec2f& size, const Vec2f& viewSize);
Mat4f makeTranslation(const Vec3f& t);
Mat4f makeScale(const Vec3f& s);
// Returns the inverse transpose of a's upper-left 3x3 (the matrix for normals); singular gives the zero matrix.
Mat3f makeNormalMatrix(const Mat4f& a);

// [SECTION] Colours
//
// A colour is a Vec4f (x red, y green, z blue, w alpha, nominally in [0, 1]); a packed colour is 0xAABBGGRR,
// which is the byte order R, G, B, A in memory.

// Returns each byte times the F32 nearest to 1/255 (a multiplication, not a division).
Vec4f unpackColor(U32 c);
// Returns the nearest bytes (halves up) after clamping to [0, 1]; a NaN component becomes 255.
U32   packColor(const Vec4f& v);

} // namespace FW

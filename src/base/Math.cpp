// base/Math.cpp: matrix inverses, the matrix builders and colour packing.
#include "base/Math.hpp"

namespace FW
{

namespace
{

// Determinant of the k x k matrix whose element (r, c) is a[c * stride + r], by cofactor expansion along column 0.
// Only used for k <= 3 (the minors of a 4x4), so the recursion is shallow.
F32 minorDet(const F32* a, int k, int stride, const int* rows, const int* cols)
{
    if (k == 1)
        return a[cols[0] * stride + rows[0]];
    if (k == 2)
        return a[cols[0] * stride + rows[0]] * a[cols[1] * stride + rows[1]] -
               a[cols[1] * stride + rows[0]] * a[cols[0] * stride + rows[1]];

    F32 s = 0.0f;
    for (int i = 0; i < k; i++)
    {
        int subRows[3];
        int n = 0;
        for (int j = 0; j < k; j++)
            if (j != i)
                subRows[n++] = rows[j];
        F32 term = a[cols[0] * stride + rows[i]] * minorDet(a, k - 1, stride, subRows, cols + 1);
        s = (i & 1) ? s - term : s + term;
    }
    return s;
}

// Inverse by the adjugate: cofactor of (r, c) stored at (c, r); the sum of element x own cofactor over all n x n
// elements is n x det, so the factor is n / sum (0 when the sum is 0 or NaN, giving the zero matrix).
void invertAdjugate(const F32* a, F32* out, int n)
{
    F32 adj[16];
    F32 sum = 0.0f;
    for (int r = 0; r < n; r++)
        for (int c = 0; c < n; c++)
        {
            int rows[3], cols[3];
            int nr = 0, nc = 0;
            for (int i = 0; i < n; i++)
            {
                if (i != r) rows[nr++] = i;
                if (i != c) cols[nc++] = i;
            }
            F32 cof = minorDet(a, n - 1, n, rows, cols);
            if ((r + c) & 1)
                cof = -cof;
            adj[r * n + c] = cof; // element (c, r)
            sum += a[c * n + r] * cof;
        }

    // A NaN cofactor times a zero factor would still be NaN, so the singular case writes zeros outright.
    F32 factor = (sum == 0.0f || sum != sum) ? 0.0f : 1.0f / sum;
    if (factor == 0.0f)
    {
        for (int i = 0; i < n * n; i++)
            out[i] = 0.0f;
        return;
    }
    for (int i = 0; i < n * n; i++)
        out[i] = adj[i] * factor * (F32)n;
}

F32 determinant(const F32* a, int n)
{
    int idx[4] = { 0, 1, 2, 3 };
    if (n == 4)
    {
        // Expansion along column 0 with 3x3 minors.
        F32 s = 0.0f;
        for (int i = 0; i < 4; i++)
        {
            int rows[3];
            int k = 0;
            for (int j = 0; j < 4; j++)
                if (j != i)
                    rows[k++] = j;
            int cols[3] = { 1, 2, 3 };
            F32 term = a[i] * minorDet(a, 3, 4, rows, cols);
            s = (i & 1) ? s - term : s + term;
        }
        return s;
    }
    return minorDet(a, n, n, idx, idx);
}

// Packs one component: clamp (NaN -> 1), then the nearest byte with halves up, exactly in 2^56 fixed point.
U32 packComponent(F32 v)
{
    if (v <= 0.0f)
        return 0;
    if (!(v < 1.0f))
        return 255;
    // v in (0, 1) has at most 24 significant bits at exponents >= -126, so v * 2^56 is exact in F64 for every
    // v >= 2^-56; smaller values give 0 bytes either way. floor(510 v) + 1 over 2 == (v * 2^56 * 255) >> 55 rounded
    // the same way: (255 v * 2^56 + 2^55) >> 56.
    U64 fixed = (U64)std::ldexp((F64)v, 56);
    U64 byte2 = (fixed * 255u) >> 55; // floor(510 v), fits: fixed < 2^56, times 255 < 2^64
    return (U32)((byte2 + 1) >> 1);
}

} // namespace

F32   Mat2f::det(void) const      { return m[0] * m[3] - m[2] * m[1]; }
F32   Mat3f::det(void) const      { return determinant(m, 3); }
F32   Mat4f::det(void) const      { return determinant(m, 4); }

Mat2f Mat2f::inverted(void) const { Mat2f r; invertAdjugate(m, r.m, 2); return r; }
Mat3f Mat3f::inverted(void) const { Mat3f r; invertAdjugate(m, r.m, 3); return r; }
Mat4f Mat4f::inverted(void) const { Mat4f r; invertAdjugate(m, r.m, 4); return r; }

Mat3f Mat4f::getUpperLeft3x3(void) const
{
    Mat3f r;
    for (int c = 0; c < 3; c++)
        for (int rr = 0; rr < 3; rr++)
            r.m[c * 3 + rr] = m[c * 4 + rr];
    return r;
}

Mat4f Mat4f::fromMat3(const Mat3f& a)
{
    Mat4f r;
    for (int c = 0; c < 3; c++)
        for (int rr = 0; rr < 3; rr++)
            r.m[c * 4 + rr] = a.m[c * 3 + rr];
    return r;
}

Vec3f Mat4f::transformPoint(const Vec3f& p) const
{
    Vec4f q = *this * Vec4f(p, 1.0f);
    return q.toCartesian();
}

Vec3f Mat4f::transformVector(const Vec3f& v) const
{
    return Vec3f(m[0] * v.x + m[4] * v.y + m[8] * v.z,
                 m[1] * v.x + m[5] * v.y + m[9] * v.z,
                 m[2] * v.x + m[6] * v.y + m[10] * v.z);
}

Mat3f Mat3d::toFloat(void) const
{
    Mat3f r;
    for (int i = 0; i < 9; i++)
        r.m[i] = (F32)m[i];
    return r;
}

template <class M, class V, class T>
static M rotationMatrix(const V& axis, T angle)
{
    T c = std::cos(angle);
    T s = std::sin(angle);
    T t = (T)1 - c;
    T x = axis.x, y = axis.y, z = axis.z;
    M r;
    r.setCol(0, typename M::Column(x * x * t + c, y * x * t + z * s, z * x * t - y * s));
    r.setCol(1, typename M::Column(x * y * t - z * s, y * y * t + c, z * y * t + x * s));
    r.setCol(2, typename M::Column(x * z * t + y * s, y * z * t - x * s, z * z * t + c));
    return r;
}

Mat3f makeRotation(const Vec3f& axis, F32 angle) { return rotationMatrix<Mat3f>(axis, angle); }
Mat3d makeRotation(const Vec3d& axis, F64 angle) { return rotationMatrix<Mat3d>(axis, angle); }

Mat4f makePerspective(F32 fov, F32 nearZ, F32 farZ)
{
    const F32 pi = bitsToFloat(0x40490FDBu);
    const F32 inv360 = bitsToFloat(0x3B360B61u);
    F32 t = std::tan(fov * pi * inv360);
    F32 f = (t == 0.0f) ? 0.0f : 1.0f / t;
    F32 d = (nearZ == farZ) ? 0.0f : 1.0f / (nearZ - farZ);

    Mat4f r = Mat4f::filled(0.0f);
    r.m[0] = f;
    r.m[5] = f;
    r.m[10] = (nearZ + farZ) * d;
    r.m[11] = -1.0f;
    r.m[14] = nearZ * 2.0f * farZ * d;
    return r;
}

Mat4f makeTranslation(const Vec3f& t)
{
    Mat4f r;
    r.m[12] = t.x;
    r.m[13] = t.y;
    r.m[14] = t.z;
    return r;
}

Mat4f makeScale(const Vec3f& s)
{
    Mat4f r;
    r.m[0] = s.x;
    r.m[5] = s.y;
    r.m[10] = s.z;
    return r;
}

Mat4f makeFitMatrix(const Vec2f& pos, const Vec2f& size, const Vec2f& viewSize)
{
    F32 k = min(viewSize.x / size.x, viewSize.y / size.y);
    Mat4f T = makeTranslation(Vec3f(-pos.x - size.x * 0.5f, -pos.y - size.y * 0.5f, 0.0f));
    Mat4f S = makeScale(Vec3f(k, k, 1.0f));
    Mat4f C = makeScale(Vec3f(2.0f / viewSize.x, 2.0f / viewSize.y, 1.0f));
    return C * S * T;
}

Mat3f makeNormalMatrix(const Mat4f& a)
{
    return a.getUpperLeft3x3().inverted().transposed();
}

Vec4f unpackColor(U32 c)
{
    const F32 s = bitsToFloat(0x3B808081u);
    return Vec4f((F32)(c & 0xFF) * s, (F32)((c >> 8) & 0xFF) * s, (F32)((c >> 16) & 0xFF) * s, (F32)(c >> 24) * s);
}

U32 packColor(const Vec4f& v)
{
    return packComponent(v.x) | (packComponent(v.y) << 8) | (packComponent(v.z) << 16) | (packComponent(v.w) << 24);
}

} // namespace FW

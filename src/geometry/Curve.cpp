// geometry/Curve.cpp: tessellation of cubic segments, the spline conversions, the analytic curves and frame closing.
#include "geometry/Curve.hpp"

#include "base/Error.hpp"

#include <cmath>
#include <cstdio>

namespace FW
{

namespace
{

const F32 TwoPi = 6.2831855f;
// Deep enough for any tolerance a float can express relative to a segment; stops tolerances <= 0 or NaN.
const S32 MaxSubdivisionDepth = 16;

// The basis matrices hold one power of t per column, and geometryMatrix one control point per
// column.
Mat4f fromColumns(const Vec4f& c0, const Vec4f& c1, const Vec4f& c2, const Vec4f& c3)
{
    Mat4f m;
    m.setCol(0, c0);
    m.setCol(1, c1);
    m.setCol(2, c2);
    m.setCol(3, c3);
    return m;
}

// Column j of coeffs is the coefficient of t^j. The w component is dropped.
Vec3f evalPoly(const Mat4f& coeffs, F32 t)
{
    return (coeffs * Vec4f(1.0f, t, t * t, t * t * t)).getXYZ();
}

// N perpendicular to the previous binormal, B completing the frame.
void applyFrameRule(CurvePoint& p, const Vec3f& prevB)
{
    // prevB must not be parallel to T, or the cross product has no direction. Taking N from the
    // previous binormal makes the frame turn gradually along the curve rather than follow the
    // curvature, which may vanish or flip.
    p.N = normalize(cross(prevB, p.T));
    p.B = normalize(cross(p.T, p.N));
}

void append(Curve& dst, const Curve& src)
{
    dst.insert(dst.end(), src.begin(), src.end());
}

// Splits the segment at its middle by repeated averaging (de Casteljau) until it is flat, then
// emits one point at the middle of each flat piece. The end points p0 and p3 are not emitted;
// tessellateAdaptive adds them. With p0..p3 = (0,0,0), (1,1,0), (2,1,0), (3,0,0) and tolerance
// 0.5, p1 and p2 lie 1 from the chord, so it splits at (1.5, 0.75, 0); in each half they lie about
// 0.22 away, giving two points at t = 0.25 and 0.75.
void subdivide(const Vec3f& p0, const Vec3f& p1, const Vec3f& p2, const Vec3f& p3, const Vec3f& prevB,
               F32 t0, F32 t1, F32 tolerance, S32 depth, Curve& out)
{
    Vec3f m01 = (p0 + p1) * 0.5f, m12 = (p1 + p2) * 0.5f, m23 = (p2 + p3) * 0.5f;
    Vec3f m012 = (m01 + m12) * 0.5f, m123 = (m12 + m23) * 0.5f;
    Vec3f m = (m012 + m123) * 0.5f;
    F32 tm = (t0 + t1) / 2.0f;

    if ((tolerance > distanceToLine(p0, p3, p1) && tolerance > distanceToLine(p0, p3, p2)) || depth >= MaxSubdivisionDepth)
    {
        // The derivative is taken from the control points of this piece, so its middle is at 0.5
        // whatever t0 and t1 are; tm is the parameter on the whole segment.
        Mat4f D = geometryMatrix(p0, p1, p2, p3) * bezierDerivativeBasis();
        CurvePoint s;
        s.V = m;
        Vec3f T0 = evalPoly(D, 0.5f);
        s.K = curvatureVector(p0, p1, p2, p3, 0.5f, lenSqr(T0));
        s.T = normalize(T0);
        applyFrameRule(s, prevB);
        s.t = tm;
        out.push_back(s);
        return;
    }

    // The left half must come first: points are appended in order of t, and the right half starts
    // from the binormal of the last one. Each call emits at least one point, so out.back() exists
    // by then.
    subdivide(p0, m01, m012, m, prevB, t0, tm, tolerance, depth + 1, out);
    subdivide(m, m123, m23, p3, out.back().B, tm, t1, tolerance, depth + 1, out);
}

// Tessellates one cubic Bezier segment either way.
Curve tessellate(const Vec3f& p0, const Vec3f& p1, const Vec3f& p2, const Vec3f& p3, const Vec3f& prevB,
                 S32 steps, bool adaptive, F32 tolerance, F32 extra)
{
    return adaptive ? tessellateAdaptive(p0, p1, p2, p3, prevB, 0.0f, 1.0f, tolerance, extra)
                    : tessellateUniform(p0, p1, p2, p3, prevB, steps);
}

// Converts every window of four points into a Bezier segment through X = basis x inverse(Bezier basis).
Curve evalSpline(const std::vector<Vec3f>& pts, const Mat4f& basis, Vec3f prevB, S32 steps, bool adaptive, F32 tolerance, F32 extra)
{
    // The window's polynomial is G x basis and a Bezier segment's is G' x bezierBasis(), so equal
    // curves need G' = G x basis x inverse(bezierBasis()). The columns of G' are the Bezier
    // control points.
    Mat4f X = basis * bezierBasis().inverted();
    Curve curve;
    // Windows advance by one point, so n points give n - 3 segments. Adding 3 to i rather than
    // subtracting it from size() avoids unsigned wraparound for short inputs.
    for (size_t i = 0; i + 3 < pts.size(); i++)
    {
        Mat4f bez = geometryMatrix(pts[i], pts[i + 1], pts[i + 2], pts[i + 3]) * X;
        Curve seg = tessellate(bez.getCol(0).getXYZ(), bez.getCol(1).getXYZ(), bez.getCol(2).getXYZ(), bez.getCol(3).getXYZ(),
                               prevB, steps, adaptive, tolerance, extra);
        append(curve, seg);
        // Carrying the binormal over keeps the frame from jumping between segments. The curve
        // stays empty when steps is negative, and prevB then keeps its starting value.
        if (!curve.empty())
            prevB = curve.back().B;
    }
    closeCurveFrames(curve);
    return curve;
}

// Frames for the analytic forms: the first N from (0, 1, 0), then the frame rule with the previous B.
void propagateFrames(Curve& curve)
{
    for (size_t i = 0; i < curve.size(); i++)
    {
        CurvePoint& p = curve[i];
        if (i == 0)
        {
            p.N = normalize(cross(Vec3f(0.0f, 1.0f, 0.0f), p.T));
            p.B = normalize(cross(p.T, p.N));
        }
        else
            applyFrameRule(p, curve[i - 1].B);
    }
}

// n + 1 points at t = t0 + j (t1 - t0) / n, each given its t and then filled in by point(t, p); empty for n = 0.
template <class PointAt>
Curve sampleCurve(U32 n, F32 t0, F32 t1, const PointAt& point)
{
    Curve curve;
    if (n == 0)
        return curve;
    curve.resize((size_t)n + 1);
    for (U32 j = 0; j <= n; j++)
    {
        CurvePoint& p = curve[j];
        // Computed from j rather than summed step by step, so rounding does not build up along the
        // curve.
        p.t = t0 + (F32)j * (t1 - t0) / (F32)n;
        point(p.t, p);
    }
    return curve;
}

} // namespace

// [SECTION] Building blocks

Vec3f initialBinormal(const Vec3f& p0, const Vec3f& p1)
{
    // Crossing with the x axis fails when d runs along it: d = (2, 0, 0) gives zero, and the y
    // axis then gives (0, 0, 2), normalised to (0, 0, 1). Coincident points leave both products
    // zero, so p0 and p1 should differ.
    Vec3f d = p1 - p0;
    Vec3f c = cross(d, Vec3f(1.0f, 0.0f, 0.0f));
    if (c == Vec3f())
        c = cross(d, Vec3f(0.0f, 1.0f, 0.0f));
    return normalize(c);
}

const Mat4f& bezierBasis(void)
{
    // Row i holds the weight of control point i: the first row (1, -3, 3, -1) is (1 - t)^3
    // multiplied out.
    static const Mat4f m = fromColumns(Vec4f(1, 0, 0, 0), Vec4f(-3, 3, 0, 0), Vec4f(3, -6, 3, 0), Vec4f(-1, 3, -3, 1));
    return m;
}

const Mat4f& bezierDerivativeBasis(void)
{
    // Column j is (j + 1) times column j + 1 of bezierBasis(), the term-by-term derivative; the
    // last column is zero because the derivative is quadratic.
    static const Mat4f m = fromColumns(Vec4f(-3, 3, 0, 0), Vec4f(6, -12, 6, 0), Vec4f(-3, 9, -9, 3), Vec4f(0, 0, 0, 0));
    return m;
}

const Mat4f& bsplineBasis(void)
{
    // At t = 0 the weights are (1, 4, 1, 0) / 6, so the curve generally passes near its control
    // points and not through them.
    static const Mat4f m = fromColumns(Vec4f(1, 4, 1, 0), Vec4f(-3, 0, 3, 0), Vec4f(3, -6, 3, 0), Vec4f(-1, 3, -3, 1)) * (1.0f / 6.0f);
    return m;
}

const Mat4f& catmullRomBasis(void)
{
    // A window's curve runs from its second point at t = 0 to its third at t = 1, which is why
    // evalCatmullRomspline extends the point list at both ends.
    static const Mat4f m = fromColumns(Vec4f(0, 2, 0, 0), Vec4f(-1, 0, 1, 0), Vec4f(2, -5, 4, -1), Vec4f(-1, 3, -3, 1)) * 0.5f;
    return m;
}

Mat4f geometryMatrix(const Vec3f& p0, const Vec3f& p1, const Vec3f& p2, const Vec3f& p3)
{
    return fromColumns(Vec4f(p0, 1.0f), Vec4f(p1, 1.0f), Vec4f(p2, 1.0f), Vec4f(p3, 1.0f));
}

Vec3f curvatureVector(const Vec3f& p0, const Vec3f& p1, const Vec3f& p2, const Vec3f& p3, F32 t, F32 speedSqr)
{
    // Second derivative of the cubic, divided below by the speed the caller passes in squared. The
    // weights sum to zero, so moving the whole segment changes nothing; at t = 0 they are 6, -12,
    // 6, 0. A speed of zero would divide by zero.
    Vec3f d2 = p0 * (6.0f * (1.0f - t)) + p1 * (18.0f * t - 12.0f) + p2 * (6.0f - 18.0f * t) + p3 * (6.0f * t);
    return d2 / std::sqrt(speedSqr);
}

F32 distanceToLine(const Vec3f& a, const Vec3f& b, const Vec3f& c)
{
    // Pythagoras: the squared length of v less its squared projection on the line's direction.
    Vec3f d = normalize(b - a);
    Vec3f v = c - a;
    F32 proj = dot(v, d);
    // |v|^2 - (v.d)^2 can round below zero for points on the line; its square root would be NaN, and NaN is
    // never below a tolerance, so subdivision would never stop there.
    return std::sqrt(max(lenSqr(v) - proj * proj, 0.0f));
}

// Gives steps + 1 points including both ends: steps = 4 samples t = 0, 0.25, 0.5, 0.75, 1. A
// negative count gives an empty curve, and 0 gives the single point at t = 0, since the infinite
// dt is added only after it.
Curve tessellateUniform(const Vec3f& p0, const Vec3f& p1, const Vec3f& p2, const Vec3f& p3, const Vec3f& prevB, S32 steps)
{
    std::printf("\n");
    std::fflush(stdout);

    Curve out;
    if (steps < 0)
        return out;
    Mat4f G = geometryMatrix(p0, p1, p2, p3);
    Mat4f C = G * bezierBasis();
    Mat4f D = G * bezierDerivativeBasis();
    out.reserve((size_t)steps + 1);
    F32 t = 0.0f;
    F32 dt = 1.0f / (F32)steps;
    // Counted by i and not by t, so rounding in the summed t cannot add or drop a point.
    for (S32 i = 0; i <= steps; i++)
    {
        CurvePoint s;
        s.V = evalPoly(C, t);
        Vec3f T0 = evalPoly(D, t);
        s.K = curvatureVector(p0, p1, p2, p3, t, lenSqr(T0));
        s.T = normalize(T0);
        applyFrameRule(s, (i == 0) ? prevB : out.back().B);
        s.t = t;
        out.push_back(s);
        t += dt;
    }
    return out;
}

Curve subdivideAdaptive(const Vec3f& p0, const Vec3f& p1, const Vec3f& p2, const Vec3f& p3, const Vec3f& prevB,
                        F32 t0, F32 t1, F32 tolerance, F32 /*extra: passed down, unused*/)
{
    Curve out;
    subdivide(p0, p1, p2, p3, prevB, t0, t1, tolerance, 0, out);
    return out;
}

// Puts p0 and p3 around the interior points of subdivideAdaptive, so the result has at least three
// points. The frame is handed on in that order: prevB to the first point, its B to the interior,
// the last interior B to the end point. End tangents come from the outer control point pairs, so
// p0 = p1 or p2 = p3 leaves an end without a direction.
Curve tessellateAdaptive(const Vec3f& p0, const Vec3f& p1, const Vec3f& p2, const Vec3f& p3, const Vec3f& prevB,
                         F32 t0, F32 t1, F32 tolerance, F32 extra)
{
    Curve out;
    CurvePoint first;
    first.V = p0;
    first.T = normalize(p1 - p0);
    applyFrameRule(first, prevB);
    first.K = curvatureVector(p0, p1, p2, p3, t0, lenSqr(p1 - p0));
    first.t = t0;
    out.push_back(first);

    append(out, subdivideAdaptive(p0, p1, p2, p3, first.B, t0, t1, tolerance, extra));

    CurvePoint last;
    last.V = p3;
    last.T = normalize(p3 - p2);
    applyFrameRule(last, out.back().B);
    last.K = curvatureVector(p0, p1, p2, p3, t1, lenSqr(p3 - p2));
    last.t = t1;
    out.push_back(last);

    closeCurveFrames(out);
    return out;
}

// On a closed curve the propagated frame usually comes back turned about the tangent. The angle
// between the first and last N is spread evenly over the points, leaving the first one fixed: with
// 5 points and a = 0.4 the others turn by -0.1, -0.2, -0.3 and -0.4.
void closeCurveFrames(Curve& curve)
{
    size_t n = curve.size();
    // The limit is on the squared distance, so ends up to 1e-4 apart count as closed; open curves
    // are left as they are.
    if (n < 2 || lenSqr(curve.front().V - curve.back().V) > 1e-8f)
        return;
    const CurvePoint& a0 = curve.front();
    const CurvePoint& an = curve.back();
    // Rounding can push the dot product of unit vectors just past 1, where acos gives NaN.
    F32 a = std::acos(clamp(dot(a0.N, an.N), -1.0f, 1.0f));
    // acos has no sign; the side of the first tangent on which N0 x Nn lies supplies it.
    if (!(dot(a0.T, cross(a0.N, an.N)) > 0.0f))
        a = -a;
    // Written as a negated comparison so that a NaN angle also leaves the frames alone.
    if (!(std::fabs(a) > 1e-9f))
        return;
    for (size_t j = 1; j < n; j++)
    {
        CurvePoint& p = curve[j];
        // Some forms keep an unnormalised tangent; the rotation needs a unit axis.
        Mat3f R = makeRotation(normalize(p.T), -a * (F32)j / (F32)(n - 1));
        p.N = R * p.N;
        p.B = R * p.B;
        p.K = R * p.K;
    }
}

// [SECTION] Curves

Curve evalBezier(const std::vector<Vec3f>& points, S32 steps, bool adaptive, F32 tolerance, F32 extra)
{
    Curve curve;
    // Neighbouring segments share a control point, so k segments need 3k + 1 points: 4, 7, 10 and
    // so on. Other counts give an empty curve without setting an error.
    if (points.size() < 4 || (points.size() - 1) % 3 != 0)
        return curve;
    Vec3f prevB = initialBinormal(points[0], points[1]);
    for (size_t k = 0; 3 * k + 3 < points.size(); k++)
    {
        Curve seg = tessellate(points[3 * k], points[3 * k + 1], points[3 * k + 2], points[3 * k + 3], prevB, steps, adaptive, tolerance, extra);
        // The joint appears twice, as the end of one segment and the start of the next, and t
        // starts again from 0 with each segment.
        append(curve, seg);
        if (!curve.empty())
            prevB = curve.back().B;
    }
    closeCurveFrames(curve);
    return curve;
}

Curve evalBspline(const std::vector<Vec3f>& points, S32 steps, bool adaptive, F32 tolerance, F32 extra)
{
    if (points.size() < 4)
    {
        std::fprintf(stderr, "evalBspline must be called with 4 or more control points.\n");
        setError("evalBspline(): expected 4 or more control points, got %zu", points.size());
        return Curve();
    }
    return evalSpline(points, bsplineBasis(), initialBinormal(points[0], points[1]), steps, adaptive, tolerance, extra);
}

Curve evalCatmullRomspline(const std::vector<Vec3f>& points, S32 steps, bool adaptive, F32 tolerance, F32 extra)
{
    if (points.size() < 4)
    {
        std::fprintf(stderr, "evalCatmullRomspline must be called with 4 or more control points.\n");
        setError("evalCatmullRomspline(): expected 4 or more control points, got %zu", points.size());
        return Curve();
    }
    size_t n = points.size();
    std::vector<Vec3f> ext;
    ext.reserve(n + 2);
    // Mirrors the second point through the first, and likewise at the other end, so the curve
    // starts and ends on the given points. The n + 2 points make n - 1 segments, one per gap.
    ext.push_back(points[0] * 2.0f - points[1]);
    ext.insert(ext.end(), points.begin(), points.end());
    ext.push_back(points[n - 1] * 2.0f - points[n - 2]);
    return evalSpline(ext, catmullRomBasis(), initialBinormal(points[0], points[2]), steps, adaptive, tolerance, extra);
}

Curve evalCircle(F32 radius, U32 n)
{
    // N points to the centre and T x N is +z at each sample, so no frame propagation is needed. K
    // has length 1 / radius, for example 0.5 for radius 2, so radius must not be zero.
    return sampleCurve(n, 0.0f, TwoPi, [&](F32 theta, CurvePoint& p)
    {
        F32 c = std::cos(theta), s = std::sin(theta);
        p.V = Vec3f(radius * c, radius * s, 0.0f);
        p.T = Vec3f(-s, c, 0.0f);
        p.N = Vec3f(-c, -s, 0.0f);
        p.B = Vec3f(0.0f, 0.0f, 1.0f);
        p.K = p.N / radius;
    });
}

Curve evalTrefoilKnot(U32 n)
{
    Curve curve = sampleCurve(n, 0.0f, TwoPi, [](F32 th, CurvePoint& p)
    {
        F32 r = 2.0f + std::cos(3.0f * th);
        p.V = Vec3f(r * std::cos(2.0f * th), r * std::sin(2.0f * th), std::sin(3.0f * th));
        // The exact derivative of V, left unnormalised: at th = 0 it is (0, 6, 3).
        p.T = Vec3f(-(8.0f * std::sin(2.0f * th) + std::sin(th) + 5.0f * std::sin(5.0f * th)) / 2.0f,
                    (8.0f * std::cos(2.0f * th) - std::cos(th) + 5.0f * std::cos(5.0f * th)) / 2.0f,
                    3.0f * std::cos(3.0f * th));
    });
    propagateFrames(curve);
    // K needs the N that propagateFrames has just set, and must be in place before
    // closeCurveFrames, which rotates K along with N and B.
    for (CurvePoint& p : curve)
    {
        F32 th = p.t;
        Vec3f d2((-std::cos(th) - 16.0f * std::cos(2.0f * th) - 25.0f * std::cos(5.0f * th)) / 2.0f,
                 (std::sin(th) - 16.0f * std::sin(2.0f * th) - 25.0f * std::sin(5.0f * th)) / 2.0f,
                 -9.0f * std::sin(3.0f * th));
        p.K = p.N * length(d2);
    }
    closeCurveFrames(curve);
    return curve;
}

Curve evalDualNumberCurve(U32 n)
{
    const Dual sqrt2(std::sqrt(2.0f));
    return evalParametricCurve([&](F32 th)
    {
        // The second member seeds the derivative: 1 for th itself, 2 for 2 th. The arithmetic then
        // carries the tangent along with the position. q is at least 1, so the divisions never
        // meet zero.
        Dual T(th, 1.0f);
        Dual c = cos(T), s = sin(T), s2 = sin(Dual(2.0f * th, 2.0f));
        Dual q = Dual(1.0f) + s * s;
        Dual q2 = q * q;
        return DualParamCoord{ (c * c * c * c) / q2, (c * s2) / q2, s2 / (sqrt2 * q) };
    }, n, 0.0f, TwoPi);
}

Curve evalParametricCurve(const ParametricCurve& f, U32 n, F32 t0, F32 t1)
{
    if (!f)
        return Curve();
    Curve curve = sampleCurve(n, t0, t1, [&](F32 t, CurvePoint& p)
    {
        // One call of f gives both the point (values) and the tangent direction (derivatives).
        DualParamCoord q = f(t);
        p.V = Vec3f(q.x.value, q.y.value, q.z.value);
        p.T = normalize(Vec3f(q.x.deriv, q.y.deriv, q.z.deriv));
        p.K = Vec3f(1.0f);
    });
    propagateFrames(curve);
    closeCurveFrames(curve);
    return curve;
}

Curve evalTwoPointCurve(F32 x)
{
    // Only V and t are set; the frames keep the defaults of CurvePoint. Both points coincide, so
    // the curve has no length.
    Curve curve(2);
    curve[0].V = curve[1].V = Vec3f(x);
    curve[0].t = 0.0f;
    curve[1].t = 1.0f;
    return curve;
}

F32 curveLength(const Curve& curve)
{
    F32 len = 0.0f;
    // Sums the straight pieces between samples, so doubled joints add nothing. Starting at 1 makes
    // an empty or one-point curve give 0.
    for (size_t i = 1; i < curve.size(); i++)
        len += length(curve[i].V - curve[i - 1].V);
    return len;
}

} // namespace FW

// geometry/Curve.hpp: sampled curves with moving frames from Bezier, B-spline and Catmull-Rom control points and formulas.
#pragma once

#include "base/Math.hpp"
#include "geometry/Dual.hpp"

#include <vector>

namespace FW
{

// One sample: frames are propagated from sample to sample (N perpendicular to the previous B) so that a swept
// profile does not twist; a closed curve has its remaining twist spread evenly along it.
struct CurvePoint
{
    Vec3f   V;          // position
    Vec3f   T;          // tangent, unit length unless the form says otherwise
    Vec3f   N;          // normal
    Vec3f   B;          // binormal
    Vec3f   K;          // curvature vector
    F32     t = 0.0f;   // parameter of the sample (local to its segment for the spline forms)
};

typedef std::vector<CurvePoint> Curve;

// [SECTION] Curves
// Piecewise cubic Bezier over 3m + 1 points (m >= 1), uniform steps per segment or adaptive to a tolerance; any other
// count gives an empty curve. Joints appear twice. A tolerance <= 0 or NaN stops at a fixed subdivision depth.
Curve       evalBezier              (const std::vector<Vec3f>& points, S32 steps, bool adaptive, F32 tolerance, F32 extra = 0.0f);
// Uniform cubic B-spline (n - 3 spans) and Catmull-Rom spline through the points (n - 1 spans). Fewer than 4 points
// print "evalBspline must be called with 4 or more control points." (or "evalCatmullRomspline ...") to standard error
// and give an empty curve with the thread's error set to "evalBspline(): expected 4 or more control points, got n".
Curve       evalBspline             (const std::vector<Vec3f>& points, S32 steps, bool adaptive, F32 tolerance, F32 extra = 0.0f);
Curve       evalCatmullRomspline    (const std::vector<Vec3f>& points, S32 steps, bool adaptive, F32 tolerance, F32 extra = 0.0f);
// n + 1 samples of an analytic curve; n = 0 gives an empty curve.
Curve       evalCircle              (F32 radius, U32 n);
Curve       evalTrefoilKnot         (U32 n);                // T is the derivative, not normalised
Curve       evalDualNumberCurve     (U32 n);
// n + 1 samples of f at t0 + j (t1 - t0) / n; an empty f or n = 0 gives an empty curve.
Curve       evalParametricCurve     (const ParametricCurve& f, U32 n, F32 t0, F32 t1);
// Two samples at (x, x, x) with t = 0 and t = 1, everything else zero.
Curve       evalTwoPointCurve       (F32 x);
// Sum of the distances between consecutive positions; 0 for fewer than two samples.
F32         curveLength             (const Curve& curve);

// [SECTION] Building blocks
Vec3f       initialBinormal         (const Vec3f& p0, const Vec3f& p1);     // normalize(d x X), or normalize(d x Y) when that is zero
const Mat4f& bezierBasis            (void);     // column j: the coefficients of t^j for the four control points
const Mat4f& bezierDerivativeBasis  (void);
const Mat4f& bsplineBasis           (void);
const Mat4f& catmullRomBasis        (void);
Mat4f       geometryMatrix          (const Vec3f& p0, const Vec3f& p1, const Vec3f& p2, const Vec3f& p3);  // columns (p, 1)
// The segment's second derivative at t divided by sqrt(speedSqr).
Vec3f       curvatureVector         (const Vec3f& p0, const Vec3f& p1, const Vec3f& p2, const Vec3f& p3, F32 t, F32 speedSqr);
// Distance of c from the line through a and b (never NaN from rounding: the squared distance is clamped at 0).
F32         distanceToLine          (const Vec3f& a, const Vec3f& b, const Vec3f& c);
// steps + 1 samples from t = 0 to 1 (none for steps < 0); writes one empty line to standard output first.
Curve       tessellateUniform       (const Vec3f& p0, const Vec3f& p1, const Vec3f& p2, const Vec3f& p3, const Vec3f& prevB, S32 steps);
Curve       tessellateAdaptive      (const Vec3f& p0, const Vec3f& p1, const Vec3f& p2, const Vec3f& p3, const Vec3f& prevB, F32 t0, F32 t1, F32 tolerance, F32 extra);
// The inner samples: the middle point of every flat-enough half, at most 2^16 of them.
Curve       subdivideAdaptive       (const Vec3f& p0, const Vec3f& p1, const Vec3f& p2, const Vec3f& p3, const Vec3f& prevB, F32 t0, F32 t1, F32 tolerance, F32 extra);
// For a closed curve (ends within squared distance 1e-8), turns each frame j about its tangent by -a j / (n - 1).
void        closeCurveFrames        (Curve& curve);

} // namespace FW

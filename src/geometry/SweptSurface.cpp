// geometry/SweptSurface.cpp: surfaces of revolution, generalised cylinders, flat-shaded triangles and their face grid.
#include "geometry/SweptSurface.hpp"

#include "base/Error.hpp"

#include <cmath>
#include <cstdio>

namespace FW
{

namespace
{

// A NaN compares as 0 here, so only a number other than 0 makes a profile bent.
inline bool isOffPlane(F32 z) { return z < 0.0f || z > 0.0f; }

// Divides instead of multiplying, so a huge ring count cannot overflow the product. The profile
// size must be at least 1, which callers ensure by testing for an empty profile first. With 5
// samples the limit is 16777216 / 5 = 3355443 rings.
bool checkVertexCount(const char* who, S64 profile, S64 rings)
{
    if (rings <= SweepMaxVertices / profile)
        return true;
    setError("%s: expected at most %lld vertices, got %lld x %lld", who, (long long)SweepMaxVertices, (long long)profile, (long long)rings);
    return false;
}

// Maps 0.25 to 0.25, 1 to 0 and -0.25 to 0.75.
F32 frac(F32 a) { return a - std::floor(a); }

} // namespace

// An empty profile counts as flat, so the generators must test for emptiness separately.
bool isProfileFlat(const Curve& profile)
{
    for (const CurvePoint& p : profile)
        if (isOffPlane(p.V.z) || isOffPlane(p.T.z) || isOffPlane(p.N.z))
            return false;
    return true;
}

Surface surfRev(const Curve& profile, U32 steps)
{
    if (!isProfileFlat(profile))
    {
        std::fprintf(stderr, "surfRev profile curve must be flat on xy plane.\n");
        std::fflush(stderr);
        setError("surfRev: expected a profile flat on the xy plane, got one with z != 0");
        return Surface();
    }
    if (profile.empty() || !checkVertexCount("surfRev", (S64)profile.size(), steps))
        return Surface();

    Surface s;
    // With steps = 0 this is infinity, but the ring loop then never runs and no faces are built.
    F32 step = 6.2831855f / (F32)steps;
    size_t n = profile.size() * steps;
    s.positions.reserve(n);
    s.normals.reserve(n);
    s.curvatures.reserve(n);
    for (U32 i = 0; i < steps; i++)
    {
        // Ring i is turned by i x step: 4 steps give 0, 90, 180 and 270 degrees. No ring is made
        // at 360; the closed face grid joins back to ring 0 instead.
        Mat3f r = makeRotation(Vec3f(0.0f, 1.0f, 0.0f), (F32)i * step);
        for (const CurvePoint& p : profile)
        {
            s.positions.push_back(r * p.V);
            // A rotation is its own inverse transpose and keeps lengths, so the normal needs
            // neither a separate matrix nor normalizing.
            s.normals.push_back(-(r * p.N));
            s.curvatures.push_back(r * p.K);
        }
    }
    s.faces = buildSweepFaces((S64)profile.size(), steps, true);
    return s;
}

Surface genCyl(const Curve& profile, const Curve& sweep)
{
    if (!isProfileFlat(profile))
    {
        std::fprintf(stderr, "genCyl profile curve must be flat on xy plane.\n");
        std::fflush(stderr);
    }
    if (profile.empty() || sweep.empty() || !checkVertexCount("genCyl", (S64)profile.size(), (S64)sweep.size()))
        return Surface();

    Surface s;
    size_t n = profile.size() * sweep.size();
    s.positions.reserve(n);
    s.normals.reserve(n);
    s.curvatures.reserve(n);
    s.texCoords.reserve(n);
    F32 lastSweep = (F32)sweep.size() - 1.0f;
    F32 lastSample = (F32)profile.size() - 1.0f;
    for (size_t j = 0; j < sweep.size(); j++)
    {
        const CurvePoint& f = sweep[j];
        Mat3f frame;
        frame.setCol(0, f.N);
        frame.setCol(1, f.B);
        frame.setCol(2, f.T);
        // The inverse transpose keeps normals perpendicular to the surface even if N, B and T are
        // not orthonormal; for an orthonormal frame it equals the frame itself.
        Mat3f normalXform = frame.inverted().transposed();
        for (size_t k = 0; k < profile.size(); k++)
        {
            const CurvePoint& p = profile[k];
            s.normals.push_back(normalize(-(normalXform * p.N)));
            // The T term carries the z of a profile that is not flat, which is reported above but
            // still swept.
            s.positions.push_back(f.V + p.V.x * f.N + p.V.y * f.B + p.V.z * f.T);
            s.curvatures.push_back(0.5f * (normalXform * p.K + f.K));
            // With 5 sweep samples, j = 1 gives 0.25, while j = 4 gives 1, which frac turns into
            // 0.
            s.texCoords.push_back(Vec2f(frac((F32)j / lastSweep), frac((F32)k / lastSample)));
        }
    }
    s.faces = buildSweepFaces((S64)profile.size(), (S64)sweep.size(), false);
    return s;
}

Surface surfaceFromTriangles(const std::vector<Vec3f>& corners)
{
    if (corners.size() % 3 != 0 || corners.size() > (size_t)SweepMaxVertices)
    {
        setError("surfaceFromTriangles: expected a multiple of 3 corners (at most %lld), got %zu", (long long)SweepMaxVertices, corners.size());
        return Surface();
    }
    Surface s;
    s.positions = corners;
    s.normals.reserve(corners.size());
    s.faces.reserve(corners.size() / 3);
    for (size_t t = 0; t * 3 < corners.size(); t++)
    {
        const Vec3f* p = &corners[t * 3];
        // The edge from p0 to p2 comes first, so corners (0,0,0), (1,0,0), (0,1,0) give (0,0,-1),
        // opposite to the right-hand normal of their order.
        Vec3f n = normalize(cross(p[2] - p[0], p[1] - p[0]));
        s.normals.insert(s.normals.end(), 3, n);
        S32 m = (S32)(t * 3);
        s.faces.push_back(Vec3i(m, m + 1, m + 2));
    }
    s.texCoords.resize(corners.size(), Vec2f(0.0f, 0.0f));
    return s;
}

std::vector<Vec3i> buildSweepFaces(S64 ringSize, S64 ringCount, bool closed)
{
    std::vector<Vec3i> faces;
    // An open sweep has one gap fewer than it has rings; a closed one adds the gap from the last
    // ring back to the first.
    S64 rings = closed ? ringCount : ringCount - 1;
    if (ringSize < 2 || rings <= 0)
        return faces;
    FW_ASSERT(ringSize * ringCount <= SweepMaxVertices && "sweep too large for S32 indices passed to buildSweepFaces");
    faces.reserve((size_t)(rings * (ringSize - 1) * 2));
    for (S64 i = 0; i < rings; i++)
    {
        S32 cur = (S32)(i * ringSize);
        // The remainder only takes effect on the last gap of a closed sweep: with 4 rings, i = 3
        // leads to ring 0.
        S32 next = (S32)(((i + 1) % ringCount) * ringSize);
        for (S32 k = 0; k + 1 < ringSize; k++)
        {
            // The two triangles share the diagonal from next + k to cur + k + 1 and wind the same
            // way. With 3 vertices per ring, the first quad gives (3, 0, 1) and (3, 1, 4).
            faces.push_back(Vec3i(next + k, cur + k, cur + k + 1));
            faces.push_back(Vec3i(next + k, cur + k + 1, next + k + 1));
        }
    }
    return faces;
}

} // namespace FW

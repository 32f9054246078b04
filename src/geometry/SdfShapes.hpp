// geometry/SdfShapes.hpp: the sphere and torus distance functors that sphereSdf and torusSdf wrap, which meshSdf recognises and evaluates many points at a time.
#pragma once

#include "base/Math.hpp"

#include <cmath>

namespace FW
{

inline F32 sdfSqrt(F32 v) { return std::sqrt(v); }

// Each shape's formula is written once, for any number type T with +, -, * and sdfSqrt, so the scalar call and the
// several-lane evaluation in meshSdf perform the same operations in the same order and agree bit for bit.
struct SphereSdf
{
    Vec3f   center;
    F32     radius;

    // |p - center| - radius, the squares summed in the order x, y, z as dot() does.
    template <class T> T distance(T x, T y, T z) const
    {
        T dx = x - T(center.x), dy = y - T(center.y), dz = z - T(center.z);
        return sdfSqrt(dx * dx + dy * dy + dz * dz) - T(radius);
    }
    F32 operator()(const Vec3f& p) const { return distance<F32>(p.x, p.y, p.z); }
};

struct TorusSdf
{
    Vec3f   position;
    F32     majorRadius;
    F32     minorRadius;

    // About the y axis through position.
    template <class T> T distance(T x, T y, T z) const
    {
        T qx = x - T(position.x), qy = y - T(position.y), qz = z - T(position.z);
        T ring = sdfSqrt(qx * qx + qz * qz) - T(majorRadius);
        return sdfSqrt(ring * ring + qy * qy) - T(minorRadius);
    }
    F32 operator()(const Vec3f& p) const { return distance<F32>(p.x, p.y, p.z); }
};

} // namespace FW

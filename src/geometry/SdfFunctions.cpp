// geometry/SdfFunctions.cpp: the distance-function building blocks and the slots the combiners read.
#include "geometry/SdfFunctions.hpp"

#include "geometry/SdfShapes.hpp"

#include <cmath>
#include <stdexcept>

namespace FW
{

namespace
{

// Supplies basic distance functions and two combiners over them. The setters fill these file-wide
// slots, and each combiner evaluates its own slots at p through evalSlot, which rejects an empty
// one. No lock guards the slots.
SdfFunction s_union[3];
SdfFunction s_difference[2];

F32 evalSlot(const SdfFunction& f, const char* name, const Vec3f& p)
{
    if (!f)
        throw std::logic_error(std::string("expected a function in slot ") + name + ", got an empty slot");
    return f(p);
}

} // namespace

SdfFunction sphereSdf(const Vec3f& center, F32 radius)
{
    return SphereSdf{ center, radius };
}

SdfFunction torusSdf(const Vec3f& position, F32 majorRadius, F32 minorRadius)
{
    return TorusSdf{ position, majorRadius, minorRadius };
}

F32 planeSdf(const Vec3f& p)
{
    return p.y;
}

F32 heartSdf(const Vec3f& p)
{
    F32 x2 = p.x * p.x, y3 = p.y * p.y * p.y, z2 = p.z * p.z;
    F32 d = x2 + 2.25f * z2 + p.y * p.y - 1.0f;
    // y3 keeps the sign of y, so these terms lower the value above y = 0 and raise it below.
    return d * d * d - x2 * y3 - 0.045f * z2 * y3;
}

void setSmoothUnionSlots(const SdfFunction& u1, const SdfFunction& u2, const SdfFunction& u3)
{
    s_union[0] = u1;
    s_union[1] = u2;
    s_union[2] = u3;
}

void setDifferenceSlots(const SdfFunction& d1, const SdfFunction& d2)
{
    s_difference[0] = d1;
    s_difference[1] = d2;
}

// Deep inside (a slot below about -2.77) exp overflows and the result becomes -inf; the sign stays right.
F32 smoothUnionSdf(const Vec3f& p)
{
    // Read last to first: with several slots empty, the error names U3.
    F32 u3 = evalSlot(s_union[2], "U3", p);
    F32 u2 = evalSlot(s_union[1], "U2", p);
    F32 u1 = evalSlot(s_union[0], "U1", p);
    // Computes log(exp(-32a) + exp(-32b)) / -32; two distances of 0 give about -0.022, a slight
    // bulge at the seam.
    F32 m = std::log(std::exp(u1 * -32.0f) + std::exp(u2 * -32.0f)) * -0.03125f;
    return std::log(std::exp(m * -32.0f) + std::exp(u3 * -32.0f)) * -0.03125f;
}

F32 differenceSdf(const Vec3f& p)
{
    F32 d2 = evalSlot(s_difference[1], "D2", p);
    F32 d1 = evalSlot(s_difference[0], "D1", p);
    // Negating D2 swaps its inside and outside: d1 = -1, d2 = -0.5 gives 0.5, outside.
    return (-d2 > d1) ? -d2 : d1;
}

} // namespace FW

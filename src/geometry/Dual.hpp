// geometry/Dual.hpp: dual numbers (value and first derivative) and the ready-made parametric curves written with them.
#pragma once

#include "base/Defs.hpp"

#include <functional>

namespace FW
{

// Forward-mode automatic differentiation in single precision: evaluating a formula at Dual(t, 1) gives its value
// and its exact derivative with respect to t. Constants enter through the implicit conversion from F32 (deriv 0).
// Note: inside namespace FW an unqualified sin/cos/sqrt/exp of a float can resolve to these; call std:: for floats.
struct Dual
{
    F32     value = 0.0f;
    F32     deriv = 0.0f;

    constexpr Dual(void) = default;
    constexpr Dual(F32 v) : value(v), deriv(0.0f) {}               // a constant
    constexpr Dual(F32 v, F32 d) : value(v), deriv(d) {}
};

inline Dual operator+(const Dual& a, const Dual& b) { return Dual(a.value + b.value, a.deriv + b.deriv); }
inline Dual operator-(const Dual& a, const Dual& b) { return Dual(a.value - b.value, a.deriv - b.deriv); }
inline Dual operator*(const Dual& a, const Dual& b) { return Dual(a.value * b.value, a.value * b.deriv + b.value * a.deriv); }
// value = a.v * b.v * r, deriv = (b.v a.d - a.v b.d) * r with r = 1 / b.v^2, so both parts round alike; where b.v^2
// leaves the float range the value follows it (x / 1e20 gives 0, x / 1e-20 an infinity). At b.v = 0 the value is
// the IEEE quotient (x / 0 an infinity, 0 / 0 NaN).
Dual        operator/(const Dual& a, const Dual& b);
Dual        sin     (const Dual& a);
Dual        cos     (const Dual& a);
// sqrt(0) has an infinite derivative (NaN when deriv is 0 too); a negative value gives NaN in both parts.
Dual        sqrt    (const Dual& a);
Dual        exp     (const Dual& a);

// A point of a parametric curve: the values are the position, the derivatives its velocity d(position)/dt.
struct DualParamCoord
{
    Dual    x, y, z;
};

typedef std::function<DualParamCoord(F32)> ParametricCurve;

// The heart curve in the xy plane, one period for t in [0, 2 pi]; (0, 5, 0) at t = 0.
DualParamCoord  heartCurve      (F32 t);
// Viviani's curve (sphere of radius 2R meets a cylinder of radius R), one loop for t in [0, 4 pi]; (2R, 0, 0) at t = 0.
ParametricCurve vivianiCurve    (F32 radius);

} // namespace FW

// geometry/Dual.cpp: the dual-number functions and the heart and Viviani curves.
#include "geometry/Dual.hpp"

#include <cmath>

namespace FW
{

Dual operator/(const Dual& a, const Dual& b)
{
    // One reciprocal serves both parts. At b = 0 the product a * 0 * inf would be NaN, so the value there is the
    // IEEE quotient (an infinity, or NaN for 0 / 0).
    F32 r = 1.0f / (b.value * b.value);
    F32 value = (b.value == 0.0f) ? a.value / b.value : a.value * b.value * r;
    return Dual(value, (b.value * a.deriv - a.value * b.deriv) * r);
}

Dual sin(const Dual& a)  { return Dual(std::sin(a.value), std::cos(a.value) * a.deriv); }
Dual cos(const Dual& a)  { return Dual(std::cos(a.value), -(std::sin(a.value) * a.deriv)); }
Dual sqrt(const Dual& a) { F32 s = std::sqrt(a.value); return Dual(s, a.deriv * 0.5f / s); }
Dual exp(const Dual& a)  { F32 e = std::exp(a.value); return Dual(e, e * a.deriv); }

DualParamCoord heartCurve(F32 t)
{
    Dual T(t, 1.0f);
    DualParamCoord p;
    p.x = sin(T) * sin(T) * sin(T) * 16.0f;
    p.y = ((cos(T) * 13.0f - cos(Dual(2.0f * t, 2.0f)) * 5.0f) - cos(Dual(3.0f * t, 3.0f)) * 2.0f) - cos(Dual(4.0f * t, 4.0f));
    p.z = Dual(0.0f, 0.0f);
    return p;
}

ParametricCurve vivianiCurve(F32 radius)
{
    return [radius](F32 t)
    {
        Dual T(t, 1.0f);
        Dual R(radius);
        DualParamCoord p;
        p.x = R * (Dual(1.0f) + cos(T));
        p.y = R * sin(T);
        p.z = (Dual(2.0f) * R) * sin(Dual(t / 2.0f, 0.5f));
        return p;
    };
}

} // namespace FW

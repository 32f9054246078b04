// geometry/SdfFunctions.hpp: distance-function building blocks (sphere, torus, plane, heart) and two combiners.
#pragma once

#include "geometry/MeshSdf.hpp"

namespace FW
{

// |p - center| - radius.
SdfFunction sphereSdf       (const Vec3f& center, F32 radius);
// A torus about the y axis through position: major radius R, minor radius r.
SdfFunction torusSdf        (const Vec3f& position, F32 majorRadius, F32 minorRadius);
// y: the half-space below y = 0 is inside.
F32         planeSdf        (const Vec3f& p);
// An implicit heart surface (not a true distance); -1 at the origin.
F32         heartSdf        (const Vec3f& p);

// The combiners read shared slots: smoothUnionSdf the exponential smooth minimum (k = 32) of U1, U2 and U3,
// differenceSdf D1 with D2 cut away (max(D1, -D2)). Assign the slots before meshing, not while it runs. A combiner
// whose slot is empty throws std::logic_error naming it (meshSdf turns that into an error and an empty surface).
void        setSmoothUnionSlots (const SdfFunction& u1, const SdfFunction& u2, const SdfFunction& u3);
void        setDifferenceSlots  (const SdfFunction& d1, const SdfFunction& d2);
F32         smoothUnionSdf  (const Vec3f& p);
F32         differenceSdf   (const Vec3f& p);

} // namespace FW

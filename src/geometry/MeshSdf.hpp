// geometry/MeshSdf.hpp: marching tetrahedra over a regular grid, turning a signed distance function into a Surface.
#pragma once

#include "geometry/Surface.hpp"

#include <functional>

namespace FW
{

// Negative inside, positive outside, 0 on the surface. Called many times per cube; it must be pure, and with
// several meshing threads it is called from all of them at once.
typedef std::function<F32(const Vec3f&)> SdfFunction;

// Six tetrahedra of one cube, four corners each.
struct Tetrahedron
{
    Vec3f   corners[4];
};

// At most this many cubes in all, and along each axis (every axis keeps tables of its own), so a bad cell size cannot
// exhaust memory or time whichever axis it makes long; the same limits hold for every orientation of a grid. At most
// this many triangles (about 3 GB of surface), so a function that changes sign everywhere cannot either.
const S64 MeshSdfMaxCubes      = S64(1) << 30;
const S64 MeshSdfMaxAxisCubes  = S64(1) << 20;
const S64 MeshSdfMaxTriangles  = S64(1) << 25;

// Meshes the box between the two corners (any order) with cubes of edge cellSize, starting at the box's minimum and
// covering it (up to one cell beyond its maximum). Every triangle gets three fresh vertices with central-difference
// normals; texCoords are zeros, curvatures stay empty. The surface and its order do not depend on numThreads
// (0: every processor the thread may run on). The function is evaluated once per distinct grid point, once per probe
// of each distinct edge and six times per distinct crossing; sphereSdf and torusSdf are recognised and evaluated
// several points at a time, any other function point by point. An empty function, non-finite corners, a cellSize
// that is not a positive finite number, a grid or a surface past the caps, or a function that throws give an empty
// Surface and set the thread's error.
Surface     meshSdf                 (const Vec3f& cornerA, const Vec3f& cornerB, F32 cellSize, const SdfFunction& sdf, S32 numThreads = 1);

// Writes the six tetrahedra of the cube at minimum corner o with edge s; all share the diagonal from o to o + s.
void        splitCubeIntoTetrahedra (const Vec3f& o, F32 s, Tetrahedron out[6]);
// Whether f is negative (or NaN) at one end and not at the other; then x is the crossing found by 32 bisection
// steps from the inside end, always a point where f is not positive.
bool        findEdgeCrossing        (const Vec3f& a, const Vec3f& b, const SdfFunction& sdf, Vec3f& x);
// The unit gradient of f at p by central differences (h = 0.001); the zero vector where it vanishes.
Vec3f       sdfNormal               (const Vec3f& p, const SdfFunction& sdf);

} // namespace FW

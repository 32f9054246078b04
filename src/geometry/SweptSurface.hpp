// geometry/SweptSurface.hpp: surfaces made by sweeping sampled curves (revolution, generalised cylinder) and from plain triangles.
#pragma once

#include "geometry/Curve.hpp"
#include "geometry/Surface.hpp"

namespace FW
{

// Most vertices a generator makes (about 600 MB of arrays), so that a wrapped or huge count is an error, not an
// allocation that ends the process.
const S64 SweepMaxVertices = S64(1) << 24;

// Whether every sample has V.z, T.z and N.z equal to 0 (a NaN counts as 0).
bool        isProfileFlat       (const Curve& profile);
// The profile (flat in xy) turned about the y axis in `steps` rings, the last joined to the first: positions, negated
// rotated normals and rotated curvatures; no texCoords. steps = 0 or an empty profile gives an empty surface. A profile that is not flat
// prints "surfRev profile curve must be flat on xy plane." to standard error, sets the error and gives an empty
// surface; so does a sweep past SweepMaxVertices.
Surface     surfRev             (const Curve& profile, U32 steps);
// The profile carried along the sweep by the sweep's frames (N, B, T): one ring per sweep sample, not closed, with
// texCoords (frac(j / (sweeps - 1)), frac(k / (samples - 1))), so the last ring and sample get 0 (NaN for a single
// one). A profile that is not flat prints "genCyl profile curve must be flat on xy plane." and is swept anyway.
// Either curve empty gives an empty surface; past SweepMaxVertices, the error and an empty surface.
Surface     genCyl              (const Curve& profile, const Curve& sweep);
// Three corners per triangle, flat normals normalize(cross(p2 - p0, p1 - p0)) (zero for a degenerate triangle), zero
// texCoords. A count that is not a multiple of 3, or past SweepMaxVertices, sets the error and gives an empty surface.
Surface     surfaceFromTriangles(const std::vector<Vec3f>& corners);

// The face grid of rings of ringSize vertices: two triangles per quad between ring i and ring i + 1 (ring 0 after the
// last when closed). Fewer than 2 vertices per ring, or too few rings (none; one when open), give no faces.
std::vector<Vec3i> buildSweepFaces(S64 ringSize, S64 ringCount, bool closed);
// Index of profile sample k on ring i.
inline S64  sweepVertexIndex    (S64 k, S64 i, S64 ringSize) { return k + i * ringSize; }

} // namespace FW

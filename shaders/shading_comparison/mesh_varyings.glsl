// shaders/shading_comparison/mesh_varyings.glsl: switches forward_fragment.glsl, which follows it (after decl.glsl), to
// the dynamic mesh's interface that mesh_vertex_transform.glsl writes:
//   location 0  vec4 (camera position xyz, world normal x)
//   location 1  vec4 (camera normal xyz,   world normal y)
//   location 2  vec4 (world position xyz,  world normal z)
//   location 3  vec4 colour (vertex attribute 3, as in vertex_transform.glsl)
// The mesh has no texture coordinates: (0, 0). Four slots instead of six: on the software renderer every slot costs
// set-up work and memory per triangle, on the application's thread. Each component is interpolated on its own, so
// the packed values are the same bits as the separate ones. The colour stays an interpolated attribute: a
// perspective-interpolated constant comes out a little off in places, and the G-buffer must keep those bits.

#define MESH_VARYINGS

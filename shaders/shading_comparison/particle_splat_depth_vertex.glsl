// shaders/shading_comparison/particle_splat_depth_vertex.glsl: vertex stage of "particles_splat_depth": two
// triangles over each tile that "particles_splat_cs" ran (vertex 6k to 6k + 5 cover tile splatTiles[k]), so that
// later draws depth-test against the depth the points wrote. Follows decl.

const uint SplatTileSize = 4u;      // PointSplat::TileSize

uniform ivec2 splatOrigin;      // window position of tile 0's first pixel
uniform uint splatTilesX;       // tiles per row
uniform vec4 pointViewport;     // the viewport: x, y, width, height

layout(std430, binding = 4) readonly buffer SplatTileBuffer { uint splatTiles[]; };

void main()
{
    uint tile = splatTiles[uint(gl_VertexID) / 6u];
    uint corner = uint(gl_VertexID) % 6u;
    // Corners 0 1 2 and 2 1 3 of the square (bit 0: right, bit 1: top).
    const uint corners[6] = uint[6](0u, 1u, 2u, 2u, 1u, 3u);
    uint c = corners[corner];
    vec2 lo = vec2(splatOrigin + ivec2(uvec2(tile % splatTilesX, tile / splatTilesX) * SplatTileSize));
    vec2 window = lo + vec2(float(c & 1u), float(c >> 1u)) * float(SplatTileSize);
    gl_Position = vec4((window - pointViewport.xy) / pointViewport.zw * 2.0 - 1.0, 0.0, 1.0);
}

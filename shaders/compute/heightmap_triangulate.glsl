// shaders/compute/heightmap_triangulate.glsl: turns the terrain into two triangles per grid cell for "terrain.obj".
// Last file of the height-map scene's compute list (after the scene file, which gives terrainHeight and
// terrainNormal). One invocation per cell, 8 x 8 cells per work group; cell (x, y) has index y * width + x and
// writes vertices 6 * index to 6 * index + 5: corners (0,0) (0,1) (1,1) and (0,0) (1,1) (1,0) in (x, y) steps of
// planeStep from planeStart, the plane's x, y being world x, z. Both triangles face up (+y).

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

uniform uint numThreads;        // cells in the grid
uniform ivec2 gridSize;         // cells along x and y; 0: the dispatch's width (groups x 8)
uniform vec2 planeStart;
uniform vec2 planeStep;

struct TerrainVertex
{
    vec4 pos;
    vec4 normal;
};

layout(std430, binding = 1) writeonly buffer TerrainVertexBuffer { TerrainVertex terrainVertices[]; };

void main()
{
    uvec2 cell = gl_GlobalInvocationID.xy;
    uint width = (gridSize.x > 0) ? uint(gridSize.x) : gl_NumWorkGroups.x * 8u;
    if (cell.x >= width || (gridSize.y > 0 && cell.y >= uint(gridSize.y)))
        return;
    uint index = cell.y * width + cell.x;
    if (index >= numThreads)
        return;

    const vec2 corners[6] = vec2[6](vec2(0.0, 0.0), vec2(0.0, 1.0), vec2(1.0, 1.0),
                                    vec2(0.0, 0.0), vec2(1.0, 1.0), vec2(1.0, 0.0));
    for (int k = 0; k < 6; k++)
    {
        vec2 xz = planeStart + (vec2(cell) + corners[k]) * planeStep;
        terrainVertices[6u * index + uint(k)] = TerrainVertex(vec4(xz.x, terrainHeight(xz), xz.y, 1.0),
                                                             vec4(terrainNormal(xz), 0.0));
    }
}

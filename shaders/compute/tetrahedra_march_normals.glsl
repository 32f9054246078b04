// shaders/compute/tetrahedra_march_normals.glsl: the normals of the marched vertices, from the gradient of
// sceneDistance. Last file of the normals compute list. One invocation per vertex, 4 x 4 x 4 per work group,
// dispatched (n, n, n): vertex x + 4n (y + 4n z); those at or past numVertices do nothing.

layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

uniform uint numVertices;
uniform vec4 cubeInfo;          // w: cube edge length, scales the gradient step (unset: 0.087)

struct MarchVertex
{
    vec3 pos;
    float material;
    vec3 normal;
    float pad0;
    vec2 uv;
    vec2 pad1;
};

layout(std430, binding = 1) buffer MarchVertexBuffer { MarchVertex marchVertices[]; };

const vec3 GradientDirs[4] = vec3[4](vec3(1.0, -1.0, -1.0), vec3(-1.0, -1.0, 1.0), vec3(-1.0, 1.0, -1.0), vec3(1.0, 1.0, 1.0));

void main()
{
    uvec3 g = gl_GlobalInvocationID;
    uint side = gl_NumWorkGroups.x * 4u;
    uint gid = g.x + side * (g.y + side * g.z);
    if (gid >= numVertices || gid >= uint(marchVertices.length()))
        return;
    vec3 p = marchVertices[gid].pos;
    float e = ((cubeInfo.w > 0.0) ? cubeInfo.w : 0.087) * 0.05;
    vec3 grad = vec3(0.0);
    for (int k = 0; k < 4; k++)
        grad += GradientDirs[k] * sceneDistance(p + GradientDirs[k] * e);
    marchVertices[gid].normal = safeNormalize(grad);
}

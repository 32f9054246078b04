// shaders/shading_comparison/mesh_vertex_transform.glsl: vertex stage of the forward (G-buffer) pass for the dynamic
// mesh. Follows decl and vertex_interface (the attributes and matrices; the mesh has no texture coordinates); writes
// the packed interface mesh_varyings.glsl describes, with the values of vertex_transform.glsl at bounceEffect 0 (the
// mesh never bounces).

layout(location = 0) out vec4 meshVarying0;
layout(location = 1) out vec4 meshVarying1;
layout(location = 2) out vec4 meshVarying2;
layout(location = 3) out vec4 colorVarying;

void main()
{
    vec4 p = vec4(positionAttrib, 1.0);
    gl_Position = toScreen * p;
    vec3 worldNormal = mat3(toWorld) * normalAttrib;
    meshVarying0 = vec4((toCamera * p).xyz, worldNormal.x);
    meshVarying1 = vec4((normalToCamera * vec4(normalAttrib, 0.0)).xyz, worldNormal.y);
    meshVarying2 = vec4((toWorld * p).xyz, worldNormal.z);
    colorVarying = vcolorAttrib;
}

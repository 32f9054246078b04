// shaders/shading_comparison/forward_fragment.glsl: fragment stage of the forward pass (after decl) and of
// "dmt_render" (after decl, hg_sdf and noise): writes the G-buffer.
//   diffuse  rgb albedo, a specular strength
//   normal   xyz world normal, w ssaoMask (how much SSAO darkens it)
//   position xyz world position, w glossiness (> 0 marks a surface)
//   depth    r camera-space distance along the view axis
// After mesh_varyings.glsl it reads the dynamic mesh's packed interface (mesh_vertex_transform.glsl) instead.

#ifdef MESH_VARYINGS
layout(location = 0) in vec4 meshVarying0;
layout(location = 1) in vec4 meshVarying1;
layout(location = 2) in vec4 meshVarying2;
layout(location = 3) in vec4 colorVarying;
#define cameraPosVarying    meshVarying0.xyz
#define cameraNormalVarying meshVarying1.xyz
#define worldPosVarying     meshVarying2.xyz
#define worldNormalVarying  vec3(meshVarying0.w, meshVarying1.w, meshVarying2.w)
#define texCoordVarying     vec2(0.0)
#else
layout(location = 0) in vec3 cameraPosVarying;
layout(location = 1) in vec3 cameraNormalVarying;
layout(location = 2) in vec2 texCoordVarying;
layout(location = 3) in vec4 colorVarying;
layout(location = 4) in vec3 worldPosVarying;
layout(location = 5) in vec3 worldNormalVarying;
#endif

uniform vec4 diffuseUniform;
uniform vec3 specularUniform;
uniform float glossiness;
uniform float ssaoMask;
uniform bool useDiffuseTexture;
uniform sampler2D diffuseSampler;

layout(location = 0) out vec4 diffuse;
layout(location = 1) out vec4 normal;
layout(location = 2) out vec4 position;
layout(location = 3) out vec4 depth;

void main()
{
    vec4 albedo = diffuseUniform * colorVarying;
    if (useDiffuseTexture)
        albedo *= texture(diffuseSampler, texCoordVarying);
    vec3 n = safeNormalize(worldNormalVarying);
    // A face seen from behind shows its back: turn the normal to the viewer. A sliver of the dynamic mesh can come
    // out wound the wrong way while its vertex normals face the viewer, so only a normal that faces away is turned.
    // (The dark specks along the cloth's crests were holes and pits in its meshing, mended there.)
    if (!gl_FrontFacing && dot(cameraNormalVarying, cameraPosVarying) > 0.0)
        n = -n;
    float specTerm = dot(specularUniform, vec3(1.0 / 3.0));
    diffuse = vec4(albedo.rgb, specTerm);
    normal = vec4(n, ssaoMask);
    position = vec4(worldPosVarying, max(glossiness, 1.0));
    depth = vec4(-cameraPosVarying.z, 0.0, 0.0, 1.0);
}

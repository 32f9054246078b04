#version 430
// shaders/postprocess/ssao.glsl: the lighting pass. Reads the G-buffer (see forward_fragment.glsl), lights it with
// the shadowed light 25 units above the origin, darkens creases by screen-space ambient occlusion over the
// hemisphere kernel at binding 0, and fades out to black, defocused, as blurOut goes from 0 to 1.

layout(location = 0) in vec2 texVarying;

uniform sampler2D normalMap;
uniform sampler2D depthMap;
uniform sampler2D positionMap;
uniform sampler2D diffuseMap;
uniform sampler2D shadowMapSampler;
uniform vec2 ldSamples[16];         // in [-1, 1]^2, four stratified sets
uniform int numSSAOSamples;
uniform mat4 toCamera;              // world to camera
uniform mat4 normalToCamera;
uniform mat4 toScreen;              // world to clip
uniform mat4 toLightClip;           // world to the light's clip space
uniform float blurOut;

layout(std430, binding = 0) buffer SsaoKernelBuffer
{
    vec4 kernel[];                  // unit directions, z >= 0
};

layout(location = 0) out vec4 fragColor;

const vec3 LightPos = vec3(0.0, 25.0, 0.0);
const vec3 LightColor = vec3(1.0, 0.93, 0.82) * 1.6;
const vec3 SkyColor = vec3(0.35, 0.42, 0.6);
const vec3 GroundColor = vec3(0.22, 0.18, 0.17);

float saturate(float x)
{
    return clamp(x, 0.0, 1.0);
}

vec3 safeNormalize(vec3 v)
{
    float l2 = dot(v, v);
    return (l2 > 1e-30) ? v * inversesqrt(l2) : vec3(0.0);
}

float hash12(vec2 p)
{
    vec3 p3 = fract(vec3(p.xyx) * 0.1031);
    p3 += dot(p3, p3.yzx + 33.33);
    return fract((p3.x + p3.y) * p3.z);
}

// 1 lit, 0 in shadow, averaged over a small disc of the shadow map; outside the light's view: lit.
float shadowFactor(vec3 p, vec3 n)
{
    vec4 lc = toLightClip * vec4(p + n * 0.05, 1.0);
    if (lc.w <= 0.0)
        return 1.0;
    vec2 uv = lc.xy / lc.w * 0.5 + 0.5;
    if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0))))
        return 1.0;
    vec2 texel = 1.0 / vec2(textureSize(shadowMapSampler, 0));
    float lit = 0.0;
    // Kept a loop (a count the compiler cannot fold, an index it does not bound by the array): the software
    // renderer leaves a loop for a block of pixels none of which takes the taps, where unrolled taps would be
    // paid by every pixel of the block. Every pixel that gets here takes all 16.
    int taps = (lc.w > 0.0) ? 16 : 0;
    for (int i = 0; i < taps; i++)
    {
        float occluder = texture(shadowMapSampler, uv + ldSamples[i & 15] * texel * 2.5).r;
        lit += (occluder <= 0.0 || lc.w <= occluder + 0.08) ? 1.0 : 0.0;
    }
    return lit / 16.0;
}

// What shade() takes from the pixel alone, the same for the pixel and its defocus taps: worked out once in main.
vec3 g_eye;                         // the camera's position
vec3 g_rotation;                    // the pixel's random turn of the occlusion kernel

// How open the hemisphere above p is (1: fully open).
float ambientOcclusion(vec3 p, vec3 n, float pixelDepth)
{
    int count = min(numSSAOSamples, kernel.length());
    if (count <= 0)
        return 1.0;
    vec3 r = g_rotation;
    vec3 t = safeNormalize(r - n * dot(r, n));
    if (dot(t, t) == 0.0)
        t = safeNormalize(cross(n, abs(n.x) < 0.9 ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 1.0, 0.0)));
    vec3 b = cross(n, t);
    float radius = 1.6;
    float occlusion = 0.0;
    // The sample's clip x, y, w and camera depth are linear in its offset from p: p's once, the frame's axes once.
    vec3 rowX = vec3(toScreen[0].x, toScreen[1].x, toScreen[2].x);
    vec3 rowY = vec3(toScreen[0].y, toScreen[1].y, toScreen[2].y);
    vec3 rowW = vec3(toScreen[0].w, toScreen[1].w, toScreen[2].w);
    vec3 rowZ = -vec3(toCamera[0].z, toCamera[1].z, toCamera[2].z);
    vec4 c0 = toScreen * vec4(p, 1.0);
    float z0 = -(toCamera * vec4(p, 1.0)).z;
    vec4 ct = vec4(dot(rowX, t), dot(rowY, t), dot(rowW, t), dot(rowZ, t));
    vec4 cb = vec4(dot(rowX, b), dot(rowY, b), dot(rowW, b), dot(rowZ, b));
    vec4 cn = vec4(dot(rowX, n), dot(rowY, n), dot(rowW, n), dot(rowZ, n));
    vec4 base = vec4(c0.x, c0.y, c0.w, z0);
    for (int i = 0; i < count; i++)
    {
        float s = float(i + 1) / float(count);
        vec3 d = kernel[i].xyz * (radius * mix(0.15, 1.0, s * s));
        vec4 c = base + ct * d.x + cb * d.y + cn * d.z;
        if (c.z <= 0.0)
            continue;
        vec2 uv = c.xy / c.z * 0.5 + 0.5;
        float sceneDepth = texture(depthMap, uv).r;
        float sampleDepth = c.w;
        if (sceneDepth > 0.0 && sceneDepth < sampleDepth - 0.03)
            occlusion += smoothstep(0.0, 1.0, radius / abs(pixelDepth - sceneDepth));
    }
    return 1.0 - occlusion / float(count);
}

vec3 shade(vec2 uv)
{
    vec4 diffuse = texture(diffuseMap, uv);
    vec4 normal = texture(normalMap, uv);
    vec4 position = texture(positionMap, uv);
    float depth = texture(depthMap, uv).r;
    vec3 background = mix(vec3(0.05, 0.04, 0.08), vec3(0.16, 0.12, 0.2), uv.y);
    // Only surfaces write the depth target (cleared to 0): where none was drawn there is sky, and particles over
    // it glow by themselves. The texel itself decides: filtering lends a sky pixel a sliver of a surface beside it.
    ivec2 size = textureSize(depthMap, 0);
    ivec2 texel = clamp(ivec2(uv * vec2(size)), ivec2(0), size - 1);
    if (texelFetch(depthMap, texel, 0).r <= 0.0)
        return background + diffuse.rgb;

    vec3 p = position.xyz;
    vec3 n = safeNormalize(normal.xyz);
    vec3 v = safeNormalize(g_eye - p);
    vec3 toLight = LightPos - p;
    vec3 l = safeNormalize(toLight);
    vec4 lc = toLightClip * vec4(p, 1.0);
    vec2 luv = lc.xy / max(lc.w, 1e-4) * 0.5 + 0.5;
    float cone = (lc.w > 0.0) ? smoothstep(0.0, 0.12, min(min(luv.x, luv.y), min(1.0 - luv.x, 1.0 - luv.y))) : 0.0;
    float atten = 900.0 / (300.0 + dot(toLight, toLight));
    float ndl = max(dot(n, l), 0.0);
    // Outside the light's cone or facing away, the direct light is 0 whatever the shadow; without the mask, the
    // occlusion is weighted 0 (the dynamic mesh): both cost the most taps of the pass.
    float shadow = (cone > 0.0 && ndl > 0.0) ? shadowFactor(p, n) : 1.0;
    float aoMask = saturate(normal.w);
    float ao = (aoMask > 0.0) ? mix(1.0, ambientOcclusion(p, n, depth), aoMask) : 1.0;

    vec3 albedo = diffuse.rgb;
    vec3 ambient = mix(GroundColor, SkyColor, n.y * 0.5 + 0.5) * ao;
    vec3 h = safeNormalize(l + v);
    float gloss = position.w;
    float specTerm = diffuse.a * pow(max(dot(n, h), 0.0), gloss) * (gloss + 8.0) / 25.0;
    vec3 direct = LightColor * cone * atten * shadow * ndl;
    vec3 color = albedo * (ambient + direct) + direct * specTerm;
    float fog = 1.0 - exp(-max(depth - 30.0, 0.0) * 0.015);
    return mix(color, background, saturate(fog));
}

void main()
{
    g_eye = inverse(toCamera)[3].xyz;
    g_rotation = normalize(vec3(hash12(gl_FragCoord.xy) * 2.0 - 1.0, hash12(gl_FragCoord.yx + 7.0) * 2.0 - 1.0, 0.3));
    vec3 color = shade(texVarying);
    if (blurOut > 0.0)
    {
        // Defocus by blending in neighbours along the stratified offsets. A tap past the picture reads its edge
        // (the targets wrap, and the opposite edge would show through).
        vec2 texel = 1.0 / vec2(textureSize(diffuseMap, 0));
        vec3 sum = color;
        for (int i = 0; i < 4; i++)
        {
            vec2 tap = texVarying + ldSamples[i * 4 + i] * texel * 24.0 * blurOut;
            sum += shade(clamp(tap, texel * 0.5, 1.0 - texel * 0.5));
        }
        color = mix(color, sum / 5.0, saturate(blurOut * 2.0));
    }
    color = color / (1.0 + color * 0.25);
    // The fade to black scales what is shown, after the tone curve and gamma: before them, a tenth of the light
    // still shows as a third of the brightness.
    vec3 shown = pow(max(color, vec3(0.0)), vec3(1.0 / 2.2)) * (1.0 - saturate(blurOut));
    fragColor = vec4(shown, 1.0);
}

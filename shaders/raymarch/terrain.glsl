// shaders/raymarch/terrain.glsl: the height-map scene's terrain, the scene file of HeightMapScene "shaders/raymarch/terrain.glsl".
// Follows decl, noise, hg_sdf, knobs and raymarch. The map covers x, z in [0, 512) world units (it tiles); heights
// in world units. A knob left at 0 takes the default named here:
//   knob1.x  height of the brightest texel (default 60)
//   knob2.x  fine noise detail added on top, 0 to 1 of 4 units (default 0.35)
//   knob3.x  water level as a fraction of the height, -1 to 1 (default 0.08; negative: no water)
//   knob5.x  snow line as a fraction of the height (default 0.7; up to 10, above the peaks: no snow)

uniform sampler2D terrainSampler;

float terrainScale()
{
    return (knob1.x > 0.0) ? knob1.x : 60.0;
}

float terrainWaterLevel()
{
    float f = (knob3.x != 0.0) ? knob3.x : 0.08;
    return f * terrainScale();
}

// Terrain height at world position xz.
float terrainHeight(vec2 xz)
{
    float detail = (knob2.x > 0.0) ? knob2.x : 0.35;
    float h = textureLod(terrainSampler, xz / 512.0, 0.0).r * terrainScale();
    return h + detail * 4.0 * valueNoise3(vec3(xz * 0.11, 0.0));
}

// Upward unit normal at xz from central differences.
vec3 terrainNormal(vec2 xz)
{
    const float e = 0.6;
    float hx = terrainHeight(xz + vec2(e, 0.0)) - terrainHeight(xz - vec2(e, 0.0));
    float hz = terrainHeight(xz + vec2(0.0, e)) - terrainHeight(xz - vec2(0.0, e));
    return normalize(vec3(-hx, 2.0 * e, -hz));
}

// Surface colour at p with normal n: grass, rock on slopes, snow high up, sand at the shore.
vec3 terrainAlbedo(vec3 p, vec3 n)
{
    float s = terrainScale();
    float snowLine = ((knob5.x > 0.0) ? knob5.x : 0.7) * s;
    float jitter = 3.0 * valueNoise3(vec3(p.xz * 0.05, 1.0));
    vec3 grass = mix(vec3(0.18, 0.3, 0.08), vec3(0.3, 0.36, 0.12), saturate(0.5 + 0.5 * valueNoise3(vec3(p.xz * 0.2, 2.0))));
    vec3 rock = vec3(0.36, 0.32, 0.28);
    vec3 c = mix(rock, grass, smoothstep(0.7, 0.85, n.y));
    c = mix(c, vec3(0.76, 0.7, 0.5), 1.0 - smoothstep(0.0, 2.0, p.y - terrainWaterLevel() - jitter * 0.3));
    c = mix(c, vec3(0.92, 0.94, 0.98), smoothstep(snowLine - 2.0, snowLine + 2.0, p.y + jitter) * smoothstep(0.55, 0.75, n.y));
    return c;
}

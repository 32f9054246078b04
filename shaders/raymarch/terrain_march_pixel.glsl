// shaders/raymarch/terrain_march_pixel.glsl: the height-map scene's pixel: marches the view ray over terrainHeight
// and shades the hit with sun, sky, shadow and fog; water below terrainWaterLevel. Last file of the fragment list.

uniform vec2 windowSize;
uniform vec3 center;
uniform vec3 horizontal;
uniform vec3 vertical;
uniform vec3 direction;

layout(location = 0) in vec2 texVarying;
layout(location = 0) out vec4 fragColor;

const float TerrainFar = 900.0;

// Distance along the ray to the terrain, or -1 when it misses within TerrainFar.
float terrainIntersect(vec3 ro, vec3 rd)
{
    float t = 0.1;
    float lastT = t;
    float lastGap = ro.y - terrainHeight(ro.xz);
    for (int i = 0; i < 256 && t < TerrainFar; i++)
    {
        vec3 p = ro + rd * t;
        float gap = p.y - terrainHeight(p.xz);
        if (gap < 0.002 * t)
        {
            // Refine between the last point above and this one.
            return (lastGap > 0.0 && gap < 0.0) ? mix(lastT, t, lastGap / (lastGap - gap)) : t;
        }
        lastT = t;
        lastGap = gap;
        t += max(gap * 0.45, 0.02 + 0.002 * t);
    }
    return -1.0;
}

float terrainShadow(vec3 p)
{
    float k = 1.0;
    float t = 0.5;
    for (int i = 0; i < 32 && t < 200.0; i++)
    {
        vec3 q = p + rmSunDirection * t;
        float gap = q.y - terrainHeight(q.xz);
        k = min(k, 12.0 * gap / t);
        if (k < 0.0)
            return 0.0;
        t += max(gap * 0.6, 1.0);
    }
    return saturate(k);
}

void main()
{
    vec3 ro = center;
    vec3 rd = rmCameraRay(gl_FragCoord.xy, windowSize, horizontal, vertical, direction);
    float t = terrainIntersect(ro, rd);
    float water = terrainWaterLevel();
    float tw = (rd.y < 0.0 && ro.y > water) ? (water - ro.y) / rd.y : -1.0;

    vec3 color;
    if (t < 0.0 && tw < 0.0)
        color = rmSky(rd);
    else if (tw > 0.0 && (t < 0.0 || tw < t))
    {
        // Water: sky reflection over a dark body, darker where deep.
        vec3 p = ro + rd * tw;
        float depth = max(water - terrainHeight(p.xz), 0.0);
        vec3 n = normalize(vec3(0.08 * valueNoise3(vec3(p.xz * 0.3, 5.0)), 1.0, 0.08 * valueNoise3(vec3(p.xz * 0.3, 9.0))));
        float fresnel = 0.05 + 0.95 * pow(1.0 - max(dot(-rd, n), 0.0), 5.0);
        vec3 body = mix(vec3(0.1, 0.22, 0.25), vec3(0.02, 0.06, 0.1), saturate(depth * 0.1));
        color = mix(body, rmSky(reflect(rd, n)), fresnel);
        color = rmFog(color, tw, rd, 0.0025);
    }
    else
    {
        vec3 p = ro + rd * t;
        vec3 n = terrainNormal(p.xz);
        vec3 albedo = terrainAlbedo(p, n);
        float sun = max(dot(n, rmSunDirection), 0.0) * terrainShadow(p + n * 0.3);
        float sky = 0.5 + 0.5 * n.y;
        color = albedo * (vec3(1.3, 1.15, 0.95) * sun + vec3(0.25, 0.32, 0.45) * sky);
        color = rmFog(color, t, rd, 0.0025);
    }
    fragColor = vec4(rmToDisplay(color), 1.0);
}

// shaders/raymarch/kalvoria.glsl: the ray-march scene "shaders/raymarch/kalvoria.glsl": a twisted metal spire on a
// stone plinth, held by four flared legs, ringed by bands and crowned with a cracked glass orb. Fits the scene's
// default volume (x -10.2 to 6.4, y -6.85 to 14.1, z -6.62 to 6). Follows decl, hg_sdf, knobs and noise.
// Names: sceneDistance, sceneMaterial, sceneTexCoord. Materials: 0 stone, 1 metal hull, 2 glass.
//   knob1.x  scale of the whole piece about its foot (default 1; 0 also gives 1)
//   knob2.x  twist of the spire, turns over its height (default 0.5)
//   knob4.x  blend radius where the legs meet spire and plinth (default 0.5)
//   knob5.x  roughness of the stone (default 0.2)

const vec3 KalvoriaFoot = vec3(-1.9, -5.6, -0.3);

float kalvoriaScale()
{
    return (knob1.x != 0.0) ? abs(knob1.x) : 1.0;
}

// Distances of the three material groups, in the piece's own frame (q relative to the foot, unscaled).
float kalvoriaStone(vec3 q)
{
    float plinth = sdRoundBox(q - vec3(0.0, 0.35, 0.0), vec3(5.2, 0.45, 4.2), 0.3);
    float step2 = sdRoundBox(q - vec3(0.0, 1.1, 0.0), vec3(3.4, 0.35, 3.0), 0.2);
    float rough = knob5.x * 0.35 * valueNoise3(q * 2.5);
    return opUnion(plinth, step2) + rough;
}

float kalvoriaMetal(vec3 q)
{
    // The spire: a rounded square column tapering upwards, twisted about y.
    float height = 13.0;
    vec3 s = q - vec3(0.0, 1.4, 0.0);
    float turn = knob2.x * TAU / height;
    s.xz = pRotate(s.xz, s.y * turn);
    float taper = mix(1.5, 0.7, saturate(s.y / height));
    float spire = sdRoundBox(vec3(s.x, s.y - height * 0.5, s.z), vec3(taper, height * 0.5, taper), 0.25);

    // Bands around the spire every 3 units.
    vec3 b = q - vec3(0.0, 1.4, 0.0);
    float cell = b.y;
    pMod1(cell, 3.0);
    float band = sdTorus(vec3(b.x, cell, b.z), mix(1.9, 1.1, saturate(b.y / height)), 0.16);
    band = max(band, abs(b.y - 6.5) - 6.2);

    // Four legs from the plinth's corners up to the spire.
    vec3 l = vec3(abs(q.x), q.y, abs(q.z));
    float legs = sdCapsule(l, vec3(3.6, 1.2, 2.9), vec3(0.9, 6.0, 0.9), 0.32);

    float k = (knob4.x > 0.0) ? knob4.x : 0.5;
    return opUnion(opSmoothUnion(spire, legs, k), band);
}

float kalvoriaGlass(vec3 q)
{
    vec3 c = q - vec3(0.0, 16.6, 0.0);
    float orb = abs(sdSphere(c, 2.2)) - 0.08;
    float core = sdSphere(c, 0.6);
    return opUnion(orb, core);
}

float sceneDistance(vec3 p)
{
    float s = kalvoriaScale();
    vec3 q = (p - KalvoriaFoot) / s;
    float d = opUnion(opUnion(kalvoriaStone(q), kalvoriaMetal(q)), kalvoriaGlass(q));
    return d * s;
}

// The material at (or near) a surface point: the group whose distance is smallest.
float sceneMaterial(vec3 p)
{
    vec3 q = (p - KalvoriaFoot) / kalvoriaScale();
    float stone = kalvoriaStone(q);
    float metal = kalvoriaMetal(q);
    float glass = kalvoriaGlass(q);
    if (glass < stone && glass < metal)
        return 2.0;
    return (metal < stone) ? 1.0 : 0.0;
}

// Texture coordinates: around the spire's axis and up its height.
vec2 sceneTexCoord(vec3 p)
{
    vec3 q = (p - KalvoriaFoot) / kalvoriaScale();
    return vec2(atan(q.z, q.x) / TAU + 0.5, q.y * 0.125);
}

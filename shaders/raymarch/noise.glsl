// shaders/raymarch/noise.glsl: hashes, value noise and gradient noise in 3-D, and sums of their octaves.
// Follows decl.glsl (or hg_sdf.glsl). Names: noiseHash, noiseHash3, valueNoise3, gradientNoise3, fbmValue3,
// fbmGradient3. All of them are continuous in p; the noises lie in about [-1, 1].

// A 32-bit integer mix: every input bit reaches every output bit.
uint noiseHash(uint x)
{
    x ^= x >> 17;
    x *= 0xed5ad4bbu;
    x ^= x >> 11;
    x *= 0xac4c1b51u;
    x ^= x >> 15;
    x *= 0x31848babu;
    x ^= x >> 14;
    return x;
}

// A lattice point hashed to a float in [0, 1).
float noiseHash3(ivec3 c)
{
    uint h = noiseHash(uint(c.x) ^ noiseHash(uint(c.y) ^ noiseHash(uint(c.z) + 0x9e3779b9u)));
    return float(h >> 8) * (1.0 / 16777216.0);
}

// A unit-ish gradient for a lattice point.
vec3 noiseGradient3(ivec3 c)
{
    uint h = noiseHash(uint(c.x) * 73856093u ^ uint(c.y) * 19349663u ^ uint(c.z) * 83492791u);
    vec3 g = vec3(float(h & 1023u), float((h >> 10) & 1023u), float((h >> 20) & 1023u)) * (2.0 / 1023.0) - 1.0;
    return safeNormalize(g + vec3(1e-3));
}

// Quintic fade: continuous first and second derivatives at the lattice.
vec3 noiseFade(vec3 t)
{
    return t * t * t * (t * (t * 6.0 - 15.0) + 10.0);
}

// Value noise in [-1, 1].
float valueNoise3(vec3 p)
{
    vec3 fl = floor(p);
    ivec3 c = ivec3(fl);
    vec3 f = noiseFade(p - fl);
    float v000 = noiseHash3(c);
    float v100 = noiseHash3(c + ivec3(1, 0, 0));
    float v010 = noiseHash3(c + ivec3(0, 1, 0));
    float v110 = noiseHash3(c + ivec3(1, 1, 0));
    float v001 = noiseHash3(c + ivec3(0, 0, 1));
    float v101 = noiseHash3(c + ivec3(1, 0, 1));
    float v011 = noiseHash3(c + ivec3(0, 1, 1));
    float v111 = noiseHash3(c + ivec3(1, 1, 1));
    float x00 = mix(v000, v100, f.x);
    float x10 = mix(v010, v110, f.x);
    float x01 = mix(v001, v101, f.x);
    float x11 = mix(v011, v111, f.x);
    return mix(mix(x00, x10, f.y), mix(x01, x11, f.y), f.z) * 2.0 - 1.0;
}

// Gradient noise, about [-1, 1], zero at every lattice point.
float gradientNoise3(vec3 p)
{
    vec3 fl = floor(p);
    ivec3 c = ivec3(fl);
    vec3 r = p - fl;
    vec3 f = noiseFade(r);
    float g000 = dot(noiseGradient3(c), r);
    float g100 = dot(noiseGradient3(c + ivec3(1, 0, 0)), r - vec3(1.0, 0.0, 0.0));
    float g010 = dot(noiseGradient3(c + ivec3(0, 1, 0)), r - vec3(0.0, 1.0, 0.0));
    float g110 = dot(noiseGradient3(c + ivec3(1, 1, 0)), r - vec3(1.0, 1.0, 0.0));
    float g001 = dot(noiseGradient3(c + ivec3(0, 0, 1)), r - vec3(0.0, 0.0, 1.0));
    float g101 = dot(noiseGradient3(c + ivec3(1, 0, 1)), r - vec3(1.0, 0.0, 1.0));
    float g011 = dot(noiseGradient3(c + ivec3(0, 1, 1)), r - vec3(0.0, 1.0, 1.0));
    float g111 = dot(noiseGradient3(c + ivec3(1, 1, 1)), r - vec3(1.0, 1.0, 1.0));
    float x00 = mix(g000, g100, f.x);
    float x10 = mix(g010, g110, f.x);
    float x01 = mix(g001, g101, f.x);
    float x11 = mix(g011, g111, f.x);
    return mix(mix(x00, x10, f.y), mix(x01, x11, f.y), f.z) * 1.7;
}

// Octaves of value noise, each at twice the frequency and half the amplitude; the sum is normalised to about [-1, 1].
float fbmValue3(vec3 p, int octaves)
{
    float sum = 0.0;
    float amp = 1.0;
    float norm = 0.0;
    for (int i = 0; i < octaves; i++)
    {
        sum += amp * valueNoise3(p);
        norm += amp;
        amp *= 0.5;
        p = p * 2.03 + vec3(17.1, 3.7, 11.3);
    }
    return (norm > 0.0) ? sum / norm : 0.0;
}

float fbmGradient3(vec3 p, int octaves)
{
    float sum = 0.0;
    float amp = 1.0;
    float norm = 0.0;
    for (int i = 0; i < octaves; i++)
    {
        sum += amp * gradientNoise3(p);
        norm += amp;
        amp *= 0.5;
        p = p * 2.01 + vec3(5.3, 13.9, 1.7);
    }
    return (norm > 0.0) ? sum / norm : 0.0;
}

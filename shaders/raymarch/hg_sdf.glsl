// shaders/raymarch/hg_sdf.glsl: signed-distance primitives, combinations and space folds for distance-field scenes.
// Follows decl.glsl. Distances are negative inside. Names: sdSphere, sdBox, sdRoundBox, sdTorus, sdCapsule,
// sdCylinder, sdPlane, sdEllipsoid, opUnion, opSubtraction, opIntersection, opSmoothUnion, opSmoothSubtraction,
// opSmoothIntersection, pRotate, pMod1, pModMirror1, pTwistY.

float sdSphere(vec3 p, float r)
{
    return length(p) - r;
}

// Box of half extents b.
float sdBox(vec3 p, vec3 b)
{
    vec3 d = abs(p) - b;
    return length(max(d, vec3(0.0))) + min(max(d.x, max(d.y, d.z)), 0.0);
}

// Box of half extents b with edges rounded by r (the rounding lies inside b).
float sdRoundBox(vec3 p, vec3 b, float r)
{
    return sdBox(p, max(b - vec3(r), vec3(0.0))) - r;
}

// Torus in the xz plane: ring radius R, tube radius r.
float sdTorus(vec3 p, float R, float r)
{
    vec2 q = vec2(length(p.xz) - R, p.y);
    return length(q) - r;
}

// Capsule around the segment a-b.
float sdCapsule(vec3 p, vec3 a, vec3 b, float r)
{
    vec3 ab = b - a;
    float l2 = dot(ab, ab);
    float t = (l2 > 0.0) ? clamp(dot(p - a, ab) / l2, 0.0, 1.0) : 0.0;
    return length(p - a - ab * t) - r;
}

// Cylinder around the y axis, radius r, half height h.
float sdCylinder(vec3 p, float r, float h)
{
    vec2 d = vec2(length(p.xz) - r, abs(p.y) - h);
    return min(max(d.x, d.y), 0.0) + length(max(d, vec2(0.0)));
}

// Half space below the plane dot(p, n) = h (n unit).
float sdPlane(vec3 p, vec3 n, float h)
{
    return dot(p, n) - h;
}

// Ellipsoid of radii r (a bound, not an exact distance).
float sdEllipsoid(vec3 p, vec3 r)
{
    float k0 = length(p / r);
    float k1 = length(p / (r * r));
    return (k1 > 0.0) ? k0 * (k0 - 1.0) / k1 : -min(r.x, min(r.y, r.z));
}

float opUnion(float a, float b)
{
    return min(a, b);
}

// a with b cut away.
float opSubtraction(float a, float b)
{
    return max(a, -b);
}

float opIntersection(float a, float b)
{
    return max(a, b);
}

// Union with a fillet of about k between the shapes (polynomial blend; k <= 0 is the plain union).
float opSmoothUnion(float a, float b, float k)
{
    if (k <= 0.0)
        return min(a, b);
    float h = clamp(0.5 + 0.5 * (b - a) / k, 0.0, 1.0);
    return mix(b, a, h) - k * h * (1.0 - h);
}

float opSmoothSubtraction(float a, float b, float k)
{
    return -opSmoothUnion(-a, b, k);
}

float opSmoothIntersection(float a, float b, float k)
{
    return -opSmoothUnion(-a, -b, k);
}

// p rotated by a radians (counter-clockwise).
vec2 pRotate(vec2 p, float a)
{
    return rotate2(a) * p;
}

// Repeats space along one axis with cells of size s: p becomes the offset from its cell centre; returns the cell index.
float pMod1(inout float p, float s)
{
    float c = floor(p / s + 0.5);
    p = p - c * s;
    return c;
}

// Like pMod1, but every second cell mirrored, so that shapes meet their neighbours without a seam.
float pModMirror1(inout float p, float s)
{
    float c = pMod1(p, s);
    p *= (mod(c, 2.0) == 0.0) ? 1.0 : -1.0;
    return c;
}

// Twists space around the y axis by k radians per unit of height (the result is no longer an exact distance).
vec3 pTwistY(vec3 p, float k)
{
    vec2 q = pRotate(p.xz, k * p.y);
    return vec3(q.x, p.y, q.y);
}

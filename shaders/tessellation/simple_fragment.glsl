#version 430
// shaders/tessellation/simple_fragment.glsl: fragment stage of the tessellation test program: fills the G-buffer's
// diffuse, normal and position targets (colour numbers 0, 1 and 2).

layout(location = 0) in vec3 cameraPosVarying;
layout(location = 1) in vec3 cameraNormalVarying;
layout(location = 2) in vec2 texCoordVarying;
layout(location = 3) in float heightVarying;

layout(location = 0) out vec4 diffuse;
layout(location = 1) out vec4 normal;
layout(location = 2) out vec4 position;

void main()
{
    // Two-sided: the normal is turned towards the camera, whatever the mesh's winding.
    vec3 n = normalize(cameraNormalVarying);
    vec3 toEye = normalize(-cameraPosVarying);
    if (dot(n, toEye) < 0.0)
        n = -n;
    // A checker over the texture coordinates, tinted by the displacement, lit from the camera.
    vec2 cell = floor(texCoordVarying * 8.0);
    float checker = mod(cell.x + cell.y, 2.0);
    vec3 albedo = mix(vec3(0.85, 0.55, 0.25), vec3(0.25, 0.55, 0.85), checker);
    albedo *= 0.75 + 0.25 * clamp(heightVarying, -1.0, 1.0);
    float light = 0.25 + 0.75 * max(dot(n, toEye), 0.0);
    diffuse = vec4(albedo * light, 1.0);
    normal = vec4(n * 0.5 + 0.5, 1.0);
    position = vec4(cameraPosVarying, 1.0);
}

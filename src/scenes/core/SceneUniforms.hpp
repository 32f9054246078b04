// scenes/core/SceneUniforms.hpp: uniform uploads by name that the scenes share (each set only when the program has it).
#pragma once

#include "base/Math.hpp"
#include "gpu/GLContext.hpp"
#include "gpu/ProgramUniform.hpp"   // for setUniform1i, which the mesh drawers share

namespace FW
{

class CameraControls;

// Each sets the named uniform of the program in use when prog has it, and does nothing otherwise (setUniform1i
// likewise, from gpu/ProgramUniform.hpp).
void    setUniform1ui       (GLContext::Program* prog, const char* name, U32 v);
void    setUniform1f        (GLContext::Program* prog, const char* name, F32 v);
void    setUniform2f        (GLContext::Program* prog, const char* name, const Vec2f& v);
void    setUniform2i        (GLContext::Program* prog, const char* name, const Vec2i& v);
void    setUniform3f        (GLContext::Program* prog, const char* name, const Vec3f& v);
void    setUniform3i        (GLContext::Program* prog, const char* name, const Vec3i& v);
void    setUniform4f        (GLContext::Program* prog, const char* name, const Vec4f& v);
void    setUniform4i        (GLContext::Program* prog, const char* name, const Vec4i& v);
void    setUniformMat4      (GLContext::Program* prog, const char* name, const Mat4f& m);
// The sampler uniform gets the unit, and the unit the 2-D texture (left the active unit).
void    setSampler          (GLContext::Program* prog, const char* name, S32 unit, GLuint texture);

// "knob1" to "knob<count>" (vec4) from the first count knobs.
void    setKnobUniforms     (GLContext::Program* prog, const Vec4f knobs[10], S32 count = 10);

// The ray-march camera: "windowSize" (vec2), "center" = position, "horizontal" = normalize(cross(forward, up)),
// "vertical" = normalize(cross(horizontal, forward)), "direction" = forward as given. A zero cross product gives
// the zero vector.
void    setCameraUniforms   (GLContext::Program* prog, const Vec2i& windowSize, const CameraControls& camera);

} // namespace FW

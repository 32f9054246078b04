// scenes/core/SceneUniforms.cpp: uniform uploads by name, the knobs and the ray-march camera.
#include "scenes/core/SceneUniforms.hpp"
#include "base/String.hpp"
#include "gui/CameraControls.hpp"

namespace FW
{

namespace
{

// Uploads uniforms by name, and builds the sampler, knob and camera uploads on those setters. Each
// setter looks the name up in prog and skips the upload when the location is negative, so a shader
// may lack the uniform. The glUniform calls write to the program in use, so prog must be made
// current first. Camera axes pass through normalizeOrZero, which tests the squared length before
// dividing, so a zero vector stays zero instead of becoming NaN.
Vec3f normalizeOrZero(const Vec3f& v)
{
    F32 l2 = dot(v, v);
    return (l2 > 0.0f) ? v * (1.0f / std::sqrt(l2)) : Vec3f(0.0f);
}

} // namespace

void setUniform1ui(GLContext::Program* prog, const char* name, U32 v)
{
    S32 loc = prog->getUniformLoc(name);
    if (loc >= 0)
        glUniform1ui(loc, v);
}

void setUniform1f(GLContext::Program* prog, const char* name, F32 v)
{
    S32 loc = prog->getUniformLoc(name);
    if (loc >= 0)
        glUniform1f(loc, v);
}

void setUniform2f(GLContext::Program* prog, const char* name, const Vec2f& v)
{
    S32 loc = prog->getUniformLoc(name);
    if (loc >= 0)
        glUniform2f(loc, v.x, v.y);
}

void setUniform2i(GLContext::Program* prog, const char* name, const Vec2i& v)
{
    S32 loc = prog->getUniformLoc(name);
    if (loc >= 0)
        glUniform2i(loc, v.x, v.y);
}

void setUniform3f(GLContext::Program* prog, const char* name, const Vec3f& v)
{
    S32 loc = prog->getUniformLoc(name);
    if (loc >= 0)
        glUniform3f(loc, v.x, v.y, v.z);
}

void setUniform3i(GLContext::Program* prog, const char* name, const Vec3i& v)
{
    S32 loc = prog->getUniformLoc(name);
    if (loc >= 0)
        glUniform3i(loc, v.x, v.y, v.z);
}

void setUniform4f(GLContext::Program* prog, const char* name, const Vec4f& v)
{
    S32 loc = prog->getUniformLoc(name);
    if (loc >= 0)
        glUniform4f(loc, v.x, v.y, v.z, v.w);
}

void setUniform4i(GLContext::Program* prog, const char* name, const Vec4i& v)
{
    S32 loc = prog->getUniformLoc(name);
    if (loc >= 0)
        glUniform4i(loc, v.x, v.y, v.z, v.w);
}

void setUniformMat4(GLContext::Program* prog, const char* name, const Mat4f& m)
{
    S32 loc = prog->getUniformLoc(name);
    // GL_FALSE means no transpose: OpenGL takes the sixteen floats column by column.
    if (loc >= 0)
        glUniformMatrix4fv(loc, 1, GL_FALSE, m.getPtr());
}

void setSampler(GLContext::Program* prog, const char* name, S32 unit, GLuint texture)
{
    // The unit must be active before the bind, which acts on the active unit only. Both happen
    // even when the program lacks the sampler.
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, texture);
    setUniform1i(prog, name, unit);
}

void setKnobUniforms(GLContext::Program* prog, const Vec4f knobs[10], S32 count)
{
    FW_ASSERT(count >= 0 && count <= 10 && "setKnobUniforms: there are ten knobs");
    // Shader names count from 1 and the array from 0: count = 3 sends knobs[0] to knobs[2] as
    // "knob1" to "knob3", and 0 sends nothing.
    for (S32 i = 0; i < count; i++)
        setUniform4f(prog, String().setFormat("knob%d", i + 1).getPtr(), knobs[i]);
}

void setCameraUniforms(GLContext::Program* prog, const Vec2i& windowSize, const CameraControls& camera)
{
    // Forward (0, 0, -1) and up (0, 1, 0) give horizontal (1, 0, 0) and vertical (0, 1, 0). When
    // forward is parallel to up, horizontal is zero, and vertical with it.
    Vec3f horizontal = normalizeOrZero(cross(camera.m_forward, camera.m_up));
    Vec3f vertical = normalizeOrZero(cross(horizontal, camera.m_forward));
    setUniform2f(prog, "windowSize", Vec2f((F32)windowSize.x, (F32)windowSize.y));
    setUniform3f(prog, "center", camera.m_position);
    setUniform3f(prog, "horizontal", horizontal);
    setUniform3f(prog, "vertical", vertical);
    setUniform3f(prog, "direction", camera.m_forward);
}

} // namespace FW

// scenes/PassTestSupport.hpp: the scene tests' GL fixtures and cameras, textures with known contents and a scratch
// working directory.
#pragma once

#include "base/Error.hpp"
#include "base/Math.hpp"
#include "gpu/GLContext.hpp"
#include "gui/CameraControls.hpp"
#include "support/GLState.hpp"     // the texture and state reads every pass test uses
#include "support/GLTestContext.hpp"
#include "support/TempDir.hpp"

#include <GL/gl.h>

#include <string>
#include <vector>

namespace FW
{

// A GL_RGBA32F texture of the size holding the texels (row 0 first); linear filtering, clamped edges.
GLuint uploadFloatTexture(const Vec2i& size, const Vec4f* texels);
// The same with texel (x, y) = fn(x, y).
template <class F> GLuint makeFloatTexture(const Vec2i& size, F fn)
{
    std::vector<Vec4f> texels((size_t)size.x * size.y);
    for (S32 y = 0; y < size.y; y++)
        for (S32 x = 0; x < size.x; x++)
            texels[(size_t)y * size.x + x] = fn(x, y);
    return uploadFloatTexture(size, texels.data());
}

// Fixture for GL tests with set-up of their own: SetUp acquires the context (failing the test without one) and then,
// only with a context, runs setUpGL.
class SceneGLTest : public GLTest
{
protected:
    void            SetUp       (void) final;
    virtual void    setUpGL     (void) = 0;
};

// Fixture for a filter pass (BrightPassFilter, ToneMapper) of PassSize: the pass with an input texture from
// inputTexel(x, y) and an all-zero output, drawn into a test framebuffer of the size with the thread's error clear.
// TearDown deletes the two textures, the framebuffer, the pass and its context.
template <class Pass, const Vec2i& PassSize, Vec4f (*inputTexel)(S32, S32)>
class FilterPassTest : public SceneGLTest
{
protected:
    void setUpGL() override
    {
        m_gl = new GLContext(PassSize);
        clearError();
        m_pass = new Pass(m_gl, PassSize);
        m_pass->m_inputTexture = makeFloatTexture(PassSize, inputTexel);
        m_pass->m_outputTexture = makeFloatTexture(PassSize, [](S32, S32) { return Vec4f(0.0f); });
        GLTestContext::bindFramebuffer(PassSize.x, PassSize.y);
        glViewport(0, 0, PassSize.x, PassSize.y);
    }
    void TearDown() override
    {
        if (m_pass)
        {
            GLuint textures[2] = {m_pass->m_inputTexture, m_pass->m_outputTexture};
            glDeleteTextures(2, textures);
            GLTestContext::releaseFramebuffer();
        }
        delete m_pass;
        delete m_gl;
        clearError();
        GLTest::TearDown();
    }

    GLContext*  m_gl = nullptr;
    Pass*       m_pass = nullptr;
};

// A camera without the stereo controls (and no window), at its defaults.
CameraControls testCamera(void);
// The same at position looking along forward with y up, a 60-degree field of view, the near plane at 0.1 and the
// far plane at far.
CameraControls testCamera(const Vec3f& position, const Vec3f& forward, F32 far);

// The name bound to an indexed binding point (GL_IMAGE_BINDING_NAME, GL_SHADER_STORAGE_BUFFER_BINDING ...).
GLint indexedBinding(GLenum target, GLuint index);
// Works in a fresh temporary directory for the object's life (files that passes write into the working
// directory land there), then goes back to the repository root and removes the directory.
class ScratchDirectory
{
public:
                ScratchDirectory    (void);
                ~ScratchDirectory   (void);
    // The path of a file in the directory.
    std::string file                (const std::string& name) const { return m_dir.path(name); }

private:
    TempDir     m_dir;
    std::string m_previous;
};

} // namespace FW

// scenes/PassTestSupport.cpp: the GL fixture, the cameras, float textures and the scratch directory of the scene tests.
#include "PassTestSupport.hpp"
#include "base/Imports.hpp"
#include "support/GLState.hpp"

#include <EGL/egl.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

namespace FW
{

// Supplies scene tests with their surroundings: a guarded GL set-up, cameras with known settings,
// float textures, a query for indexed bindings and a temporary working directory. The set-up runs
// the base fixture first and calls the derived setUpGL only if that succeeded.
void SceneGLTest::SetUp(void)
{
    GLTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so without this
    // check setUpGL would make GL calls with no context.
    if (IsSkipped() || HasFatalFailure())
        return;
    setUpGL();
}

CameraControls testCamera(void)
{
    return CameraControls(nullptr, CameraControls::Feature_All & ~(U32)CameraControls::Feature_StereoControls);
}

CameraControls testCamera(const Vec3f& position, const Vec3f& forward, F32 far)
{
    CameraControls camera = testCamera();
    camera.m_position = position;
    camera.m_forward = forward;
    camera.m_up = Vec3f(0.0f, 1.0f, 0.0f);
    camera.m_fov = 60.0f;
    camera.m_near = 0.1f;
    camera.m_far = far;
    return camera;
}

GLuint uploadFloatTexture(const Vec2i& size, const Vec4f* texels)
{
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, size.x, size.y, 0, GL_RGBA, GL_FLOAT, texels);
    // The texture has one level, while GL's default minification filter expects mipmaps and would
    // leave it incomplete for sampling.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    return tex;
}

GLint indexedBinding(GLenum target, GLuint index)
{
    typedef void (*GetIntegeri)(GLenum, GLuint, GLint*);
    static GetIntegeri get = (GetIntegeri)eglGetProcAddress("glGetIntegeri_v");
    // GL writes nothing when the query fails, so -1 marks an error, while 0 means that nothing is
    // bound.
    GLint name = -1;
    get(target, index, &name);
    return name;
}

ScratchDirectory::ScratchDirectory(void)
:   m_dir("fw_pass")
{
    // Stored as an absolute path before the change of directory, as a relative one would no longer
    // lead back.
    m_previous = std::filesystem::current_path().string();
    EXPECT_EQ(0, chdir(m_dir.dir().c_str())) << "expected to enter " << m_dir.dir();
}

// The body runs before the members are destroyed, so the process has left the directory by the
// time m_dir goes away.
ScratchDirectory::~ScratchDirectory(void)
{
    EXPECT_EQ(0, chdir(m_previous.c_str())) << "expected to return to " << m_previous;
}

} // namespace FW

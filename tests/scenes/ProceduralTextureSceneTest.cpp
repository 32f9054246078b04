// scenes/ProceduralTextureSceneTest.cpp: drawing into a caller's texture, the framebuffer left bound, and the save.
#include "scenes/ProceduralTextureScene.hpp"
#include "base/Error.hpp"
#include "gpu/GLContext.hpp"
#include "image/ImageFile.hpp"
#include "support/GLState.hpp"
#include "support/GLTestContext.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>

using namespace FW;

namespace
{

class ProceduralTextureSceneTest : public GLTest {};

std::string outPath(const std::string& name) { return std::string(FW_TEST_OUTPUT_DIR) + "/" + name; }

// The scene's name is its body file and its save path, so the fixture is copied into the build tree, under the
// test's name too: tests run side by side, and one copying over a file that another is reading hands it half a body.
std::string copyFixture(const char* name)
{
    std::ifstream in(std::string("tests/scenes/fixtures/") + name, std::ios::binary);
    std::string path = outPath(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" + name);
    std::ofstream out(path, std::ios::binary);
    out << in.rdbuf();
    return path;
}

GLuint makeTarget(const Vec2i& size)
{
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.x, size.y, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    return tex;
}

GLint boundFramebuffer(void)
{
    GLint fb = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fb);
    return fb;
}

} // namespace

TEST_F(ProceduralTextureSceneTest, ConstantBodySavesItsColourThroughTheTarget)
{
    GLContext gl(Vec2i(16, 8));
    const Vec2i size(16, 8);
    GLuint target = makeTarget(size);
    std::string name = copyFixture("constant_texture.glsl");
    ProceduralTextureScene scene(name, &gl, size, target);
    EXPECT_NE(0u, scene.m_framebuffer);
    EXPECT_NE(0u, scene.m_renderbuffer);
    EXPECT_EQ(0, boundFramebuffer());

    GLTestContext::bindFramebuffer(size.x, size.y);
    glViewport(0, 0, size.x, size.y);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);     // as the application does before a scene
    scene.m_knobs[0] = Vec4f(1.0f, 0.0f, 0.0f, 1.0f);     // red: the fixture's colour is knob1
    scene.renderToTexture(&gl);
    EXPECT_EQ(0, boundFramebuffer()) << "renderToTexture leaves framebuffer 0 bound";
    EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());

    std::string png = name + ".png";
    std::remove(png.c_str());
    clearError();
    ASSERT_TRUE(scene.saveTexture()) << getError().getPtr();
    std::unique_ptr<Image> img(importImage(png.c_str()));
    ASSERT_NE(nullptr, img) << getError().getPtr();
    ASSERT_EQ(size, img->getSize());
    for (S32 y = 0; y < size.y; y++)
        for (S32 x = 0; x < size.x; x++)
            ASSERT_EQ(0xFF0000FFu, img->getABGR(Vec2i(x, y))) << x << ", " << y;
    glDeleteTextures(1, &target);
}

TEST_F(ProceduralTextureSceneTest, WithoutTargetDrawsStraightToTheBoundFramebuffer)
{
    GLContext gl(Vec2i(8, 8));
    std::string name = copyFixture("constant_texture.glsl");
    ProceduralTextureScene scene(name, &gl, Vec2i(8, 8), 0);
    EXPECT_EQ(0u, scene.m_framebuffer);
    EXPECT_EQ(0u, scene.m_renderbuffer);

    GLTestContext::bindFramebuffer(8, 8);
    GLint fb = boundFramebuffer();
    glViewport(0, 0, 8, 8);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    scene.renderToTexture(&gl);          // no target: nothing happens
    EXPECT_EQ(fb, boundFramebuffer());
    U32 px = 0;
    glReadPixels(4, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &px);
    EXPECT_EQ(0u, px);

    scene.renderFrame(&gl);
    glReadPixels(4, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &px);
    EXPECT_EQ(0xFF996633u, px) << std::hex << px;   // the fixture's (0.2, 0.4, 0.6, 1)

    clearError();
    EXPECT_FALSE(scene.saveTexture());
    EXPECT_TRUE(hasError());
    clearError();
}

TEST_F(ProceduralTextureSceneTest, MarbleBodyShowsAPattern)
{
    const Vec2i size(96, 96);
    GLContext gl(size);
    GLuint target = makeTarget(size);
    ProceduralTextureScene scene("shaders/raymarch/procedural_marble.glsl", &gl, size, target);
    GLTestContext::bindFramebuffer(size.x, size.y);
    glViewport(0, 0, size.x, size.y);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);     // as the application does before a scene
    scene.renderToTexture(&gl);

    std::vector<U32> texels = readByteTexture(target, size);
    std::set<U32> colours(texels.begin(), texels.end());
    EXPECT_GT(colours.size(), 100u) << "expected a pattern, got " << colours.size() << " colours";

    // For a person to look at.
    Image img(size, ImageFormat(ImageFormat::R8_G8_B8_A8), texels.data(), size.x * 4);
    exportImage(outPath("procedural_marble.png").c_str(), &img);
    GLContext::setProgram(scene.m_name.c_str(), nullptr);
    glDeleteTextures(1, &target);
}

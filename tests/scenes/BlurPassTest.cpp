// scenes/BlurPassTest.cpp: the two-direction blur between a caller's textures, its iterations and the state it leaves.
#include "scenes/passes/BlurPass.hpp"
#include "PassTestSupport.hpp"
#include "base/Imports.hpp"
#include "gpu/GLContext.hpp"
#include "scenes/core/TexturePool.hpp"
#include "support/GLTestContext.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace FW
{
namespace
{

const Vec2i Size(32, 24);
const S32 DotX = 16, DotY = 12;

// The pass on its own pool, a source with one bright texel in the middle and two zero textures to write.
class BlurPassTest : public SceneGLTest
{
protected:
    void setUpGL() override
    {
        m_previousPool = g_texturePool;
        g_texturePool = new TexturePool;
        m_gl = std::make_unique<GLContext>(Size);
        m_pass = std::make_unique<BlurPass>(m_gl.get(), Size);
        m_source = makeFloatTexture(Size, [](S32 x, S32 y) { return (x == DotX && y == DotY) ? Vec4f(1.0f) : Vec4f(0.0f); });
        for (GLuint& t : m_targets)
            t = makeFloatTexture(Size, [](S32, S32) { return Vec4f(0.0f); });
    }
    void TearDown() override
    {
        if (m_pass)
        {
            glDeleteTextures(1, &m_source);
            glDeleteTextures(3, m_targets);
        }
        m_pass.reset();
        m_gl.reset();
        delete g_texturePool;
        g_texturePool = m_previousPool;
        GLTest::TearDown();
    }

    TexturePool*                m_previousPool = nullptr;
    std::unique_ptr<GLContext>  m_gl;
    std::unique_ptr<BlurPass>   m_pass;
    GLuint                      m_source = 0;
    GLuint                      m_targets[3] = {};
};

F32 sumOf(const std::vector<Vec4f>& t)
{
    F32 s = 0.0f;
    for (const Vec4f& v : t)
        s += v.x;
    return s;
}

} // namespace

TEST_F(BlurPassTest, SpreadsADotAlongBothAxesKeepingItsWeight)
{
    GLTestContext::bindFramebuffer(Size.x, Size.y);
    glViewport(0, 0, Size.x, Size.y);
    m_pass->apply(m_gl.get(), m_source, m_targets[0], 1);
    EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
    GLint fb = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fb);
    EXPECT_EQ(0, fb) << "expected framebuffer 0 bound after the blur";

    std::vector<Vec4f> out = readFloatTexture(m_targets[0], Size);
    auto at = [&](S32 x, S32 y) { return out[(size_t)y * Size.x + x].x; };
    F32 peak = at(DotX, DotY);
    EXPECT_GT(peak, 0.0f);
    EXPECT_LT(peak, 1.0f) << "expected the dot spread out";
    EXPECT_GT(at(DotX + 1, DotY), 0.0f) << "expected the horizontal pass";
    EXPECT_GT(at(DotX, DotY + 1), 0.0f) << "expected the vertical pass";
    EXPECT_GT(at(DotX + 1, DotY + 1), 0.0f) << "expected both passes, one after the other";
    // A Gaussian: symmetric about the dot, falling off, and weights that sum to one away from the edges.
    for (S32 d = 1; d < 4; d++)
    {
        EXPECT_NEAR(at(DotX - d, DotY), at(DotX + d, DotY), 1e-5f) << "distance " << d;
        EXPECT_NEAR(at(DotX, DotY - d), at(DotX, DotY + d), 1e-5f) << "distance " << d;
        EXPECT_LE(at(DotX + d, DotY), at(DotX + d - 1, DotY)) << "distance " << d;
    }
    EXPECT_NEAR(1.0f, sumOf(out), 1e-3f);
    std::vector<Vec4f> source = readFloatTexture(m_source, Size);
    EXPECT_EQ(1.0f, source[(size_t)DotY * Size.x + DotX].x) << "the source is only read";
}

// Taps past the picture read its edge: a flat picture stays flat up to its edges, which neither darken (a border
// colour) nor take the opposite edge's values.
TEST_F(BlurPassTest, AFlatPictureStaysFlatUpToItsEdges)
{
    GLuint flat = makeFloatTexture(Size, [](S32 x, S32) { return Vec4f(x < Size.x / 2 ? 0.5f : 0.25f); });
    m_pass->apply(m_gl.get(), flat, m_targets[0], 2);
    std::vector<Vec4f> out = readFloatTexture(m_targets[0], Size);
    glDeleteTextures(1, &flat);
    for (S32 y = 0; y < Size.y; y++)
        for (S32 x : { 0, 1, Size.x - 2, Size.x - 1 })
            ASSERT_NEAR(x < Size.x / 2 ? 0.5f : 0.25f, out[(size_t)y * Size.x + x].x, 1e-5f) << "texel " << x << ", " << y;
}

TEST_F(BlurPassTest, EachIterationBlursTheLastResultAgain)
{
    // Two iterations equal two single blurs in a row; no iteration leaves the target as it was.
    m_pass->apply(m_gl.get(), m_source, m_targets[0], 1);
    m_pass->apply(m_gl.get(), m_targets[0], m_targets[1], 1);
    m_pass->apply(m_gl.get(), m_source, m_targets[2], 2);
    std::vector<Vec4f> once = readFloatTexture(m_targets[0], Size);
    std::vector<Vec4f> twice = readFloatTexture(m_targets[1], Size);
    std::vector<Vec4f> both = readFloatTexture(m_targets[2], Size);
    for (size_t i = 0; i < twice.size(); i++)
        ASSERT_NEAR(twice[i].x, both[i].x, 1e-6f) << "texel " << i % Size.x << ", " << i / Size.x;
    F32 peakOnce = once[(size_t)DotY * Size.x + DotX].x;
    F32 peakTwice = twice[(size_t)DotY * Size.x + DotX].x;
    EXPECT_LT(peakTwice, peakOnce) << "expected a wider spread after two iterations";

    m_pass->apply(m_gl.get(), m_source, m_targets[1], 0);
    std::vector<Vec4f> untouched = readFloatTexture(m_targets[1], Size);
    for (size_t i = 0; i < twice.size(); i++)
        ASSERT_EQ(twice[i].x, untouched[i].x) << "no iteration writes nothing";
    EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
}

} // namespace FW

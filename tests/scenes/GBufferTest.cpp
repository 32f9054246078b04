// scenes/GBufferTest.cpp: a G-buffer made again at its size: new framebuffer, new pooled targets, the old ones kept.
#include "scenes/passes/GBuffer.hpp"
#include "PassTestSupport.hpp"
#include "base/Imports.hpp"
#include "scenes/core/TexturePool.hpp"
#include "support/GLTestContext.hpp"

#include <EGL/egl.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace FW
{
namespace
{

// Checks that recreating a G-buffer gives it a separate framebuffer and separate textures, while
// the previous set stays attached and marked in use. The fixture puts a fresh global texture pool
// in place for the test and restores the earlier one afterwards. The test records the old handles,
// recreates, compares both sets through GL queries, then clears the new framebuffer and reads both
// sets back.
class GBufferTest : public SceneGLTest
{
protected:
    void setUpGL() override
    {
        m_previousPool = g_texturePool;
        // With a pool of its own, the count covers only textures this test asked for.
        g_texturePool = new TexturePool;
    }
    void TearDown() override
    {
        // The test's GBuffer is a local of the test body, so it is already destroyed when its pool
        // goes.
        delete g_texturePool;
        g_texturePool = m_previousPool;
        GLTest::TearDown();
    }

    TexturePool* m_previousPool = nullptr;
};

// The texture attached to a framebuffer's attachment (neither query is in the import table).
GLint attachedTexture(GLuint framebuffer, GLenum attachment)
{
    typedef void (*GetAttachment)(GLenum, GLenum, GLenum, GLint*);
    static GetAttachment get = (GetAttachment)eglGetProcAddress("glGetFramebufferAttachmentParameteriv");
    // If the query fails and writes nothing, -1 remains and won't match a texture's name.
    GLint name = -1;
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    get(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return name;
}

} // namespace

TEST_F(GBufferTest, RecreateMakesNewTargetsAtTheStoredSizeAndDrawsGoThere)
{
    GBuffer g(24, 16);
    g.resize(40, 30);                   // the stored size is the one recreate uses
    const GLuint oldFramebuffer = g.m_framebuffer;
    // The order matches now and attachments below, so index i means the same target in all three;
    // depth comes last.
    PooledTexture* const old[5] = {g.m_depthColor, g.m_diffuse, g.m_normal, g.m_position, g.m_depthBuffer};
    const U32 count = g_texturePool->getCount();

    g.recreate();
    EXPECT_NE(oldFramebuffer, g.m_framebuffer);
    EXPECT_EQ(count + 5, g_texturePool->getCount()) << "expected five new pooled textures";
    PooledTexture* const now[5] = {g.m_depthColor, g.m_diffuse, g.m_normal, g.m_position, g.m_depthBuffer};
    static const GLenum attachments[5] = {GL_COLOR_ATTACHMENT3, GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2,
                                          GL_DEPTH_ATTACHMENT};
    std::set<GLuint> oldNames;
    for (PooledTexture* t : old)
        oldNames.insert(t->texture);
    for (S32 i = 0; i < 5; i++)
    {
        SCOPED_TRACE(testing::Message() << "target " << i);
        EXPECT_TRUE(old[i]->inUse) << "the old targets stay taken";
        EXPECT_TRUE(now[i]->inUse);
        EXPECT_EQ(0u, oldNames.count(now[i]->texture)) << "expected a texture of its own";
        EXPECT_EQ(40, now[i]->desc.width);
        EXPECT_EQ(30, now[i]->desc.height);
        EXPECT_EQ(old[i]->desc, now[i]->desc) << "the same kind of target";
        EXPECT_EQ((GLint)now[i]->texture, attachedTexture(g.m_framebuffer, attachments[i]));
        EXPECT_EQ((GLint)old[i]->texture, attachedTexture(oldFramebuffer, attachments[i])) << "the old framebuffer keeps its targets";
    }

    // Drawing into the new framebuffer reaches all four colour targets and none of the old ones.
    glBindFramebuffer(GL_FRAMEBUFFER, g.m_framebuffer);
    EXPECT_EQ((GLenum)GL_FRAMEBUFFER_COMPLETE, framebufferStatus());
    glViewport(0, 0, 40, 30);
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Stops at 4 to leave out index 4, the depth buffer, which the colour clear doesn't touch.
    for (S32 i = 0; i < 4; i++)
    {
        std::vector<Vec4f> fresh = readFloatTexture(now[i]->texture, Vec2i(40, 30));
        std::vector<Vec4f> stale = readFloatTexture(old[i]->texture, Vec2i(40, 30));
        // Texel 1199 is the last of 40 x 30, so the clear must have covered the full stored size.
        // 0.25 is exact in binary floating point, so equality is fair.
        EXPECT_EQ(0.25f, fresh[40 * 30 - 1].x) << "target " << i << " of the new framebuffer";
        EXPECT_NE(0.25f, stale[40 * 30 - 1].x) << "target " << i << " of the old framebuffer";
    }
    GLint fb = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fb);
    EXPECT_EQ(0, fb);
    EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
}

} // namespace FW

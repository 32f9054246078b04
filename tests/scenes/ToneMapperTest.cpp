// scenes/ToneMapperTest.cpp: the screen quad, the film look-up table and its failure, the mapped frame, the save.
#include "scenes/ToneMapper.hpp"
#include "FrameCapture.hpp"
#include "PassTestSupport.hpp"
#include "base/Error.hpp"
#include "base/Imports.hpp"
#include "gpu/GLContext.hpp"
#include "image/Image.hpp"
#include "image/ImageFile.hpp"
#include "support/GLTestContext.hpp"
#include "support/Output.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace FW
{
namespace
{

const Vec2i Size(64, 32);

// Scene-linear values from 2^-8 on the left to 2^4 on the right, tinted by the row.
Vec4f exposureRamp(S32 x, S32 y)
{
    F32 v = std::exp2(-8.0f + 12.0f * (F32)x / (F32)(Size.x - 1));
    F32 t = (F32)y / (F32)(Size.y - 1);
    return Vec4f(v * (0.5f + t), v, v * (1.5f - t), 1.0f);
}

using ToneMapperTest = FilterPassTest<ToneMapper, Size, exposureRamp>;

} // namespace

TEST_F(ToneMapperTest, ScreenQuadIsMadeOnceAndDrawsTheWholeTarget)
{
    std::pair<GLuint, GLuint> first = getScreenQuad();
    std::pair<GLuint, GLuint> second = getScreenQuad();
    EXPECT_NE(0u, first.first);
    EXPECT_NE(0u, first.second);
    EXPECT_EQ(first, second);
    GLint size = 0;
    glBindBuffer(GL_ARRAY_BUFFER, first.second);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(48, size);

    // The display program draws texture 0 (black) where the quad covers the white target.
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    GLContext::getProgram("display_image")->use();
    glBindTexture(GL_TEXTURE_2D, 0);
    drawScreenQuad(first.first, first.second);
    EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
    EXPECT_FALSE(isAttribArrayEnabled(0));
    GLint vertexArray = -1;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
    EXPECT_EQ(0, vertexArray);
    CapturedFrame f = captureFrame(Size.x, Size.y);
    EXPECT_EQ(1u, f.distinct());
    EXPECT_EQ(abgr(0, 0, 0), f.at(0, 0));
}

TEST_F(ToneMapperTest, MapsThroughTheFilmTableAndShowsItFlipped)
{
    ASSERT_FALSE(hasError()) << getError().getPtr();
    ASSERT_NE(0u, m_pass->m_filmLutTexture) << "assets/FilmLut.tga comes from scripts/content.sh";
    ASSERT_TRUE(m_pass->renderFrame(m_gl)) << getError().getPtr();
    ASSERT_EQ((GLenum)GL_NO_ERROR, glGetError());
    std::vector<Vec4f> out = readFloatTexture(m_pass->m_outputTexture, Size);
    // The film curve rises with exposure, from black to white, and stays in [0, 1].
    const S32 row = Size.y / 2;
    F32 previous = -1.0f;
    for (S32 x = 0; x < Size.x; x++)
    {
        F32 g = out[(size_t)row * Size.x + x].y;
        ASSERT_GE(g, previous - 1e-4f) << "column " << x;
        ASSERT_LE(g, 1.0f);
        previous = g;
    }
    EXPECT_LT(out[(size_t)row * Size.x].y, 0.02f);
    EXPECT_GT(out[(size_t)row * Size.x + Size.x - 1].y, 0.98f);
    // Mid grey (0.18) lands in the middle of the display range.
    S32 grey = (S32)std::lround((std::log2(0.18f) + 8.0f) / 12.0f * (F32)(Size.x - 1));
    EXPECT_NEAR(0.45f, out[(size_t)row * Size.x + grey].y, 0.1f);

    CapturedFrame f = captureFrame(Size.x, Size.y);
    EXPECT_GT(f.distinct(), 50u);
    // Row 0 of the output is the top of the screen.
    U32 top = f.at(Size.x / 2, Size.y - 1);
    Vec4f first = out[Size.x / 2];
    EXPECT_TRUE(closeColor(abgr((U32)std::lround(first.x * 255.0f), (U32)std::lround(first.y * 255.0f),
                                (U32)std::lround(first.z * 255.0f)), top)) << std::hex << top;
    EXPECT_NE("", writeFramePng(f, "tonemapper"));
}

TEST_F(ToneMapperTest, MissingTableKeepsTextureZeroAndNamesTheFile)
{
    m_pass->m_filmLutFile = "assets/NoSuchFilmLut.tga";
    clearError();
    CapturedStdout out;
    EXPECT_FALSE(m_pass->loadFilmLut());
    std::string printed = out.finish();
    EXPECT_EQ(0u, m_pass->m_filmLutTexture);
    EXPECT_NE(std::string::npos, printed.find("Could not load texture 'assets/NoSuchFilmLut.tga'")) << printed;
    EXPECT_FALSE(hasError()) << getError().getPtr();
    // The pass still runs (the table samples as black) without a GL error.
    EXPECT_TRUE(m_pass->renderFrame(m_gl));
    EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
}

TEST_F(ToneMapperTest, SavesTheInputNotTheOutput)
{
    ASSERT_TRUE(m_pass->renderFrame(m_gl));
    ScratchDirectory dir;
    ASSERT_TRUE(m_pass->saveTexture()) << getError().getPtr();
    Image* saved = importImage(dir.file("tonemapper.png").c_str());
    ASSERT_NE(nullptr, saved) << getError().getPtr();
    ASSERT_EQ(Size, saved->getSize());
    for (S32 x = 0; x < Size.x; x += 3)
    {
        Vec4f in = exposureRamp(x, 0);
        U32 expected = abgr((U32)std::lround(std::fmin(in.x, 1.0f) * 255.0f), (U32)std::lround(std::fmin(in.y, 1.0f) * 255.0f),
                            (U32)std::lround(std::fmin(in.z, 1.0f) * 255.0f));
        EXPECT_TRUE(closeColor(expected, saved->getABGR(Vec2i(x, 0)), 1)) << "pixel " << x;
    }
    delete saved;
    // The pass refuses to map a texture onto itself.
    m_pass->m_outputTexture = m_pass->m_inputTexture;
    EXPECT_FALSE(m_pass->renderFrame(m_gl));
    EXPECT_NE(std::string::npos, std::string(getError().getPtr()).find("ToneMapper: expected an output texture other than the input"));
    m_pass->m_outputTexture = 0;
}

} // namespace FW

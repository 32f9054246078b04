// scenes/TextureFileTest.cpp: textures written to PNG unflipped, the refusals that keep the read in bounds, and imports.
#include "scenes/core/TextureFile.hpp"
#include "base/Error.hpp"
#include "image/ImageFile.hpp"
#include "support/GLTestContext.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

using namespace FW;

namespace
{

// Checks saving GL textures to PNG and loading them back, including the failures. The tests build
// small textures with makeTexture, write them under the test output directory and read the files
// or the GL state to judge the result. Errors are pending global state, so the tests clear them
// before a call whose outcome they check through hasError. Each test deletes the textures it made
// while the fixture's context is still current.
class TextureFileTest : public GLTest {};

std::string outPath(const char* name) { return std::string(FW_TEST_OUTPUT_DIR) + "/" + name; }

// Uploads level 0 from packed RGBA8 texels and leaves texture 0 bound. An empty list allocates the
// level with undefined contents, enough where just the size matters; otherwise the list must hold
// w * h texels, because GL reads that many. The caller deletes the texture.
GLuint makeTexture(S32 w, S32 h, const std::vector<U32>& texels)
{
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.empty() ? nullptr : texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return tex;
}

// Tells existence by opening for reading, which never creates the file; one that cannot be opened
// counts as absent.
bool fileExists(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (f)
        fclose(f);
    return f != nullptr;
}

} // namespace

TEST_F(TextureFileTest, WritesTheFirstTextureRowAsImageRowZero)
{
    const S32 w = 5, h = 3;
    std::vector<U32> texels(w * h);
    // Gives every texel its own value, x in red and y in green with full alpha, so swapped rows or
    // columns show. Texel (4, 2) is 0xFF00A0C8: green 160, red 200.
    for (S32 y = 0; y < h; y++)
        for (S32 x = 0; x < w; x++)
            texels[y * w + x] = 0xFF000000u | (U32)(y * 80) << 8 | (U32)(x * 50);
    GLuint tex = makeTexture(w, h, texels);
    std::string path = outPath("save_texture_rows.png");
    // A file left by an earlier run could otherwise pass for this one's output.
    std::remove(path.c_str());

    clearError();
    ASSERT_TRUE(saveTexture(tex, Vec2i(w, h), path)) << getError().getPtr();
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(0, bound);

    std::unique_ptr<Image> img(importImage(path.c_str()));
    ASSERT_NE(nullptr, img) << getError().getPtr();
    ASSERT_EQ(Vec2i(w, h), img->getSize());
    // The image is compared in the texture's own row order; a flipped write would exchange rows 0
    // and 2.
    for (S32 y = 0; y < h; y++)
        for (S32 x = 0; x < w; x++)
            EXPECT_EQ(texels[y * w + x], img->getABGR(Vec2i(x, y))) << x << ", " << y;
    glDeleteTextures(1, &tex);
}

TEST_F(TextureFileTest, RefusesMissingTexturesAndSizeMismatchWithoutWriting)
{
    GLuint big = makeTexture(16, 16, {});
    GLuint empty = 0;
    glGenTextures(1, &empty);       // a name with no level 0
    // glGenTextures just reserves a name. The first bind makes it a texture object, so this case
    // has an existing texture whose level 0 has no image.
    glBindTexture(GL_TEXTURE_2D, empty);
    glBindTexture(GL_TEXTURE_2D, 0);
    struct Case { const char* what; GLuint tex; Vec2i size; };
    // The labels compare the texture with the size asked for: 16 x 16 is larger than 4 x 4 and
    // smaller than 32 x 16, where one dimension alone differs.
    const Case cases[] = {
        {"texture 0", 0, Vec2i(4, 4)},
        {"never made", 987654u, Vec2i(4, 4)},
        {"no level 0", empty, Vec2i(4, 4)},
        {"larger than the image", big, Vec2i(4, 4)},
        {"smaller than the image", big, Vec2i(32, 16)},
        {"zero size asked", big, Vec2i(0, 0)},
    };
    std::string path = outPath("save_texture_refused.png");
    for (const Case& c : cases)
    {
        // Removed for each case, so a file found afterwards was written by that case.
        std::remove(path.c_str());
        clearError();
        EXPECT_FALSE(saveTexture(c.tex, c.size, path)) << c.what;
        EXPECT_TRUE(hasError()) << c.what;
        EXPECT_NE(nullptr, strstr(getError().getPtr(), "expected")) << c.what << ": " << getError().getPtr();
        EXPECT_FALSE(fileExists(path)) << c.what;
    }
    clearError();
    // The same texture and path succeed with the right size, which shows that the refusals came
    // from the arguments and not from an unwritable path.
    EXPECT_TRUE(saveTexture(big, Vec2i(16, 16), path)) << getError().getPtr();
    glDeleteTextures(1, &big);
    glDeleteTextures(1, &empty);
}

TEST_F(TextureFileTest, FailedWriteIsReported)
{
    GLuint tex = makeTexture(2, 2, std::vector<U32>(4, 0xFF00FF00u));
    clearError();
    // Texture and size are valid here, so the missing directory is the one thing that can fail.
    EXPECT_FALSE(saveTexture(tex, Vec2i(2, 2), outPath("no_such_dir/t.png")));
    EXPECT_TRUE(hasError());
    clearError();
    glDeleteTextures(1, &tex);
}

TEST_F(TextureFileTest, FailedImportGivesTextureZeroAndNamesTheFile)
{
    clearError();
    // The failure goes to stdout and not to the pending error, so the output is captured around
    // this one call.
    testing::internal::CaptureStdout();
    GLuint tex = loadTexture("assets/no_such_texture.png");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(0u, tex);
    EXPECT_NE(std::string::npos, out.find("Could not load texture 'assets/no_such_texture.png'")) << out;
    EXPECT_FALSE(hasError()) << "the import error is reported, not left pending";

    // A saved texture comes back through the import as a texture of the same size.
    GLuint src = makeTexture(3, 2, std::vector<U32>(6, 0xFF336699u));
    std::string path = outPath("load_texture_roundtrip.png");
    ASSERT_TRUE(saveTexture(src, Vec2i(3, 2), path));
    GLuint back = loadTexture(path);
    ASSERT_NE(0u, back);
    glBindTexture(GL_TEXTURE_2D, back);
    GLint w = 0, h = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(3, w);
    EXPECT_EQ(2, h);
    glDeleteTextures(1, &src);
    glDeleteTextures(1, &back);
}

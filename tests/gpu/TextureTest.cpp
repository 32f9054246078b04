// gpu/TextureTest.cpp: shared texture records by name, reference counts, mip chains and lazy GL textures.
#include "gpu/Texture.hpp"
#include "base/Error.hpp"
#include "base/Imports.hpp"
#include "image/ImageFile.hpp"
#include "support/GLTestContext.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace FW;

namespace
{

std::string writeTempImage(const char* name, const Vec2i& size)
{
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("fw_texture_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string path = (dir / name).string();
    Image image(size);
    image.clear(0xFF336699u);
    clearError();
    exportImage(path.c_str(), &image);
    EXPECT_FALSE(hasError()) << getError().getPtr();
    return path;
}

} // namespace

class TextureTest : public GLTest {};

TEST_F(TextureTest, ImportsShareOneRecordAndReadTheFileOnce)
{
    std::string path = writeTempImage("shared.bin", Vec2i(4, 4));
    EXPECT_EQ(Texture::getNumCached(), 0);
    {
        Texture a = Texture::import(path.c_str());
        ASSERT_TRUE(a.getImage());
        std::remove(path.c_str());                   // a second read would fail now
        Texture b = Texture::import(path.c_str());
        EXPECT_TRUE(a == b);
        EXPECT_EQ(b.getImage(), a.getImage());
        EXPECT_EQ(Texture::getNumCached(), 1);
        EXPECT_TRUE(Texture::find(path.c_str()) == a);
    }
    // The cache holds no reference: the last handle took the record and the cache with it.
    EXPECT_EQ(Texture::getNumCached(), 0);
    EXPECT_FALSE(Texture::find(path.c_str()).exists());

    // A failed import keeps a record with a null image, and the error pending.
    clearError();
    Texture missing = Texture::import(path.c_str());
    EXPECT_TRUE(missing.exists());
    EXPECT_EQ(missing.getImage(), nullptr);
    EXPECT_TRUE(hasError());
    EXPECT_EQ(missing.getGLTexture(), 0u);     // nothing to make, and no GL needed
    clearError();
}

TEST_F(TextureTest, NewRecordTakesOverTheName)
{
    Texture older(new Image(Vec2i(1, 1)), "same");
    Texture newer(new Image(Vec2i(2, 2)), "same");
    EXPECT_TRUE(Texture::find("same") == newer);
    EXPECT_EQ(older.getSize(), Vec2i(1, 1));      // the old handle keeps working
    older.clear();                                 // and releasing it leaves the new entry alone
    EXPECT_TRUE(Texture::find("same") == newer);
    EXPECT_EQ(Texture::getNumCached(), 1);
    newer.clear();
    EXPECT_EQ(Texture::getNumCached(), 0);
}

TEST_F(TextureTest, CopiesAndSelfAssignment)
{
    Texture a(new Image(Vec2i(3, 3)), "copy");
    Texture b = a;
    b = b;
    b = a;
    Texture c;
    c = a;
    c = Texture();
    EXPECT_FALSE(c.exists());
    a.clear();
    EXPECT_TRUE(b.exists());
    EXPECT_EQ(b.getSize(), Vec2i(3, 3));
    EXPECT_TRUE(Texture::find("copy") == b);
}

TEST_F(TextureTest, MipChainIsBuiltOnce)
{
    Texture tex(new Image(Vec2i(16, 16)));
    EXPECT_TRUE(tex.getMipLevel(0) == tex);
    Texture level3 = tex.getMipLevel(3);
    ASSERT_TRUE(level3.getImage());
    EXPECT_EQ(level3.getSize(), Vec2i(2, 2));
    EXPECT_TRUE(tex.getMipLevel(3) == level3);      // the same records again
    EXPECT_EQ(tex.getMipLevel(1).getSize(), Vec2i(8, 8));
    // Past the 1 x 1 level: the last level that could be made.
    EXPECT_EQ(tex.getMipLevel(64).getSize(), Vec2i(1, 1));
    EXPECT_TRUE(tex.getMipLevel(64) == tex.getMipLevel(4));
    Texture empty;
    EXPECT_FALSE(empty.getMipLevel(2).exists());
}

TEST_F(TextureTest, GLTextureIsMadeOnceAndReleasedSafely)
{
    Texture tex(new Image(Vec2i(8, 4)));
    GLuint name = tex.getGLTexture();
    ASSERT_NE(name, 0u);
    EXPECT_EQ(tex.getGLTexture(ImageFormat::A8, false), name);    // later requests ignore their arguments
    Texture copy = tex;
    EXPECT_EQ(copy.getGLTexture(), name);
    tex.clear();
    copy.clear();                                                 // deletes the GL texture; no CUDA call
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// gpu/ReadbackTest.cpp: the one-S32 storage read and the pixel-store guard's reset and restore of both halves.
#include "gpu/Readback.hpp"
#include "support/GLState.hpp"
#include "support/GLTestContext.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace FW;

namespace
{

// Checks two helpers against a live GL context: a read of one S32 from a storage buffer, and a
// scoped guard over pixel-store state. The guard tests set values a scene might leave behind, open
// a scope holding the guard, look at the state or read a texture there, and look again once the
// scope has closed. StoreParams drives the set, check and clean-up loops, so a new row is covered
// by them without further code.
class ReadbackTest : public GLTest {};

// One pixel-store parameter under its pack and unpack names. The two odd values differ wherever GL
// takes more than 0 and 1, so a guard that mixed up the halves would show.
struct StoreParam
{
    const char* name;
    GLenum      pack;
    GLenum      unpack;
    GLint       packOdd;    // what a scene might leave behind in each half
    GLint       unpackOdd;
    GLint       reset;      // what a read into packed client rows needs
    // Put back when the test is done. Only alignment has a reset unlike its initial value, 1
    // against 4.
    GLint       initial;
};

const StoreParam StoreParams[] = {
    {"swap bytes",   GL_PACK_SWAP_BYTES,   GL_UNPACK_SWAP_BYTES,   1,  1,  0, 0},
    {"LSB first",    GL_PACK_LSB_FIRST,    GL_UNPACK_LSB_FIRST,    1,  1,  0, 0},
    {"row length",   GL_PACK_ROW_LENGTH,   GL_UNPACK_ROW_LENGTH,   37, 41, 0, 0},
    {"image height", GL_PACK_IMAGE_HEIGHT, GL_UNPACK_IMAGE_HEIGHT, 5,  6,  0, 0},
    {"skip rows",    GL_PACK_SKIP_ROWS,    GL_UNPACK_SKIP_ROWS,    3,  4,  0, 0},
    {"skip pixels",  GL_PACK_SKIP_PIXELS,  GL_UNPACK_SKIP_PIXELS,  2,  7,  0, 0},
    {"skip images",  GL_PACK_SKIP_IMAGES,  GL_UNPACK_SKIP_IMAGES,  1,  2,  0, 0},
    {"alignment",    GL_PACK_ALIGNMENT,    GL_UNPACK_ALIGNMENT,    8,  2,  1, 4},
};

} // namespace

TEST_F(ReadbackTest, StorageS32ReadsAtTheOffsetAndUnbinds)
{
    // The last value is the smallest S32, written as a subtraction because 0x80000000 alone would
    // be an unsigned literal.
    const S32 values[] = { 11, -22, 0x7FFFFFFF, -0x7FFFFFFF - 1 };
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    glBufferData(GL_SHADER_STORAGE_BUFFER, sizeof(values), values, GL_STATIC_DRAW);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);

    for (int i = 0; i < 4; i++)
    {
        // Not one of the stored values, so a call that returned true without writing would be
        // caught.
        S32 got = 12345;
        ASSERT_TRUE(readStorageS32(buffer, (GLintptr)(i * sizeof(S32)), got)) << "offset " << i;
        EXPECT_EQ(values[i], got) << "offset " << i;
        EXPECT_EQ(0, getGLInteger(GL_SHADER_STORAGE_BUFFER_BINDING));
    }

    // Past the end the map fails: the value is left alone and nothing stays bound.
    S32 untouched = 12345;
    // Offset 16 is the buffer's full size, so the four bytes asked for lie wholly outside it.
    EXPECT_FALSE(readStorageS32(buffer, sizeof(values), untouched));
    EXPECT_EQ(12345, untouched);
    EXPECT_EQ(0, getGLInteger(GL_SHADER_STORAGE_BUFFER_BINDING));
    // GL can hold several error flags and returns one per call, so loop until none is left for a
    // later check to trip over.
    while (glGetError() != GL_NO_ERROR) {}
    glDeleteBuffers(1, &buffer);
}

// The guards are nested: the unpack half is checked untouched under the pack guard, then reset
// under its own, and scope undoes them in reverse.
TEST_F(ReadbackTest, PixelStoreGuardResetsEveryParameterAndTheBufferThenRestoresThem)
{
    GLuint buffers[2] = {};
    glGenBuffers(2, buffers);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers[0]);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffers[1]);
    for (const StoreParam& p : StoreParams)
    {
        glPixelStorei(p.pack, p.packOdd);
        glPixelStorei(p.unpack, p.unpackOdd);
    }

    {
        PixelStoreGuard pack(PixelStoreGuard::Pack);
        EXPECT_EQ(0, getGLInteger(GL_PIXEL_PACK_BUFFER_BINDING));
        EXPECT_EQ((GLint)buffers[1], getGLInteger(GL_PIXEL_UNPACK_BUFFER_BINDING)) << "the other half is not the pack guard's";
        for (const StoreParam& p : StoreParams)
        {
            EXPECT_EQ(p.reset, getGLInteger(p.pack)) << "pack " << p.name;
            EXPECT_EQ(p.unpackOdd, getGLInteger(p.unpack)) << "unpack " << p.name << " left alone";
        }
        {
            PixelStoreGuard unpack(PixelStoreGuard::Unpack);
            EXPECT_EQ(0, getGLInteger(GL_PIXEL_UNPACK_BUFFER_BINDING));
            for (const StoreParam& p : StoreParams)
                EXPECT_EQ(p.reset, getGLInteger(p.unpack)) << "unpack " << p.name;
        }
        EXPECT_EQ((GLint)buffers[1], getGLInteger(GL_PIXEL_UNPACK_BUFFER_BINDING));
        for (const StoreParam& p : StoreParams)
            EXPECT_EQ(p.unpackOdd, getGLInteger(p.unpack)) << "unpack " << p.name << " restored";
    }
    EXPECT_EQ((GLint)buffers[0], getGLInteger(GL_PIXEL_PACK_BUFFER_BINDING));
    for (const StoreParam& p : StoreParams)
        EXPECT_EQ(p.packOdd, getGLInteger(p.pack)) << "pack " << p.name << " restored";
    EXPECT_EQ(GL_NO_ERROR, glGetError());

    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    for (const StoreParam& p : StoreParams)
    {
        glPixelStorei(p.pack, p.initial);
        glPixelStorei(p.unpack, p.initial);
    }
    glDeleteBuffers(2, buffers);
}

TEST_F(ReadbackTest, ReadUnderThePackGuardIgnoresALeftOverLayout)
{
    // A 3x2 texture read into 3x2 packed texels while a scene's row length, skips and alignment are set.
    const std::vector<U32> texels = { 1, 2, 3, 4, 5, 6 };
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 3, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    // Unguarded, these settings put rows 8 bytes (two texels) apart, starting one texel in. Row 0
    // would fill indices 1 to 3 and row 1 indices 3 to 5, giving 0 1 2 4 5 6.
    glPixelStorei(GL_PACK_ROW_LENGTH, 2);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 8);

    std::vector<U32> got(6 + 4, 0);    // room for what an ignored guard would write
    {
        PixelStoreGuard pack(PixelStoreGuard::Pack);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, got.data());
    }
    got.resize(6);
    EXPECT_EQ(texels, got);
    EXPECT_EQ(2, getGLInteger(GL_PACK_ROW_LENGTH));

    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &tex);
}

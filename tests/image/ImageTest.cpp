// image/ImageTest.cpp: per-pixel access, copy with conversion, flips, halving and GL texture creation.
#include "image/Image.hpp"
#include "base/Imports.hpp"
#include "base/Memory.hpp"
#include "image/ImageTestUtil.hpp"
#include "support/GLTestContext.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace FW;

// Most tests here write pixels through setABGR or setVec4f, then check them by another route: the
// opposite getter, the raw bytes in memory, or texels read back from GL. Packed colours are
// written as 0xAABBGGRR, so red is the lowest byte. Ownership is checked by comparing buffer
// addresses, stored bytes and the tracked allocation count. The tests that call createGLTexture
// issue GL calls directly and need the current context that such calls depend on. They also bind
// textures, so they restore or clear the binding before they end.
class ImageTest : public GLTest {};

TEST_F(ImageTest, ABGRAndVec4fPerFormat)
{
    // Every table format: an ABGR value it can hold exactly reads back unchanged.
    struct Case { ImageFormat::ID id; U32 in, out; };
    // The out column is the expected read-back, which differs from in where a format lacks
    // channels: missing alpha reads as 0xFF and missing colour as 0. So 0x80112233 becomes
    // 0xFF112233 in R8_G8_B8 but 0x80000000 in A8.
    const Case cases[] =
    {
        { ImageFormat::R8_G8_B8,    0x80112233u, 0xFF112233u },
        { ImageFormat::R8_G8_B8_A8, 0x80112233u, 0x80112233u },
        { ImageFormat::A8,          0x80112233u, 0x80000000u },
        { ImageFormat::XBGR_8888,   0x80112233u, 0xFF112233u },
        { ImageFormat::ABGR_8888,   0x80112233u, 0x80112233u },
        { ImageFormat::RGB_565,     0xFF808284u, 0xFF808284u },
        { ImageFormat::RGBA_5551,   0xFF0000FFu, 0xFF0000FFu },
        { ImageFormat::RGB_Vec3f,   0x80112233u, 0xFF112233u },
        { ImageFormat::RGBA_Vec4f,  0x80112233u, 0x80112233u },
        { ImageFormat::A_F32,       0x80112233u, 0x80000000u },
    };
    for (const Case& c : cases)
    {
        // Pixel (1, 1) of a 2 x 2 image is reached only if both the row stride and the pixel size
        // are applied correctly.
        Image image(Vec2i(2, 2), ImageFormat(c.id));
        image.setABGR(Vec2i(1, 1), c.in);
        EXPECT_EQ(image.getABGR(Vec2i(1, 1)), c.out) << std::hex << "format " << std::dec << c.id;
        // The float path writes a different pixel, so it cannot pass on what setABGR left behind.
        // It starts from c.out and must arrive at the same packed value.
        image.setVec4f(Vec2i(0, 1), unpackColor(c.out));
        EXPECT_EQ(image.getABGR(Vec2i(0, 1)), c.out) << "Vec4f path, format " << c.id;
    }

    Image a8(Vec2i(1, 1), ImageFormat(ImageFormat::A8));
    a8.setABGR(Vec2i(0, 0), 0xAA000000u);
    // This is an exact float comparison, so the getter has to scale by this same rounded constant.
    // Dividing by 255 could differ in the last bit.
    EXPECT_EQ(a8.getVec4f(Vec2i(0, 0)).w, (F32)0xAA * 0.003921569f);
    Image f3(Vec2i(1, 1), ImageFormat(ImageFormat::RGB_Vec3f));
    // Float channels are not clamped, so 2 and -1 survive. The alpha of 0 has nowhere to be stored
    // and reads back as 1.
    f3.setVec4f(Vec2i(0, 0), Vec4f(2.0f, -1.0f, 0.25f, 0.0f));
    EXPECT_EQ(f3.getVec4f(Vec2i(0, 0)), Vec4f(2.0f, -1.0f, 0.25f, 1.0f));
}

TEST_F(ImageTest, CustomFormatPixels)
{
    ImageFormat f;  // 16-bit word: A in bits 0-3, B in 4-9, R in 10-15; a float G after it
    // The last four arguments are the byte offset of the word, its size in bytes, the first bit of
    // the field and its width in bits.
    f.addChannel(ImageFormat::ChannelType_A, ImageFormat::ChannelFormat_Clamp, 0, 2, 0, 4);
    f.addChannel(ImageFormat::ChannelType_B, ImageFormat::ChannelFormat_Clamp, 0, 2, 4, 6);
    f.addChannel(ImageFormat::ChannelType_R, ImageFormat::ChannelFormat_Clamp, 0, 2, 10, 6);
    f.addChannel(ImageFormat::ChannelType_G, ImageFormat::ChannelFormat_Float, 2, 4, 0, 32);
    // The size is in bytes: the 2-byte word plus the 4-byte float.
    EXPECT_EQ(f.getBPP(), 6);
    EXPECT_EQ(f.getID(), ImageFormat::ID_Generic);

    Image image(Vec2i(1, 1), f);
    image.setVec4f(Vec2i(0, 0), Vec4f(1.0f, 0.75f, 0.0f, 1.0f));
    const U8* p = image.getPtr();
    U16 word;
    std::memcpy(&word, p, 2);
    // Red 1.0 fills its six bits with 63, blue 0 leaves bits 4-9 clear and alpha 1.0 gives 15, so
    // the word is 0xFC0F.
    EXPECT_EQ(word, (U16)((63 << 10) | 15));
    Vec4f v = image.getVec4f(Vec2i(0, 0));
    EXPECT_EQ(v, Vec4f(1.0f, 0.75f, 0.0f, 1.0f));
    // Green 0.75 * 255 is 191.25, which packs as 191, or 0xBF.
    EXPECT_EQ(image.getABGR(Vec2i(0, 0)), 0xFF00BFFFu);

    // Without an A channel the packed colour is opaque.
    ImageFormat g;
    g.addChannel(ImageFormat::ChannelType_G, ImageFormat::ChannelFormat_Clamp, 0, 1, 0, 8);
    Image gi(Vec2i(1, 1), g);
    gi.setABGR(Vec2i(0, 0), 0x00004400u);
    EXPECT_EQ(gi.getABGR(Vec2i(0, 0)), 0xFF004400u);
}

TEST_F(ImageTest, SetConvertsOnlyTheOverlap)
{
    Image dst(Vec2i(4, 4), ImageFormat(ImageFormat::ABGR_8888));
    dst.clear(0x11111111u);
    Image src(Vec2i(2, 8), ImageFormat(ImageFormat::R8_G8_B8));
    src.clear(0x00334455u);
    // The images share only columns 0-1 and rows 0-3. Source rows 4-7 are dropped, and destination
    // columns 2-3 keep their old value. The copied pixels turn opaque because R8_G8_B8 has no
    // alpha to pass on.
    dst.set(src);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(dst.getABGR(Vec2i(x, y)), (x < 2) ? 0xFF334455u : 0x11111111u) << x << "," << y;
}

TEST_F(ImageTest, CopiesCallerMemoryWithNegativeStride)
{
    // Rows stored bottom-up: pixel (0, 0) is the last row in memory.
    U8 mem[2][3] = { { 1, 2, 3 }, { 4, 5, 6 } };
    // The pointer names the first pixel row, not the lowest address. Row y lies at pointer + y *
    // stride, so row 1 is found 3 bytes earlier, at mem[0].
    Image image(Vec2i(1, 2), ImageFormat(ImageFormat::R8_G8_B8), &mem[1][0], -3);
    EXPECT_EQ(image.getABGR(Vec2i(0, 0)), 0xFF060504u);
    EXPECT_EQ(image.getABGR(Vec2i(0, 1)), 0xFF030201u);
    // The image's own copy is packed: 2 rows of 3 bytes, whatever the caller's stride was.
    EXPECT_EQ(image.getBuffer().getSize(), 6);
}

TEST_F(ImageTest, AdoptedPixelsAreUsedInPlaceAndFreedWithTheImage)
{
    S64 base = getTrackedBytes();
    // The block has to come from the tracked allocator, because the image takes ownership and
    // frees it. The final byte count relies on that.
    U8* pixels = (U8*)trackedRealloc(NULL, 6);
    const U8 bytes[6] = { 1, 2, 3, 4, 5, 6 };
    std::memcpy(pixels, bytes, 6);
    Image* image = Image::adoptPixels(Vec2i(1, 2), ImageFormat(ImageFormat::R8_G8_B8), pixels);
    EXPECT_EQ(image->getPtr(), pixels) << "no copy";
    EXPECT_EQ(image->getStride(), 3);
    EXPECT_EQ(image->getABGR(Vec2i(0, 1)), 0xFF060504u);
    image->getBuffer().resize(12);      // an owned host copy: resizing keeps the bytes in memory of its own
    // The comparison uses the local array, since the resize may have moved the block and left
    // pixels dangling.
    EXPECT_EQ(std::memcmp(image->getBuffer().getPtr(), bytes, 6), 0);
    delete image;
    EXPECT_EQ(getTrackedBytes(), base) << "the adopted block goes with the image";
}

TEST_F(ImageTest, FlipsAndReplicate)
{
    Image image = makePattern(Vec2i(3, 5));
    // The copy must have pixels of its own; if it shared them, the flips would change the
    // reference too.
    Image orig = image;
    image.flipX();
    image.flipY();
    // Both flips together turn the picture by 180 degrees: (0, 0) now holds what was at (2, 4).
    // With odd sizes the centre pixel (1, 2) maps to itself.
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 3; x++)
            EXPECT_EQ(image.getABGR(Vec2i(x, y)), orig.getABGR(Vec2i(2 - x, 4 - y)));

    Image rep(Vec2i(7, 3), ImageFormat(ImageFormat::RGB_Vec3f));
    rep.setVec4f(Vec2i(0, 0), Vec4f(0.5f, 0.25f, 2.0f, 1.0f));
    rep.replicatePixel();
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 7; x++)
            EXPECT_EQ(rep.getVec4f(Vec2i(x, y)), Vec4f(0.5f, 0.25f, 2.0f, 1.0f));
    // With zero width there is no pixel (0, 0) to replicate, even though the height is 3.
    Image empty(Vec2i(0, 3), ImageFormat(ImageFormat::A8));
    empty.replicatePixel();    // nothing to do, nothing touched
    empty.flipX();
    empty.flipY();
}

TEST_F(ImageTest, DownscaleWeights)
{
    Image one(Vec2i(1, 1));
    // A single pixel cannot be halved, so the result is null and callers have to check for it.
    EXPECT_EQ(one.downscale2x(), nullptr);

    // 2 x 1: the mean of the two pixels, rounded half up.
    Image two(Vec2i(2, 1), ImageFormat(ImageFormat::R8_G8_B8));
    two.setABGR(Vec2i(0, 0), 0xFF000010u);
    two.setABGR(Vec2i(1, 0), 0xFF000013u);
    // downscale2x returns a new image that the caller must delete, hence the unique_ptr.
    std::unique_ptr<Image> h2(two.downscale2x());
    ASSERT_TRUE(h2);
    EXPECT_EQ(h2->getSize(), Vec2i(1, 1));
    EXPECT_EQ(h2->getFormat().getID(), ImageFormat::ABGR_8888);
    EXPECT_EQ(h2->getABGR(Vec2i(0, 0)), 0xFF000012u);    // (16 + 19 + 1) / 2 = 18

    // 3 x 3: the mean of all nine.
    Image nine(Vec2i(3, 3), ImageFormat(ImageFormat::A8));
    // The alpha values run 0, 10, ... 80 and sum to 360, so the mean of nine is 40.
    for (int i = 0; i < 9; i++)
        nine.setABGR(Vec2i(i % 3, i / 3), (U32)(i * 10) << 24);
    std::unique_ptr<Image> h9(nine.downscale2x());
    EXPECT_EQ(h9->getSize(), Vec2i(1, 1));
    EXPECT_EQ(h9->getABGR(Vec2i(0, 0)) >> 24, 40u);

    // 5 x 1: weights [2, 2, 1] and [1, 2, 2].
    Image five(Vec2i(5, 1), ImageFormat(ImageFormat::A8));
    // Each output pixel covers 2.5 inputs, so the weights are doubled and the middle input is
    // split between both. The + 2 rounds to nearest: (0 + 100 + 100 + 2) / 5 = 40 and (100 + 300 +
    // 400 + 2) / 5 = 160.
    const U32 v[5] = { 0, 50, 100, 150, 200 };
    for (int x = 0; x < 5; x++)
        five.setABGR(Vec2i(x, 0), v[x] << 24);
    std::unique_ptr<Image> h5(five.downscale2x());
    ASSERT_EQ(h5->getSize(), Vec2i(2, 1));
    EXPECT_EQ(h5->getABGR(Vec2i(0, 0)) >> 24, (2 * 0 + 2 * 50 + 1 * 100 + 2) / 5u);
    EXPECT_EQ(h5->getABGR(Vec2i(1, 0)) >> 24, (1 * 100 + 2 * 150 + 2 * 200 + 2) / 5u);
}

TEST_F(ImageTest, DownscaleOfALargeWhiteImageDoesNotOverflow)
{
    // 255 * w * h exceeds 32 bits for images of more than about 16.8 million pixels.
    Image big(Vec2i(4097, 4097), ImageFormat(ImageFormat::A8));
    // One memset can fill the image because A8 takes one byte per pixel and the rows are packed.
    std::memset(big.getMutablePtr(), 255, (size_t)4097 * 4097);
    std::unique_ptr<Image> half(big.downscale2x());
    // Odd sizes round down, 4097 to 2048. The two opposite corners are checked so that both ends
    // of the weighting are covered.
    ASSERT_EQ(half->getSize(), Vec2i(2048, 2048));
    EXPECT_EQ(half->getABGR(Vec2i(0, 0)), 0xFF000000u);
    EXPECT_EQ(half->getABGR(Vec2i(2047, 2047)), 0xFF000000u);
}

TEST_F(ImageTest, CreateTextureForEveryTableFormat)
{
    // IDs below ID_Generic are the predefined formats; ID_Generic itself stands for custom channel
    // layouts.
    for (int id = 0; id < ImageFormat::ID_Generic; id++)
    {
        Image image(Vec2i(4, 2), ImageFormat((ImageFormat::ID)id));
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 4; x++)
                image.setABGR(Vec2i(x, y), (x & 1) ? 0xFFFFFFFFu : 0xFF000000u);
        GLuint tex = image.createGLTexture(ImageFormat::ID_Max, false);
        ASSERT_NE(tex, 0u) << "format " << id;

        // The previous binding is saved here and put back before the texture is deleted, so each
        // pass leaves the binding as it found it.
        GLint oldTex = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &oldTex);
        glBindTexture(GL_TEXTURE_2D, tex);
        GLint w = 0, h = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        EXPECT_EQ(w, 4);
        EXPECT_EQ(h, 2);
        F32 texels[2 * 4 * 4];
        // Pack alignment governs only this read-back. The row alignment of the upload is a
        // separate unpack setting.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texels);
        bool alphaOnly = (id == ImageFormat::A8 || id == ImageFormat::A_F32);
        // Pixel 1 is white (or opaque alpha), pixel 0 black.
        EXPECT_NEAR(texels[4 + 3], 1.0f, 1e-3) << "format " << id;
        if (!alphaOnly)
        {
            // The wide tolerance leaves room for textures stored at low precision, where one step
            // of a 5-bit channel is already about 0.032.
            EXPECT_NEAR(texels[4 + 0], 1.0f, 0.05) << "format " << id;
            EXPECT_NEAR(texels[0], 0.0f, 1e-3) << "format " << id;
        }
        glBindTexture(GL_TEXTURE_2D, (GLuint)oldTex);
        glDeleteTextures(1, &tex);
        // GL errors stay pending until queried, so this catches one raised by any call in the
        // pass, including those inside createGLTexture.
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }
}

// Rows of 3 pixels are 3, 6, 9, 12 or 36 bytes long: an upload that assumed 4-byte rows would shift every row after the first.
TEST_F(ImageTest, OddWidthTexturesKeepEveryRow)
{
    for (int id = 0; id < ImageFormat::ID_Generic; id++)
    {
        const Vec2i size(3, 3);
        Image image(size, ImageFormat((ImageFormat::ID)id));
        // In this checkerboard each row is the inverse of its neighbours. Alpha alternates as
        // well, so the alpha-only formats also have a pattern to check.
        for (int y = 0; y < size.y; y++)
            for (int x = 0; x < size.x; x++)
                image.setABGR(Vec2i(x, y), ((x + y) & 1) ? 0xFFFFFFFFu : 0x00000000u);
        GLuint tex = image.createGLTexture(ImageFormat::ID_Max, false);
        ASSERT_NE(tex, 0u) << "format " << id;
        glBindTexture(GL_TEXTURE_2D, tex);
        F32 texels[3 * 3 * 4];
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texels);
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, &tex);
        bool alphaOnly = (id == ImageFormat::A8 || id == ImageFormat::A_F32);
        for (int y = 0; y < size.y; y++)
            for (int x = 0; x < size.x; x++)
            {
                // The expected value is read from the image rather than taken from the input
                // colour, so what the format cannot store does not count as an error.
                Vec4f want = image.getVec4f(Vec2i(x, y));
                const F32* got = &texels[(y * size.x + x) * 4];
                // Alpha-only formats compare just channel 3, the others just channels 0 to 2.
                for (int c = alphaOnly ? 3 : 0; c < (alphaOnly ? 4 : 3); c++)
                    EXPECT_NEAR(got[c], want[c], 0.05) << "format " << id << ", pixel (" << x << ", " << y << "), channel " << c;
            }
    }
}

TEST_F(ImageTest, ZeroAreaAndCustomImagesUploadConverted)
{
    Image empty(Vec2i(0, 0), ImageFormat(ImageFormat::ABGR_8888));
    GLuint tex = empty.createGLTexture();
    glBindTexture(GL_TEXTURE_2D, tex);
    GLint w = 0, h = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    // A zero-area image still yields a usable texture, of one texel.
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
    // Deleting a bound texture resets the binding to 0, so no explicit unbind is needed here.
    glDeleteTextures(1, &tex);

    ImageFormat f;
    // Blue is stored before red, so uploading the bytes as they lie, in red-first order, would
    // swap the two. The checks on rgba[0] and rgba[2] would show it.
    f.addChannel(ImageFormat::ChannelType_B, ImageFormat::ChannelFormat_Clamp, 0, 1, 0, 8);
    f.addChannel(ImageFormat::ChannelType_R, ImageFormat::ChannelFormat_Clamp, 1, 1, 0, 8);
    Image custom(Vec2i(1, 1), f);
    custom.setABGR(Vec2i(0, 0), 0xFF0000FFu);  // red
    tex = custom.createGLTexture();
    glBindTexture(GL_TEXTURE_2D, tex);
    U8 rgba[4] = {};
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    EXPECT_EQ(rgba[0], 255);
    EXPECT_EQ(rgba[2], 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &tex);
}

TEST_F(ImageTest, WrapsACallersBufferWithItsOffsetAndStride)
{
    // Two 3-pixel rows of ABGR_8888, 20 bytes apart, after an 8-byte header that must stay as it is.
    Buffer buffer;
    buffer.resize(8 + 20 * 2);
    // The 0xEE fill marks every byte, so a write to the header or row padding shows up below.
    std::memset(buffer.getMutablePtr(), 0xEE, (size_t)buffer.getSize());
    {
        // The inner scope destroys the image before the buffer is inspected, which also shows that
        // the buffer outlives it.
        Image image(Vec2i(3, 2), ImageFormat(ImageFormat::ABGR_8888), buffer, 8, 20);
        EXPECT_EQ(&buffer, &image.getBuffer());
        EXPECT_EQ(20, image.getStride());
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 3; x++)
                image.setABGR(Vec2i(x, y), 0x01020300u + (U32)(y * 3 + x));
        EXPECT_EQ(0x01020305u, image.getABGR(Vec2i(2, 1)));
    }
    // The image is gone and the buffer, which it never owned, still holds what it wrote where it belongs.
    const U8* p = buffer.getPtr();
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(0xEE, p[i]) << "header byte " << i;
    for (int y = 0; y < 2; y++)
    {
        for (int x = 0; x < 3; x++)
        {
            U32 word = 0;
            // Pixel (2, 1), for example, is read at byte 8 + 20 + 8 = 36 and must hold 0x01020305.
            std::memcpy(&word, p + 8 + y * 20 + x * 4, 4);
            EXPECT_EQ(0x01020300u + (U32)(y * 3 + x), word) << x << ", " << y;
        }
        // A row uses 3 * 4 = 12 of its 20 bytes; the other 8 are padding.
        for (int gap = 12; gap < 20; gap++)
            EXPECT_EQ(0xEE, p[8 + y * 20 + gap]) << "row " << y << " padding byte " << gap;
    }
}

TEST_F(ImageTest, AssignmentTakesSizeFormatAndPixelsIntoItsOwnMemory)
{
    Image source(Vec2i(3, 2), ImageFormat(ImageFormat::R8_G8_B8));
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++)
            source.setABGR(Vec2i(x, y), 0xFF000000u | (U32)(0x10 * (y * 3 + x + 1)));

    struct Case { const char* what; Vec2i size; ImageFormat::ID id; bool wraps; };
    const Case cases[] = {
        {"same size and format", {3, 2}, ImageFormat::R8_G8_B8, false},
        {"other size", {5, 7}, ImageFormat::R8_G8_B8, false},
        {"other format", {3, 2}, ImageFormat::RGBA_Vec4f, false},
        {"a wrapped caller's buffer", {3, 2}, ImageFormat::R8_G8_B8, true},
    };
    for (const Case& c : cases)
    {
        // The buffer is declared before the image that wraps it, so it is destroyed after that
        // image.
        Buffer callers;
        callers.resize(3 * 2 * 3);
        Image owned(c.size, ImageFormat(c.id));
        Image wrapped(Vec2i(3, 2), ImageFormat(ImageFormat::R8_G8_B8), callers, 0, 9);
        Image& dst = c.wraps ? wrapped : owned;
        // In the wrapped case this fill goes through to the caller's buffer, which is where the
        // 0x77 checked below comes from.
        dst.clear(0xFF777777u);

        Image& result = (dst = source);
        EXPECT_EQ(&dst, &result) << c.what;
        EXPECT_EQ(source.getSize(), dst.getSize()) << c.what;
        EXPECT_TRUE(dst.getFormat() == source.getFormat()) << c.what;
        EXPECT_EQ(3 * 3, dst.getStride()) << c.what << ": rows tightly packed";
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 3; x++)
                EXPECT_EQ(source.getABGR(Vec2i(x, y)), dst.getABGR(Vec2i(x, y))) << c.what << " at " << x << ", " << y;
        if (c.wraps)
        {
            EXPECT_NE(&callers, &dst.getBuffer()) << "assignment never writes into memory the image does not own";
            EXPECT_EQ(0x77, callers.getPtr()[0]) << "the caller's bytes keep what was written before";
        }
    }

    // The copy is independent: changing the source afterwards leaves it alone.
    Image copy(Vec2i(3, 2), ImageFormat(ImageFormat::R8_G8_B8));
    copy = source;
    source.setABGR(Vec2i(0, 0), 0xFFABCDEFu);
    EXPECT_EQ(0xFF000010u, copy.getABGR(Vec2i(0, 0)));

    // Self-assignment keeps the pixels.
    Image& self = source;
    source = self;
    // This pixel was not touched by the change to (0, 0) above, so it still has its original
    // value, 0x10 * 6 = 0x60.
    EXPECT_EQ(0xFF000060u, source.getABGR(Vec2i(2, 1)));
}

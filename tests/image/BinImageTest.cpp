// image/BinImageTest.cpp: the BinImage format: round trips, corrupt headers and truncation.
#include "image/ImageFile.hpp"
#include "image/ImageTestUtil.hpp"

#include <gtest/gtest.h>

using namespace FW;

namespace
{

// Checks the binary image codec in memory: images go out through exportBinaryImage and back
// through importBinaryImage, and damaged streams must give no image and an exact error text. The
// helper here writes the 28 bytes that open a stream: 8 of magic, then version 1, width, height,
// bytes per pixel and channel count as 32-bit values. Tests append channel records of six 32-bit
// values (type, format, word offset, word size, field offset, field size), then pixel bytes, in
// that order. The casts to U32 let a test plant negative values.
ByteWriter header(S32 w, S32 h, S32 bpp, S32 numChannels)
{
    ByteWriter b;
    b.str("BinImage").u32(1).u32((U32)w).u32((U32)h).u32((U32)bpp).u32((U32)numChannels);
    return b;
}

} // namespace

TEST(BinImage, RoundTripsStaticAndCustomFormats)
{
    Image vec4(Vec2i(3, 2), ImageFormat(ImageFormat::RGBA_Vec4f));
    // -2 and 1e6 lie outside 0..1, so a codec that clamped or quantised float channels would fail
    // the comparison below.
    for (int i = 0; i < 6; i++)
        vec4.setVec4f(Vec2i(i % 3, i / 3), Vec4f(0.1f * i, -2.0f, 1e6f, 0.5f));
    Bytes bytes = encode(exportBinaryImage, vec4);
    ASSERT_EQ(bytes.size(), 28u + 4 * 24 + 6 * 16);
    // Magic fills bytes 0-7, version 8-11, width 12-15 and height 16-19, so bpp starts at 20; one
    // byte is enough to compare because the values are small and stored low byte first.
    EXPECT_EQ(bytes[20], 16);      // bpp
    EXPECT_EQ(bytes[24], 4);       // channels
    EXPECT_EQ(bytes[28 + 20], 32); // first channel's field size
    std::unique_ptr<Image> back = decode(importBinaryImage, bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getFormat().getID(), ImageFormat::RGBA_Vec4f);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(back->getVec4f(Vec2i(i % 3, i / 3)), vec4.getVec4f(Vec2i(i % 3, i / 3)));

    // B (bits 0-10) and A (bits 11-15) share one 2-byte word, and R fills a 4-byte word at byte 2,
    // so a pixel takes 6 bytes.
    ImageFormat custom;
    custom.addChannel(ImageFormat::ChannelType_B, ImageFormat::ChannelFormat_Clamp, 0, 2, 0, 11);
    custom.addChannel(ImageFormat::ChannelType_A, ImageFormat::ChannelFormat_Int, 0, 2, 11, 5);
    custom.addChannel(ImageFormat::ChannelType_R, ImageFormat::ChannelFormat_Clamp, 2, 4, 0, 32);
    Image img(Vec2i(2, 2), custom);
    // A is an integer channel of 5 bits, which holds 0, 3, 6 and 9 exactly.
    for (int i = 0; i < 4; i++)
        img.setVec4f(Vec2i(i % 2, i / 2), Vec4f(0.25f * i, 0.0f, 0.5f, (F32)(i * 3)));
    back = decode(importBinaryImage, encode(exportBinaryImage, img));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->getFormat() == custom);
    EXPECT_EQ(back->getFormat().getID(), ImageFormat::ID_Generic);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(back->getVec4f(Vec2i(i % 2, i / 2)), img.getVec4f(Vec2i(i % 2, i / 2)));

    // Table channels read back as the table format.
    Image rgb = makePattern(Vec2i(2, 3), ImageFormat::R8_G8_B8);
    back = decode(importBinaryImage, encode(exportBinaryImage, rgb));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getFormat().getID(), ImageFormat::R8_G8_B8);
    EXPECT_TRUE(sameABGR(*back, rgb));
}

TEST(BinImage, CorruptHeaders)
{
    struct Case { const char* what; Bytes bytes; const char* error; };
    auto withChannel = [](S32 bpp, S32 type, S32 format, S32 wordOfs, S32 wordSize, S32 fieldOfs, S32 fieldSize)
    {
        ByteWriter b = header(1, 1, bpp, 1);
        // The 8 zero bytes cover the single pixel of up to 4 bytes, so a refusal comes from the
        // channel record and not from missing pixel data.
        b.u32((U32)type).u32((U32)format).u32((U32)wordOfs).u32((U32)wordSize).u32((U32)fieldOfs).u32((U32)fieldSize).zeros(8);
        return b.b;
    };
    // Most rows break one rule of the channel record. In "bpp mismatch" the only word ends at byte
    // 2 + 1 = 3 while bpp says 4; in "field past its word" bits 4 + 8 = 12 exceed the word's 8. In
    // "pixels without channels" 65536 x 65536 is 2^32, which a 32-bit product would turn into 0.
    const Case cases[] =
    {
        { "empty file",             Bytes(),                                    "Unexpected end of stream!" },
        { "bad magic",              ByteWriter().str("BinImagX").u32(1).zeros(16).b, "Not a binary image file!" },
        { "version 2",              ByteWriter().str("BinImage").u32(2).zeros(16).b, "Unsupported binary image version!" },
        { "negative width",         header(-1, 1, 0, 0).b,                      "Corrupt binary image data!" },
        { "bpp mismatch",           withChannel(4, 0, 0, 2, 1, 0, 8),           "Corrupt binary image data!" },
        { "float of 16 bits",       withChannel(4, 0, 2, 0, 4, 0, 16),          "Corrupt binary image data!" },
        { "word size 3",            withChannel(3, 0, 0, 0, 3, 0, 8),           "Corrupt binary image data!" },
        { "field past its word",    withChannel(1, 0, 0, 0, 1, 4, 8),           "Corrupt binary image data!" },
        // The sum of offset and size would wrap in 32 bits.
        { "wrapping field",         withChannel(4, 0, 0, 0, 4, 0x7FFFFFF0, 0x20), "Corrupt binary image data!" },
        { "format 3",               withChannel(1, 0, 3, 0, 1, 0, 8),           "Corrupt binary image data!" },
        { "negative type",          withChannel(1, -1, 0, 0, 1, 0, 8),          "Corrupt binary image data!" },
        { "zero field",             withChannel(1, 0, 0, 0, 1, 0, 0),           "Corrupt binary image data!" },
        { "negative word offset",   withChannel(1, 0, 0, -1, 1, 0, 8),          "Corrupt binary image data!" },
        { "pixels without channels", header(65536, 65536, 0, 0).b,              "Corrupt binary image data!" },
    };
    for (const Case& c : cases)
    {
        std::string err;
        EXPECT_EQ(decode(importBinaryImage, c.bytes, &err), nullptr) << c.what;
        EXPECT_EQ(err, c.error) << c.what;
    }
}

TEST(BinImage, HugeClaimsCostNoMemory)
{
    // 65535 x 65535 x 16 bytes claimed, 10 bytes present: refused after reading what is there.
    ByteWriter b = header(65535, 65535, 16, 4);
    // Four 32-bit float channels at bytes 0, 4, 8 and 12 match bpp 16, so the header is valid and
    // the import gets as far as the pixels, of which about 64 GiB are claimed.
    for (int i = 0; i < 4; i++)
        b.u32(i).u32(2).u32(i * 4).u32(4).u32(0).u32(32);
    b.zeros(10);
    std::string err;
    EXPECT_EQ(decode(importBinaryImage, b.b, &err), nullptr);
    EXPECT_EQ(err, "Unexpected end of stream!");

    ByteWriter over = header(0x7FFFFFFF, 0x7FFFFFFF, 0, 0);
    EXPECT_EQ(decode(importBinaryImage, over.b, &err), nullptr);   // bpp 0 but an absurd area
    EXPECT_EQ(err, "Corrupt binary image data!");
}

TEST(BinImage, EveryCutFails)
{
    // The input is the exporter's own output, so uncut it is a well-formed stream.
    expectEveryCutFails(importBinaryImage, encode(exportBinaryImage, makePattern(Vec2i(3, 2))));
}

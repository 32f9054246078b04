// image/TargaFileTest.cpp: Targa reading (orientation, 16-bit alpha, run-length packets) and the run-length writer.
#include "image/ImageFile.hpp"
#include "image/ImageTestUtil.hpp"

#include <gtest/gtest.h>

using namespace FW;

namespace
{

// Checks the Targa reader on files built byte by byte, and the writer through exact output bytes
// and round trips. The header helper emits 18 little-endian bytes with the origin at zero, and a
// test appends the optional id text and the pixel data after it. Each file then goes through
// decode, which gives null and an error text on failure. Images go the other way through encode,
// whose bytes are indexed directly or decoded again.
ByteWriter tgaHeader(int type, int w, int h, int depth, int descriptor, int idLength = 0, int colorMap = 0)
{
    ByteWriter b;
    b.u8(idLength).u8(colorMap).u8(type).zeros(5).u16(0).u16(0).u16(w).u16(h).u8(depth).u8(descriptor);
    return b;
}

} // namespace

TEST(TargaFile, RowOrderAndMirroring)
{
    // 2 x 2, 24 bits, file rows: (B,G,R) 1 2 | 3 4, then 5 6 | 7 8.
    auto file = [](int descriptor)
    {
        // The id text has to be skipped. Its 3 bytes are as long as one pixel, so a reader that
        // forgot it would still load, but with each colour one place late.
        ByteWriter b = tgaHeader(2, 2, 2, 24, descriptor, 3);
        b.str("abc");
        for (int p = 1; p <= 4; p++)
            b.u8(0).u8(0).u8(p);   // red = p
        return b.b;
    };
    // Red is the low byte of an ABGR word, so the mask yields the pixel number.
    auto red = [](const Image& im, int x, int y) { return im.getABGR(Vec2i(x, y)) & 0xFF; };

    std::unique_ptr<Image> bottomUp = decode(importTargaImage, file(0));
    ASSERT_TRUE(bottomUp);
    EXPECT_EQ(bottomUp->getFormat().getID(), ImageFormat::R8_G8_B8);
    EXPECT_EQ(red(*bottomUp, 0, 1), 1u);   // the first file row is the bottom row
    EXPECT_EQ(red(*bottomUp, 1, 0), 4u);

    // Descriptor bit 0x20 puts the first file row at y = 0.
    std::unique_ptr<Image> topDown = decode(importTargaImage, file(0x20));
    EXPECT_EQ(red(*topDown, 0, 0), 1u);
    EXPECT_EQ(red(*topDown, 1, 1), 4u);

    // Bit 0x10 on top of that reverses each row, so 1 2 reads back as 2 1.
    std::unique_ptr<Image> mirrored = decode(importTargaImage, file(0x30));
    EXPECT_EQ(red(*mirrored, 0, 0), 2u);
    EXPECT_EQ(red(*mirrored, 1, 0), 1u);
}

TEST(TargaFile, SixteenBitAlpha)
{
    // A1 R5 G5 B5 words: red with alpha bit clear, then blue with alpha bit set.
    auto file = [](int alphaBits)
    {
        // The low descriptor bits give the number of alpha bits, here 0 or 1, for the same pixel
        // words.
        ByteWriter b = tgaHeader(2, 2, 1, 16, 0x20 | alphaBits);
        b.u16(0x7C00).u16(0x801F);
        return b.b;
    };
    std::unique_ptr<Image> opaque = decode(importTargaImage, file(0));
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque->getFormat().getID(), ImageFormat::RGBA_5551);
    // Without alpha bits the clear top bit is ignored and the pixel is opaque. The words are
    // exact: full 5-bit red gives 0xFF but full blue 0xF8, so a change to the expansion shows up
    // here.
    EXPECT_EQ(opaque->getABGR(Vec2i(0, 0)), 0xFF0000FFu);
    EXPECT_EQ(opaque->getABGR(Vec2i(1, 0)), 0xFFF80000u);

    std::unique_ptr<Image> alpha = decode(importTargaImage, file(1));
    EXPECT_EQ(alpha->getABGR(Vec2i(0, 0)), 0x000000FFu);
    EXPECT_EQ(alpha->getABGR(Vec2i(1, 0)), 0xFFF80000u);
}

TEST(TargaFile, RunLengthPackets)
{
    // 3 x 1, 32 bits: a run of two, then a raw packet of one; packets cross nothing here.
    ByteWriter ok = tgaHeader(10, 3, 1, 32, 0x28);
    // 0x81 has the run bit set and a count of 1 + 1 = 2; 0x00 is a raw packet of 0 + 1. Pixels are
    // stored B, G, R, A, so 1 2 3 4 becomes 0x04010203.
    ok.u8(0x81).u8(1).u8(2).u8(3).u8(4).u8(0x00).u8(5).u8(6).u8(7).u8(8);
    std::unique_ptr<Image> image = decode(importTargaImage, ok.b);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->getFormat().getID(), ImageFormat::R8_G8_B8_A8);
    EXPECT_EQ(image->getABGR(Vec2i(1, 0)), 0x04010203u);
    EXPECT_EQ(image->getABGR(Vec2i(2, 0)), 0x08050607u);

    // A packet that runs past the last pixel.
    ByteWriter bad = tgaHeader(10, 3, 1, 24, 0x20);
    // 0x83 asks for a run of 4 pixels where the image has 3.
    bad.u8(0x83).u8(1).u8(2).u8(3);
    std::string err;
    EXPECT_EQ(decode(importTargaImage, bad.b, &err), nullptr);
    EXPECT_EQ(err, "Corrupt Targa image data!");
}

TEST(TargaFile, HeaderErrors)
{
    struct Case { Bytes bytes; const char* error; };
    // The files end after the header, so a header fault must be reported before pixel data is
    // read. Only the last header is acceptable, and it fails on the missing data instead.
    const Case cases[] =
    {
        { tgaHeader(1, 1, 1, 24, 0).b,          "Unsupported Targa datatype 1!" },
        { tgaHeader(2, 1, 1, 24, 8).b,          "Unsupported Targa color format 24/8!" },
        { tgaHeader(2, 1, 1, 32, 4).b,          "Unsupported Targa color format 32/4!" },
        { tgaHeader(2, 1, 1, 16, 2).b,          "Unsupported Targa color format 16/2!" },
        { tgaHeader(2, 1, 1, 24, 0, 0, 1).b,    "Targa colormaps not supported!" },
        { tgaHeader(2, 1, 1, 24, 0x40).b,       "Targa interleaving not supported!" },
        { tgaHeader(3, 1, 1, 8, 0x40, 0, 1).b,  "Unsupported Targa datatype 3!" },   // the first message counts
        { tgaHeader(2, 65535, 65535, 32, 8).b,  "Unexpected end of stream!" },       // 17 GB claimed, nothing there
    };
    for (const Case& c : cases)
    {
        std::string err;
        EXPECT_EQ(decode(importTargaImage, c.bytes, &err), nullptr) << c.error;
        EXPECT_EQ(err, c.error);
    }
}

TEST(TargaFile, WriterPacketsAndHeader)
{
    Image same(Vec2i(3, 1), ImageFormat(ImageFormat::R8_G8_B8));
    same.clear(0xFF030201u);
    Bytes run = encode(exportTargaImage, same);
    ASSERT_EQ(run.size(), 18u + 1 + 3);
    EXPECT_EQ(run[2], 10);
    EXPECT_EQ(run[16], 24);
    EXPECT_EQ(run[17], 32);
    // 130 is 128 for a run plus the length 3 minus 1.
    EXPECT_EQ(run[18], 130);
    EXPECT_EQ(run[19], 3);     // B first
    EXPECT_EQ(run[21], 1);

    Image diff(Vec2i(3, 1), ImageFormat(ImageFormat::R8_G8_B8));
    for (int x = 0; x < 3; x++)
        diff.setABGR(Vec2i(x, 0), 0xFF000000u | (U32)x);
    Bytes raw = encode(exportTargaImage, diff);
    ASSERT_EQ(raw.size(), 18u + 1 + 9);
    // Three different pixels make one raw packet: the count byte 3 - 1 = 2, then 9 bytes.
    EXPECT_EQ(raw[18], 2);

    Image rgba = makePattern(Vec2i(9, 4));
    Bytes file = encode(exportTargaImage, rgba);
    EXPECT_EQ(file[16], 32);
    // 40 is 0x28: top row first, with 8 alpha bits.
    EXPECT_EQ(file[17], 40);
    std::unique_ptr<Image> back = decode(importTargaImage, file);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getFormat().getID(), ImageFormat::R8_G8_B8_A8);
    EXPECT_TRUE(sameABGR(*back, rgba));

    // Runs longer than 128 and raw stretches that end in runs.
    Image mixed(Vec2i(300, 2), ImageFormat(ImageFormat::R8_G8_B8));
    // The first 150 columns exceed one packet's 128 pixels. After them row 0 has short black runs
    // broken by every seventh column, while in row 1 neighbours differ.
    for (int x = 0; x < 300; x++)
        for (int y = 0; y < 2; y++)
            mixed.setABGR(Vec2i(x, y), (x < 150 || x % 7 == 0) ? 0xFF112233u : 0xFF000000u | (U32)(x * y));
    back = decode(importTargaImage, encode(exportTargaImage, mixed));
    ASSERT_TRUE(back);
    EXPECT_TRUE(sameABGR(*back, mixed));
}

TEST(TargaFile, EveryCutFails)
{
    expectEveryCutFails(importTargaImage, encode(exportTargaImage, makePattern(Vec2i(6, 3))));
    // The writer's output covers run-length data; this file adds the id text and raw 16-bit
    // pixels, 2 x 2 x 2 = 8 bytes.
    ByteWriter raw = tgaHeader(2, 2, 2, 16, 0x21, 2);
    raw.str("id").zeros(8);
    expectEveryCutFails(importTargaImage, raw.b);
}

TEST(TargaFile, RGBA8WritesTheSameBytesAsABGR)
{
    // The writer reads R8_G8_B8_A8 rows as ABGR words directly; the file must not change.
    Image rgba = makePattern(Vec2i(37, 5), ImageFormat::R8_G8_B8_A8);
    for (int x = 3; x < 20; x++)
        rgba.setABGR(Vec2i(x, 2), 0x80402010u);    // runs, across a row end too
    rgba.setABGR(Vec2i(36, 1), 0x80402010u);
    Image abgr(rgba.getSize(), ImageFormat(ImageFormat::ABGR_8888));
    // Both images now hold the same colours in different layouts, so any difference in the output
    // comes from the writer's path for the layout.
    abgr.set(rgba);
    EXPECT_TRUE(encode(exportTargaImage, rgba) == encode(exportTargaImage, abgr));
}

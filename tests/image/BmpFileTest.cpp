// image/BmpFileTest.cpp: BMP reading (palettes, bit depths, run-length rows) and the 24-bit writer.
#include "image/ImageFile.hpp"
#include "image/ImageTestUtil.hpp"

#include <gtest/gtest.h>

using namespace FW;

namespace
{

// Header of 54 bytes plus a palette of n grey-ish entries (index i -> R = i, G = 2i, B = 3i).
ByteWriter bmpHeader(S32 w, S32 h, int bits, int compression, int colorsUsed, int paletteEntries, S64 dataOfs = -1)
{
    ByteWriter b;
    // A negative offset asks for the matching one, right behind the palette: 54 + 4 * 16 = 118 for
    // 16 entries. A test passes its own value to plant a wrong offset.
    if (dataOfs < 0)
        dataOfs = 54 + 4 * paletteEntries;
    // 14 bytes of file header, then the 40-byte info header. The file size and image size fields
    // stay 0, and the decoding tests below expect the importer to accept that.
    b.str("BM").u32(0).u32(0).u32((U32)dataOfs).u32(40).u32((U32)w).u32((U32)h).u16(1).u16(bits).u32(compression)
     .u32(0).u32(0).u32(0).u32(colorsUsed).u32(0);
    // Entries are stored B, G, R, filler, so index i reads back as ABGR 0xFF, 3i, 2i, i: index 5
    // gives 0xFF0F0A05. The expected colours below follow from this.
    for (int i = 0; i < paletteEntries; i++)
        b.u8(3 * i).u8(2 * i).u8(i).u8(0);
    return b;
}

} // namespace

TEST(BmpFile, WriterLayoutAndRoundTrip)
{
    Image one(Vec2i(1, 1), ImageFormat(ImageFormat::R8_G8_B8));
    one.setABGR(Vec2i(0, 0), 0xFF030201u);
    Bytes file = encode(exportBmpImage, one);
    // One pixel is 3 bytes, filled up to a 4-byte row: 54 + 4 = 58, which is also the file size
    // stored at byte 2.
    ASSERT_EQ(file.size(), 58u);
    EXPECT_EQ(file[2], 58);
    EXPECT_EQ(file[10], 54);
    EXPECT_EQ(file[28], 24);
    EXPECT_EQ(file[54], 3);     // B, G, R, filler
    EXPECT_EQ(file[56], 1);
    EXPECT_EQ(file[57], 0);

    Image pattern = makePattern(Vec2i(5, 3));
    std::unique_ptr<Image> back = decode(importBmpImage, encode(exportBmpImage, pattern));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getFormat().getID(), ImageFormat::R8_G8_B8);
    // The file has 24 bits per pixel, so alpha is masked out of the comparison.
    EXPECT_TRUE(sameABGR(*back, pattern, 0x00FFFFFFu));
}

TEST(BmpFile, PaletteDepths)
{
    // 1 bit: 10 pixels, 2 rows (bottom row first in the file).
    ByteWriter b1 = bmpHeader(10, 2, 1, 0, 0, 2);
    // Ten 1-bit pixels need 2 bytes and rows are multiples of 4, hence the two filler bytes. 0xA5
    // holds pixels 0-7, most significant bit first, and the top two bits of 0x80 are pixels 8 and
    // 9.
    b1.u8(0xA5).u8(0x80).u8(0).u8(0);  // bottom row: 1010010110
    b1.u8(0x00).u8(0x40).u8(0).u8(0);  // top row:    0000000001
    std::unique_ptr<Image> im = decode(importBmpImage, b1.b);
    ASSERT_TRUE(im);
    EXPECT_EQ(im->getABGR(Vec2i(0, 1)), 0xFF030201u);
    EXPECT_EQ(im->getABGR(Vec2i(1, 1)), 0xFF000000u);
    EXPECT_EQ(im->getABGR(Vec2i(9, 0)), 0xFF030201u);
    EXPECT_EQ(im->getABGR(Vec2i(8, 0)), 0xFF000000u);

    // 4 bits, high nibble first; 8 bits.
    ByteWriter b4 = bmpHeader(3, 1, 4, 0, 16, 16);
    // Pixels 0 and 1 are the nibbles 5 and 15 of 0x5F, pixel 2 is the 2 of 0x20; the rest fills
    // the row to 4 bytes.
    b4.u8(0x5F).u8(0x20).u8(0).u8(0);
    im = decode(importBmpImage, b4.b);
    ASSERT_TRUE(im);
    EXPECT_EQ(im->getABGR(Vec2i(0, 0)), 0xFF0F0A05u);
    EXPECT_EQ(im->getABGR(Vec2i(1, 0)), 0xFF2D1E0Fu);
    EXPECT_EQ(im->getABGR(Vec2i(2, 0)), 0xFF060402u);
}

TEST(BmpFile, RunLengthRows)
{
    // 8-bit: row 0 = run of 3 of index 4, then an absolute run of 3 (padded), end of row; end of bitmap.
    ByteWriter r8 = bmpHeader(6, 1, 8, 1, 16, 16);
    // A non-zero first byte is a run length. After a zero, 0 ends the row, 1 ends the bitmap and 3
    // or more counts literal pixels, padded to an even number of bytes. The row becomes 4 4 4 1 2
    // 3.
    r8.u8(3).u8(4).u8(0).u8(3).u8(1).u8(2).u8(3).u8(0).u8(0).u8(0).u8(0).u8(1);
    std::unique_ptr<Image> im = decode(importBmpImage, r8.b);
    ASSERT_TRUE(im);
    EXPECT_EQ(im->getABGR(Vec2i(2, 0)), 0xFF0C0804u);
    EXPECT_EQ(im->getABGR(Vec2i(5, 0)), 0xFF090603u);

    // 4-bit: run of 3 alternating nibbles 1,2,1; absolute run of 3 nibbles (2 bytes, even: no filler).
    ByteWriter r4 = bmpHeader(6, 1, 4, 2, 16, 16);
    // The row becomes 1 2 1 3 4 5; the low nibble of 0x50 is unused.
    r4.u8(3).u8(0x12).u8(0).u8(3).u8(0x34).u8(0x50).u8(0).u8(0).u8(0).u8(1);
    im = decode(importBmpImage, r4.b);
    ASSERT_TRUE(im);
    EXPECT_EQ(im->getABGR(Vec2i(1, 0)), 0xFF060402u);
    EXPECT_EQ(im->getABGR(Vec2i(2, 0)), 0xFF030201u);
    EXPECT_EQ(im->getABGR(Vec2i(5, 0)), 0xFF0F0A05u);

    // ImageMagick encodes a row's padding pixels too: 3 pixels wide, rows of 4 bytes. The padding
    // pixel is dropped, in a run and in an absolute run.
    ByteWriter pad = bmpHeader(3, 2, 8, 1, 16, 16);
    pad.u8(4).u8(5).u8(0).u8(0);
    // Four literal bytes are an even count, so no filler follows. The fourth, index 15, falls in
    // the padding and must not show up in the image.
    pad.u8(0).u8(4).u8(1).u8(2).u8(3).u8(15).u8(0).u8(0).u8(0).u8(1);
    im = decode(importBmpImage, pad.b);
    ASSERT_TRUE(im);
    EXPECT_EQ(im->getABGR(Vec2i(2, 1)), 0xFF0F0A05u);     // file row 0 is the bottom row
    EXPECT_EQ(im->getABGR(Vec2i(0, 0)), 0xFF030201u);
    EXPECT_EQ(im->getABGR(Vec2i(2, 0)), 0xFF090603u);

    struct Case { const char* what; Bytes bytes; const char* error; };
    auto rle8 = [](std::initializer_list<int> data)
    {
        ByteWriter b = bmpHeader(2, 1, 8, 1, 16, 16);
        for (int v : data)
            b.u8(v);
        return b.b;
    };
    auto rle4 = [](std::initializer_list<int> data)
    {
        ByteWriter b = bmpHeader(2, 1, 4, 2, 16, 16);
        for (int v : data)
            b.u8(v);
        return b.b;
    };
    // The image is 2 pixels wide and its rows are padded to 4 bytes, so 8-bit data may fill 4
    // pixels and 4-bit data 8: runs of 5 and 9 go too far, as does 2 + 3. One pixel is too short,
    // since both real pixels must be given. "no end of bitmap" has a second 0 0 where 0 1 belongs.
    const Case cases[] =
    {
        { "past the padding",    rle8({ 5, 1, 0, 0, 0, 1 }),        "Corrupt BMP 8-bit RLE data!" },
        { "absolute past it",    rle8({ 2, 1, 0, 3, 1, 1, 1, 0, 0, 0, 0, 1 }), "Corrupt BMP 8-bit RLE data!" },
        { "short row",           rle8({ 1, 1, 0, 0, 0, 1 }),        "Corrupt BMP 8-bit RLE data!" },
        { "delta",               rle8({ 0, 2, 1, 1 }),              "Corrupt BMP 8-bit RLE data!" },
        { "no end of bitmap",    rle8({ 2, 1, 0, 0, 0, 0 }),        "Corrupt BMP 8-bit RLE data!" },
        { "4-bit past padding",  rle4({ 9, 0x11, 0, 0, 0, 1 }),     "Corrupt BMP 4-bit RLE data!" },
        { "4-bit end of bitmap", rle4({ 2, 0x11, 0, 0, 0, 2 }),     "Corrupt BMP 8-bit RLE data!" },
        { "index past palette",  rle8({ 2, 200, 0, 0, 0, 1 }),      "Invalid BMP color index!" },
    };
    for (const Case& c : cases)
    {
        std::string err;
        EXPECT_EQ(decode(importBmpImage, c.bytes, &err), nullptr) << c.what;
        EXPECT_EQ(err, c.error) << c.what;
    }
}

TEST(BmpFile, HeaderErrors)
{
    struct Case { const char* what; Bytes bytes; const char* error; };
    ByteWriter magic = bmpHeader(1, 1, 24, 0, 0, 0);
    magic.b[1] = 'X';
    ByteWriter small = bmpHeader(1, 1, 24, 0, 0, 0);
    // Byte 14 is the low byte of the info header size, which turns from 40 into 12.
    small.b[14] = 12;
    ByteWriter index = bmpHeader(1, 1, 8, 0, 16, 16);
    // Index 200 lies beyond the 16 entries. The three zeros complete the 4-byte row, so the index
    // is at fault and not a short stream.
    index.u8(200).zeros(3);
    // "200 colours" exceeds the 16 that 4 bits can address. "data offset" gives 60, inside a
    // palette that ends at 54 + 4 * 4 = 70. "big but short" passes the dimension check although it
    // claims about 30 GB of pixels, and fails on reading because nothing follows the header.
    const Case cases[] =
    {
        { "magic",          magic.b,                                    "Not a BMP file!" },
        { "header size",    small.b,                                    "Invalid BMP header size!" },
        { "top-down",       bmpHeader(1, -1, 24, 0, 0, 0).b,            "Invalid BMP dimensions!" },
        { "zero width",     bmpHeader(0, 1, 24, 0, 0, 0).b,             "Invalid BMP dimensions!" },
        { "16 bits",        bmpHeader(1, 1, 16, 0, 0, 0).b,             "Unsupported BMP format 16/0!" },
        { "24-bit RLE",     bmpHeader(1, 1, 24, 1, 0, 0).b,             "Unsupported BMP format 24/1!" },
        { "200 colours",    bmpHeader(1, 1, 4, 0, 200, 0).b,            "Invalid BMP palette size!" },
        { "data offset",    bmpHeader(1, 1, 8, 0, 4, 4, 60).b,          "Invalid BMP data offset!" },
        { "colour index",   index.b,                                    "Invalid BMP color index!" },
        { "huge claim",     bmpHeader(0x7FFFFFFF, 0x7FFFFFFF, 24, 0, 0, 0).b, "Invalid BMP dimensions!" },
        { "big but short",  bmpHeader(100000, 100000, 24, 0, 0, 0).b,   "Unexpected end of stream!" },
    };
    for (const Case& c : cases)
    {
        std::string err;
        EXPECT_EQ(decode(importBmpImage, c.bytes, &err), nullptr) << c.what;
        EXPECT_EQ(err, c.error) << c.what;
    }
}

TEST(BmpFile, EveryCutFails)
{
    expectEveryCutFails(importBmpImage, encode(exportBmpImage, makePattern(Vec2i(5, 3))));
    // The run-length stream of RunLengthRows goes through a different decoding path than the plain
    // rows above. Its last byte belongs to the end-of-bitmap pair, so losing even that one leaves
    // the stream incomplete.
    ByteWriter r8 = bmpHeader(6, 1, 8, 1, 16, 16);
    r8.u8(3).u8(4).u8(0).u8(3).u8(1).u8(2).u8(3).u8(0).u8(0).u8(0).u8(0).u8(1);
    expectEveryCutFails(importBmpImage, r8.b);
}

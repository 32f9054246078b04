// image/PngFileTest.cpp: PNG reading and writing through LodePNG, palette transparency, and the raw stored-block writer.
#include "image/ImageFile.hpp"
#include "image/ImageTestUtil.hpp"

#include <lodepng.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace FW;

namespace
{

// A 2 x 1 palette PNG, made by LodePNG with exactly the palette given.
Bytes makePalettePng(U8 alpha1, bool withTRNS)
{
    LodePNGState state;
    lodepng_state_init(&state);
    state.encoder.auto_convert = 0;
    lodepng_palette_add(&state.info_png.color, 10, 20, 30, 255);
    lodepng_palette_add(&state.info_png.color, 40, 50, 60, withTRNS ? alpha1 : 255);
    lodepng_palette_add(&state.info_raw, 10, 20, 30, 255);
    lodepng_palette_add(&state.info_raw, 40, 50, 60, withTRNS ? alpha1 : 255);
    state.info_png.color.colortype = LCT_PALETTE;
    state.info_png.color.bitdepth = 8;
    state.info_raw.colortype = LCT_PALETTE;
    state.info_raw.bitdepth = 8;
    const U8 indices[2] = { 0, 1 };
    U8* out = NULL;
    size_t size = 0;
    unsigned err = lodepng_encode(&out, &size, indices, 2, 1, &state);
    lodepng_state_cleanup(&state);
    EXPECT_EQ(err, 0u) << lodepng_error_text(err);
    Bytes bytes(out, out + size);
    std::free(out);
    return bytes;
}

int pngColorType(const Bytes& png)
{
    return (png.size() > 25) ? png[25] : -1;    // IHDR's colour type byte
}

} // namespace

TEST(PngFile, PaletteTransparencyGivesRGBA)
{
    std::unique_ptr<Image> image = decode(importLodePngImage, makePalettePng(128, true));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->getFormat().getID(), ImageFormat::R8_G8_B8_A8);
    EXPECT_EQ(image->getABGR(Vec2i(0, 0)), 0xFF1E140Au);
    EXPECT_EQ(image->getABGR(Vec2i(1, 0)), 0x803C3228u);

    image = decode(importLodePngImage, makePalettePng(255, false));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->getFormat().getID(), ImageFormat::R8_G8_B8);
    EXPECT_EQ(image->getABGR(Vec2i(1, 0)), 0xFF3C3228u);
}

TEST(PngFile, ExportChoosesTheColourTypeFromAlpha)
{
    Image opaque(Vec2i(3, 2), ImageFormat(ImageFormat::ABGR_8888));
    opaque.clear(0xFF102030u);
    Bytes png = encode(exportLodePngImage, opaque);
    EXPECT_EQ(pngColorType(png), 6);    // an opaque RGBA image stays RGBA
    std::unique_ptr<Image> back = decode(importLodePngImage, png);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getFormat().getID(), ImageFormat::R8_G8_B8_A8);
    EXPECT_TRUE(sameABGR(*back, opaque));

    Image floats(Vec2i(2, 2), ImageFormat(ImageFormat::RGB_Vec3f));
    floats.clear(0xFF0080FFu);
    png = encode(exportLodePngImage, floats);
    EXPECT_EQ(pngColorType(png), 2);
    back = decode(importLodePngImage, png);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getFormat().getID(), ImageFormat::R8_G8_B8);
    EXPECT_EQ(back->getABGR(Vec2i(1, 1)), 0xFF0080FFu);

    // Top row first, and a non-packed (wrapped) image converts.
    Image pattern = makePattern(Vec2i(7, 5));
    back = decode(importLodePngImage, encode(exportLodePngImage, pattern));
    ASSERT_TRUE(back);
    EXPECT_TRUE(sameABGR(*back, pattern));
}

TEST(PngFile, RawWriterBytes)
{
    Image image(Vec2i(2, 1), ImageFormat(ImageFormat::R8_G8_B8));
    image.setABGR(Vec2i(0, 0), 0xFF030201u);
    image.setABGR(Vec2i(1, 0), 0xFF060504u);
    Bytes png = encode(exportRawPngImage, image);

    // Signature, IHDR (25 bytes with length and CRC), then IDAT.
    const U8 sig[8] = { 137, 80, 78, 71, 13, 10, 26, 10 };
    ASSERT_GE(png.size(), 8u + 25 + 12 + 18 + 12);
    EXPECT_TRUE(std::equal(sig, sig + 8, png.begin()));
    EXPECT_EQ(png[25], 2);
    size_t idat = 8 + 25;
    EXPECT_EQ(png[idat + 3], 18);   // (6 + 6) * 1 + 6
    const U8 body[] = { 'I', 'D', 'A', 'T', 0x78, 0x01, 1, 7, 0, 248, 255, 0, 1, 2, 3, 4, 5, 6 };
    EXPECT_TRUE(std::equal(body, body + sizeof(body), png.begin() + idat + 4));
    // Adler-32 of 0, 1..6: a = 22, b = 1+1+3+6+10+15+21+1... computed the long way:
    U32 a = 1, b = 0;
    for (U8 v : { 0, 1, 2, 3, 4, 5, 6 }) { a = (a + v) % 65521; b = (b + a) % 65521; }
    U32 adler = (b << 16) | a;
    size_t at = idat + 4 + sizeof(body);
    EXPECT_EQ(((U32)png[at] << 24) | ((U32)png[at + 1] << 16) | ((U32)png[at + 2] << 8) | png[at + 3], adler);
    const U8 iend[] = { 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82 };
    EXPECT_TRUE(std::equal(iend, iend + 12, png.end() - 12));

    // LodePNG accepts it (CRCs and Adler-32 checked).
    std::unique_ptr<Image> back = decode(importLodePngImage, png);
    ASSERT_TRUE(back);
    EXPECT_TRUE(sameABGR(*back, image));
}

TEST(PngFile, RawWriterSplitsLongRowsAndWritesZeroAreaAsOnePixel)
{
    // 20000 RGBA pixels make a row of 80001 bytes: two stored blocks.
    Image wide(Vec2i(20000, 2), ImageFormat(ImageFormat::R8_G8_B8_A8));
    for (int x = 0; x < 20000; x++)
        for (int y = 0; y < 2; y++)
            wide.setABGR(Vec2i(x, y), (U32)(x * 2654435761u + y));
    std::unique_ptr<Image> back = decode(importLodePngImage, encode(exportRawPngImage, wide));
    ASSERT_TRUE(back);
    EXPECT_TRUE(sameABGR(*back, wide));

    Image empty(Vec2i(0, 3), ImageFormat(ImageFormat::R8_G8_B8_A8));
    back = decode(importLodePngImage, encode(exportRawPngImage, empty));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getSize(), Vec2i(1, 3));
    EXPECT_EQ(back->getABGR(Vec2i(0, 2)), 0u);
}

TEST(PngFile, CorruptFilesReportLodePngErrors)
{
    Bytes png = encode(exportLodePngImage, makePattern(Vec2i(4, 4)));
    Bytes bad = png;
    bad[30] ^= 0xFF;    // inside IHDR: its CRC no longer matches
    std::string err;
    EXPECT_EQ(decode(importLodePngImage, bad, &err), nullptr);
    EXPECT_EQ(err.rfind("importLodePngImage(): LodePNG error ", 0), 0u) << err;

    // A header that claims far more pixels than the data could hold is refused before decoding.
    Image tiny(Vec2i(1, 1));
    tiny.clear(0);
    Bytes big = encode(exportRawPngImage, tiny);
    big[16] = 0; big[17] = 0; big[18] = 0x40; big[19] = 0;     // width 16384
    big[20] = 0; big[21] = 0; big[22] = 0x40; big[23] = 0;     // height 16384
    // Fix the IHDR CRC so that only the size is wrong.
    unsigned crc = lodepng_crc32(&big[12], 17);
    big[29] = (U8)(crc >> 24); big[30] = (U8)(crc >> 16); big[31] = (U8)(crc >> 8); big[32] = (U8)crc;
    EXPECT_EQ(decode(importLodePngImage, big, &err), nullptr);
    EXPECT_EQ(err, "importLodePngImage(): Invalid image size!");
}

TEST(PngFile, EveryCutFails)
{
    expectEveryCutFails(importLodePngImage, encode(exportLodePngImage, makePattern(Vec2i(5, 4))));
}

// image/PngFileTest.cpp: PNG reading and writing through LodePNG, palette transparency, and the raw stored-block writer.
#include "image/ImageFile.hpp"
#include "image/ImageTestUtil.hpp"
#include "support/TempDir.hpp"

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
    // With automatic conversion on, LodePNG would choose a colour type by itself, and the file
    // might not be a palette PNG.
    state.encoder.auto_convert = 0;
    // The palette goes into both colour modes: info_png describes the file and info_raw the input,
    // which is indices here. With the two alike, the indices pass through unconverted.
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
    // This is EXPECT because a fatal gtest assertion returns without a value, which a function
    // returning Bytes cannot do.
    EXPECT_EQ(err, 0u) << lodepng_error_text(err);
    Bytes bytes(out, out + size);
    std::free(out);
    return bytes;
}

// The colour type sits at offset 25: 8 bytes of signature, 8 of chunk length and type, 4 each of
// width and height, and 1 of bit depth. A file too short to hold it gives -1, which equals no real
// colour type.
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
    // Red is the lowest byte of the packed value: 10, 20, 30 is 0A, 14, 1E in hex, read from the
    // right.
    EXPECT_EQ(image->getABGR(Vec2i(0, 0)), 0xFF1E140Au);
    EXPECT_EQ(image->getABGR(Vec2i(1, 0)), 0x803C3228u);

    // Without a translucent entry the same palette has to load as three channels, and alpha then
    // reads back as 0xFF.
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
    // Type 2 is RGB without alpha, the counterpart of a float format that has no alpha channel.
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
    // The terms are the signature, the whole IHDR chunk, the IDAT framing, its 18 data bytes and
    // the empty IEND. The check must be fatal, since the lines below index into the file without
    // further tests.
    ASSERT_GE(png.size(), 8u + 25 + 12 + 18 + 12);
    EXPECT_TRUE(std::equal(sig, sig + 8, png.begin()));
    EXPECT_EQ(png[25], 2);
    size_t idat = 8 + 25;
    // The row takes 12 bytes: 5 of stored-block header, 1 filter byte and 6 of pixels. The other 6
    // are the 2-byte zlib header and the 4-byte Adler-32. Only the lowest length byte is read,
    // which is enough for 18.
    EXPECT_EQ(png[idat + 3], 18);   // (6 + 6) * 1 + 6
    // After the chunk type come the zlib header, a 1 that marks the final stored block, its length
    // 7 in little-endian order, the complement of that length (248, 255), filter type 0 and the
    // six pixel bytes.
    const U8 body[] = { 'I', 'D', 'A', 'T', 0x78, 0x01, 1, 7, 0, 248, 255, 0, 1, 2, 3, 4, 5, 6 };
    EXPECT_TRUE(std::equal(body, body + sizeof(body), png.begin() + idat + 4));
    // Adler-32 of 0, 1..6: a = 22, b = 1+1+3+6+10+15+21+1... computed the long way:
    U32 a = 1, b = 0;
    // The filter byte counts as data: a runs 1, 2, 4, 7, 11, 16, 22 and b, their sum, ends at 63,
    // so the checksum is 0x003F0016.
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

TEST(PngFile, RawWriterSplitsLongRowsIntoStoredBlocks)
{
    // 20000 RGBA pixels make a row of 80001 bytes: two stored blocks.
    Image wide(Vec2i(20000, 2), ImageFormat(ImageFormat::R8_G8_B8_A8));
    // A stored block holds at most 65535 bytes, so 80001 leaves 14466 for a second one. The
    // multiplier varies the pixels along the row and y tells the rows apart, so a dropped,
    // repeated or shifted run of bytes shows up.
    for (int x = 0; x < 20000; x++)
        for (int y = 0; y < 2; y++)
            wide.setABGR(Vec2i(x, y), (U32)(x * 2654435761u + y));
    std::unique_ptr<Image> back = decode(importLodePngImage, encode(exportRawPngImage, wide));
    ASSERT_TRUE(back);
    EXPECT_TRUE(sameABGR(*back, wide));
}

TEST(PngFile, CorruptFilesReportLodePngErrors)
{
    Bytes png = encode(exportLodePngImage, makePattern(Vec2i(4, 4)));
    Bytes bad = png;
    // The stored CRC occupies bytes 29 to 32, so this changes the checksum itself and leaves the
    // header fields intact.
    bad[30] ^= 0xFF;    // inside IHDR: its CRC no longer matches
    std::string err;
    EXPECT_EQ(decode(importLodePngImage, bad, &err), nullptr);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that leaves the error number open.
    EXPECT_EQ(err.rfind("importLodePngImage(): LodePNG error ", 0), 0u) << err;

    // A header that claims far more pixels than the data could hold is refused before decoding.
    Image tiny(Vec2i(1, 1));
    tiny.clear(0);
    Bytes big = encode(exportRawPngImage, tiny);
    big[16] = 0; big[17] = 0; big[18] = 0x40; big[19] = 0;     // width 16384
    big[20] = 0; big[21] = 0; big[22] = 0x40; big[23] = 0;     // height 16384
    // Fix the IHDR CRC so that only the size is wrong.
    unsigned crc = lodepng_crc32(&big[12], 17);
    // The CRC covers the 4 type bytes and 13 data bytes from offset 12, and is stored big-endian
    // at 29. Left stale, it would make the file fail as a CRC error before its size mattered.
    big[29] = (U8)(crc >> 24); big[30] = (U8)(crc >> 16); big[31] = (U8)(crc >> 8); big[32] = (U8)crc;
    EXPECT_EQ(decode(importLodePngImage, big, &err), nullptr);
    EXPECT_EQ(err, "importLodePngImage(): Invalid image size!");
}

TEST(PngFile, EveryCutFails)
{
    expectEveryCutFails(importLodePngImage, encode(exportLodePngImage, makePattern(Vec2i(5, 4))));
}

namespace
{

// LodePNG alone, with every check on: the pixels and the error number the reader must agree with.
unsigned lodePngReference(const Bytes& png, bool alpha, Bytes& pixels)
{
    U8* out = NULL;
    unsigned w = 0, h = 0;
    unsigned err = lodepng_decode_memory(&out, &w, &h, png.data(), png.size(), (alpha) ? LCT_RGBA : LCT_RGB, 8);
    // After an error the size counts as zero whatever w and h hold, so nothing is read through out
    // and pixels ends up empty.
    pixels.assign(out, out + ((err) ? 0 : (size_t)w * h * ((alpha) ? 4 : 3)));
    std::free(out);
    return err;
}

Bytes lodePngEncode(const Image& image, LodePNGColorType type, bool interlaced)
{
    // LodePNG's default raw format is 8-bit RGBA, so the image is converted to that layout first,
    // whatever format it came in. LodePNG then converts it to the requested file type.
    Image rgba(image.getSize(), ImageFormat(ImageFormat::R8_G8_B8_A8));
    rgba.set(image);
    LodePNGState state;
    lodepng_state_init(&state);
    state.info_png.color.colortype = type;
    state.info_png.color.bitdepth = 8;
    state.info_png.interlace_method = (interlaced) ? 1 : 0;
    state.encoder.auto_convert = 0;
    U8* out = NULL;
    size_t size = 0;
    unsigned err = lodepng_encode(&out, &size, rgba.getPtr(), (unsigned)image.getSize().x, (unsigned)image.getSize().y, &state);
    lodepng_state_cleanup(&state);
    EXPECT_EQ(err, 0u) << lodepng_error_text(err);
    Bytes bytes(out, out + size);
    std::free(out);
    return bytes;
}

// The byte offset of the first chunk of that type, or 0.
size_t findChunk(const Bytes& png, const char* type)
{
    // A chunk is 4 bytes of length, 4 of type, the data and 4 of CRC, hence the 12. The walk
    // starts after the 8-byte signature, so no chunk can lie at offset 0 and 0 is free to mean not
    // found.
    for (size_t pos = 8; pos + 12 <= png.size();)
    {
        size_t length = ((size_t)png[pos] << 24) | ((size_t)png[pos + 1] << 16) | ((size_t)png[pos + 2] << 8) | png[pos + 3];
        if (std::memcmp(&png[pos + 4], type, 4) == 0)
            return pos;
        pos += length + 12;
    }
    return 0;
}

// Recomputes a chunk's CRC over its type and data and writes it big-endian behind the data. It
// takes the length from the chunk itself, so a changed length field must be written before this is
// called.
void fixCrc(Bytes& png, size_t chunk)
{
    size_t length = ((size_t)png[chunk] << 24) | ((size_t)png[chunk + 1] << 16) | ((size_t)png[chunk + 2] << 8) | png[chunk + 3];
    unsigned crc = lodepng_crc32(&png[chunk + 4], length + 4);
    for (int i = 0; i < 4; i++)
        png[chunk + 8 + length + i] = (U8)(crc >> (24 - 8 * i));
}

} // namespace

TEST(PngFile, DecodesAsLodePngDoes)
{
    // Neither 67 nor 45 is a multiple of 8, so the interlaced cases include passes that end in
    // partial 8 x 8 blocks.
    Image pattern = makePattern(Vec2i(67, 45));
    struct Case { const char* name; LodePNGColorType type; bool interlaced; bool alpha; };
    const Case cases[] = {
        { "RGBA", LCT_RGBA, false, true }, { "RGB", LCT_RGB, false, false }, { "grey", LCT_GREY, false, false },
        { "grey alpha", LCT_GREY_ALPHA, false, true }, { "RGBA interlaced", LCT_RGBA, true, true },
        { "RGB interlaced", LCT_RGB, true, false },
    };
    for (const Case& c : cases)
    {
        Bytes png = lodePngEncode(pattern, c.type, c.interlaced);
        Bytes expected;
        ASSERT_EQ(lodePngReference(png, c.alpha, expected), 0u) << c.name;
        std::unique_ptr<Image> image = decode(importLodePngImage, png);
        ASSERT_TRUE(image) << c.name;
        // Equal totals show that the rows carry no padding, which the single memcmp over the whole
        // buffer depends on.
        ASSERT_EQ(image->getStride() * image->getSize().y, (S64)expected.size()) << c.name;
        EXPECT_EQ(std::memcmp(image->getPtr(), expected.data(), expected.size()), 0) << c.name << ": pixels differ from LodePNG's";
    }
}

TEST(PngFile, DamagedImageDataGivesLodePngsOwnError)
{
    const Bytes png = encode(exportLodePngImage, makePattern(Vec2i(40, 30)));
    const size_t idat = findChunk(png, "IDAT");
    ASSERT_NE(idat, 0u);
    // Two length bytes are enough: the unfiltered data is only 30 rows of up to 161 bytes, far
    // below 65536.
    const size_t idatLength = ((size_t)png[idat + 2] << 8) | png[idat + 3];
    const size_t data = idat + 8;

    // expected 0: LodePNG's own number for the file.
    struct Case { const char* name; std::function<void(Bytes&)> damage; unsigned expected = 0; };
    const Case cases[] = {
        // This stream inflates past the image's size, where the reader stops with LodePNG's "decompressed size
        // exceeds the maximum" (LodePNG alone inflates on and fails the Adler-32 with 58).
        { "deflate data", [&](Bytes& b) { b[data + idatLength / 2] ^= 0x5A; fixCrc(b, idat); }, 109 },
        { "zlib header", [&](Bytes& b) { b[data] = 0x79; fixCrc(b, idat); } },
        { "Adler-32", [&](Bytes& b) { b[data + idatLength - 1] ^= 1; fixCrc(b, idat); } },
        { "chunk CRC", [&](Bytes& b) { b[data + idatLength / 3] ^= 0x01; } },
        { "bytes after the zlib stream", [&](Bytes& b) {
            // The insertion pushes the old CRC four bytes along. The length must grow by four
            // before fixCrc runs, or the checksum would be computed and stored at the old end of
            // the data.
            b.insert(b.begin() + (long)(data + idatLength), { 1, 2, 3, 4 });
            b[idat + 3] = (U8)(idatLength + 4);
            b[idat + 2] = (U8)((idatLength + 4) >> 8);
            fixCrc(b, idat); } },
    };
    for (const Case& c : cases)
    {
        Bytes bad = png;
        c.damage(bad);
        Bytes pixels;
        // The expected number comes from LodePNG itself on the same damaged bytes, unless the case
        // names its own. The check that it is not 0 guards against damage that turns out to do
        // nothing.
        unsigned expected = lodePngReference(bad, true, pixels);
        ASSERT_NE(expected, 0u) << c.name << ": LodePNG accepts the damaged file";
        if (c.expected)
            expected = c.expected;
        std::string err;
        EXPECT_FALSE(decode(importLodePngImage, bad, &err)) << c.name;
        EXPECT_EQ(err, "importLodePngImage(): LodePNG error " + std::to_string(expected) + "!") << c.name;
    }
}

TEST(PngFile, EncodesAsLodePngDoesByItself)
{
    // The writer hands LodePNG its filter choices; the file must be the one LodePNG makes with its own
    // minimum-sum choice. Flat areas and two-level stripes make many rows whose filters tie.
    U32 seed = 7;
    // The low bits of such a generator repeat after short periods, so they are shifted out before
    // callers take remainders by 3, 5 or 8. The fixed seed gives the same images on each run.
    auto next = [&]() { seed = seed * 1664525u + 1013904223u; return seed >> 8; };
    struct Case { const char* name; Vec2i size; int kind; };
    const Case cases[] = {
        { "noise", Vec2i(61, 9), 0 }, { "flat", Vec2i(33, 5), 1 }, { "gradient", Vec2i(70, 12), 2 },
        { "stripes", Vec2i(69, 27), 3 }, { "mostly smooth", Vec2i(140, 20), 4 }, { "three levels", Vec2i(64, 38), 5 },
        { "near grey", Vec2i(45, 17), 6 }, { "one column", Vec2i(1, 12), 0 }, { "one row", Vec2i(50, 1), 2 },
        { "wide", Vec2i(1500, 4), 4 },
    };
    for (bool alpha : { true, false })
        for (const Case& c : cases)
        {
            Image image(c.size, ImageFormat((alpha) ? ImageFormat::R8_G8_B8_A8 : ImageFormat::R8_G8_B8));
            // The pointer walks straight through the buffer without a row step, so it relies on
            // rows that follow each other without padding.
            U8* p = image.getMutablePtr();
            S32 bpp = image.getBPP();
            for (int y = 0; y < c.size.y; y++)
                for (int x = 0; x < c.size.x; x++)
                    for (int k = 0; k < bpp; k++, p++)
                    {
                        // The kinds are noise, flat 128, a gradient, hard stripes of 0 and 255, a
                        // ramp with one byte in eight random, the levels 0, 127 and 254, and
                        // values from 126 to 130, where signed filter costs turn over.
                        U32 r = next();
                        *p = (U8)((c.kind == 0) ? r : (c.kind == 1) ? 128 : (c.kind == 2) ? x * 3 + y * 5 + k :
                                  (c.kind == 3) ? (((x / 4 + y / 3) & 1) ? 255 : 0) : (c.kind == 4) ? ((r % 8) ? x + y : r) :
                                  (c.kind == 5) ? (r % 3) * 127 : 126 + r % 5);
                    }

            LodePNGState state;
            lodepng_state_init(&state);
            state.encoder.auto_convert = 0;
            // Whole files are compared, so the text chunk that this option makes LodePNG add has
            // to be in the reference too.
            state.encoder.add_id = 1;
            state.info_raw.colortype = (alpha) ? LCT_RGBA : LCT_RGB;
            state.info_png.color.colortype = state.info_raw.colortype;
            U8* out = NULL;
            size_t size = 0;
            ASSERT_EQ(lodepng_encode(&out, &size, image.getPtr(), (unsigned)c.size.x, (unsigned)c.size.y, &state), 0u);
            lodepng_state_cleanup(&state);
            Bytes expected(out, out + size);
            std::free(out);

            EXPECT_TRUE(encode(exportLodePngImage, image) == expected) << c.name << (alpha ? " RGBA" : " RGB") << ": not LodePNG's file";
        }
}

TEST(PngFile, SideChunksCannotRefuseThePicture)
{
    // Chunks that do not make the picture are skipped, whatever their state; damage to the ones that do stays
    // an error. Each chunk goes in after IHDR.
    const Image pattern = makePattern(Vec2i(9, 6), ImageFormat::R8_G8_B8);
    const Bytes png = encode(exportRawPngImage, pattern);
    const size_t afterHeader = 8 + 25;
    // The profile inflates to 3000 bytes while the picture has 9 * 6 * 3 = 162, so an inflation
    // limit derived from the image size would be exceeded if the reader unpacked it.
    Bytes profile(3000);
    for (size_t i = 0; i < profile.size(); i++)
        profile[i] = (U8)(i * 7 + i / 13);
    U8* z = NULL;
    size_t zSize = 0;
    LodePNGCompressSettings settings;
    lodepng_compress_settings_init(&settings);
    ASSERT_EQ(lodepng_zlib_compress(&z, &zSize, profile.data(), profile.size(), &settings), 0u);
    const Bytes zlib(z, z + zSize);
    std::free(z);
    // An iCCP chunk holds a profile name, its terminating zero, a compression method of 0 and then
    // the zlib stream. Passing half the stream's size gives a profile that breaks off midway
    // inside a well-formed chunk.
    auto iccp = [&](size_t zlibBytes) { Bytes d = { 'i', 'c', 'c', 0, 0 }; d.insert(d.end(), zlib.begin(), zlib.begin() + (long)zlibBytes); return d; };
    Bytes ztxt = { 'T', 'i', 't', 'l', 'e', 0, 0 };
    ztxt.insert(ztxt.end(), zlib.begin(), zlib.end());

    struct Case { const char* name; Bytes chunk; bool loads; };
    // PNG marks a chunk as optional by a lowercase first letter, so prIv may be skipped while ABCD
    // must stop the reader. The second header reuses the 13 data bytes of the real one, at offsets
    // 16 to 28.
    const Case cases[] = {
        { "a colour profile cut short", pngChunk("iCCP", iccp(zlib.size() / 2)), true },
        { "a whole colour profile larger than the image", pngChunk("iCCP", iccp(zlib.size())), true },
        { "compressed text larger than the image", pngChunk("zTXt", ztxt), true },
        { "text with a bad CRC", pngChunk("tEXt", { 'a', 0, 'b' }, true), true },
        { "a background of the wrong size", pngChunk("bKGD", { 0 }), true },
        { "an unknown side chunk", pngChunk("prIv", Bytes(100, 0xEE)), true },
        { "an unknown critical chunk", pngChunk("ABCD", Bytes(4, 0)), false },
        { "a second header", pngChunk("IHDR", Bytes(png.begin() + 16, png.begin() + 29)), false },
    };
    for (const Case& c : cases)
    {
        Bytes file = png;
        file.insert(file.begin() + (long)afterHeader, c.chunk.begin(), c.chunk.end());
        std::string err;
        std::unique_ptr<Image> image = decode(importLodePngImage, file, &err);
        if (!c.loads)
        {
            EXPECT_FALSE(image) << c.name;
            EXPECT_EQ(err.rfind("importLodePngImage(): LodePNG error ", 0), 0u) << c.name << ": " << err;
            continue;
        }
        EXPECT_TRUE(image) << c.name << ": " << err;
        if (!image)
            continue;
        EXPECT_EQ(image->getFormat().getID(), ImageFormat::R8_G8_B8) << c.name;
        EXPECT_TRUE(sameABGR(*image, pattern)) << c.name << ": expected the picture without the chunk";
    }

    // A bad CRC on a chunk that makes the picture: the header, the image data, the palette, the transparency.
    Bytes palette = makePalettePng(128, true);
    for (const char* type : { "IHDR", "IDAT", "PLTE", "tRNS" })
    {
        Bytes bad = palette;
        size_t at = findChunk(bad, type);
        ASSERT_NE(at, 0u) << type;
        // The index is the chunk's start plus 8 plus its data length, the first byte of its CRC.
        // The data stays intact, so only the checksum can be what is refused.
        bad[at + 8 + (((size_t)bad[at + 2] << 8) | bad[at + 3])] ^= 1;
        std::string err;
        EXPECT_FALSE(decode(importLodePngImage, bad, &err)) << type;
        // 57 is LodePNG's number for a CRC mismatch.
        EXPECT_EQ(err, "importLodePngImage(): LodePNG error 57!") << type;
    }
}

TEST(PngFile, DamagedPaletteIsAnErrorWhereverTheFileComesFrom)
{
    // LodePNG refuses a palette of more than 256 entries after it has noted its size: nothing of the header may be
    // asked about after that. Read from memory and as a file.
    Bytes png = pngHeader(1, 1, 3);
    // At three bytes an entry this is one entry more than a PNG palette may have.
    Bytes palette = pngChunk("PLTE", Bytes(257 * 3, 7));
    png.insert(png.end(), palette.begin(), palette.end());
    Bytes pixels;
    const unsigned expected = lodePngReference(png, true, pixels);
    ASSERT_NE(expected, 0u);
    const std::string message = "importLodePngImage(): LodePNG error " + std::to_string(expected) + "!";
    std::string err;
    EXPECT_FALSE(decode(importLodePngImage, png, &err));
    EXPECT_EQ(err, message);

    TempDir dir("fw_png_palette");
    dir.write("palette.png", std::string(png.begin(), png.end()));
    // importImage reports through the shared error state instead of a string argument, so that
    // state is cleared before the call, to keep an older error out, and again after the check, for
    // later tests.
    clearError();
    EXPECT_EQ(importImage(dir.path("palette.png").c_str()), nullptr);
    EXPECT_EQ(std::string(getError().getPtr()), message);
    clearError();
}

TEST(PngFile, ImageDataInTinyChunksIsRead)
{
    // Noise does not compress, so the chunk headers outweigh the data thirteen to one.
    Image noise(Vec2i(256, 256), ImageFormat(ImageFormat::R8_G8_B8));
    U32 seed = 11;
    // Taking the top byte of the generator gives data that deflate cannot shrink. The loop fills
    // the buffer as one run of stride times height bytes.
    for (S64 i = 0; i < noise.getStride() * 256; i++)
        noise.getMutablePtr()[i] = (U8)((seed = seed * 1664525u + 1013904223u) >> 24);
    const Bytes png = lodePngEncode(noise, LCT_RGB, false);
    const size_t idat = findChunk(png, "IDAT");
    ASSERT_NE(idat, 0u);
    const size_t idatLength = ((size_t)png[idat] << 24) | ((size_t)png[idat + 1] << 16) | ((size_t)png[idat + 2] << 8) | png[idat + 3];
    ASSERT_EQ(findChunk(Bytes(png.begin() + (long)(idat + 12 + idatLength), png.end()), "IDAT"), 0u) << "one IDAT expected";

    Bytes split(png.begin(), png.begin() + (long)idat);
    for (size_t i = 0; i < idatLength; i++)
    {
        // The zlib stream runs on across IDAT boundaries, so the bytes must stay in order. Each
        // becomes a 13-byte chunk, 12 of them framing, and the noise holds 256 * 256 * 3 = 196608
        // bytes, so the reader has to join a very large number of pieces.
        Bytes chunk = pngChunk("IDAT", Bytes(1, png[idat + 8 + i]));
        split.insert(split.end(), chunk.begin(), chunk.end());
    }
    // The tail starts after the original chunk's 12 framing bytes and its data, so the chunks that
    // followed it are kept unchanged.
    split.insert(split.end(), png.begin() + (long)(idat + 12 + idatLength), png.end());
    std::unique_ptr<Image> image = decode(importLodePngImage, split);
    ASSERT_TRUE(image);
    EXPECT_EQ(std::memcmp(image->getPtr(), noise.getPtr(), (size_t)noise.getStride() * 256), 0);
}

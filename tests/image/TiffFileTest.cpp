// image/TiffFileTest.cpp: TIFF reading (byte orders, layouts, PackBits, hostile directories) and the RGB writer.
#include "image/ImageFile.hpp"
#include "image/ImageTestUtil.hpp"
#include "support/TempDir.hpp"
#include "support/TiffStrips.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

using namespace FW;

namespace
{

// Builds small TIFF files in memory from a list of directory entries and checks what the reader
// makes of them. Most tests start from the common entry list, change single entries by index (3 is
// the compression, 5 the strip offsets, 7 the strip byte counts), and let makeTiff lay out the
// bytes. The result is decoded from memory, and for the strip tests also through a real file,
// since both ways must agree. Bad files must give no image and an exact error text. The writer is
// checked by reading its output back.
struct Entry { U32 tag, type; std::vector<U32> values; };

// Lays out a TIFF: header, pixel data at 8, then the directory and any out-of-line values.
Bytes makeTiff(bool bigEndian, const std::vector<Entry>& entries, const Bytes& pixels, S64 countOverride = -1)
{
    ByteWriter b;
    // Header and directory numbers go through these two lambdas, so one layout serves both byte
    // orders. Pixel bytes are copied as given, and the caller must have them in the right order
    // already.
    auto u16 = [&](U32 v) { bigEndian ? b.u16be(v) : b.u16(v); };
    auto u32 = [&](U32 v) { bigEndian ? b.u32be(v) : b.u32(v); };
    // The directory starts at an even offset: 3 pixel bytes end at 11, so one pad byte follows and
    // the directory is at 12.
    size_t dirOfs = 8 + pixels.size() + (pixels.size() & 1);
    b.str(bigEndian ? "MM" : "II");
    u16(42);
    u32((U32)dirOfs);
    b.b.insert(b.b.end(), pixels.begin(), pixels.end());
    if (pixels.size() & 1)
        b.u8(0);

    // Values too long for their entry follow the directory, which takes 2 bytes for the count, 12
    // per entry and 4 for the link. With 8 entries at offset 12 they start at 12 + 2 + 96 + 4 =
    // 114.
    size_t extraOfs = dirOfs + 2 + entries.size() * 12 + 4;
    Bytes extra;
    u16((U32)entries.size());
    for (const Entry& e : entries)
    {
        // Type 1 is a byte and type 3 a 16-bit value; any other type is written as 32 bits.
        int size = (e.type == 1) ? 1 : (e.type == 3) ? 2 : 4;
        u16(e.tag);
        u16(e.type);
        // The override falsifies only the stored count of tag 258. The values are still laid out
        // by their real number, so the rest of the file stays well formed.
        u32((countOverride >= 0 && e.tag == 258) ? (U32)countOverride : (U32)e.values.size());
        // Up to 4 bytes are stored in the entry itself: two SHORTs fit, three need an offset.
        if (e.values.size() * size <= 4)
        {
            size_t start = b.b.size();
            for (U32 v : e.values)
                (size == 1) ? (void)b.u8(v) : (size == 2) ? u16(v) : u32(v);
            // Short values sit at the start of the field in either byte order, and the padding
            // keeps the entry at 12 bytes.
            while (b.b.size() < start + 4)
                b.u8(0);
        }
        else
        {
            // The offset counts from the start of the file. The bytes gathered so far give the
            // position, because they are appended in this order after the loop.
            u32((U32)(extraOfs + extra.size()));
            ByteWriter x;
            for (U32 v : e.values)
                (size == 2) ? (bigEndian ? (void)x.u16be(v) : (void)x.u16(v)) : (bigEndian ? (void)x.u32be(v) : (void)x.u32(v));
            extra.insert(extra.end(), x.b.begin(), x.b.end());
        }
    }
    // A zero link ends the chain of directories.
    u32(0);
    b.b.insert(b.b.end(), extra.begin(), extra.end());
    return b.b;
}

// Describes one uncompressed strip at offset 8, where makeTiff puts the pixels. Tests index into
// this list, so its order must not change. The tags ascend, and the optional ones that tests
// append are higher than 279.
std::vector<Entry> baseEntries(U32 w, U32 h, std::vector<U32> bits, U32 photometric, U32 spp, U32 dataBytes)
{
    return {
        { 256, 4, { w } }, { 257, 4, { h } }, { 258, 3, bits }, { 259, 3, { 1 } }, { 262, 3, { photometric } },
        { 273, 4, { 8 } }, { 277, 3, { spp } }, { 279, 4, { dataBytes } },
    };
}

// The same bytes read by importImage from a file, as a user's .tif is read.
std::unique_ptr<Image> decodeFile(const Bytes& bytes, std::string* error)
{
    TempDir dir("fw_tiff");
    std::string path = dir.path("image.tif");
    // The unnamed stream is destroyed at the end of this statement, which closes the file, so the
    // bytes are on disk before the image is read.
    std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
    // An error left by an earlier read would otherwise be reported as this one's.
    clearError();
    std::unique_ptr<Image> image(importImage(String(path.c_str())));
    *error = getError().getPtr();
    clearError();
    return image;
}

} // namespace

TEST(TiffFile, WriterOutputReadsBack)
{
    Image rgb = makePattern(Vec2i(5, 3), ImageFormat::R8_G8_B8);
    Bytes file = encode(exportTiffImage, rgb);
    // 172 bytes of header, directory and values, plus 45 bytes of pixels.
    ASSERT_EQ(file.size(), 172u + 5 * 3 * 3);
    EXPECT_EQ(file[8], 12);
    std::unique_ptr<Image> back = decode(importTiffImage, file);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getFormat().getID(), ImageFormat::R8_G8_B8);
    EXPECT_TRUE(sameABGR(*back, rgb));

    // An image without rows comes back as one row of opaque black.
    Image empty(Vec2i(3, 0));
    back = decode(importTiffImage, encode(exportTiffImage, empty));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getSize(), Vec2i(3, 1));
    EXPECT_EQ(back->getABGR(Vec2i(2, 0)), 0xFF000000u);
}

TEST(TiffFile, BigEndianFloatRGB)
{
    ByteWriter px;
    // The negative value and 1e10 show that floats are neither clamped nor scaled.
    const F32 v[6] = { 0.5f, -2.0f, 1e10f, 3.25f, 0.0f, 1.0f };
    for (F32 f : v)
        px.f32be(f);
    std::vector<Entry> e = baseEntries(2, 1, { 32, 32, 32 }, 2, 3, 24);
    // SampleFormat 3 means floating point. It is appended last so that the cases below can replace
    // it through back(). With three samples the alpha is filled in as 1.
    e.push_back({ 339, 3, { 3 } });
    std::unique_ptr<Image> image = decode(importTiffImage, makeTiff(true, e, px.b));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->getFormat().getID(), ImageFormat::RGB_Vec3f);
    EXPECT_EQ(image->getVec4f(Vec2i(0, 0)), Vec4f(0.5f, -2.0f, 1e10f, 1.0f));
    EXPECT_EQ(image->getVec4f(Vec2i(1, 0)), Vec4f(3.25f, 0.0f, 1.0f, 1.0f));

    // libtiff writes SampleFormat once per sample: accepted when the values agree.
    e.back() = { 339, 3, { 3, 3, 3 } };
    image = decode(importTiffImage, makeTiff(true, e, px.b));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->getVec4f(Vec2i(0, 0)), Vec4f(0.5f, -2.0f, 1e10f, 1.0f));
    std::string err;
    // Samples of different formats are refused, and so is a list of two values for three samples.
    e.back() = { 339, 3, { 3, 1, 3 } };
    EXPECT_FALSE(decode(importTiffImage, makeTiff(true, e, px.b), &err));
    EXPECT_EQ(err, "Corrupt TIFF directory!");
    e.back() = { 339, 3, { 3, 3 } };
    EXPECT_FALSE(decode(importTiffImage, makeTiff(true, e, px.b), &err));
    EXPECT_EQ(err, "Corrupt TIFF directory!");
}

TEST(TiffFile, LayoutsGreyRGBA)
{
    // Grey goes to alpha.
    std::unique_ptr<Image> grey = decode(importTiffImage, makeTiff(false, baseEntries(2, 1, { 8 }, 1, 1, 2), { 7, 200 }));
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->getFormat().getID(), ImageFormat::A8);
    // 200 is 0xC8, which lands in the top byte; the colour bytes stay zero.
    EXPECT_EQ(grey->getABGR(Vec2i(1, 0)), 0xC8000000u);

    // RGBA the TIFF 6.0 way (SamplesPerPixel 4, one ExtraSamples value 2) and the other accepted form (3 + 1).
    std::vector<Entry> std6 = baseEntries(1, 1, { 8, 8, 8, 8 }, 2, 4, 4);
    std6.push_back({ 338, 3, { 2 } });
    std::unique_ptr<Image> rgba = decode(importTiffImage, makeTiff(false, std6, { 1, 2, 3, 4 }));
    ASSERT_TRUE(rgba);
    EXPECT_EQ(rgba->getFormat().getID(), ImageFormat::R8_G8_B8_A8);
    EXPECT_EQ(rgba->getABGR(Vec2i(0, 0)), 0x04030201u);

    // Here SamplesPerPixel counts only the colours, though BitsPerSample lists four values; the
    // extra sample makes up the fourth.
    std::vector<Entry> threePlusOne = baseEntries(1, 1, { 8, 8, 8, 8 }, 2, 3, 4);
    threePlusOne.push_back({ 338, 3, { 1 } });
    rgba = decode(importTiffImage, makeTiff(false, threePlusOne, { 1, 2, 3, 4 }));
    ASSERT_TRUE(rgba);
    EXPECT_EQ(rgba->getFormat().getID(), ImageFormat::R8_G8_B8_A8);

    std::string err;
    // Each of these four differs from a readable layout in one respect: a second grey sample, a
    // missing third colour, an unknown photometric value, and 16 bits per sample. Each has its own
    // message.
    EXPECT_EQ(decode(importTiffImage, makeTiff(false, baseEntries(1, 1, { 8, 8 }, 1, 2, 2), { 1, 2 }), &err), nullptr);
    EXPECT_EQ(err, "Unsupported TIFF monochrome color format!");
    EXPECT_EQ(decode(importTiffImage, makeTiff(false, baseEntries(1, 1, { 8, 8 }, 2, 2, 2), { 1, 2 }), &err), nullptr);
    EXPECT_EQ(err, "Unsupported TIFF RGB color format!");
    EXPECT_EQ(decode(importTiffImage, makeTiff(false, baseEntries(1, 1, { 8 }, 5, 1, 1), { 1 }), &err), nullptr);
    EXPECT_EQ(err, "Unsupported TIFF photometric interpretation 5!");
    EXPECT_EQ(decode(importTiffImage, makeTiff(false, baseEntries(1, 1, { 16, 16, 16 }, 2, 3, 6), { 1, 2, 3, 4, 5, 6 }), &err), nullptr);
    EXPECT_EQ(err, "Invalid TIFF color format!");
}

TEST(TiffFile, PackBitsStrips)
{
    // Two strips of one RGB row each: a literal run, and a repeat run.
    Bytes px = { 2, 10, 20, 30, /* strip 2 at 12: */ 0xFE, 99, 0x80 };   // 128 is a no-op
    std::vector<Entry> e = {
        { 256, 4, { 1 } }, { 257, 4, { 2 } }, { 258, 3, { 8, 8, 8 } }, { 259, 3, { 32773 } }, { 262, 3, { 2 } },
        { 273, 4, { 8, 12 } }, { 277, 3, { 3 } }, { 279, 4, { 4, 3 } },
    };
    std::unique_ptr<Image> image = decode(importTiffImage, makeTiff(false, e, px));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->getABGR(Vec2i(0, 0)), 0xFF1E140Au);
    EXPECT_EQ(image->getABGR(Vec2i(0, 1)), 0xFF636363u);
}

TEST(TiffFile, Errors)
{
    struct Case { const char* what; Bytes bytes; const char* error; };
    std::vector<Entry> pred = baseEntries(1, 1, { 8, 8, 8 }, 2, 3, 3);
    pred.push_back({ 317, 3, { 2 } });
    std::vector<Entry> comp = baseEntries(1, 1, { 8, 8, 8 }, 2, 3, 3);
    comp[3].values = { 5 };
    std::vector<Entry> fmt = baseEntries(1, 1, { 8, 8, 8 }, 2, 3, 3);
    fmt.push_back({ 339, 3, { 2 } });
    std::vector<Entry> noWidth = baseEntries(1, 1, { 8, 8, 8 }, 2, 3, 3);
    // Erasing the first entry shifts the indexes of the others, so this list must not be changed
    // by index afterwards.
    noWidth.erase(noWidth.begin());
    std::vector<Entry> farStrip = baseEntries(1, 1, { 8, 8, 8 }, 2, 3, 3);
    farStrip[5].values = { 0xFFFFFFF0u };   // an offset above 2^31 stays unsigned, and lies outside the file
    std::vector<Entry> zero = baseEntries(0, 1, { 8, 8, 8 }, 2, 3, 3);

    // The files made by ByteWriter alone break off at the header or at an empty directory. The
    // others have a full layout with one thing wrong. One RGB pixel needs exactly 3 bytes, so a
    // strip of 2 and a strip of 4 are both refused.
    const Case cases[] =
    {
        { "not tiff",           ByteWriter().str("IM").u16(42).u32(8).b,                "Not a TIFF file!" },
        { "wrong magic",        ByteWriter().str("II").u16(43).u32(8).b,                "Not a TIFF file!" },
        { "no directory",       ByteWriter().str("II").u16(42).u32(0).b,                "Corrupt TIFF directory!" },
        { "empty directory",    ByteWriter().str("II").u16(42).u32(8).u16(0).b,         "Corrupt TIFF directory!" },
        { "directory past end", ByteWriter().str("II").u16(42).u32(1000).b,             "Corrupt TIFF directory!" },
        { "predictor",          makeTiff(false, pred, { 1, 2, 3 }),                     "Unsupported TIFF predictor 2!" },
        { "compression",        makeTiff(false, comp, { 1, 2, 3 }),                     "Unsupported TIFF compression 5!" },
        { "sample format",      makeTiff(false, fmt, { 1, 2, 3 }),                      "Unsupported TIFF sample format 2!" },
        { "missing tag",        makeTiff(false, noWidth, { 1, 2, 3 }),                  "Corrupt TIFF directory!" },
        { "zero width",         makeTiff(false, zero, { 1, 2, 3 }),                     "Invalid TIFF size!" },
        { "strip short",        makeTiff(false, baseEntries(1, 1, { 8, 8, 8 }, 2, 3, 2), { 1, 2 }), "Corrupt TIFF image data!" },
        { "strip long",         makeTiff(false, baseEntries(1, 1, { 8, 8, 8 }, 2, 3, 4), { 1, 2, 3, 4 }), "Corrupt TIFF image data!" },
        { "strip outside file", makeTiff(false, farStrip, { 1, 2, 3 }),                 "Corrupt TIFF image data!" },
        // A count of 0x40000001 SHORTs wraps to 2 bytes in 32 bits; in 64 bits it is far past the file.
        { "wrapping count",     makeTiff(false, baseEntries(1, 1, { 8, 8, 8 }, 2, 3, 3), { 1, 2, 3 }, 0x80000001), "Corrupt TIFF directory!" },
    };
    for (const Case& c : cases)
    {
        std::string err;
        EXPECT_EQ(decode(importTiffImage, c.bytes, &err), nullptr) << c.what;
        EXPECT_EQ(err, c.error) << c.what;
    }
}

TEST(TiffFile, EveryCutFails)
{
    // The writer's file must end in bytes the reader needs, or the longest cut would still load.
    expectEveryCutFails(importTiffImage, encode(exportTiffImage, makePattern(Vec2i(4, 3), ImageFormat::R8_G8_B8)));
}

TEST(TiffFile, StripsInAnyOrderReadTheSameFromAFileAndFromMemory)
{
    // 700 x 1000 RGB noise in strips of 1, 900 (1.9 MB, PackBits too more than the 1 MiB pieces a strip is read in),
    // 3 and 96 rows, laid out in reverse order with gaps between them, plain and PackBits.
    const int W = 700, H = 1000;
    Image pattern(Vec2i(W, H), ImageFormat(ImageFormat::R8_G8_B8));
    // A fixed seed gives the same noise on every run. The 32-bit product wraps by design, and the
    // top byte is taken because the low bits of such a generator repeat after short periods.
    U32 seed = 1;
    for (S64 i = 0; i < (S64)W * H * 3; i++)
        pattern.getMutablePtr()[i] = (U8)((seed = seed * 1664525u + 1013904223u) >> 24);
    for (int y = 0; y < H; y += 4)     // runs too, so that PackBits repeats as well as copies
        std::memset(pattern.getMutablePtr() + (S64)y * W * 3, y, (size_t)W);
    // The heights add up to 1000, so the loop below stops exactly at H and never indexes past the
    // fourth. No entry states rows per strip, so the heights can only follow from the strips'
    // data.
    const int rows[] = { 1, 900, 3, 96 };
    for (bool packed : { false, true })
    {
        std::vector<Bytes> strips;
        // The step adds the height of the current strip before i moves on to the next.
        for (int y = 0, i = 0; y < H; y += rows[i++])
        {
            const U8* p = pattern.getPtr() + (S64)y * W * 3;
            size_t n = (size_t)rows[i] * W * 3;
            strips.emplace_back();
            (packed) ? packBits(p, n, strips.back()) : (void)strips.back().assign(p, p + n);
        }
        Bytes data;
        std::vector<U32> offsets(strips.size()), counts(strips.size());
        // The test comes before the decrement, so the unsigned index runs from 3 down to 0 without
        // wrapping. Strip 0 thus ends up last in the file.
        for (size_t i = strips.size(); i-- > 0;)
        {
            // The 7 filler bytes make the first stored strip start at 15, and a reader that took
            // strips to be adjacent would pick up 0xEE.
            data.insert(data.end(), 7, 0xEE);
            // Taken after the gap is added; 8 is where makeTiff puts the data.
            offsets[i] = (U32)(8 + data.size());
            counts[i] = (U32)strips[i].size();
            data.insert(data.end(), strips[i].begin(), strips[i].end());
        }
        // The byte count of 0 is a placeholder, replaced below by one count per strip.
        std::vector<Entry> e = baseEntries(W, H, { 8, 8, 8 }, 2, 3, 0);
        e[3].values = { (packed) ? 32773u : 1u };
        e[5].values = offsets;
        e[7].values = counts;
        Bytes file = makeTiff(false, e, data);

        std::string err;
        std::unique_ptr<Image> fromMemory = decode(importTiffImage, file, &err);
        // Both results are compared with the pattern rather than with each other, so a fault
        // common to both paths is caught too.
        std::unique_ptr<Image> fromFile = decodeFile(file, &err);
        ASSERT_TRUE(fromMemory) << packed;
        ASSERT_TRUE(fromFile) << packed << ": " << err;
        EXPECT_TRUE(sameABGR(*fromMemory, pattern)) << packed;
        EXPECT_TRUE(sameABGR(*fromFile, pattern)) << packed;
    }
}

TEST(TiffFile, StripsThatShareBytesCannotOutgrowTheFile)
{
    // 1024 strips that all point at the same bytes claim a 4096 x 1024 grey image (4 MiB) from a file of a few KiB:
    // one plain row, or one PackBits row of 32 repeat packets. Strips that lie apart load.
    const U32 W = 4096, H = 1024;
    Bytes row(W, 0x5A), packed;
    // 0x81 is 129 and repeats the next byte 257 - 129 = 128 times, so 32 packets of 2 bytes unpack
    // to one row of 4096.
    for (int i = 0; i < 32; i++)
        packed.insert(packed.end(), { 0x81, 0x5A });
    struct Case { const char* what; U32 compression; Bytes data; U32 count; };
    const Case cases[] = { { "plain", 1, row, W }, { "packbits", 32773, packed, (U32)packed.size() } };
    for (const Case& c : cases)
    {
        std::vector<Entry> e = baseEntries(W, H, { 8 }, 1, 1, 0);
        e[3].values = { c.compression };
        // Each strip is valid taken alone; only all of them together claim more than the file
        // holds.
        e[5].values.assign(H, 8);
        e[7].values.assign(H, c.count);
        Bytes file = makeTiff(false, e, c.data);
        std::string err;
        EXPECT_FALSE(decode(importTiffImage, file, &err)) << c.what;
        EXPECT_EQ(err, "Corrupt TIFF image data!") << c.what;
        // The file path has to refuse them as well, with the same message.
        EXPECT_FALSE(decodeFile(file, &err)) << c.what;
        EXPECT_EQ(err, "Corrupt TIFF image data!") << c.what;
    }
}

TEST(TiffFile, RepeatedTagCountsByItsLastEntry)
{
    // An earlier StripOffsets entry with more strips than rows is not read, so that repeats cost nothing.
    std::vector<Entry> e = baseEntries(1, 2, { 8 }, 1, 1, 1);
    e[7].values = { 1, 1 };
    // The insertion moves the original StripOffsets entry from index 5 to 6, which is why the next
    // line changes e[6].
    e.insert(e.begin() + 5, { 273, 4, { 8, 8, 8 } });
    e[6].values = { 8, 9 };
    std::unique_ptr<Image> image = decode(importTiffImage, makeTiff(false, e, { 3, 4 }));
    ASSERT_TRUE(image);
    // Row 1 comes from offset 9 and holds 4; by the earlier entry it would come from offset 8 and
    // hold 3.
    EXPECT_EQ(image->getABGR(Vec2i(0, 1)), 0x04000000u);
}

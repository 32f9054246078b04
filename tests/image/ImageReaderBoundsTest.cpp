// image/ImageReaderBoundsTest.cpp: small files whose headers claim huge images cost memory only as their data arrives,
// and huge files cost no more than what the image in them needs.
#include "base/Memory.hpp"
#include "image/ImageFile.hpp"
#include "image/ImageIO.hpp"
#include "image/ImageTestUtil.hpp"
#include "support/TempDir.hpp"
#include "support/TiffStrips.hpp"

#include <gtest/gtest.h>

#include <lodepng.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace FW;

namespace
{

// Records the most counted heap bytes seen above the starting level at any read, so an allocation the
// reader makes from the header alone shows up at its next read.
class PeakStream : public InputStream
{
public:
    explicit PeakStream(const Bytes& data) : m_in(data.data(), (S32)data.size()), m_base(getTrackedBytes()) {}
    virtual S32 read(void* data, S32 size)
    {
        m_peak = std::max(m_peak, getTrackedBytes() - m_base);
        return m_in.read(data, size);
    }
    S64 peak(void) const { return m_peak; }

private:
    MemoryInputStream m_in;
    S64 m_base;
    S64 m_peak = 0;
};

// As PeakStream, for a reader that moves about its input as it does in a file.
class SeekablePeakStream : public SeekableInputStream
{
public:
    explicit SeekablePeakStream(const Bytes& data) : m_data(data), m_base(getTrackedBytes()) {}
    virtual S32 read(void* data, S32 size)
    {
        m_peak = std::max(m_peak, getTrackedBytes() - m_base);
        S32 n = (S32)std::min((S64)size, (S64)m_data.size() - m_pos);
        std::memcpy(data, m_data.data() + m_pos, (size_t)n);
        m_pos += n;
        return n;
    }
    virtual S64 getSize(void) const { return (S64)m_data.size(); }
    virtual bool seekTo(S64 ofs) { m_pos = ofs; return ofs >= 0 && ofs <= getSize(); }
    S64 peak(void) const { return m_peak; }

private:
    const Bytes& m_data;
    S64 m_base;
    S64 m_peak = 0;
    S64 m_pos = 0;
};

void patch16(Bytes& b, size_t ofs, U32 v) { b[ofs] = (U8)v; b[ofs + 1] = (U8)(v >> 8); }
void patch32(Bytes& b, size_t ofs, U32 v) { patch16(b, ofs, v & 0xFFFF); patch16(b, ofs + 2, v >> 16); }

// What a reader made of a file from memory: whether it gave an image, the error it set (cleared again) and the most
// tracked memory it held at any read.
struct ReadOutcome
{
    bool        gotImage;
    std::string error;
    S64         peak;
};

ReadOutcome readWithPeak(ImportFn fn, const Bytes& file)
{
    clearError();
    PeakStream in(file);
    Image* image = fn(in);
    ReadOutcome out = { image != nullptr, getError().getPtr(), in.peak() };
    clearError();
    delete image;
    return out;
}

// importImage in a child whose address space is held to 1 GiB (not under ASan, whose shadow memory needs far
// more): "image", the error it set, or how the child ended when it did not come back.
std::string importUnderMemoryLimit(const std::string& path)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0)
    {
        close(fds[0]);
#if !defined(__SANITIZE_ADDRESS__)
        rlimit limit = { (rlim_t)1 << 30, (rlim_t)1 << 30 };
        setrlimit(RLIMIT_AS, &limit);
#endif
        clearError();
        Image* image = importImage(path.c_str());
        std::string result = (image) ? "image" : getError().getPtr();
        ssize_t n = write(fds[1], result.data(), result.size());
        _exit((n == (ssize_t)result.size()) ? 0 : 2);
    }
    close(fds[1]);
    std::string result;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;)
        result.append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child ended with status " + std::to_string(status);
    return result;
}

// A sparse file of the given size: zeros, with the start, and far bytes at farOfs.
void writeSparse(const std::string& path, const Bytes& start, S64 size, S64 farOfs = 0, const Bytes& far = Bytes())
{
    std::ofstream out(path, std::ios::binary);
    out.write((const char*)start.data(), (std::streamsize)start.size());
    out.seekp((std::streamoff)farOfs);
    out.write((const char*)far.data(), (std::streamsize)far.size());
    out.close();
    std::filesystem::resize_file(path, (std::uintmax_t)size);
}

Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(ImageReaderBounds, SmallFilesClaimingHugeImages)
{
    struct Case { const char* name; ImportFn fn; Bytes file; };
    std::vector<Case> cases;

    // 118 bytes of run-length Targa that claim 4096 x 4096 x 32 bits (64 MiB).
    Bytes tga = encode(exportTargaImage, makePattern(Vec2i(5, 4)));
    patch16(tga, 12, 4096);
    patch16(tga, 14, 4096);
    tga.resize(118, 0x7F);
    cases.push_back({ "targa rle", importTargaImage, tga });
    Bytes tgaRaw = tga;
    tgaRaw[2] = 2;
    cases.push_back({ "targa raw", importTargaImage, tgaRaw });

    // BMP headers that claim 8000 x 8000, uncompressed and 8-bit run-length.
    Bytes bmp = encode(exportBmpImage, makePattern(Vec2i(4, 4), ImageFormat::R8_G8_B8));
    patch32(bmp, 18, 8000);
    patch32(bmp, 22, 8000);
    cases.push_back({ "bmp 24", importBmpImage, bmp });
    ByteWriter rle;
    rle.str("BM").u32(0).u32(0).u32(54 + 8).u32(40).u32(8000).u32(8000).u16(1).u16(8).u32(1).zeros(12).u32(2).u32(0);
    rle.u32(0x00FF00).u32(0x0000FF);
    for (int i = 0; i < 200; i++)
        rle.u8(255).u8(1).u8(255).u8(0).u8(255).u8(1).u8(255).u8(0);
    cases.push_back({ "bmp rle8", importBmpImage, rle.b });

    // A binary image and a PFM of 8000 x 8000 RGBA floats / RGB floats with a few bytes of data.
    Bytes bin = encode(exportBinaryImage, makePattern(Vec2i(2, 2), ImageFormat::RGBA_Vec4f));
    patch32(bin, 12, 8000);
    patch32(bin, 16, 8000);
    cases.push_back({ "binary image", importBinaryImage, bin });
    ByteWriter pfm;
    pfm.str("PF\n4000 4000\n-1\n").zeros(256);
    cases.push_back({ "pfm", importPfmImage, pfm.b });

    // TIFF: a directory that claims 30000 x 30000 with a short strip.
    Bytes tif = encode(exportTiffImage, makePattern(Vec2i(4, 4), ImageFormat::R8_G8_B8));
    patch32(tif, 8 + 2 + 0 * 12 + 8, 30000);
    patch32(tif, 8 + 2 + 1 * 12 + 8, 30000);
    cases.push_back({ "tiff", importTiffImage, tif });
    Bytes tifFar = encode(exportTiffImage, makePattern(Vec2i(4, 4), ImageFormat::R8_G8_B8));
    patch32(tifFar, 8 + 2 + 5 * 12 + 8, 0x7FFFFFF0u);     // the strip lies far past the end of the file
    cases.push_back({ "tiff far strip", importTiffImage, tifFar });

    for (const Case& c : cases)
    {
        ReadOutcome r = readWithPeak(c.fn, c.file);
        EXPECT_FALSE(r.gotImage) << c.name;
        EXPECT_NE(r.error, "") << c.name;
        // The decoder may stage what the data gives (Targa 128 pixels per packet, BMP 255 per pair) but
        // never what the header claims.
        EXPECT_LT(r.peak, (S64)2 << 20) << c.name << ": " << r.peak << " bytes held for a " << c.file.size() << "-byte file";
    }
}

TEST(ImageReaderBounds, PixelMemoryFollowsTheDecodedData)
{
    // Headers that claim about 8 MiB of pixels (the readers that take pixel data in large pieces), followed by
    // some of it: the pixels cost at most DirectBytes before the data, then what the reader rule allows for the
    // bytes read and the data decoded from them.
    struct Case { const char* name; ImportFn fn; Bytes header; };
    std::vector<Case> cases;
    Bytes tga = encode(exportTargaImage, makePattern(Vec2i(5, 4)));
    tga.resize(18);
    tga[2] = 2;
    patch16(tga, 12, 1448);
    patch16(tga, 14, 1448);
    cases.push_back({ "targa raw", importTargaImage, tga });
    Bytes bin = encode(exportBinaryImage, makePattern(Vec2i(1, 1), ImageFormat::RGBA_Vec4f));
    bin.resize(bin.size() - 16);
    patch32(bin, 12, 724);
    patch32(bin, 16, 724);
    cases.push_back({ "binary image", importBinaryImage, bin });
    Bytes bmp = encode(exportBmpImage, makePattern(Vec2i(4, 4), ImageFormat::R8_G8_B8));
    bmp.resize(54);
    patch32(bmp, 18, 360000);      // rows of more than 1 MiB
    patch32(bmp, 22, 7);
    cases.push_back({ "bmp 24", importBmpImage, bmp });
    Bytes tif = encode(exportTiffImage, makePattern(Vec2i(4, 4), ImageFormat::R8_G8_B8));
    tif.resize(172);
    patch32(tif, 8 + 2 + 0 * 12 + 8, 1672);
    patch32(tif, 8 + 2 + 1 * 12 + 8, 1672);
    patch32(tif, 8 + 2 + 8 * 12 + 8, 1672 * 1672 * 3);
    cases.push_back({ "tiff", importTiffImage, tif });
    ByteWriter pfm;
    pfm.str("PF\n836 836\n-1\n");
    cases.push_back({ "pfm", importPfmImage, pfm.b });

    const S64 slack = 64 << 10;     // the readers' own small allocations
    for (const Case& c : cases)
        for (S64 data : { (S64)0, (S64)100000, (S64)300000 })
        {
            Bytes file = c.header;
            file.resize(file.size() + (size_t)data, 0x7F);
            clearError();
            PeakStream in(file);
            Image* image = c.fn(in);
            clearError();
            EXPECT_EQ(image, nullptr) << c.name;
            delete image;
            S64 bound = std::max((S64)ImageIO::DirectBytes, (ReaderBytesPerByteRead + ReaderBytesPerByteDecoded) * data) + slack;
            EXPECT_LE(in.peak(), bound) << c.name << " with " << data << " bytes of data";
        }
}

TEST(ImageReaderBounds, LongTiffStripsReadFromAFileAreNotHeldWhole)
{
    // Two PackBits strips of 4.2 MB (literal packets) for a 2048 x 4096 grey image: while the second is read, a file
    // costs the image and a piece of a strip, not a whole strip besides.
    const int W = 2048, H = 4096;
    Bytes pixels((size_t)W * H);
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = (U8)(i * 7);
    Bytes tif = makeStripTiff(W, H, 1, H / 2, true, pixels.data());

    clearError();
    SeekablePeakStream in(tif);
    std::unique_ptr<Image> image(importTiffImage(in));
    ASSERT_TRUE(image) << getError().getPtr();
    EXPECT_EQ(std::memcmp(image->getPtr(), pixels.data(), pixels.size()), 0);
    EXPECT_LE(in.peak(), (S64)W * H + (2 << 20));
}

TEST(ImageReaderBounds, PngInflateStopsAtTheHeadersSize)
{
    // 16384 x 16384 RGB claimed, 1 MiB of stored deflate data: the data runs out long before the image.
    std::vector<U8> raw((size_t)1 << 20, 0);
    U8* z = NULL;
    size_t zSize = 0;
    LodePNGCompressSettings settings;
    lodepng_compress_settings_init(&settings);
    settings.btype = 0;
    ASSERT_EQ(lodepng_zlib_compress(&z, &zSize, raw.data(), raw.size(), &settings), 0u);

    Bytes png = pngHeader(16384, 16384, 2);
    for (const Bytes& chunk : { pngChunk("IDAT", Bytes(z, z + zSize)), pngChunk("IEND", Bytes()) })
        png.insert(png.end(), chunk.begin(), chunk.end());
    std::free(z);

    std::string err;
    std::unique_ptr<Image> image = decode(importLodePngImage, png, &err);
    EXPECT_FALSE(image);
    EXPECT_NE(err.find("LodePNG error"), std::string::npos) << err;

    // The same data as a real image of that many bytes still decodes.
    Bytes ok = encode(exportLodePngImage, makePattern(Vec2i(600, 580), ImageFormat::R8_G8_B8));
    EXPECT_TRUE(decode(importLodePngImage, ok));
}

TEST(ImageReaderBounds, HugeFilesCostWhatTheirImageNeeds)
{
    // 3 GiB files, sparse: zeros, or a start followed by zeros. Each reader must answer from what it needs, never
    // read the whole file into memory. The small valid files load: what follows their image is not read.
    const std::string corpus = "tests/image/corpus/";
    const Bytes png1x1 = pngHeader(1, 1, 2);
    auto withHugeChunk = [&](const char* type)  // a 1 x 1 image, then a chunk that claims the most PNG allows
    {
        ByteWriter w;
        w.b = png1x1;
        w.u32be(0x7FFFFFFF).str(type);
        return w.b;
    };
    // A valid TIFF whose directory lies far from its header, one whose PackBits strip does, and BMP headers that
    // would skip as far.
    const S64 farOfs = (S64)11 << 28;
    Bytes tif = encode(exportTiffImage, makePattern(Vec2i(4, 3), ImageFormat::R8_G8_B8));
    Bytes farDirTif = tif;
    patch32(farDirTif, 4, (U32)farOfs);
    Bytes farDir(tif.begin() + 8, tif.begin() + 8 + 2 + 12 * 12 + 4);
    Bytes farStripTif(tif.begin(), tif.begin() + 172);
    patch32(farStripTif, 8 + 2 + 3 * 12 + 8, 32773);                 // PackBits
    patch32(farStripTif, 8 + 2 + 5 * 12 + 8, (U32)farOfs);           // the strip's offset
    patch32(farStripTif, 8 + 2 + 8 * 12 + 8, 37);                    // and size: one literal packet of 36 bytes
    Bytes farStrip = { 35 };
    farStrip.insert(farStrip.end(), tif.begin() + 172, tif.end());
    Bytes longStripTif = farStripTif;
    patch32(longStripTif, 8 + 2 + 5 * 12 + 8, 4096);
    patch32(longStripTif, 8 + 2 + 8 * 12 + 8, 0x98000000);           // a PackBits strip of 2.4 GiB for 36 bytes
    Bytes longStripsTif = tif;
    patch32(longStripsTif, 8 + 2 + 5 * 12 + 4, 0x28000000);         // 2.5 GiB of strip offsets, all zeros
    patch32(longStripsTif, 8 + 2 + 5 * 12 + 8, 4096);
    // 16384 one-byte strips spread over the file, last first: what a file costs stays small however far apart.
    ByteWriter sparseTif;
    {
        const U32 n = 16384, tables = 8 + 2 + 8 * 12 + 4;
        struct Entry { U32 tag, type, count, value; };
        const Entry entries[] = { { 256, 4, 1, 1 }, { 257, 4, 1, n }, { 258, 3, 1, 8 }, { 259, 3, 1, 1 }, { 262, 3, 1, 1 },
                                  { 273, 4, n, tables }, { 277, 3, 1, 1 }, { 279, 4, n, tables + 4 * n } };
        sparseTif.str("II").u16(42).u32(8).u16(8);
        for (const Entry& e : entries)
            sparseTif.u16(e.tag).u16(e.type).u32(e.count).u32(e.value);
        sparseTif.u32(0);
        for (U32 i = 0; i < n; i++)
            sparseTif.u32((1u << 20) + (n - 1 - i) * (160u << 10));
        for (U32 i = 0; i < n; i++)
            sparseTif.u32(1);
    }
    Bytes bmp = readFile(corpus + "rgb24.bmp"), farPixelsBmp = bmp, longHeaderBmp = bmp;
    ASSERT_GE(bmp.size(), (size_t)54) << corpus << "rgb24.bmp: run the tests from the repository root";
    patch32(farPixelsBmp, 10, (U32)farOfs);
    patch32(longHeaderBmp, 14, (U32)farOfs);
    patch32(longHeaderBmp, 10, (U32)farOfs + 54);

    struct Case { const char* name; Bytes start; std::string expected; Bytes far = Bytes(); };
    const Case cases[] = {
        { "zeros.png", Bytes(), "importLodePngImage(): LodePNG error 28!" },
        { "header.png", png1x1, "importLodePngImage(): LodePNG error 69!" },     // a chunk of zeros: unknown and critical
        { "idat.png", withHugeChunk("IDAT"), "importLodePngImage(): File too large!" },
        { "side.png", withHugeChunk("zzZz"), "importLodePngImage(): File too large!" },
        { "valid.png", readFile(corpus + "rgb8.png"), "image" },
        { "zeros.tga", Bytes(), "Unsupported Targa datatype 0!" },
        { "valid.tga", readFile(corpus + "rgb24_rle.tga"), "image" },
        { "zeros.bmp", Bytes(), "Not a BMP file!" },
        { "valid.bmp", readFile(corpus + "rgb24.bmp"), "image" },
        { "zeros.tif", Bytes(), "Not a TIFF file!" },
        { "valid.tif", readFile(corpus + "rgb8_None_LSB.tif"), "image" },
        { "far directory.tif", farDirTif, "image", farDir },
        { "far strip.tif", farStripTif, "image", farStrip },
        { "long strip.tif", longStripTif, "Corrupt TIFF image data!" },
        { "long strip list.tif", longStripsTif, "Corrupt TIFF directory!" },
        { "sparse strips.tif", sparseTif.b, "image" },
        { "far pixels.bmp", farPixelsBmp, "Invalid BMP data offset!" },
        { "long header.bmp", longHeaderBmp, "Invalid BMP header size!" },
        { "zeros.pfm", Bytes(), "Corrupt PFM header!" },
        { "valid.pfm", readFile(corpus + "rgb.pfm"), "image" },
        { "zeros.bin", Bytes(), "Not a binary image file!" },
        { "valid.bin", encode(exportBinaryImage, makePattern(Vec2i(3, 2))), "image" },
    };
    TempDir dir("fw_huge_images");
    for (const Case& c : cases)
    {
        ASSERT_TRUE(c.expected != "image" || !c.start.empty()) << c.name << ": the corpus file is missing";
        writeSparse(dir.path(c.name), c.start, (S64)3 << 30, farOfs, c.far);
        EXPECT_EQ(importUnderMemoryLimit(dir.path(c.name)), c.expected) << c.name;
        std::filesystem::remove(dir.path(c.name));
    }
}

TEST(ImageReaderBounds, DamagedRunLengthDataCostsWhatItDecodedTo)
{
    // Run-length files that claim 4096 x 4096 and end after they have decoded a quarter of it: the reader holds what
    // the runs gave, never the claimed picture.
    struct Case { const char* name; ImportFn fn; Bytes file; S64 decoded; S64 claimed; };
    std::vector<Case> cases;
    const int W = 4096, H = 4096, rows = H / 4;

    ByteWriter bmp;
    bmp.str("BM").u32(0).u32(0).u32(54 + 8).u32(40).u32(W).u32(H).u16(1).u16(8).u32(1).zeros(12).u32(2).u32(0);
    bmp.u32(0x00FF00).u32(0x0000FF);
    for (int y = 0; y < rows; y++)
    {
        for (int x = 0; x < W; x += 128)
            bmp.u8(128).u8(y & 1);
        bmp.u8(0).u8(0);
    }
    cases.push_back({ "bmp rle8", importBmpImage, bmp.b, (S64)W * rows * 3, (S64)W * H * 3 });

    ByteWriter tga;
    tga.u8(0).u8(0).u8(10).zeros(9).u16(W).u16(H).u8(32).u8(8);
    for (int i = 0; i < W * rows / 128; i++)
        tga.u8(0xFF).u32(0x80000000u | (U32)i);
    cases.push_back({ "targa rle", importTargaImage, tga.b, (S64)W * rows * 4, (S64)W * H * 4 });

    for (const Case& c : cases)
    {
        ReadOutcome r = readWithPeak(c.fn, c.file);
        EXPECT_FALSE(r.gotImage) << c.name;
        EXPECT_EQ(r.error, "Unexpected end of stream!") << c.name;
        S64 bound = ReaderBytesPerByteRead * (S64)c.file.size() + ReaderBytesPerByteDecoded * c.decoded + ((S64)1 << 20);
        EXPECT_LE(r.peak, bound) << c.name << ": " << r.peak << " bytes held";
        EXPECT_LT(r.peak, c.claimed / 2) << c.name;
    }
}

TEST(ImageReaderBounds, TiffStripTablesCostTheBytesTheyWereReadFrom)
{
    // A 1 x 2^20 grey image whose strip offsets and byte counts are both one table of 2^20 BYTE values 1, shared:
    // every strip is the file's second byte. Each table may cost what it was read from, not eight bytes a value.
    const U32 n = 1 << 20;
    ByteWriter w;
    w.str("II").u16(42).u32(8);
    const U32 tableOfs = 8 + 2 + 8 * 12 + 4;
    struct Entry { U32 tag, type, count, value; };
    const Entry entries[] = { { 256, 4, 1, 1 }, { 257, 4, 1, n }, { 258, 3, 1, 8 }, { 259, 3, 1, 1 }, { 262, 3, 1, 1 },
                              { 273, 1, n, tableOfs }, { 277, 3, 1, 1 }, { 279, 1, n, tableOfs } };
    w.u16(8);
    for (const Entry& e : entries)
        w.u16(e.tag).u16(e.type).u32(e.count).u32(e.value);
    w.u32(0);
    w.b.resize(tableOfs + n, 1);

    const S64 bound = 4 * (S64)w.b.size() + ((S64)1 << 20);
    for (bool seekable : { false, true })
    {
        clearError();
        PeakStream memory(w.b);
        SeekablePeakStream file(w.b);
        std::unique_ptr<Image> image((seekable) ? importTiffImage(file) : importTiffImage(memory));
        ASSERT_TRUE(image) << getError().getPtr();
        EXPECT_EQ(image->getSize(), Vec2i(1, (S32)n));
        EXPECT_EQ(image->getPtr()[n - 1], 'I');
        S64 peak = (seekable) ? file.peak() : memory.peak();
        EXPECT_LE(peak, bound) << ((seekable) ? "as a file" : "from memory") << ": " << peak << " bytes held";
    }
}

TEST(ImageReaderBounds, StagedImagesKeepEveryPixel)
{
    // Images of more than DirectBytes are staged in a block that grows; packets and rows that cross its steps must
    // land whole. Run-length Targa (packets of every length), 24-bit BMP of odd width (rows swapped in place), and an
    // 8-bit run-length BMP whose runs and absolute runs cross rows and steps, each against the picture it was made
    // from. Plain data fills a tenth of the image before the block takes it whole, so the BMP is large enough for
    // that to cross steps.
    Image pattern = makePattern(Vec2i(2001, 1000), ImageFormat::R8_G8_B8);
    std::string err;
    std::unique_ptr<Image> bmp = decode(importBmpImage, encode(exportBmpImage, pattern), &err);
    ASSERT_TRUE(bmp) << err;
    EXPECT_TRUE(sameABGR(*bmp, pattern)) << "bmp 24";
    Image flat(Vec2i(1001, 400), ImageFormat(ImageFormat::R8_G8_B8));
    flat.set(makePattern(Vec2i(1001, 400), ImageFormat::R8_G8_B8));
    for (int y = 0; y < 400; y++)       // runs, with a raw stretch of 60 pixels somewhere in every row
        for (int x = 0; x < 1001; x++)
            if (x < (y * 37) % 900 || x >= (y * 37) % 900 + 60)
                flat.setABGR(Vec2i(x, y), 0xFF000000u | (U32)(x / 50) * 0x010203u);
    std::unique_ptr<Image> tga = decode(importTargaImage, encode(exportTargaImage, flat), &err);
    ASSERT_TRUE(tga) << err;
    EXPECT_TRUE(sameABGR(*tga, flat)) << "targa";

    const int W = 1500, H = 300;
    ByteWriter rle;
    rle.str("BM").u32(0).u32(0).u32(54 + 1024).u32(40).u32(W).u32(H).u16(1).u16(8).u32(1).zeros(12).u32(256).u32(0);
    for (int i = 0; i < 256; i++)
        rle.u8(i).u8(255 - i).u8(i * 7).u8(0);
    std::vector<U8> expected((size_t)W * H);   // palette indices, file rows bottom up
    for (int y = 0, n = 0; y < H; y++)
    {
        for (int x = 0; x < W; n++)
        {
            int count = std::min(3 + n % 250, W - x);
            if (n % 2 && count >= 3)
            {
                rle.u8(0).u8(count);
                for (int i = 0; i < count; i++)
                    rle.u8(expected[(size_t)y * W + x + i] = (U8)(x + i));
                if (count & 1)
                    rle.u8(0);
            }
            else
            {
                rle.u8(count).u8(n & 0xFF);
                std::fill_n(expected.begin() + (long)((size_t)y * W + x), count, (U8)n);
            }
            x += count;
        }
        rle.u8(0).u8(0);
    }
    rle.u8(0).u8(1);
    std::unique_ptr<Image> rle8 = decode(importBmpImage, rle.b, &err);
    ASSERT_TRUE(rle8) << err;
    bool same = true;
    for (int y = 0; y < H && same; y++)
        for (int x = 0; x < W && same; x++)
        {
            U8 i = expected[(size_t)(H - 1 - y) * W + x];
            same = rle8->getABGR(Vec2i(x, y)) == (0xFF000000u | ((U32)i << 16) | ((U32)(U8)(255 - i) << 8) | (U8)(i * 7));   // palette B, G, R
        }
    EXPECT_TRUE(same) << "bmp rle8";
}

// image/ImageReaderBoundsTest.cpp: small files whose headers claim huge images cost memory only as their data arrives.
#include "base/Memory.hpp"
#include "image/ImageFile.hpp"
#include "image/ImageTestUtil.hpp"

#include <gtest/gtest.h>

#include <lodepng.h>

#include <algorithm>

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

void patch16(Bytes& b, size_t ofs, U32 v) { b[ofs] = (U8)v; b[ofs + 1] = (U8)(v >> 8); }
void patch32(Bytes& b, size_t ofs, U32 v) { patch16(b, ofs, v & 0xFFFF); patch16(b, ofs + 2, v >> 16); }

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
        clearError();
        PeakStream in(c.file);
        Image* image = c.fn(in);
        std::string err = getError().getPtr();
        clearError();
        EXPECT_EQ(image, nullptr) << c.name;
        EXPECT_NE(err, "") << c.name;
        delete image;
        // The decoder may stage what the data gives (Targa 128 pixels per packet, BMP 255 per pair) but
        // never what the header claims.
        EXPECT_LT(in.peak(), (S64)2 << 20) << c.name << ": " << in.peak() << " bytes held for a " << c.file.size() << "-byte file";
    }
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

    Bytes png = { 137, 80, 78, 71, 13, 10, 26, 10 };
    auto chunk = [&](const char* type, const Bytes& data)
    {
        U8* out = NULL;
        size_t outSize = 0;
        lodepng_chunk_create(&out, &outSize, (unsigned)data.size(), type, data.data());
        png.insert(png.end(), out, out + outSize);
        std::free(out);
    };
    ByteWriter ihdr;
    ihdr.u32be(16384).u32be(16384).u8(8).u8(2).u8(0).u8(0).u8(0);
    chunk("IHDR", ihdr.b);
    chunk("IDAT", Bytes(z, z + zSize));
    chunk("IEND", Bytes());
    std::free(z);

    std::string err;
    std::unique_ptr<Image> image = decode(importLodePngImage, png, &err);
    EXPECT_FALSE(image);
    EXPECT_NE(err.find("LodePNG error"), std::string::npos) << err;

    // The same data as a real image of that many bytes still decodes.
    Bytes ok = encode(exportLodePngImage, makePattern(Vec2i(600, 580), ImageFormat::R8_G8_B8));
    EXPECT_TRUE(decode(importLodePngImage, ok));
}

// fuzz/MakeCorpus.cpp: writes the seed corpus fuzz/corpus/<target>/: files from the project's own writers, and
// hand-made files for the paths they never produce (palette and run-length BMP, every Targa origin, TIFF
// compression and byte orders, PNG colour types, MTL map options, BVH node arrays with unused nodes and children
// before their parent). Run: fuzz_make_corpus <corpus dir>.
#include "base/Error.hpp"
#include "base/Stream.hpp"
#include "demo/CameraPath.hpp"
#include "demo/SyncTrack.hpp"
#include "geometry/Bvh.hpp"
#include "gui/CameraControls.hpp"
#include "gui/CommonControls.hpp"
#include "image/Image.hpp"
#include "image/ImageFile.hpp"
#include "io/StateDump.hpp"
#include "mesh/BinaryMesh.hpp"
#include "mesh/WavefrontMesh.hpp"

#include "geometry/BvhFuzzInput.hpp"
#include "support/TiffStrips.hpp"
#include "OggTones.hpp"

#include <lodepng.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace FW;

namespace
{

typedef std::vector<U8> Bytes;
std::string s_root;

void put(const std::string& target, const std::string& name, const Bytes& bytes)
{
    std::filesystem::create_directories(s_root + "/" + target);
    std::string path = s_root + "/" + target + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
    {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        exit(1);
    }
    fclose(f);
}

void putText(const std::string& target, const std::string& name, const std::string& text)
{
    put(target, name, Bytes(text.begin(), text.end()));
}

Bytes readFile(const std::string& path)
{
    Bytes b;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return b;
    U8 buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        b.insert(b.end(), buf, buf + n);
    fclose(f);
    return b;
}

Bytes encode(void (*fn)(OutputStream&, const Image*), const Image& image)
{
    MemoryOutputStream out;
    fn(out, &image);
    return Bytes(out.getPtr(), out.getPtr() + out.getSize());
}

struct W
{
    Bytes b;
    bool be = false;
    W& u8(U32 v)  { b.push_back((U8)v); return *this; }
    W& u16(U32 v) { return be ? u8(v >> 8).u8(v) : u8(v).u8(v >> 8); }
    W& u32(U32 v) { return be ? u16(v >> 16).u16(v & 0xFFFF) : u16(v & 0xFFFF).u16(v >> 16); }
    W& f32(F32 f) { U32 u; std::memcpy(&u, &f, 4); return u32(u); }
    W& str(const char* s) { while (*s) u8((U8)*s++); return *this; }
    W& zeros(size_t n) { b.insert(b.end(), n, 0); return *this; }
};

Image pattern(const Vec2i& size, ImageFormat::ID format)
{
    Image image(size, ImageFormat(format));
    for (int y = 0; y < size.y; y++)
        for (int x = 0; x < size.x; x++)
            image.setABGR(Vec2i(x, y), (U32)(x * 40) | ((U32)(y * 60) << 8) | ((U32)((x ^ y) * 30) << 16) | ((U32)((x + y) * 50) << 24));
    return image;
}

//------------------------------------------------------------------------

void targa(void)
{
    put("fuzz_Targa", "rle24.tga", encode(exportTargaImage, pattern(Vec2i(7, 3), ImageFormat::R8_G8_B8)));
    put("fuzz_Targa", "rle32.tga", encode(exportTargaImage, pattern(Vec2i(5, 4), ImageFormat::ABGR_8888)));
    // Uncompressed files of every depth with each origin bit (4: right to left, 5: top down) and an ID field.
    struct Depth { int depth, alphaBits; };
    for (Depth d : { Depth{ 16, 0 }, Depth{ 16, 1 }, Depth{ 24, 0 }, Depth{ 32, 8 }, Depth{ 32, 0 } })
        for (int origin = 0; origin < 4; origin++)
        {
            W w;
            w.u8(3).u8(0).u8(2).zeros(5).u16(0).u16(0).u16(3).u16(2).u8(d.depth).u8((origin << 4) | d.alphaBits).str("id!");
            for (int i = 0; i < 6 * d.depth / 8; i++)
                w.u8(i * 37);
            put("fuzz_Targa", "raw" + std::to_string(d.depth) + "_a" + std::to_string(d.alphaBits) + "_o" + std::to_string(origin) + ".tga", w.b);
        }
    // A run-length file whose packets cross row ends.
    W w;
    w.u8(0).u8(0).u8(10).zeros(5).u16(0).u16(0).u16(3).u16(3).u8(16).u8(0x21);
    w.u8(0x83).u16(0x7C00).u8(0x01).u16(0x03E0).u16(0x001F).u8(0x82).u16(0xFFFF);
    put("fuzz_Targa", "rle16_crossrows.tga", w.b);
    // Run-length files of 24 and 32 bits (alpha 0 and 8) with raw and repeat packets, in every origin.
    for (Depth d : { Depth{ 24, 0 }, Depth{ 32, 8 }, Depth{ 32, 0 } })
        for (int origin = 0; origin < 4; origin++)
        {
            W r;
            r.u8(0).u8(0).u8(10).zeros(5).u16(0).u16(0).u16(4).u16(2).u8(d.depth).u8((origin << 4) | d.alphaBits);
            int bpp = d.depth / 8;
            r.u8(0x82);
            for (int i = 0; i < bpp; i++)
                r.u8(200 - i * 40);
            r.u8(0x04);
            for (int i = 0; i < 5 * bpp; i++)
                r.u8(i * 23);
            put("fuzz_Targa", "rle" + std::to_string(d.depth) + "_a" + std::to_string(d.alphaBits) + "_o" + std::to_string(origin) + ".tga", r.b);
        }
}

void bmp(void)
{
    put("fuzz_Bmp", "rgb24.bmp", encode(exportBmpImage, pattern(Vec2i(5, 3), ImageFormat::R8_G8_B8)));
    auto header = [](int w, int h, int bits, int compression, int colors, int headerSize, int dataBytes)
    {
        W b;
        int palette = (bits == 24) ? 0 : (colors ? colors : 1 << bits);
        int dataOfs = 14 + headerSize + 4 * palette;
        b.str("BM").u32(dataOfs + dataBytes).u32(0).u32(dataOfs).u32(headerSize).u32(w).u32(h).u16(1).u16(bits).u32(compression);
        b.u32(dataBytes).u32(2835).u32(2835).u32(colors).u32(0).zeros(headerSize - 40);
        for (int i = 0; i < palette; i++)
            b.u8(i * 17).u8(255 - i * 9).u8(i * 5).u8(0);
        return b;
    };
    // Palette files of 1, 4 and 8 bits, one with a 124-byte header and a short palette.
    W b1 = header(9, 2, 1, 0, 0, 40, 8);
    b1.u8(0xA5).u8(0x80).u16(0).u8(0x5A).u8(0x00).u16(0);
    put("fuzz_Bmp", "pal1.bmp", b1.b);
    W b4 = header(3, 2, 4, 0, 6, 124, 8);
    b4.u8(0x01).u8(0x50).u16(0).u8(0x23).u8(0x40).u16(0);
    put("fuzz_Bmp", "pal4_v5header.bmp", b4.b);
    W b8 = header(3, 2, 8, 0, 0, 40, 8);
    b8.u8(1).u8(200).u8(255).u8(0).u8(3).u8(4).u8(5).u8(0);
    put("fuzz_Bmp", "pal8.bmp", b8.b);
    // Run-length files: runs, absolute runs (odd and even, with their filler), row and bitmap ends.
    W r8 = header(6, 3, 8, 1, 16, 40, 0);
    r8.u8(6).u8(3).u8(0).u8(0);
    r8.u8(0).u8(3).u8(1).u8(2).u8(3).u8(0).u8(3).u8(9).u8(0).u8(0);
    r8.u8(0).u8(6).u8(1).u8(2).u8(3).u8(4).u8(5).u8(6).u8(0).u8(0).u8(0).u8(1);
    put("fuzz_Bmp", "rle8.bmp", r8.b);
    W r4 = header(7, 2, 4, 2, 0, 40, 0);
    r4.u8(7).u8(0x12).u8(0).u8(0);
    r4.u8(0).u8(5).u8(0x34).u8(0x56).u8(0x70).u8(0).u8(2).u8(0xAB).u8(0).u8(0).u8(0).u8(1);
    put("fuzz_Bmp", "rle4.bmp", r4.b);
    // Rows with filler: 24 bits 5 wide, 1 bit 33 wide (two colours used), 4 bits 3 wide; 8-bit run-length rows that
    // also encode their padding pixels (as ImageMagick writes them), and a 4-bit one of odd absolute runs.
    W p24 = header(5, 2, 24, 0, 0, 40, 32);
    for (int i = 0; i < 32; i++)
        p24.u8(i * 13);
    put("fuzz_Bmp", "rgb24_filler.bmp", p24.b);
    W p1 = header(33, 2, 1, 0, 2, 40, 16);
    p1.u32(0xF0F0F0F0).u32(0x80).u32(0x0F0F0F0F).u32(0);
    put("fuzz_Bmp", "pal1_wide.bmp", p1.b);
    W p4 = header(3, 3, 4, 0, 16, 40, 12);
    p4.u8(0x12).u8(0x30).u16(0).u8(0x45).u8(0x60).u16(0).u8(0x78).u8(0x90).u16(0);
    put("fuzz_Bmp", "pal4.bmp", p4.b);
    W pad8 = header(3, 2, 8, 1, 4, 40, 0);
    pad8.u8(4).u8(1).u8(0).u8(0).u8(0).u8(4).u8(3).u8(2).u8(1).u8(0).u8(0).u8(0).u8(0).u8(1);
    put("fuzz_Bmp", "rle8_padded.bmp", pad8.b);
    W odd4 = header(9, 2, 4, 2, 0, 40, 0);
    odd4.u8(0).u8(9).u8(0x12).u8(0x34).u8(0x56).u8(0x78).u8(0x90).u8(0).u8(0).u8(0);
    odd4.u8(4).u8(0xAB).u8(5).u8(0xCD).u8(0).u8(0).u8(0).u8(1);
    put("fuzz_Bmp", "rle4_odd.bmp", odd4.b);
}

// Every TIFF seed goes to both TIFF targets: read from memory (forwards only) and from a file (moving about).
void tiff(void)
{
    auto seed = [](const std::string& name, const Bytes& bytes)
    {
        put("fuzz_Tiff", name, bytes);
        put("fuzz_TiffFile", name, bytes);
    };
    seed("rgb8_writer.tif", encode(exportTiffImage, pattern(Vec2i(4, 3), ImageFormat::R8_G8_B8)));
    struct Entry { U32 tag, type; std::vector<U32> values; };
    auto make = [](bool be, std::vector<Entry> entries, const Bytes& pixels)
    {
        W b;
        b.be = be;
        U32 dirOfs = 8 + (U32)pixels.size() + (U32)(pixels.size() & 1);
        b.str(be ? "MM" : "II").u16(42).u32(dirOfs);
        b.b.insert(b.b.end(), pixels.begin(), pixels.end());
        if (pixels.size() & 1)
            b.u8(0);
        U32 extraOfs = dirOfs + 2 + (U32)entries.size() * 12 + 4;
        W extra;
        extra.be = be;
        b.u16((U32)entries.size());
        for (const Entry& e : entries)
        {
            int size = (e.type == 1) ? 1 : (e.type == 3) ? 2 : 4;
            b.u16(e.tag).u16(e.type).u32((U32)e.values.size());
            if (e.values.size() * size <= 4)
            {
                size_t start = b.b.size();
                for (U32 v : e.values)
                    (size == 1) ? b.u8(v) : (size == 2) ? b.u16(v) : b.u32(v);
                while (b.b.size() < start + 4)
                    b.u8(0);
            }
            else
            {
                b.u32(extraOfs + (U32)extra.b.size());
                for (U32 v : e.values)
                    (size == 1) ? extra.u8(v) : (size == 2) ? extra.u16(v) : extra.u32(v);
            }
        }
        b.u32(0);
        b.b.insert(b.b.end(), extra.b.begin(), extra.b.end());
        return b.b;
    };
    auto entries = [](U32 w, U32 h, std::vector<U32> bits, U32 photometric, U32 spp, U32 compression, std::vector<U32> offsets, std::vector<U32> counts)
    {
        return std::vector<Entry>{ { 256, 4, { w } }, { 257, 3, { h } }, { 258, 3, bits }, { 259, 3, { compression } },
            { 262, 3, { photometric } }, { 273, 4, offsets }, { 277, 3, { spp } }, { 279, 4, counts } };
    };
    for (bool be : { false, true })
    {
        std::string order = be ? "_be" : "_le";
        // Float RGB with SampleFormat per sample, grey 8-bit in two strips, PackBits RGBA with ExtraSamples.
        W f;
        f.be = be;
        for (int i = 0; i < 2 * 3; i++)
            f.f32(0.25f * i - 0.5f);
        std::vector<Entry> e = entries(2, 1, { 32, 32, 32 }, 2, 3, 1, { 8 }, { 24 });
        e.push_back({ 339, 3, { 3, 3, 3 } });
        seed("float_rgb" + order + ".tif", make(be, e, f.b));
        std::vector<Entry> fg = entries(3, 1, { 32 }, 1, 1, 1, { 8 }, { 12 });
        fg.push_back({ 339, 3, { 3 } });
        seed("float_grey" + order + ".tif", make(be, fg, Bytes(f.b.begin(), f.b.begin() + 12)));

        Bytes grey = { 1, 2, 3, 4, 5, 6 };
        seed("grey8_strips" + order + ".tif", make(be, entries(3, 2, { 8 }, 1, 1, 1, { 8, 11 }, { 3, 3 }), grey));

        Bytes packed = { 2, 10, 20, 30, 0xFD, 40, 0x80, 0, 99 };    // literal 3, repeat 4, no-op, literal 1
        std::vector<Entry> p = entries(2, 1, { 8, 8, 8, 8 }, 2, 4, 32773, { 8 }, { (U32)packed.size() });
        p.push_back({ 338, 3, { 2 } });
        seed("packbits_rgba" + order + ".tif", make(be, p, packed));
        std::vector<Entry> p2 = entries(2, 1, { 8, 8, 8, 8 }, 2, 3, 32773, { 8 }, { (U32)packed.size() });
        p2.push_back({ 338, 1, { 1 } });
        p2.push_back({ 317, 3, { 1 } });
        seed("packbits_rgb_extra" + order + ".tif", make(be, p2, packed));
    }

    // Each sample layout (grey, RGB, RGBA; 8-bit and float) in each compression and byte order, 3 x 2 pixels in two
    // strips of a row each, the second strip first in the file.
    struct Layout { const char* name; U32 photometric, spp, bits; bool extra; };
    for (Layout l : { Layout{ "grey8", 1, 1, 8, false }, Layout{ "rgb8", 2, 3, 8, false }, Layout{ "rgba8", 2, 4, 8, true },
                      Layout{ "greyf", 1, 1, 32, false }, Layout{ "rgbf", 2, 3, 32, false }, Layout{ "rgbaf", 2, 4, 32, true } })
        for (bool be : { false, true })
            for (U32 compression : { 1u, 32773u })
            {
                U32 rowBytes = 3 * l.spp * l.bits / 8;
                Bytes rows[2];
                for (int y = 0; y < 2; y++)
                {
                    Bytes row(rowBytes);
                    for (U32 i = 0; i < rowBytes; i++)
                        row[i] = (U8)((l.bits == 32 && i % 4 == ((be) ? 0 : 3)) ? 0x3F : (i / 4 == 1) ? 0x55 : i * 29 + y * 7);
                    if (compression == 1)
                        rows[y] = row;
                    else
                        packBits(row.data(), row.size(), rows[y]);
                }
                Bytes data = rows[1];
                data.insert(data.end(), rows[0].begin(), rows[0].end());
                std::vector<Entry> e = entries(3, 2, std::vector<U32>(l.spp, l.bits), l.photometric, l.spp, compression,
                                               { 8 + (U32)rows[1].size(), 8 }, { (U32)rows[0].size(), (U32)rows[1].size() });
                if (l.extra)
                    e.push_back({ 338, 3, { 2 } });
                if (l.bits == 32)
                    e.push_back({ 339, 3, std::vector<U32>(l.spp, 3) });
                seed(std::string(l.name) + ((compression == 1) ? "_none" : "_packbits") + ((be) ? "_be" : "_le") + ".tif", make(be, e, data));
            }

    // Strip tables typed BYTE and SHORT: BYTE offsets and counts that share their bytes (every strip is the second
    // byte of the file), and SHORT ones in descending file order.
    {
        const U32 n = 64;
        std::vector<Entry> e = entries(1, n, { 8 }, 1, 1, 1, {}, {});
        e[1] = { 257, 4, { n } };
        e[5] = { 273, 1, std::vector<U32>(n, 1) };
        e[7] = { 279, 1, std::vector<U32>(n, 1) };
        Bytes b = make(false, e, Bytes());
        // Both tables out of line at the same offset: the first one's.
        U32 first = 0;
        for (int k = 0; k < 4; k++)
            first |= (U32)b[8 + 2 + 5 * 12 + 8 + k] << (8 * k);
        for (int k = 0; k < 4; k++)
            b[8 + 2 + 7 * 12 + 8 + k] = (U8)(first >> (8 * k));
        seed("byte_tables_shared.tif", b);
        Bytes grey(n);
        std::vector<U32> offsets(n), counts(n, 1);
        for (U32 i = 0; i < n; i++)
        {
            offsets[i] = 8 + n - 1 - i;
            grey[n - 1 - i] = (U8)(i * 3);
        }
        std::vector<Entry> d = entries(1, n, { 8 }, 1, 1, 1, offsets, counts);
        d[5].type = 3;
        d[7].type = 3;
        seed("short_tables_descending.tif", make(false, d, grey));
    }

    // Many strips, so that per-strip costs are reachable: 2000 rows of 8 grey pixels, one row a strip, plain and
    // PackBits (rows with runs and without).
    Bytes rows(2000 * 8);
    for (size_t i = 0; i < rows.size(); i++)
        rows[i] = (U8)(((i / 8) & 1) ? i / 8 : i * 37);
    seed("plain_2000_strips.tif", makeStripTiff(8, 2000, 1, 1, false, rows.data()));
    seed("packbits_2000_strips.tif", makeStripTiff(8, 2000, 1, 1, true, rows.data()));
}
// A PNG chunk: length, type, data and CRC-32.
Bytes pngChunk(const char* type, const Bytes& data)
{
    U8* out = NULL;
    size_t size = 0;
    lodepng_chunk_create(&out, &size, (unsigned)data.size(), type, data.data());
    Bytes chunk(out, out + size);
    std::free(out);
    return chunk;
}

// The same file with its image data cut into IDAT chunks of at most n bytes.
Bytes splitImageData(const Bytes& png, size_t n)
{
    Bytes res(png.begin(), png.begin() + 8), idat;
    size_t idatAt = 0;
    for (size_t pos = 8; pos + 12 <= png.size();)
    {
        size_t length = ((size_t)png[pos] << 24) | ((size_t)png[pos + 1] << 16) | ((size_t)png[pos + 2] << 8) | png[pos + 3];
        if (pos + 12 + length > png.size())
            break;
        if (std::memcmp(&png[pos + 4], "IDAT", 4) == 0)
        {
            idatAt = (idatAt) ? idatAt : res.size();
            idat.insert(idat.end(), png.begin() + (long)pos + 8, png.begin() + (long)(pos + 8 + length));
        }
        else
            res.insert(res.end(), png.begin() + (long)pos, png.begin() + (long)(pos + 12 + length));
        pos += 12 + length;
    }
    Bytes pieces;
    for (size_t i = 0; i < idat.size(); i += n)
    {
        Bytes c = pngChunk("IDAT", Bytes(idat.begin() + (long)i, idat.begin() + (long)std::min(i + n, idat.size())));
        pieces.insert(pieces.end(), c.begin(), c.end());
    }
    res.insert(res.begin() + (long)idatAt, pieces.begin(), pieces.end());
    return res;
}

void png(void)
{
    put("fuzz_LodePng", "rgb.png", encode(exportLodePngImage, pattern(Vec2i(6, 4), ImageFormat::R8_G8_B8)));
    put("fuzz_LodePng", "rgba.png", encode(exportLodePngImage, pattern(Vec2i(6, 4), ImageFormat::ABGR_8888)));
    put("fuzz_LodePng", "raw_rgb.png", encode(exportRawPngImage, pattern(Vec2i(5, 3), ImageFormat::R8_G8_B8)));
    // Every colour type at each of its bit depths, plain and Adam7; palettes with and without tRNS, and grey and RGB
    // with a transparent key colour.
    struct Kind { LodePNGColorType type; std::vector<unsigned> depths; const char* name; };
    const Kind kinds[] = { { LCT_GREY, { 1, 2, 4, 8, 16 }, "grey" }, { LCT_RGB, { 8, 16 }, "rgb" },
                           { LCT_PALETTE, { 1, 2, 4, 8 }, "palette" }, { LCT_GREY_ALPHA, { 8, 16 }, "greyalpha" },
                           { LCT_RGBA, { 8, 16 }, "rgba" } };
    for (const Kind& k : kinds)
        for (unsigned depth : k.depths)
            for (unsigned interlace : { 0u, 1u })
                for (bool transparent : { false, true })
                {
                    if (transparent && (k.type == LCT_GREY_ALPHA || k.type == LCT_RGBA))
                        continue;
                    LodePNGState state;
                    lodepng_state_init(&state);
                    state.encoder.auto_convert = 0;
                    state.info_png.color.colortype = k.type;
                    state.info_png.color.bitdepth = depth;
                    state.info_png.interlace_method = interlace;
                    state.info_raw.colortype = LCT_RGBA;
                    state.info_raw.bitdepth = 8;
                    int levels = (k.type == LCT_PALETTE) ? std::min(1 << depth, 4) : 4;
                    U8 step = (U8)(255 / (levels - 1));
                    std::vector<U8> rgba;
                    for (int i = 0; i < 9 * 5; i++)
                    {
                        U8 v = (U8)((i % levels) * step);
                        U8 a = (k.type == LCT_PALETTE && transparent && i % levels == 1) ? 100 :
                               (k.type == LCT_GREY_ALPHA || k.type == LCT_RGBA) ? (U8)(i * 5) : 255;
                        if (transparent && (k.type == LCT_GREY || k.type == LCT_RGB) && i % levels == 0)
                            a = 0;
                        rgba.insert(rgba.end(), { v, v, v, a });
                    }
                    if (k.type == LCT_PALETTE)
                        for (int i = 0; i < levels; i++)
                        {
                            U8 v = (U8)(i * step);
                            U8 a = (transparent && i == 1) ? 100 : 255;
                            lodepng_palette_add(&state.info_png.color, v, v, v, a);
                            lodepng_palette_add(&state.info_raw, v, v, v, a);
                        }
                    if (transparent && (k.type == LCT_GREY || k.type == LCT_RGB))
                    {
                        state.info_png.color.key_defined = 1;
                        state.info_png.color.key_r = state.info_png.color.key_g = state.info_png.color.key_b = 0;
                    }
                    U8* out = NULL;
                    size_t outSize = 0;
                    std::string name = std::string(k.name) + std::to_string(depth) + ((transparent) ? "_trns" : "") +
                                       ((interlace) ? "_adam7" : "") + ".png";
                    if (lodepng_encode(&out, &outSize, rgba.data(), 9, 5, &state) == 0)
                        put("fuzz_LodePng", name, Bytes(out, out + outSize));
                    else
                        setError("corpus: LodePNG refuses %s", name.c_str());
                    std::free(out);
                    lodepng_state_cleanup(&state);
                }

    // The image data in chunks of one and of three bytes, and a palette of more than 256 entries.
    Bytes rgb = encode(exportLodePngImage, pattern(Vec2i(6, 4), ImageFormat::R8_G8_B8));
    put("fuzz_LodePng", "rgb_idat1.png", splitImageData(rgb, 1));
    put("fuzz_LodePng", "rgb_idat3.png", splitImageData(rgb, 3));
    W ihdr;
    ihdr.be = true;
    ihdr.u32(1).u32(1).u8(8).u8(3).u8(0).u8(0).u8(0);
    Bytes big = { 137, 80, 78, 71, 13, 10, 26, 10 };
    for (const Bytes& c : { pngChunk("IHDR", ihdr.b), pngChunk("PLTE", Bytes(257 * 3, 9)), pngChunk("IDAT", Bytes()), pngChunk("IEND", Bytes()) })
        big.insert(big.end(), c.begin(), c.end());
    put("fuzz_LodePng", "palette_257.png", big);
}

void pfmAndBinImage(void)
{
    Image rgbf(Vec2i(3, 2), ImageFormat(ImageFormat::RGB_Vec3f));
    for (int i = 0; i < 6; i++)
        rgbf.setVec4f(Vec2i(i % 3, i / 3), Vec4f(0.1f * i, -1.0f, 1e3f, 1.0f));
    put("fuzz_Pfm", "rgb.pfm", encode(exportPfmImage, rgbf));
    W g;
    g.be = true;
    g.str("Pf\n2 2\n1.0\n").f32(0.5f).f32(1.0f).f32(-2.0f).f32(3.0f);
    put("fuzz_Pfm", "grey_be.pfm", g.b);

    put("fuzz_BinImage", "rgb8.bin", encode(exportBinaryImage, pattern(Vec2i(3, 2), ImageFormat::R8_G8_B8)));
    put("fuzz_BinImage", "rgbaf.bin", encode(exportBinaryImage, rgbf));
    ImageFormat custom;
    custom.addChannel(ImageFormat::ChannelType_B, ImageFormat::ChannelFormat_Clamp, 0, 2, 0, 11);
    custom.addChannel(ImageFormat::ChannelType_A, ImageFormat::ChannelFormat_Int, 0, 2, 11, 5);
    custom.addChannel(ImageFormat::ChannelType_R, ImageFormat::ChannelFormat_Clamp, 2, 4, 0, 32);
    Image c(Vec2i(2, 2), custom);
    c.set(pattern(Vec2i(2, 2), ImageFormat::ABGR_8888));
    put("fuzz_BinImage", "custom.bin", encode(exportBinaryImage, c));
}

void meshes(void)
{
    std::string obj =
        "# a cube corner with every face form\n"
        "mtllib self.mtl\n"
        "newmtl red\nKd 1 0 0\nKs 0.5 0.5 0.5\nNs 20\nd 0.5\n"
        "map_Kd -blendu on -blendv off -bm 0.5 -boost 2 -cc on -clamp on -imfchan r -mm 0 1 -o 0.1 0.2 0.3 -s 2 2 1 -t 0 0 0 -texres 256 tex.png\n"
        "map_d -imfchan m alpha.tga\nbump -bm 2 bump.bmp\nmap_Ks shiny.tif\n"
        "v 0 0 0\nv 1 0 0 1\nv 0 1 0 0.5 0.5 0.5\nv 0 0 1\nvt 0 0\nvt 1 0 0\nvt 0 1\nvn 0 0 1\nvn 1 0 0\n"
        "g corner\nusemtl red\nf 1 2 3\nf 1/1 2/2 4/3\nf 1/1/1 3/3/2 4/2/1\nf 1//1 2//2 3//1 4//2\nf -1 -2 -3\no second\ns 1\nf 2 3 4\n";
    putText("fuzz_WavefrontMesh", "corner.obj", obj);
    putText("fuzz_WavefrontMesh", "continued.obj", "v 0 0 \\\n 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\r\nnewmtl m\r\nmap_Kd -s 1 1 tex\\ name.png\r\n");
    // Every MTL statement (the target reads the same bytes as the library), with values before any newmtl, a name
    // repeated, colours in each form, every texture slot, and the OBJ lines that use the names.
    putText("fuzz_WavefrontMesh", "every_mtl_line.obj",
        "Kd 9 9 9\nnewmtl a\nKa 0.1 0.2 0.3\nKd 1 0 0\nKs 0.5\nKd spectral file.rfl 1.0\nKs xyz 0.2 0.3 0.4\nd 0.5\nTr 0.2\n"
        "Ns 0\nNi 1.5\nillum 2\nmap_Ka a.png\nmap_Kd -o 1 2 -s 3 tex.png\nmap_Ks s.tga\nmap_d -imfchan l d.bmp\nmap_D D.png\n"
        "map_opacity o.png\nbump -bm 0.5 b.png\nmap_bump mb.png\nmap_Bump MB.png\nrefl -type sphere r.png\n"
        "disp -mm 0.25 2 disp.png\nnewmtl b\nNs 40\nnewmtl a\nKs 0.9 0.9 0.9\nnewmtl \nd 0.1\n"
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nvt 0 0\nusemtl a\nf 1 2 3\nusemtl b\nf 1/1 2/1 3/1\nusemtl none\nf 1//1 2//1 3//1\n"
        "usemtl \nf 3 2 1\n");
    // Many names that no face uses, and many that set one value: what a library keeps grows with its names.
    std::string names;
    for (int i = 0; i < 3000; i++)
        names += "newmtl n" + std::to_string(i) + (i % 2 ? "\nd 0.5\n" : "\n");
    putText("fuzz_WavefrontMesh", "many_names.obj", names + "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl n2999\nf 1 2 3\n");
    // The statements beyond triangles: polygons, lines, points, groups, smoothing, negative and broken references.
    putText("fuzz_WavefrontMesh", "other_statements.obj",
        "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0.5 0.5 1\nvt 0 0\nvt 1 1\nvn 0 1 0\nf 1 2 3 4 5\nl 1 2 3\np 4 5\n"
        "g a b\no obj\ns off\ns 2\nf -1 -2 -3\nf 1/x 2 3\nf 1/1/1 2/2/1 9/9/9\nf 1 2\ncstype bspline\nvp 0.5\n# end\n");

    MemoryInputStream mem(obj.data(), (S32)obj.size());
    BufferedInputStream in(mem, 4096);
    Mesh<ObjVertex>* mesh = importWavefrontMesh(in, "/tmp/fuzz_corpus_corner.obj");
    clearError();
    if (mesh)
    {
        MemoryOutputStream out;
        exportBinaryMesh(out, mesh);
        clearError();
        put("fuzz_BinaryMesh", "corner.binmesh", Bytes(out.getPtr(), out.getPtr() + out.getSize()));
        delete mesh;
    }
}

// The file CameraPath::save writes for points at the given positions.
Bytes savedCameraPath(int points, Vec3f (*at)(int))
{
    CameraPath path;
    for (int i = 0; i < points; i++)
    {
        Mat4f m;
        m.setCol(3, Vec4f(at(i), 1.0f));
        path.addPoint(m);
    }
    std::string pathFile = "/tmp/fuzz_corpus_camera.txt";
    path.save(pathFile);
    clearError();
    Bytes b = readFile(pathFile);
    std::remove(pathFile.c_str());
    return b;
}

void stateAndPaths(void)
{
    StateDump dump;
    dump.pushOwner("CameraControls");
    dump.set(Vec3f(1.0f, 2.0f, 3.0f), "m_position");
    dump.set((S32)7, "count");
    dump.popOwner();
    dump.set(String("text"), "name");
    MemoryOutputStream out;
    dump.writeToStream(out);
    put("fuzz_StateDump", "dump.bin", Bytes(out.getPtr(), out.getPtr() + out.getSize()));

    CommonControls cc;
    CameraControls cam(&cc, CameraControls::Feature_All & ~(U32)CameraControls::Feature_StereoControls);
    cam.m_position = Vec3f(1.0f, -2.0f, 0.5f);
    cc.addStateObject(&cam);
    std::string statePath = "/tmp/fuzz_corpus_state.dat";
    if (cc.saveState(String(statePath.c_str())))
        put("fuzz_StateFile", "camera.dat", readFile(statePath));
    std::remove(statePath.c_str());
    W bare;
    bare.str("FWState ").u32(0);
    put("fuzz_StateFile", "empty.dat", bare.b);

    put("fuzz_CameraPath", "five.txt", savedCameraPath(5, [](int i) { return Vec3f((F32)i, 1.0f, -(F32)i * 0.5f); }));
    putText("fuzz_CameraPath", "short.txt", "2\n0 0 0\n0 0 0 1\n1e3 -2.5 nan\n0 0.7071 0 0.7071\n");

    putText("fuzz_UriList", "drop.txt", "# comment\r\nfile:///home/user/My%20Mesh.obj\r\nfile://host/tmp/a%2fb%zz.png\r\nhttp://x/y\r\nfile://\r\n");
    // Hosts, escapes cut at the end, spaces around, a NUL inside a line, lines without a break, and many short lines.
    std::string edges = "  file://localhost/a%41%4a%6B%20b \n\tfile:///p%\nfile:///q%4\nfile:///n";
    edges += '\0';
    edges += "ul\nFILE:///upper\nfile:////double\nfile://host\nfile:///last";
    putText("fuzz_UriList", "edges.txt", edges);
    std::string shortLines;
    for (int i = 0; i < 4000; i++)
        shortLines += (i % 3 == 0) ? "file:///" + std::to_string(i) + "\n" : std::string(i % 3, 'x') + "\n";
    putText("fuzz_UriList", "many_lines.txt", shortLines);

    SyncKey keys[] = { { 0, 0.0f, 0 }, { 4, 1.0f, 1 }, { 8, -2.0f, 2 }, { 16, 0.5f, 3 } };
    std::string trackFile = "/tmp/fuzz_corpus.track";
    if (saveSyncTrack(trackFile.c_str(), keys, 4))
        put("fuzz_SyncTrack", "four.track", readFile(trackFile));
    std::remove(trackFile.c_str());
}

// A BVH input: the triangle count byte, then the file.
Bytes bvhInput(const Bvh& bvh)
{
    MemoryOutputStream out;
    bvh.save(out);
    Bytes b(1, (U8)bvh.triangles->size());
    b.insert(b.end(), out.getPtr(), out.getPtr() + out.getSize());
    return b;
}

void bvhFiles(void)
{
    static const std::vector<BvhTriangle> forty(bvhFuzzTriangles().begin(), bvhFuzzTriangles().begin() + 40);
    static const std::vector<BvhTriangle> eight(bvhFuzzTriangles().begin(), bvhFuzzTriangles().begin() + 8);
    static const std::vector<BvhTriangle> none;
    const char* names[] = { "median.bvh", "sah.bvh", "linear.bvh", "split.bvh" };
    for (S32 method = 0; method < 4; method++)
        put("fuzz_BvhFile", names[method], bvhInput(Bvh(&forty, method)));
    put("fuzz_BvhFile", "one_leaf.bvh", bvhInput(Bvh(&eight, Bvh::Method_Sah)));
    put("fuzz_BvhFile", "empty.bvh", bvhInput(Bvh(&none, Bvh::Method_Sah)));

    // As a build that sizes its node array to 2 x the triangles leaves it: unused nodes at the end.
    Bvh padded(&forty, Bvh::Method_Median);
    padded.nodes.resize(2 * forty.size());
    put("fuzz_BvhFile", "padded.bvh", bvhInput(padded));

    // The root's children moved to the end, so that their own children come before them, and their old places unused.
    Bvh moved(&forty, Bvh::Method_Sah);
    S32 c = moved.nodes[0].child;
    moved.nodes.push_back(moved.nodes[(size_t)c]);
    moved.nodes.push_back(moved.nodes[(size_t)c + 1]);
    moved.nodes[0].child = (S32)moved.nodes.size() - 2;
    moved.nodes[(size_t)c] = moved.nodes[(size_t)c + 1] = BvhNode();
    put("fuzz_BvhFile", "reordered.bvh", bvhInput(moved));
}

void streams(void)
{
    putText("fuzz_BufferedInputStream", "lines.txt", "one\ntwo\\\nthree\r\n\tfour\\\n\n");
    W t;
    t.u8(0x66).u8(0).u8(1).u8(2).u8(3).u8(4).u8(5).u32(1).u32(7).u32(0).u32(3).str("abc").u32(2).u8(9).u8(8);
    put("fuzz_TypedStream", "typed.bin", t.b);
    W b;
    b.u32(8).u32(0).zeros(8);
    put("fuzz_Buffer", "buffer.bin", b.b);
}

// Seeds of many lines, keys and nodes, so that the fuzzers reach the costs that grow with them.
void manyLines(void)
{
    std::string obj = "mtllib self.mtl\n";
    for (int y = 0; y <= 40; y++)
        for (int x = 0; x <= 40; x++)
            obj += "v " + std::to_string(x) + " " + std::to_string(y) + " 0\nvt 0." + std::to_string(x) + " 0." + std::to_string(y) + "\n";
    for (int q = 0; q < 1600; q++)
    {
        int i = (q / 40) * 41 + q % 40 + 1;
        obj += "f " + std::to_string(i) + "/" + std::to_string(i) + " " + std::to_string(i + 1) + "/" + std::to_string(i + 1) + " " +
               std::to_string(i + 42) + "/" + std::to_string(i + 42) + " " + std::to_string(i + 41) + "\n";
        if (q % 64 == 0)
            obj += "mtllib self.mtl\nnewmtl m" + std::to_string(q % 5) + "\nKd 0." + std::to_string(q % 10) + " 0 1\nusemtl m" + std::to_string(q % 7) + "\n";
    }
    putText("fuzz_WavefrontMesh", "many_lines.obj", obj);

    put("fuzz_CameraPath", "many_points.txt", savedCameraPath(2000, [](int i) { return Vec3f((F32)i * 0.25f, (F32)(i % 17), -(F32)i * 0.5f); }));

    std::vector<SyncKey> keys;
    for (int i = 0; i < 8000; i++)
        keys.push_back(SyncKey{ 3 * i, (F32)(i % 13) * 0.5f, i % 4 });
    std::string trackFile = "/tmp/fuzz_corpus_many.track";
    if (saveSyncTrack(trackFile.c_str(), keys.data(), (S32)keys.size()))
        put("fuzz_SyncTrack", "many_keys.track", readFile(trackFile));
    std::remove(trackFile.c_str());

    // 4096 leaves of one triangle each, the 63 triangles listed over and over as spatial splits may list them.
    const int leaves = 4096;
    std::vector<S32> indices;
    std::vector<BvhNode> nodes(1);
    for (int i = 0; i < leaves; i++)
        indices.push_back(i % 63);
    struct Todo { S32 node; S32 begin; S32 end; };
    std::vector<Todo> todo{ Todo{ 0, 0, leaves } };
    S32 nextBlock = 0;
    while (!todo.empty())
    {
        Todo t = todo.back();
        todo.pop_back();
        BvhNode& n = nodes[(size_t)t.node];
        n.first = t.begin;
        n.box.min = Vec3f(0.0f);
        n.box.max = Vec3f(8.0f, 8.0f, 1.0f);
        if (t.end - t.begin == 1)
        {
            n.child = (S32)BvhNode::LeafBit | nextBlock++;
            continue;
        }
        S32 c = (S32)nodes.size();
        n.child = c;
        nodes.resize(nodes.size() + 2);
        S32 mid = (t.begin + t.end) / 2;
        todo.push_back(Todo{ c + 1, mid, t.end });
        todo.push_back(Todo{ c, t.begin, mid });
    }
    W bvh;
    bvh.u8(63).u32((U32)indices.size()).u32(0);
    for (S32 i : indices)
        bvh.u32((U32)i);
    bvh.u32((U32)nodes.size()).u32(0);
    for (const BvhNode& n : nodes)
    {
        bvh.u32((U32)n.child).u32((U32)n.first);
        const F32 box[6] = { n.box.min.x, n.box.min.y, n.box.min.z, n.box.max.x, n.box.max.y, n.box.max.z };
        for (F32 v : box)
            bvh.f32(v);
    }
    put("fuzz_BvhFile", "many_nodes.bvh", bvh.b);

    // Shader text (see fuzz_ShaderText.cpp): two of the demo's files and a compiler log that names their lines, then one long file.
    std::string stages(1, '\x01');
    for (const char* file : { "shaders/bvh/bvh.glsl", "shaders/compute/prefix_scan.glsl" })
    {
        Bytes b = readFile(file);
        stages.append(b.begin(), b.end());
        stages += '\f';
    }
    stages += "0:3(12): error: syntax error\n0(40) : warning C7050: unused\n0:999(1): error: past the end\nnot a number\n";
    putText("fuzz_ShaderText", "stages.txt", stages);
    std::string text = std::string(1, '\x08') + "#version 430\n/* a comment\n over lines */\n#extension GL_ARB_compute_shader : enable\n";
    for (int i = 0; i < 6000; i++)
        text += "float f" + std::to_string(i) + "(float x) { return x * " + std::to_string(i) + ".0; } // line\n";
    text += "\f0:6001(3): error: last line\n";
    putText("fuzz_ShaderText", "many_lines.txt", text);
    // Four files (CRLF lines, a NUL, an empty one, no last line break) and a log in each compiler's form.
    std::string four = std::string(1, '\x03') + "#version 430\r\nlayout(local_size_x = 64) in;\r\nvoid main() {}\r\n\f"
        + "uniform float t;" + std::string(1, '\0') + "after the NUL\n\f\fvoid f() { }";
    four += "\f0:2(5): error: one\n0(3) : error C0000: two\nERROR: 0:1: three\nWARNING: 2:4: four\n1:1(1): warning: five\n"
            "0:4294967296(1): error: huge\n-1:3(1): error: negative\n";
    putText("fuzz_ShaderText", "four_files.txt", four);
}

// Short tones: mono and stereo at 44.1 and 48 kHz (copied and resampled), 7.1 (mixed down), a link whose granule
// positions leave out its first frames, a chain whose links differ in rate and channels, low and high rates, every
// other channel count, and comment headers of a few long comments and of many empty ones.
void music(void)
{
    const std::string dir = s_root + "/fuzz_Ogg/";
    std::filesystem::create_directories(dir);
    bool ok = test::writeTones(dir + "mono_44100.ogg", {{44100, 1, 2000}}) &&
              test::writeTones(dir + "stereo_48000.ogg", {{48000, 2, 2000}}) &&
              test::writeTones(dir + "surround_48000.ogg", {{48000, 8, 600}}) &&
              test::writeTones(dir + "lead_44100.ogg", {{44100, 2, 9000, 128}}) &&
              test::writeTones(dir + "chained.ogg", {{48000, 1, 1500}, {22050, 2, 800}}) &&
              test::writeTones(dir + "low_8000.ogg", {{8000, 1, 800}}) &&
              test::writeTones(dir + "quad_32000.ogg", {{32000, 4, 700}}) &&
              test::writeTones(dir + "six_96000.ogg", {{96000, 6, 900}}) &&
              test::writeTones(dir + "three_five_seven.ogg", {{44100, 3, 500}, {44100, 5, 500}, {44100, 7, 500}}) &&
              test::writeTones(dir + "comments.ogg", {{44100, 2, 1500, 0, 40, 24}}) &&
              test::writeTones(dir + "tiny_comments.ogg", {{44100, 1, 800, 0, 3000, 0}});
    if (!ok)
        setError("corpus: the Ogg Vorbis encoder refused a tone");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
        return 2;
    }
    s_root = argv[1];
    targa();
    bmp();
    tiff();
    png();
    pfmAndBinImage();
    meshes();
    stateAndPaths();
    bvhFiles();
    streams();
    manyLines();
    music();
    if (hasError())
    {
        fprintf(stderr, "corpus: %s\n", getError().getPtr());
        return 1;
    }
    return 0;
}

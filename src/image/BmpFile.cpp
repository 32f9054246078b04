// image/BmpFile.cpp: BMP files of 1, 4, 8 (palette, 4 and 8 also run-length) or 24 bits; 24-bit writer.
#include "base/Error.hpp"
#include "base/Stream.hpp"
#include "image/ImageFile.hpp"
#include "image/ImageIO.hpp"

#include <cstring>
#include <vector>

namespace FW
{

namespace
{

inline U32 le16(const U8* p) { return (U32)(p[0] | (p[1] << 8)); }
inline U32 le32(const U8* p) { return (U32)p[0] | ((U32)p[1] << 8) | ((U32)p[2] << 16) | ((U32)p[3] << 24); }

// Appends one palette pixel to the row; false with "Invalid BMP color index!" for an index past the palette.
inline bool putIndex(U8*& dst, U32 index, const std::vector<U8>& palette)
{
    if (index * 4 >= palette.size())
    {
        setError("Invalid BMP color index!");
        return false;
    }
    const U8* e = &palette[index * 4];
    dst[0] = e[2];
    dst[1] = e[1];
    dst[2] = e[0];
    dst += 3;
    return true;
}

// The fields of the 54-byte header that the reader uses, once checked.
struct BmpHeader
{
    S64     dataOfs = 0;
    S64     headerSize = 0;
    S32     width = 0;
    S32     height = 0;
    int     bits = 0;
    bool    rle = false;
    S64     paletteSize = 0;    // entries
};

// Reads and checks the header; all checks run and the first message counts.
bool readBmpHeader(InputStream& stream, BmpHeader& hdr)
{
    U8 h[54];
    stream.readFully(h, 54);
    if (hasError())
        return false;

    hdr.dataOfs     = le32(h + 10);
    hdr.headerSize  = le32(h + 14);
    hdr.width       = (S32)le32(h + 18);
    hdr.height      = (S32)le32(h + 22);
    hdr.bits        = (int)le16(h + 28);
    int compression = (int)le32(h + 30);
    S64 colorsUsed  = le32(h + 46);
    int bits        = hdr.bits;

    if (h[0] != 'B' || h[1] != 'M')
        setError("Not a BMP file!");
    // What the reader passes over unread, the header's tail and the gap before the pixels, is bounded.
    if (hdr.headerSize < 40 || hdr.headerSize - 40 > ImageIO::MaxSkipBytes)
        setError("Invalid BMP header size!");
    if (hdr.width <= 0 || hdr.height <= 0)
        setError("Invalid BMP dimensions!");
    hdr.rle = (bits == 4 && compression == 2) || (bits == 8 && compression == 1);
    if (!((bits == 1 || bits == 4 || bits == 8 || bits == 24) && compression == 0) && !hdr.rle)
        setError("Unsupported BMP format %d/%d!", bits, compression);

    if (bits != 24 && bits >= 1 && bits <= 8)
    {
        S64 maxColors = (S64)1 << bits;
        if (colorsUsed == 0)
            hdr.paletteSize = maxColors;
        else if (colorsUsed >= 1 && colorsUsed <= maxColors)
            hdr.paletteSize = colorsUsed;
        else
            setError("Invalid BMP palette size!");
    }
    S64 gap = hdr.dataOfs - (14 + hdr.headerSize + 4 * hdr.paletteSize);
    if (gap < 0 || gap > ImageIO::MaxSkipBytes)
        setError("Invalid BMP data offset!");
    if (hasError())
        return false;
    if (!ImageIO::sizeFits(hdr.width, hdr.height, 3))
    {
        setError("Invalid BMP dimensions!");
        return false;
    }
    return true;
}

// Skips the rest of the header, reads the palette (B, G, R, reserved per entry) and skips to the pixel data.
bool readBmpPalette(ByteReader& in, const BmpHeader& hdr, std::vector<U8>& palette)
{
    palette.resize((size_t)(hdr.paletteSize * 4));
    if (!in.skip(hdr.headerSize - 40))
        return false;
    if (hdr.paletteSize && !in.read(palette.data(), (S64)palette.size()))
        return false;
    return in.skip(hdr.dataOfs - (14 + hdr.headerSize + 4 * hdr.paletteSize));
}

// Uncompressed rows in file order (bottom row first), each followed by filler up to 4 bytes.
bool readBmpPlainRows(ByteReader& in, const BmpHeader& hdr, const std::vector<U8>& palette, PixelSink& sink)
{
    S32 width = hdr.width;
    int bits = hdr.bits;
    S64 outRow = (S64)width * 3;
    S64 rowBytes = (((S64)width * bits + 31) / 32) * 4;
    const S64 chunk = (S64)1 << 20;
    std::vector<U8> row;
    U8 filler[4];
    for (S32 y = 0; y < hdr.height; y++)
    {
        U8* dst = NULL;
        if (bits == 24)
        {
            // Straight into the image row (in chunks, so that staged memory follows the data),
            // swapped in place; the filler is dropped.
            for (S64 ofs = 0, n; ofs < outRow; ofs += n)
            {
                n = sink.chunk(y * outRow + ofs, min(chunk, outRow - ofs));
                dst = sink.reserve(y * outRow + ofs, n);
                if (!in.read(dst, n))
                    return false;
            }
            if (!in.read(filler, rowBytes - outRow))
                return false;
            dst = sink.reserve(y * outRow, outRow);
            for (S32 x = 0; x < width; x++, dst += 3)
                std::swap(dst[0], dst[2]);
            continue;
        }
        row.clear();
        for (S64 ofs = 0; ofs < rowBytes; ofs += chunk)
        {
            S64 n = min(chunk, rowBytes - ofs);
            row.resize((size_t)(ofs + n));
            if (!in.read(row.data() + ofs, n))
                return false;
        }
        dst = sink.reserve(y * outRow, outRow, in.getNumRead());
        const U8* s = row.data();
        for (S32 x = 0; x < width; x++)
        {
            U32 index;
            if (bits == 1)
                index = (s[x >> 3] >> (7 - (x & 7))) & 1;
            else if (bits == 4)
                index = (s[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
            else
                index = s[x];
            if (!putIndex(dst, index, palette))
                return false;
        }
    }
    return true;
}

// One run-length row: runs and absolute runs up to the end-of-row escape, which must find the row full.
bool readBmpRleRow(ByteReader& in, const BmpHeader& hdr, const std::vector<U8>& palette, PixelSink& sink, S32 y)
{
    const char* rleError = (hdr.bits == 4) ? "Corrupt BMP 4-bit RLE data!" : "Corrupt BMP 8-bit RLE data!";
    S32 width = hdr.width;
    int bits = hdr.bits;
    S64 outRow = (S64)width * 3;
    // Some writers (ImageMagick) encode the pixels of the row's padding too: they are accepted and dropped.
    S64 padded = ((((S64)width * bits + 31) / 32) * 4) * 8 / bits;
    S64 x = 0;
    for (;;)
    {
        U8 pair[2];
        if (!in.read(pair, 2))
            return false;
        int count = pair[0], value = pair[1];
        if (count > 0)
        {
            if (x + count > padded)
            {
                setError("%s", rleError);
                return false;
            }
            S64 kept = max(min((S64)count, width - x), (S64)0);
            U8* dst = sink.reserve(y * outRow + min(x, (S64)width) * 3, kept * 3, in.getNumRead());
            for (int i = 0; i < kept; i++)
            {
                U32 index = (bits == 8) ? (U32)value : (U32)((i & 1) ? (value & 15) : (value >> 4));
                if (!putIndex(dst, index, palette))
                    return false;
            }
            x += count;
        }
        else if (value == 0)
        {
            if (x < width)
            {
                setError("%s", rleError);
                return false;
            }
            return true;
        }
        else if (value >= 3)
        {
            if (x + value > padded)
            {
                setError("%s", rleError);
                return false;
            }
            int numBytes = (bits == 8) ? value : (value + 1) / 2;
            int withFiller = numBytes + (numBytes & 1);
            U8 data[256];
            if (!in.read(data, withFiller))
                return false;
            S64 kept = max(min((S64)value, width - x), (S64)0);
            U8* dst = sink.reserve(y * outRow + min(x, (S64)width) * 3, kept * 3, in.getNumRead());
            for (int i = 0; i < kept; i++)
            {
                U32 index = (bits == 8) ? (U32)data[i] : (U32)((i & 1) ? (data[i >> 1] & 15) : (data[i >> 1] >> 4));
                if (!putIndex(dst, index, palette))
                    return false;
            }
            x += value;
        }
        else
        {
            // End of bitmap inside a row, or a delta: not supported.
            setError("%s", rleError);
            return false;
        }
    }
}

// Run-length rows in file order, then the end-of-bitmap escape.
bool readBmpRleRows(ByteReader& in, const BmpHeader& hdr, const std::vector<U8>& palette, PixelSink& sink)
{
    for (S32 y = 0; y < hdr.height; y++)
        if (!readBmpRleRow(in, hdr, palette, sink, y))
            return false;
    U8 end[2];
    if (!in.read(end, 2))
        return false;
    if (end[0] != 0 || end[1] != 1)
    {
        setError("Corrupt BMP 8-bit RLE data!");
        return false;
    }
    return true;
}

} // namespace

Image* importBmpImage(InputStream& stream)
{
    BmpHeader hdr;
    if (!readBmpHeader(stream, hdr))
        return NULL;

    ByteReader in(stream);
    std::vector<U8> palette;
    if (!readBmpPalette(in, hdr, palette))
        return NULL;

    // Rows in file order (bottom row first), flipped at the end.
    PixelSink sink(Vec2i(hdr.width, hdr.height), ImageFormat(ImageFormat::R8_G8_B8));
    if (!((hdr.rle) ? readBmpRleRows(in, hdr, palette, sink) : readBmpPlainRows(in, hdr, palette, sink)))
        return NULL;

    Image* image = sink.finish();
    image->flipY();
    return image;
}

void exportBmpImage(OutputStream& stream, const Image* image)
{
    FW_ASSERT(image && "exportBmpImage needs an image");
    Image* tmp;
    const Image* src = ImageIO::prepareForWrite(image, ImageFormat(ImageFormat::R8_G8_B8), false, tmp);
    S32 width = src->getSize().x;
    S32 height = src->getSize().y;
    S64 rowBytes = (((S64)width * 3) + 3) & ~(S64)3;
    S64 fileSize = 54 + rowBytes * height;
    FW_ASSERT(fileSize <= 0xFFFFFFFFll && "exportBmpImage: image too large for BMP");

    U8 h[54] = {};
    auto put32 = [&](int ofs, U32 v) { h[ofs] = (U8)v; h[ofs + 1] = (U8)(v >> 8); h[ofs + 2] = (U8)(v >> 16); h[ofs + 3] = (U8)(v >> 24); };
    h[0] = 'B';
    h[1] = 'M';
    put32(2, (U32)fileSize);
    put32(10, 54);
    put32(14, 40);
    put32(18, (U32)width);
    put32(22, (U32)height);
    h[26] = 1;
    h[28] = 24;
    stream.write(h, 54);

    std::vector<U8> row((size_t)rowBytes, 0);
    for (S32 y = height - 1; y >= 0; y--)
    {
        const U8* s = src->getPtr(Vec2i(0, y));
        for (S32 x = 0; x < width; x++)
        {
            row[x * 3 + 0] = s[x * 3 + 2];
            row[x * 3 + 1] = s[x * 3 + 1];
            row[x * 3 + 2] = s[x * 3 + 0];
        }
        stream.write(row.data(), (S32)rowBytes);
    }
    delete tmp;
}

} // namespace FW

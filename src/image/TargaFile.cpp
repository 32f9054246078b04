// image/TargaFile.cpp: Targa files: uncompressed and run-length true colour of 16, 24 or 32 bits; run-length writer.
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

// What the header says, once it has been checked.
struct TargaHeader
{
    int             idLength = 0;
    int             imageType = 0;
    int             width = 0;
    int             height = 0;
    int             depth = 0;
    int             descriptor = 0;
    int             alphaBits = 0;
    ImageFormat::ID formatID = ImageFormat::ID_Generic;
};

// The 18 header bytes. All checks run and the first message counts: false with the first thing refused.
bool readTargaHeader(InputStream& stream, TargaHeader& h)
{
    U8 header[18];
    stream.readFully(header, 18);
    if (hasError())
        return false;

    h.idLength       = header[0];
    int colorMapType = header[1];
    h.imageType      = header[2];
    h.width          = header[12] | (header[13] << 8);
    h.height         = header[14] | (header[15] << 8);
    h.depth          = header[16];
    h.descriptor     = header[17];
    h.alphaBits      = h.descriptor & 15;

    if (h.imageType != 2 && h.imageType != 10)
        setError("Unsupported Targa datatype %d!", h.imageType);
    if (h.depth == 16 && h.alphaBits <= 1)
        h.formatID = ImageFormat::RGBA_5551;
    else if (h.depth == 24 && h.alphaBits == 0)
        h.formatID = ImageFormat::R8_G8_B8;
    else if (h.depth == 32 && (h.alphaBits & 7) == 0)
        h.formatID = ImageFormat::R8_G8_B8_A8;
    else
        setError("Unsupported Targa color format %d/%d!", h.depth, h.alphaBits);
    if (colorMapType != 0)
        setError("Targa colormaps not supported!");
    if (h.descriptor & 0xC0)
        setError("Targa interleaving not supported!");
    return !hasError();
}

// Uncompressed pixels, in pieces, so that staged memory grows only with the data.
bool readTargaRaw(ByteReader& in, PixelSink& sink, S64 numBytes)
{
    for (S64 ofs = 0, n; ofs < numBytes; ofs += n)
    {
        n = sink.chunk(ofs, min((S64)1 << 20, numBytes - ofs));
        if (!in.read(sink.reserve(ofs, n), n))
            return false;
    }
    return true;
}

// Run-length packets of 1 to 128 pixels: a set high bit repeats one pixel, a clear one is followed by raw pixels.
// A packet past the last pixel is "Corrupt Targa image data!".
bool readTargaRle(ByteReader& in, PixelSink& sink, S64 numPixels, int bpp)
{
    S64 done = 0;
    while (done < numPixels)
    {
        U8 h = 0;
        if (!in.readByte(h))
            return false;
        S64 count = (h & 0x7F) + 1;
        if (done + count > numPixels)
        {
            setError("Corrupt Targa image data!");
            return false;
        }
        U8* dst = sink.reserve(done * bpp, count * bpp, in.getNumRead() + ((h & 0x80) ? bpp : count * bpp));
        if (h & 0x80)
        {
            if (!in.read(dst, bpp))
                return false;
            for (S64 i = 1; i < count; i++)
                std::memcpy(dst + i * bpp, dst, bpp);
        }
        else if (!in.read(dst, count * bpp))
            return false;
        done += count;
    }
    return true;
}

// A1R5G5B5 becomes R5G5B5A1, opaque when the file has no alpha bit; 24/32 bits: BGR(A) becomes RGB(A).
void toImageChannelOrder(U8* p, S64 numPixels, int bpp, int alphaBits)
{
    if (bpp == 2)
    {
        for (S64 i = 0; i < numPixels; i++, p += 2)
        {
            U16 w = (U16)(p[0] | (p[1] << 8));
            w = (U16)((w << 1) | (w >> 15));
            if (alphaBits == 0)
                w |= 1;
            p[0] = (U8)w;
            p[1] = (U8)(w >> 8);
        }
    }
    else
        for (S64 i = 0; i < numPixels; i++, p += bpp)
            std::swap(p[0], p[2]);
}

} // namespace

Image* importTargaImage(InputStream& stream)
{
    TargaHeader h;
    if (!readTargaHeader(stream, h))
        return NULL;

    ByteReader in(stream);
    if (!in.skip(h.idLength))
        return NULL;

    int bpp = h.depth / 8;
    S64 numPixels = (S64)h.width * h.height;
    PixelSink sink(Vec2i(h.width, h.height), ImageFormat(h.formatID));
    bool ok = (h.imageType == 2) ? readTargaRaw(in, sink, numPixels * bpp) : readTargaRle(in, sink, numPixels, bpp);
    if (!ok)
        return NULL;

    Image* image = sink.finish();
    toImageChannelOrder(image->getMutablePtr(), numPixels, bpp, h.alphaBits);
    if (h.descriptor & 0x10)
        image->flipX();
    if (!(h.descriptor & 0x20))
        image->flipY();
    return image;
}

void exportTargaImage(OutputStream& stream, const Image* image)
{
    FW_ASSERT(image && "exportTargaImage needs an image");
    bool alpha = image->getFormat().hasChannel(ImageFormat::ChannelType_A);
    // R8_G8_B8_A8 rows are ABGR_8888 words on a little-endian host: no copy needed.
    Image* tmp = NULL;
    Vec2i size = image->getSize();
    bool asWords = (image->getFormat().getID() == ImageFormat::R8_G8_B8_A8 && size.x > 0 && size.y > 0 &&
                    image->getStride() == (S64)size.x * 4);
    const Image* src = (asWords) ? image : ImageIO::prepareForWrite(image, ImageFormat(ImageFormat::ABGR_8888), true, tmp);
    S32 width = src->getSize().x;
    S32 height = src->getSize().y;
    FW_ASSERT(width <= 0xFFFF && height <= 0xFFFF && "exportTargaImage: Targa sizes are 16 bits");

    U8 header[18] = {};
    header[2]  = 10;
    header[12] = (U8)width;
    header[13] = (U8)(width >> 8);
    header[14] = (U8)height;
    header[15] = (U8)(height >> 8);
    header[16] = (alpha) ? 32 : 24;
    header[17] = (alpha) ? 40 : 32;
    stream.write(header, 18);

    // All rows as one run of pixels, top row first.
    const U32* pix = (const U32*)src->getPtr();
    S64 num = (S64)width * height;
    int bpp = (alpha) ? 4 : 3;
    std::vector<U8> out;
    out.reserve((size_t)min(num * (bpp + 1), (S64)1 << 24));
    auto putPixel = [&](U32 c)
    {
        out.push_back((U8)(c >> 16));
        out.push_back((U8)(c >> 8));
        out.push_back((U8)c);
        if (alpha)
            out.push_back((U8)(c >> 24));
    };
    auto flushOut = [&](void)
    {
        if (!out.empty())
            stream.write(out.data(), (S32)out.size());
        out.clear();
    };

    S64 i = 0;
    while (i < num)
    {
        S64 run = 1;
        while (run < 128 && i + run < num && pix[i + run] == pix[i])
            run++;
        if (run >= 2)
        {
            out.push_back((U8)(127 + run));
            putPixel(pix[i]);
            i += run;
        }
        else
        {
            // Raw packet: stop before a pixel that starts a run; the last pixel always joins.
            S64 count = 1;
            while (count < 128 && i + count < num)
            {
                S64 j = i + count;
                if (j + 1 < num && pix[j] == pix[j + 1])
                    break;
                count++;
            }
            out.push_back((U8)(count - 1));
            for (S64 k = 0; k < count; k++)
                putPixel(pix[i + k]);
            i += count;
        }
        if (out.size() >= ((size_t)1 << 20))
            flushOut();
    }
    flushOut();
    delete tmp;
}

} // namespace FW

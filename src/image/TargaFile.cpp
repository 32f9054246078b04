// image/TargaFile.cpp: Targa files: uncompressed and run-length true colour of 16, 24 or 32 bits; run-length writer.
#include "base/Error.hpp"
#include "base/Stream.hpp"
#include "image/ImageFile.hpp"
#include "image/ImageIO.hpp"

#include <cstring>
#include <vector>

namespace FW
{

Image* importTargaImage(InputStream& stream)
{
    U8 header[18];
    stream.readFully(header, 18);
    if (hasError())
        return NULL;

    int idLength     = header[0];
    int colorMapType = header[1];
    int imageType    = header[2];
    int width        = header[12] | (header[13] << 8);
    int height       = header[14] | (header[15] << 8);
    int depth        = header[16];
    int descriptor   = header[17];
    int alphaBits    = descriptor & 15;

    // All header checks run; the first message counts.
    if (imageType != 2 && imageType != 10)
        setError("Unsupported Targa datatype %d!", imageType);
    ImageFormat::ID formatID = ImageFormat::ID_Generic;
    if (depth == 16 && alphaBits <= 1)
        formatID = ImageFormat::RGBA_5551;
    else if (depth == 24 && alphaBits == 0)
        formatID = ImageFormat::R8_G8_B8;
    else if (depth == 32 && (alphaBits & 7) == 0)
        formatID = ImageFormat::R8_G8_B8_A8;
    else
        setError("Unsupported Targa color format %d/%d!", depth, alphaBits);
    if (colorMapType != 0)
        setError("Targa colormaps not supported!");
    if (descriptor & 0xC0)
        setError("Targa interleaving not supported!");
    if (hasError())
        return NULL;

    ByteReader in(stream);
    if (!in.skip(idLength))
        return NULL;

    int bpp = depth / 8;
    S64 numPixels = (S64)width * height;
    PixelSink sink(Vec2i(width, height), ImageFormat(formatID));
    if (imageType == 2)
    {
        // In pieces, so that staged memory grows only with the data.
        for (S64 ofs = 0, n; ofs < numPixels * bpp; ofs += n)
        {
            n = sink.chunk(ofs, min((S64)1 << 20, numPixels * bpp - ofs));
            if (!in.read(sink.reserve(ofs, n), n))
                return NULL;
        }
    }
    else
    {
        S64 done = 0;
        while (done < numPixels)
        {
            U8 h = 0;
            if (!in.readByte(h))
                return NULL;
            S64 count = (h & 0x7F) + 1;
            if (done + count > numPixels)
            {
                setError("Corrupt Targa image data!");
                return NULL;
            }
            U8* dst = sink.reserve(done * bpp, count * bpp);
            if (h & 0x80)
            {
                if (!in.read(dst, bpp))
                    return NULL;
                for (S64 i = 1; i < count; i++)
                    std::memcpy(dst + i * bpp, dst, bpp);
            }
            else if (!in.read(dst, count * bpp))
                return NULL;
            done += count;
        }
    }
    Image* image = sink.finish();

    // A1R5G5B5 becomes R5G5B5A1; 24/32 bits: BGR(A) becomes RGB(A).
    U8* p = image->getMutablePtr();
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

    if (descriptor & 0x10)
        image->flipX();
    if (!(descriptor & 0x20))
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

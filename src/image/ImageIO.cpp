// image/ImageIO.cpp: size checks and bounded stream reads shared by the image file readers.
#include "image/ImageIO.hpp"
#include "base/Error.hpp"

#include <cstring>

namespace FW
{

bool ImageIO::sizeFits(S64 width, S64 height, S64 bpp)
{
    if (width < 0 || height < 0 || bpp < 0)
        return false;
    if (width == 0 || height == 0)
        return true;
    // Pixels without bytes still cost loops: count them as one byte each.
    bpp = max(bpp, (S64)1);
    if (width > MaxImageBytes || height > MaxImageBytes || bpp > MaxImageBytes)
        return false;
    if (width > MaxImageBytes / height)
        return false;
    return (width * height <= MaxImageBytes / bpp);
}

bool ImageIO::readBlock(InputStream& in, S64 numBytes, std::vector<U8>& out)
{
    const S64 chunk = (S64)1 << 20;
    size_t base = out.size();
    for (S64 ofs = 0; ofs < numBytes; ofs += chunk)
    {
        S32 n = (S32)min(numBytes - ofs, chunk);
        out.resize(base + (size_t)ofs + n);
        if (in.readFully(out.data() + base + ofs, n) != n)
        {
            out.resize(base + (size_t)ofs);
            return false;
        }
    }
    return true;
}

bool ImageIO::readAll(InputStream& in, S64 maxBytes, std::vector<U8>& out)
{
    const S32 chunk = 65536;
    out.clear();
    for (;;)
    {
        size_t ofs = out.size();
        if ((S64)ofs > maxBytes)
        {
            out.clear();
            return false;
        }
        out.resize(ofs + chunk);
        S32 n = in.read(out.data() + ofs, chunk);
        out.resize(ofs + max(n, 0));
        if (n < chunk)
            break;
    }
    if ((S64)out.size() > maxBytes)
    {
        out.clear();
        return false;
    }
    return true;
}

Image* ImageIO::makeImage(const Vec2i& size, const ImageFormat& format, const U8* data)
{
    return new Image(size, format, data, (S64)size.x * format.getBPP());
}

const Image* ImageIO::prepareForWrite(const Image* image, const ImageFormat& format, bool packed, Image*& tmp)
{
    FW_ASSERT(image);
    tmp = NULL;
    Vec2i size = image->getSize();
    if (size.x <= 0 || size.y <= 0)
    {
        tmp = new Image(Vec2i(max(size.x, 1), max(size.y, 1)), format);
        tmp->setABGR(Vec2i(0, 0), 0);
        tmp->replicatePixel();
        return tmp;
    }
    if (image->getFormat() == format && (!packed || image->getStride() == (S64)size.x * format.getBPP()))
        return image;
    tmp = new Image(size, format);
    tmp->set(*image);
    return tmp;
}

} // namespace FW

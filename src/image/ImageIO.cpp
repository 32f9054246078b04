// image/ImageIO.cpp: size checks and bounded stream reads shared by the image file readers.
#include "image/ImageIO.hpp"
#include "base/Error.hpp"
#include "base/Memory.hpp"
#include "platform/Memory.hpp"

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

S64 ImageIO::readUpTo(InputStream& in, U8* dst, S64 n)
{
    S64 done = 0;
    while (done < n)
    {
        S32 k = in.read(dst + done, (S32)min(n - done, (S64)1 << 30));
        if (k <= 0)
            break;
        done += k;
    }
    return done;
}

const Image* ImageIO::prepareForWrite(const Image* image, const ImageFormat& format, bool packed, Image*& tmp)
{
    FW_ASSERT(image && "null image passed to an image writer");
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

//------------------------------------------------------------------------

bool ByteReader::read(void* dst, S64 n)
{
    U8* d = (U8*)dst;
    while (n > 0)
    {
        if (m_pos == m_num)
        {
            m_before += m_num;
            m_pos = 0;
            m_num = (m_ended) ? 0 : m_in.read(m_buf, (S32)sizeof(m_buf));
            if (m_num <= 0)
            {
                m_num = 0;
                m_ended = true;
                std::memset(d, 0, (size_t)n);
                setError("Unexpected end of stream!");
                return false;
            }
        }
        S32 k = (S32)min(n, (S64)(m_num - m_pos));
        std::memcpy(d, m_buf + m_pos, k);
        m_pos += k;
        d += k;
        n -= k;
    }
    return true;
}

bool ByteReader::skip(S64 n)
{
    U8 tmp[4096];
    while (n > 0)
    {
        S64 k = min(n, (S64)sizeof(tmp));
        if (!read(tmp, k))
            return false;
        n -= k;
    }
    return true;
}

//------------------------------------------------------------------------

PixelSink::PixelSink(const Vec2i& size, const ImageFormat& format)
:   m_size(size), m_format(format), m_total((S64)size.x * size.y * format.getBPP())
{
    if (m_total <= ImageIO::DirectBytes)
    {
        m_image = new Image(m_size, m_format);
        m_direct = (m_total > 0) ? m_image->getMutablePtr() : NULL;
    }
}

PixelSink::~PixelSink(void)
{
    delete m_image;
    if (m_staged)
        trackedRealloc(m_staged, 0);
}

U8* PixelSink::reserve(S64 ofs, S64 n, S64 bytesRead)
{
    FW_ASSERT(ofs >= 0 && n >= 0 && ofs + n <= m_total && "PixelSink::reserve: bytes outside the image");
    if (m_direct)
        return m_direct + ofs;
    if (n == 0)
        return &m_empty;
    if (ofs + n > m_capacity)
        grow(ofs + n, bytesRead);
    return m_staged + ofs;
}

void PixelSink::grow(S64 end, S64 bytesRead)
{
    // The whole image once the rule allows it and the block beside it (realloc may copy a block of the heap); else
    // doubling, but by at most the rule's allowance, so that a damaged file holds little more than it decoded and
    // meets its own error, not the end of memory, under a limit that its data fits in.
    S64 room = readerMemoryBound(bytesRead, end) - ReaderAllowance;
    S64 capacity = m_total;
    if (m_total + m_capacity > room)
        capacity = min(m_total, max(end, m_capacity + min(max(m_capacity, PieceBytes), ReaderAllowance)));
    U8* old = m_staged;
    m_staged = (U8*)trackedRealloc(m_staged, (size_t)capacity);
    // A block that leaves the heap for a mapping of its own leaves its old pages behind, still resident.
    if (old && old != m_staged && m_capacity >= ((S64)4 << 20))
        platform::releaseFreeHeap();
    m_capacity = capacity;
    if (m_capacity == m_total)
        m_direct = m_staged;
}

Image* PixelSink::finish(void)
{
    Image* image = m_image;
    if (!image)
    {
        if (m_capacity < m_total)
            grow(m_total, m_total);
        image = Image::adoptPixels(m_size, m_format, m_staged);
        m_staged = NULL;
        m_capacity = 0;
    }
    m_image = NULL;
    m_direct = NULL;
    return image;
}

} // namespace FW

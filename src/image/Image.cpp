// image/Image.cpp: pixel access, conversion on copy, flips, the half-size reduction and GL texture creation.
#include "image/Image.hpp"
#include "base/Error.hpp"
#include "gpu/GLContext.hpp"

#include <cstring>
#include <vector>

namespace FW
{

namespace
{

const F32 s_inv255 = 0.003921569f;

inline F32 loadF(const U8* p)       { F32 v; std::memcpy(&v, p, 4); return v; }
inline void storeF(U8* p, F32 v)    { std::memcpy(p, &v, 4); }
inline U32 load32(const U8* p)      { U32 v; std::memcpy(&v, p, 4); return v; }
inline void store32(U8* p, U32 v)   { std::memcpy(p, &v, 4); }

} // namespace

//------------------------------------------------------------------------

Image::Image(const Vec2i& size, const ImageFormat& format)
:   m_buffer(NULL), m_ownBuffer(false), m_offset(0)
{
    init(size, format);
    createBuffer();
}

Image::Image(const Vec2i& size, const ImageFormat& format, const void* data, S64 stride)
:   m_buffer(NULL), m_ownBuffer(true), m_offset(0)
{
    init(size, format);
    m_stride = stride;
    m_buffer = new Buffer;
    if (size.x == 0 || size.y == 0)
        return;

    // The caller's rows may run downwards in memory (negative stride): cover [min(r, 0), max(r, 0) + row).
    S64 r = (S64)(size.y - 1) * stride;
    S64 lo = min(r, (S64)0);
    S64 hi = max(r, (S64)0) + (S64)size.x * getBPP();
    m_buffer->resize(hi - lo);
    if (data)
        m_buffer->setRange(0, (const U8*)data + lo, hi - lo);
    m_offset = -lo;
}

Image::Image(const Vec2i& size, const ImageFormat& format, Buffer& buffer, S64 ofs, S64 stride)
:   m_buffer(&buffer), m_ownBuffer(false), m_offset(ofs)
{
    init(size, format);
    m_stride = stride;
}

Image::Image(const Image& other)
:   m_buffer(NULL), m_ownBuffer(false), m_offset(0)
{
    init(other.getSize(), other.getFormat());
    createBuffer();
    set(other);
}

Image* Image::adoptPixels(const Vec2i& size, const ImageFormat& format, void* pixels)
{
    Buffer* buffer = new Buffer;
    buffer->adoptCpu(pixels, (S64)size.x * size.y * format.getBPP());
    Image* image = new Image(size, format, *buffer, 0, (S64)size.x * format.getBPP());
    image->m_ownBuffer = true;
    return image;
}

Image::~Image(void)
{
    if (m_ownBuffer)
        delete m_buffer;
}

void Image::init(const Vec2i& size, const ImageFormat& format)
{
    FW_ASSERT(size.x >= 0 && size.y >= 0 && "Image: negative size");
    m_size = size;
    m_format = format;
    m_stride = 0;
    m_channelTmp.reset(format.getNumChannels());
}

void Image::createBuffer(void)
{
    m_stride = (S64)getBPP() * m_size.x;
    m_buffer = new Buffer;
    m_buffer->resize(m_stride * m_size.y);
    m_ownBuffer = true;
    m_offset = 0;
}

Image& Image::operator=(const Image& other)
{
    if (&other == this)
        return *this;
    if (!m_ownBuffer || m_size != other.getSize() || m_format != other.getFormat())
    {
        if (m_ownBuffer)
            delete m_buffer;
        m_buffer = NULL;
        init(other.getSize(), other.getFormat());
        createBuffer();
    }
    set(other);
    return *this;
}

//------------------------------------------------------------------------

U32 Image::getABGR(const Vec2i& pos) const
{
    FW_ASSERT(contains(pos) && "Image::getABGR: position outside the image");
    const ImageFormat::ID id = m_format.getID();
    if (id < ImageFormat::ID_Generic)
    {
        U32 abgr;
        ImageFormat::convertToABGR(&abgr, m_format, getPtr(pos), 1);
        return abgr;
    }

    // Custom: each R, G, B or A channel fills (ORs into) the byte of its type.
    const Array<F32>& values = getChannels(pos);
    U32 abgr = 0;
    bool hasAlpha = false;
    for (int i = 0; i < m_format.getNumChannels(); i++)
    {
        ImageFormat::ChannelType t = m_format.getChannel(i).type;
        if (t < ImageFormat::ChannelType_R || t > ImageFormat::ChannelType_A)
            continue;
        abgr |= ImageFormat::floatToByte(values[i]) << (t * 8);
        hasAlpha |= (t == ImageFormat::ChannelType_A);
    }
    if (!hasAlpha)
        abgr |= 0xFF000000u;
    return abgr;
}

void Image::setABGR(const Vec2i& pos, U32 abgr)
{
    FW_ASSERT(contains(pos) && "Image::setABGR: position outside the image");
    const ImageFormat::ID id = m_format.getID();
    if (id < ImageFormat::ID_Generic)
    {
        ImageFormat::convertFromABGR(getMutablePtr(pos), m_format, &abgr, 1);
        return;
    }

    int n = m_format.getNumChannels();
    std::vector<F32> values(max(n, 1));
    for (int i = 0; i < n; i++)
    {
        ImageFormat::ChannelType t = m_format.getChannel(i).type;
        values[i] = (t >= ImageFormat::ChannelType_R && t <= ImageFormat::ChannelType_A) ? (F32)((abgr >> (t * 8)) & 0xFF) * s_inv255 : 0.0f;
    }
    ImageFormat::writeChannels(getMutablePtr(pos), values.data(), m_format, 0, n);
}

Vec4f Image::getVec4f(const Vec2i& pos) const
{
    FW_ASSERT(contains(pos) && "Image::getVec4f: position outside the image");
    switch (m_format.getID())
    {
    case ImageFormat::A8:           return Vec4f(0.0f, 0.0f, 0.0f, (F32)*getPtr(pos) * s_inv255);
    case ImageFormat::XBGR_8888:    return unpackColor(load32(getPtr(pos)) | 0xFF000000u);
    case ImageFormat::ABGR_8888:    return unpackColor(load32(getPtr(pos)));
    case ImageFormat::RGB_Vec3f:    { const U8* p = getPtr(pos); return Vec4f(loadF(p), loadF(p + 4), loadF(p + 8), 1.0f); }
    case ImageFormat::RGBA_Vec4f:   { const U8* p = getPtr(pos); return Vec4f(loadF(p), loadF(p + 4), loadF(p + 8), loadF(p + 12)); }
    case ImageFormat::A_F32:        return Vec4f(0.0f, 0.0f, 0.0f, loadF(getPtr(pos)));
    case ImageFormat::R8_G8_B8:
    case ImageFormat::R8_G8_B8_A8:
    case ImageFormat::RGB_565:
    case ImageFormat::RGBA_5551:    return unpackColor(getABGR(pos));
    default:                        break;
    }

    const Array<F32>& values = getChannels(pos);
    Vec4f res(0.0f, 0.0f, 0.0f, 1.0f);
    for (int i = 0; i < m_format.getNumChannels(); i++)
    {
        ImageFormat::ChannelType t = m_format.getChannel(i).type;
        if (t >= ImageFormat::ChannelType_R && t <= ImageFormat::ChannelType_A)
            res[t] = values[i];
    }
    return res;
}

void Image::setVec4f(const Vec2i& pos, const Vec4f& value)
{
    FW_ASSERT(contains(pos) && "Image::setVec4f: position outside the image");
    switch (m_format.getID())
    {
    case ImageFormat::R8_G8_B8:
    case ImageFormat::R8_G8_B8_A8:
    case ImageFormat::RGB_565:
    case ImageFormat::RGBA_5551:    setABGR(pos, packColor(value)); return;
    case ImageFormat::A8:           *getMutablePtr(pos) = (U8)ImageFormat::floatToByte(value.w); return;
    case ImageFormat::XBGR_8888:
    case ImageFormat::ABGR_8888:    store32(getMutablePtr(pos), packColor(value)); return;
    case ImageFormat::RGB_Vec3f:    { U8* p = getMutablePtr(pos); storeF(p, value.x); storeF(p + 4, value.y); storeF(p + 8, value.z); return; }
    case ImageFormat::RGBA_Vec4f:   { U8* p = getMutablePtr(pos); storeF(p, value.x); storeF(p + 4, value.y); storeF(p + 8, value.z); storeF(p + 12, value.w); return; }
    case ImageFormat::A_F32:        storeF(getMutablePtr(pos), value.w); return;
    default:                        break;
    }

    int n = m_format.getNumChannels();
    std::vector<F32> values(max(n, 1));
    for (int i = 0; i < n; i++)
    {
        ImageFormat::ChannelType t = m_format.getChannel(i).type;
        values[i] = (t >= ImageFormat::ChannelType_R && t <= ImageFormat::ChannelType_A) ? value[t] : 0.0f;
    }
    ImageFormat::writeChannels(getMutablePtr(pos), values.data(), m_format, 0, n);
}

const Array<F32>& Image::getChannels(const Vec2i& pos) const
{
    FW_ASSERT(contains(pos) && "Image::getChannels: position outside the image");
    ImageFormat::readChannels(m_channelTmp.getPtr(), getPtr(pos), m_format, 0, m_format.getNumChannels());
    return m_channelTmp;
}

//------------------------------------------------------------------------

void Image::set(const Image& other)
{
    Vec2i size(min(m_size.x, other.getSize().x), min(m_size.y, other.getSize().y));
    if (size.x <= 0 || size.y <= 0)
        return;
    const U8* src = other.getPtr();
    U8* dst = getMutablePtr();
    m_format.convertPixels(dst, m_stride, other.getFormat(), src, other.getStride(), size);
}

void Image::clear(U32 abgr)
{
    if (m_size.x <= 0 || m_size.y <= 0)
        return;
    setABGR(Vec2i(0, 0), abgr);
    replicatePixel();
}

void Image::flipX(void)
{
    int bpp = getBPP();
    if (m_size.x < 2 || m_size.y < 1 || bpp <= 0)
        return;
    std::vector<U8> tmp(bpp);
    for (int y = 0; y < m_size.y; y++)
    {
        U8* row = getMutablePtr(Vec2i(0, y));
        for (int x = 0; x < m_size.x / 2; x++)
        {
            U8* a = row + (S64)x * bpp;
            U8* b = row + (S64)(m_size.x - 1 - x) * bpp;
            std::memcpy(tmp.data(), a, bpp);
            std::memcpy(a, b, bpp);
            std::memcpy(b, tmp.data(), bpp);
        }
    }
}

void Image::flipY(void)
{
    S64 rowBytes = (S64)getBPP() * m_size.x;
    if (m_size.y < 2 || rowBytes <= 0)
        return;
    std::vector<U8> tmp(rowBytes);
    for (int y = 0; y < m_size.y / 2; y++)
    {
        U8* a = getMutablePtr(Vec2i(0, y));
        U8* b = getMutablePtr(Vec2i(0, m_size.y - 1 - y));
        std::memcpy(tmp.data(), a, rowBytes);
        std::memcpy(a, b, rowBytes);
        std::memcpy(b, tmp.data(), rowBytes);
    }
}

void Image::replicatePixel(void)
{
    if (m_size.x <= 0 || m_size.y <= 0)
        return;
    int bpp = getBPP();
    S64 rowBytes = (S64)bpp * m_size.x;
    U8* row0 = getMutablePtr();
    // Doubling copies: each pass copies what is already filled.
    for (S64 done = bpp; done < rowBytes; done *= 2)
        std::memcpy(row0 + done, row0, min(done, rowBytes - done));
    for (int y = 1; y < m_size.y; y++)
        std::memcpy(getMutablePtr(Vec2i(0, y)), row0, rowBytes);
}

Image* Image::downscale2x(void) const
{
    int w = m_size.x, h = m_size.y;
    if ((S64)w * h <= 1)
        return NULL;

    int nw = max(w / 2, 1);
    int nh = max(h / 2, 1);
    int tapsX = (w == 1) ? 1 : (w % 2 == 0) ? 2 : 3;
    int tapsY = (h == 1) ? 1 : (h % 2 == 0) ? 2 : 3;
    Image* res = new Image(Vec2i(nw, nh), ImageFormat(ImageFormat::ABGR_8888));

    // Sums reach 255 * w * h per channel: 64 bits.
    const U64 area = (U64)w * h;
    ImageFormat abgr(ImageFormat::ABGR_8888);
    std::vector<U32> strip((size_t)w * tapsY);
    U8* dstBase = res->getMutablePtr();

    for (int y = 0; y < nh; y++)
    {
        abgr.convertPixels(strip.data(), (S64)w * 4, m_format, getPtr(Vec2i(0, 2 * y)), m_stride, Vec2i(w, tapsY));
        U64 wy[3];
        if (tapsY == 1)         { wy[0] = (U64)nh; }
        else if (tapsY == 2)    { wy[0] = wy[1] = (U64)nh; }
        else                    { wy[0] = (U64)(nh - y); wy[1] = (U64)nh; wy[2] = (U64)(y + 1); }

        U32* dstRow = (U32*)(dstBase + (S64)y * res->getStride());
        for (int x = 0; x < nw; x++)
        {
            U64 wx[3];
            if (tapsX == 1)     { wx[0] = (U64)nw; }
            else if (tapsX == 2){ wx[0] = wx[1] = (U64)nw; }
            else                { wx[0] = (U64)(nw - x); wx[1] = (U64)nw; wx[2] = (U64)(x + 1); }

            U64 sum[4] = { 0, 0, 0, 0 };
            for (int ty = 0; ty < tapsY; ty++)
                for (int tx = 0; tx < tapsX; tx++)
                {
                    U32 c = strip[(size_t)ty * w + 2 * x + tx];
                    U64 wgt = wx[tx] * wy[ty];
                    for (int ch = 0; ch < 4; ch++)
                        sum[ch] += wgt * ((c >> (ch * 8)) & 0xFF);
                }

            U32 out = 0;
            for (int ch = 0; ch < 4; ch++)
                out |= (U32)((sum[ch] + area / 2) / area) << (ch * 8);
            dstRow[x] = out;
        }
    }
    return res;
}

//------------------------------------------------------------------------

GLuint Image::createGLTexture(ImageFormat::ID desiredFormat, bool generateMipmaps) const
{
    ImageFormat::ID target = (desiredFormat == ImageFormat::ID_Max) ? m_format.getGLFormat() : ImageFormat(desiredFormat).getGLFormat();
    const ImageFormat::StaticFormat* sf = ImageFormat::getStaticFormat(target);
    FW_ASSERT(sf && "Image::createGLTexture: the GL format has no table row");

    // Convert into a tightly packed temporary unless the pixels already fit.
    const Image* src = this;
    Image* tmp = NULL;
    if (m_size.x <= 0 || m_size.y <= 0 || m_format.getID() != target || m_stride != (S64)getBPP() * m_size.x)
    {
        tmp = new Image(Vec2i(max(m_size.x, 1), max(m_size.y, 1)), ImageFormat(target));
        tmp->clear(0);
        tmp->set(*this);
        src = tmp;
    }

    GLContext::staticInit();

    GLint oldTex = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &oldTex);
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, (generateMipmaps) ? GL_TRUE : GL_FALSE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, (generateMipmaps) ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, sf->glInternalFormat, src->getSize().x, src->getSize().y, 0, sf->glFormat, sf->glType, src->getPtr());
    glBindTexture(GL_TEXTURE_2D, (GLuint)oldTex);
    GLContext::checkErrors();

    delete tmp;
    return tex;
}

ImageFormat Image::chooseCudaFormat(ImageFormat::ID desiredFormat) const
{
    (void)desiredFormat;
    fail("Image::chooseCudaFormat(): Built without FW_USE_CUDA!");
    return ImageFormat();
}

CUarray Image::createCudaArray(ImageFormat::ID desiredFormat) const
{
    (void)desiredFormat;
    fail("Image::createCudaArray(): Built without FW_USE_CUDA!");
    return NULL;
}

} // namespace FW

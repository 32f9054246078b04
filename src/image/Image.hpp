// image/Image.hpp: a 2-D pixel array over an FW::Buffer, with per-pixel access, conversion, flips, halving and GL textures.
#pragma once

#include "base/Array.hpp"
#include "base/Defs.hpp"
#include "base/Math.hpp"
#include "gpu/Buffer.hpp"
#include "image/ImageFormat.hpp"

namespace FW
{

// Pixel (x, y) starts at offset + y * stride + x * bpp in the buffer. Positions passed to the per-pixel
// operations must lie inside the image; they are asserted in debug builds only.
class Image
{
public:
                        Image               (const Vec2i& size, const ImageFormat& format = ImageFormat(ImageFormat::ABGR_8888));  // owned buffer, contents undefined
                        Image               (const Vec2i& size, const ImageFormat& format, const void* data, S64 stride);  // copies caller memory (stride may be negative; null data leaves contents undefined)
                        Image               (const Vec2i& size, const ImageFormat& format, Buffer& buffer, S64 ofs, S64 stride);   // wraps a buffer it does not own
                        Image               (const Image& other);  // deep copy with tightly packed rows
    // Takes over tightly packed rows allocated with trackedRealloc (base/Memory.hpp), which the image then frees.
    static Image*       adoptPixels         (const Vec2i& size, const ImageFormat& format, void* pixels);
                        ~Image              (void);

    // Queries.
    const Vec2i&        getSize             (void) const        { return m_size; }
    const ImageFormat&  getFormat           (void) const        { return m_format; }
    S32                 getBPP              (void) const        { return m_format.getBPP(); }
    S64                 getStride           (void) const        { return m_stride; }
    Buffer&             getBuffer           (void) const        { return *m_buffer; }
    S64                 getOffset           (const Vec2i& pos = Vec2i(0, 0)) const { return m_offset + pos.x * (S64)getBPP() + pos.y * m_stride; }
    bool                contains            (const Vec2i& pos) const { return (pos.x >= 0 && pos.y >= 0 && pos.x < m_size.x && pos.y < m_size.y); }

    // Pointer access moves buffer ownership to the CPU; the mutable form marks GPU copies stale.
    const U8*           getPtr              (const Vec2i& pos = Vec2i(0, 0)) const  { return m_buffer->getPtr(getOffset(pos)); }
    U8*                 getMutablePtr       (const Vec2i& pos = Vec2i(0, 0))        { return m_buffer->getMutablePtr(getOffset(pos)); }

    // Per-pixel reads and writes, in packed ABGR (R in bits 0-7) and in Vec4f (x = R ... w = A).
    U32                 getABGR             (const Vec2i& pos) const;
    void                setABGR             (const Vec2i& pos, U32 abgr);
    Vec4f               getVec4f            (const Vec2i& pos) const;
    void                setVec4f            (const Vec2i& pos, const Vec4f& value);
    const Array<F32>&   getChannels         (const Vec2i& pos) const;  // one float per channel; overwritten by the next call
    F32                 getChannel          (const Vec2i& pos, int idx) const { return getChannels(pos)[idx]; }

    // Whole-image operations.
    void                set                 (const Image& other);  // converts the overlapping min(w) x min(h) area from (0, 0)
    Image&              operator=           (const Image& other);  // same size and format as other, then set()
    void                clear               (U32 abgr = 0);        // every pixel set to abgr
    void                flipX               (void);
    void                flipY               (void);
    void                replicatePixel      (void);                // pixel (0, 0) into every pixel; nothing for a zero area
    Image*              downscale2x         (void) const;          // new ABGR_8888 image of half size, owned by the caller; null for at most one pixel

    // Creates a GL texture owned by the caller (needs a GL context; a GL error is fatal). ID_Max lets the image choose.
    GLuint              createGLTexture     (ImageFormat::ID desiredFormat = ImageFormat::ID_Max, bool generateMipmaps = true) const;

    // Built without CUDA: both end in a fatal failure.
    ImageFormat         chooseCudaFormat    (ImageFormat::ID desiredFormat = ImageFormat::ID_Max) const;
    CUarray             createCudaArray     (ImageFormat::ID desiredFormat = ImageFormat::ID_Max) const;

private:
    void                init                (const Vec2i& size, const ImageFormat& format);
    void                createBuffer        (void);
    void                replicatePixelLine  (void);

private:
    Vec2i               m_size;             // non-negative
    ImageFormat         m_format;
    S64                 m_stride;           // may be negative for bottom-up memory
    Buffer*             m_buffer;
    bool                m_ownBuffer;
    S64                 m_offset;           // of pixel (0, 0) in the buffer
    mutable Array<F32>  m_channelTmp;       // one float per channel, filled by getChannels
};

} // namespace FW

// image/ImageFormat.hpp: pixel layouts, either one of ten fixed formats or a custom list of channels, and conversion between them.
#pragma once

#include "base/Array.hpp"
#include "base/Defs.hpp"
#include "base/Math.hpp"

namespace FW
{

class ImageFormat
{
public:
    // Rows 0..9 of the static table, then the two custom states.
    enum ID : S32
    {
        R8_G8_B8 = 0,
        R8_G8_B8_A8,
        A8,
        XBGR_8888,
        ABGR_8888,
        RGB_565,
        RGBA_5551,
        RGB_Vec3f,
        RGBA_Vec4f,
        A_F32,

        ID_Generic,     // custom channel list that matches no table row
        ID_Max          // custom list not matched yet; as a texture-creation argument: "choose from the image's format"
    };

    enum ChannelType : S32  // other values may be stored; packed-colour paths read them as 0
    {
        ChannelType_R = 0,
        ChannelType_G,
        ChannelType_B,
        ChannelType_A,

        ChannelType_Max
    };

    enum ChannelFormat : S32
    {
        ChannelFormat_Clamp = 0,    // unsigned field normalised to 0..1 by its maximum
        ChannelFormat_Int,          // unsigned field taken as its integer value
        ChannelFormat_Float,        // the field's 32 bits are an IEEE single

        ChannelFormat_Max
    };

    struct Channel
    {
        ChannelType     type;
        ChannelFormat   format;
        S32             wordOfs;    // byte offset of the word that holds the field
        S32             wordSize;   // 1, 2 or 4 bytes, little-endian
        S32             fieldOfs;   // bit offset inside the word
        S32             fieldSize;  // 1..32 bits (Clamp/Int); Float fields are 32 bits at offset 0

        bool operator==(const Channel& o) const { return type == o.type && format == o.format && wordOfs == o.wordOfs && wordSize == o.wordSize && fieldOfs == o.fieldOfs && fieldSize == o.fieldSize; }
        bool operator!=(const Channel& o) const { return !operator==(o); }
    };

    struct StaticFormat
    {
        S32     bpp;
        S32     numChannels;
        Channel channels[4];        // entries beyond numChannels are zero
        U32     glInternalFormat;
        U32     glFormat;
        U32     glType;
        bool    glLittleEndian;     // the GL triple describes the packed word's bytes as they lie in memory
    };

public:
                        ImageFormat     (void) : m_id(ID_Generic), m_bpp(0) {}     // custom, no channels
                        ImageFormat     (ID id) : m_id(id), m_bpp(0) { FW_ASSERT(id >= 0 && id <= ID_Max && "ImageFormat: no such format id"); }
                        ImageFormat     (const ImageFormat& other) : m_id(ID_Generic), m_bpp(0) { set(other); }
                        ~ImageFormat    (void) {}

    ID                  getID           (void) const;   // matches a custom list against the table on first call
    const StaticFormat* getStaticFormat (void) const;   // the table row, or null for ID_Generic
    S32                 getBPP          (void) const;   // bytes per pixel
    S32                 getNumChannels  (void) const;
    const Channel&      getChannel      (int idx) const;    // idx must be below getNumChannels()
    int                 findChannel     (ChannelType type) const;   // index of the first channel of that type, -1 if none
    bool                hasChannel      (ChannelType type) const { return (findChannel(type) != -1); }

    bool                isStatic        (void) const { return (getID() < ID_Generic); }
    bool                fitsABGR        (void) const { return (getID() <= RGBA_5551); }    // at most 8 bits per channel
    ID                  getGLFormat     (void) const;   // a table row whose GL triple can hold this format; never fails

    void                clear           (void)                  { m_id = ID_Generic; m_bpp = 0; m_channels.reset(); }
    void                set             (const ImageFormat& other);
    void                addChannel      (const Channel& channel);   // asserts that the field fits its word
    void                addChannel      (ChannelType type, ChannelFormat format, S32 wordOfs, S32 wordSize, S32 fieldOfs, S32 fieldSize);

    // Converts a block of pixels in srcFormat into this format; strides may be negative.
    void                convertPixels   (void* dst, S64 dstStride, const ImageFormat& srcFormat, const void* src, S64 srcStride, const Vec2i& size) const;

    ImageFormat&        operator=       (const ImageFormat& other)  { set(other); return *this; }
    bool                operator==      (const ImageFormat& other) const;
    bool                operator!=      (const ImageFormat& other) const { return !operator==(other); }

    static const StaticFormat* getStaticFormat(ID id);  // row of a table id, null otherwise

    // Row and pixel helpers shared by Image and the converters. Channels [first, first + count) of one pixel.
    static void         readChannels    (F32* values, const U8* pixel, const ImageFormat& format, int first, int count);
    static void         writeChannels   (U8* pixel, const F32* values, const ImageFormat& format, int first, int count);   // zeroes the pixel first; NaN stores 0
    static void         convertToABGR   (U32* dst, const ImageFormat& srcFormat, const void* src, int count);     // table formats only
    static void         convertFromABGR (void* dst, const ImageFormat& dstFormat, const U32* src, int count);     // table formats only
    static U32          floatToByte     (F32 v);    // min(max(trunc(v * 255 + 0.5), 0), 255); NaN gives 0

private:
    mutable ID          m_id;           // ID_Max becomes the matched id on the first getID()
    S32                 m_bpp;          // custom formats only
    Array<Channel>      m_channels;     // custom formats only
};

} // namespace FW

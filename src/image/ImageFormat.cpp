// image/ImageFormat.cpp: the static format table, custom-format matching and every pixel conversion.
#include "image/ImageFormat.hpp"
#include "base/Imports.hpp"     // for the GL enumerants
#include "image/PixelRows.hpp"

#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

namespace FW
{

namespace
{

// Describes pixel layouts and converts blocks of pixels between them. A format is either a row of
// the static table, known by its ID, or a custom list of channels, which getID matches against the
// table, caching the answer in m_id. convertPixels takes whole blocks and tries the cheapest way
// first: a row copy for equal formats, then paths through packed ABGR, then a plan for byte-sized
// channels, and last readChannels and writeChannels with floats in between. The quicker byte plan
// is built to give the same results as that last path, so a change in the rounding of one must be
// carried to the other.
typedef ImageFormat IF;
// Word offset and size are in bytes, field offset and size in bits within that word. Red of
// RGB_565, (0, 2, 11, 5), is bits 11 to 15 of the two-byte word at the start of the pixel.
#define CH(T, F, WO, WS, FO, FS) { IF::ChannelType_##T, IF::ChannelFormat_##F, WO, WS, FO, FS }
#define NOCH { (IF::ChannelType)0, (IF::ChannelFormat)0, 0, 0, 0, 0 }

// The rows must follow the order of the ID enumeration: lookups index the table by ID, and getID
// turns the index of a matching row back into an ID.
const IF::StaticFormat s_staticFormats[IF::ID_Generic] =
{
    /* R8_G8_B8    */ { 3, 3, { CH(R, Clamp, 0, 1, 0, 8), CH(G, Clamp, 1, 1, 0, 8), CH(B, Clamp, 2, 1, 0, 8), NOCH }, GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE, false },
    /* R8_G8_B8_A8 */ { 4, 4, { CH(R, Clamp, 0, 1, 0, 8), CH(G, Clamp, 1, 1, 0, 8), CH(B, Clamp, 2, 1, 0, 8), CH(A, Clamp, 3, 1, 0, 8) }, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, false },
    /* A8          */ { 1, 1, { CH(A, Clamp, 0, 1, 0, 8), NOCH, NOCH, NOCH }, GL_ALPHA8, GL_ALPHA, GL_UNSIGNED_BYTE, false },
    /* XBGR_8888   */ { 4, 3, { CH(R, Clamp, 0, 4, 0, 8), CH(G, Clamp, 0, 4, 8, 8), CH(B, Clamp, 0, 4, 16, 8), NOCH }, GL_RGB8, GL_RGBA, GL_UNSIGNED_BYTE, true },
    /* ABGR_8888   */ { 4, 4, { CH(R, Clamp, 0, 4, 0, 8), CH(G, Clamp, 0, 4, 8, 8), CH(B, Clamp, 0, 4, 16, 8), CH(A, Clamp, 0, 4, 24, 8) }, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, true },
    /* RGB_565     */ { 2, 3, { CH(R, Clamp, 0, 2, 11, 5), CH(G, Clamp, 0, 2, 5, 6), CH(B, Clamp, 0, 2, 0, 5), NOCH }, GL_RGB5, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, false },
    /* RGBA_5551   */ { 2, 4, { CH(R, Clamp, 0, 2, 11, 5), CH(G, Clamp, 0, 2, 6, 5), CH(B, Clamp, 0, 2, 1, 5), CH(A, Clamp, 0, 2, 0, 1) }, GL_RGB5_A1, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, false },
    /* RGB_Vec3f   */ { 12, 3, { CH(R, Float, 0, 4, 0, 32), CH(G, Float, 4, 4, 0, 32), CH(B, Float, 8, 4, 0, 32), NOCH }, GL_RGB32F, GL_RGB, GL_FLOAT, false },
    /* RGBA_Vec4f  */ { 16, 4, { CH(R, Float, 0, 4, 0, 32), CH(G, Float, 4, 4, 0, 32), CH(B, Float, 8, 4, 0, 32), CH(A, Float, 12, 4, 0, 32) }, GL_RGBA32F, GL_RGBA, GL_FLOAT, false },
    /* A_F32       */ { 4, 1, { CH(A, Float, 0, 4, 0, 32), NOCH, NOCH, NOCH }, GL_ALPHA32F_ARB, GL_ALPHA, GL_FLOAT, false },
};

#undef CH
#undef NOCH

const F32 s_inv255 = 0.003921569f;  // nearest F32 to 1/255; a multiplication, as in unpackColor

// memcpy lets a word start at an unaligned address. Bytes are taken in the machine's own order,
// and sizes other than 1, 2 and 4 give 0.
inline U32 readWord(const U8* p, int size)
{
    switch (size)
    {
    case 1:  return *p;
    case 2:  { U16 v; std::memcpy(&v, p, 2); return v; }
    case 4:  { U32 v; std::memcpy(&v, p, 4); return v; }
    default: return 0;
    }
}

// Merges bits without clearing the old ones, so that several channels can share one word. The word
// must be zero before the first of them, which writeChannels sees to.
inline void orWord(U8* p, int size, U32 value)
{
    switch (size)
    {
    case 1:  *p = (U8)(*p | value); break;
    case 2:  { U16 v; std::memcpy(&v, p, 2); v = (U16)(v | value); std::memcpy(p, &v, 2); break; }
    case 4:  { U32 v; std::memcpy(&v, p, 4); v |= value; std::memcpy(p, &v, 4); break; }
    default: break;
    }
}

// 2^bits - 1 in 64 bits, so that 32-bit fields have a representable maximum.
inline U64 fieldMask(int bits)
{
    // Five bits give 31, and 32 bits give 4294967295. The ends are handled apart because shifting
    // a 64-bit value by 64 or by a negative count is undefined.
    return (bits >= 64) ? ~(U64)0 : (bits <= 0) ? 0 : (((U64)1 << bits) - 1);
}

inline U16 load16(const U8* p)      { U16 v; std::memcpy(&v, p, 2); return v; }
inline F32 loadF(const U8* p)       { F32 v; std::memcpy(&v, p, 4); return v; }
inline void storeF(U8* p, F32 v)    { std::memcpy(p, &v, 4); }

} // namespace

//------------------------------------------------------------------------

const ImageFormat::StaticFormat* ImageFormat::getStaticFormat(ID id)
{
    return (id >= 0 && id < ID_Generic) ? &s_staticFormats[id] : NULL;
}

ImageFormat::ID ImageFormat::getID(void) const
{
    // ID_Max means the channel list has not been matched since it last changed; any other value is
    // the answer, including ID_Generic for a list that matched no row.
    if (m_id != ID_Max)
        return m_id;

    // First table row with the same bpp and the same channel records in the same order.
    m_id = ID_Generic;
    for (int i = 0; i < ID_Generic; i++)
    {
        // The order of channels counts: a list with the fields of ABGR_8888 but alpha added first
        // does not match that row and stays ID_Generic.
        const StaticFormat& f = s_staticFormats[i];
        if (f.bpp != m_bpp || f.numChannels != m_channels.getSize())
            continue;
        bool same = true;
        for (int j = 0; j < f.numChannels && same; j++)
            same = (f.channels[j] == m_channels[j]);
        if (same)
        {
            m_id = (ID)i;
            break;
        }
    }
    return m_id;
}

const ImageFormat::StaticFormat* ImageFormat::getStaticFormat(void) const
{
    return getStaticFormat(getID());
}

S32 ImageFormat::getBPP(void) const
{
    // m_id is read as it stands, without starting a match. A format held by table ID may have an
    // m_bpp of 0 and no channel list, so its values must come from the table; an unmatched one
    // uses its own fields.
    const StaticFormat* sf = (m_id < ID_Generic) ? &s_staticFormats[m_id] : NULL;
    return (sf) ? sf->bpp : m_bpp;
}

S32 ImageFormat::getNumChannels(void) const
{
    const StaticFormat* sf = (m_id < ID_Generic) ? &s_staticFormats[m_id] : NULL;
    return (sf) ? sf->numChannels : m_channels.getSize();
}

const ImageFormat::Channel& ImageFormat::getChannel(int idx) const
{
    FW_ASSERT(idx >= 0 && "ImageFormat::getChannel: negative index");
    FW_ASSERT_CMP(idx, <, getNumChannels(), "ImageFormat::getChannel: no such channel");
    const StaticFormat* sf = (m_id < ID_Generic) ? &s_staticFormats[m_id] : NULL;
    return (sf) ? sf->channels[idx] : m_channels[idx];
}

int ImageFormat::findChannel(ChannelType type) const
{
    int n = getNumChannels();
    // The first channel of the type wins when a custom format has several; convertPixels pairs
    // source channels by this rule.
    for (int i = 0; i < n; i++)
        if (getChannel(i).type == type)
            return i;
    return -1;
}

ImageFormat::ID ImageFormat::getGLFormat(void) const
{
    ID id = getID();
    if (id < ID_Generic)
        return id;

    int n = getNumChannels();
    if (n == 0)
        return A8;

    // One float channel among R, G, B and A makes the whole result a float format: a float red
    // with an 8-bit alpha gives RGBA_Vec4f. Channels of other types have no say, and a format made
    // up only of those ends as A8.
    bool color = false, alpha = false, isFloat = false;
    for (int i = 0; i < n; i++)
    {
        const Channel& c = getChannel(i);
        if (c.type < ChannelType_R || c.type > ChannelType_A)
            continue;
        if (c.type == ChannelType_A)
            alpha = true;
        else
            color = true;
        if (c.format == ChannelFormat_Float)
            isFloat = true;
    }

    if (!color)
        return (isFloat) ? A_F32 : A8;
    if (!alpha)
        return (isFloat) ? RGB_Vec3f : R8_G8_B8;
    return (isFloat) ? RGBA_Vec4f : R8_G8_B8_A8;
}

void ImageFormat::set(const ImageFormat& other)
{
    if (&other == this)
        return;
    m_id = other.m_id;
    // A source already matched to a table row is copied by ID alone, even if it still holds the
    // list it was built from, since the accessors then read the table. A custom source brings its
    // list, along with any cached ID_Generic.
    if (m_id >= ID_Generic)
    {
        m_bpp = other.m_bpp;
        m_channels = other.m_channels;
    }
    else
    {
        m_bpp = 0;
        m_channels.reset();
    }
}

void ImageFormat::addChannel(const Channel& channel)
{
    // readChannels and writeChannels shift by fieldOfs within one word, so a field cannot run over
    // its end: offset 11 with 5 bits just fits a two-byte word, as 16 <= 8 * 2.
    FW_ASSERT(channel.wordOfs >= 0 && channel.wordSize >= 1 && channel.fieldOfs >= 0 && channel.fieldSize >= 1 &&
              (S64)channel.fieldOfs + channel.fieldSize <= 8 * (S64)channel.wordSize &&
              "ImageFormat::addChannel: the field must lie inside its word");

    // A table format is written out as its own list before it grows: RGB_565 starts from 2 bytes
    // and three channels. The list is reset first because a format that getID matched may still
    // hold its old channels, which would otherwise appear twice.
    if (m_id < ID_Generic)
    {
        const StaticFormat& f = s_staticFormats[m_id];
        m_bpp = f.bpp;
        m_channels.reset();
        for (int i = 0; i < f.numChannels; i++)
            m_channels.add(f.channels[i]);
    }

    // Forces the next getID to match again, so a custom list can become a table format: the byte
    // channels R, G, B and A at offsets 0 to 3 turn into R8_G8_B8_A8 with the fourth one.
    m_id = ID_Max;
    // The pixel reaches to the end of its furthest word: a 4-byte word at offset 12 makes it at
    // least 16 bytes. Adding a word inside the present size changes nothing.
    m_bpp = max(m_bpp, channel.wordOfs + channel.wordSize);
    m_channels.add(channel);
}

void ImageFormat::addChannel(ChannelType type, ChannelFormat format, S32 wordOfs, S32 wordSize, S32 fieldOfs, S32 fieldSize)
{
    Channel c = { type, format, wordOfs, wordSize, fieldOfs, fieldSize };
    addChannel(c);
}

bool ImageFormat::operator==(const ImageFormat& other) const
{
    // With a table ID on either side, getID settles the matter, and a custom list equal to that
    // row compares equal. Two lists without one are compared field by field below, because both
    // may be ID_Generic and still differ.
    if (m_id < ID_Generic || other.m_id < ID_Generic)
        return (getID() == other.getID());

    if (m_bpp != other.m_bpp || m_channels.getSize() != other.m_channels.getSize())
        return false;
    for (int i = 0; i < m_channels.getSize(); i++)
        if (m_channels[i] != other.m_channels[i])
            return false;
    return true;
}

//------------------------------------------------------------------------

U32 ImageFormat::floatToByte(F32 v)
{
    // Rounds to the nearest step: 0.5 gives 128.0 and so 128, while 1.0 gives 255.5 and is held at
    // 255. The limits are tested before the cast, as converting an out-of-range float to an
    // integer is undefined.
    F32 u = v * 255.0f + 0.5f;
    if (!(u >= 0.0f))           // also NaN
        return 0;
    if (u >= 255.0f)
        return 255;
    return (U32)u;
}

void ImageFormat::readChannels(F32* values, const U8* pixel, const ImageFormat& format, int first, int count)
{
    // values[0] belongs to channel first, not to channel 0. A word size other than 1, 2 or 4, or
    // an unknown channel format, ends the read, and the values from there on stay as the caller
    // left them.
    for (int i = first; i < first + count; i++)
    {
        const Channel& c = format.getChannel(i);
        if (c.wordSize != 1 && c.wordSize != 2 && c.wordSize != 4)
            break;
        U32 word = readWord(pixel + c.wordOfs, c.wordSize);
        // Shifting a 32-bit word by 32 or more is undefined, so a field starting that high reads
        // as 0.
        word = (c.fieldOfs < 32) ? (word >> c.fieldOfs) : 0;
        U64 mask = fieldMask(c.fieldSize);

        switch (c.format)
        {
        case ChannelFormat_Clamp:
            // Maps the field to 0 to 1 by its own maximum: 16 in a 5-bit field gives 16 / 31,
            // about 0.516, and 31 gives exactly 1. An F32 holds integers of up to 24 bits exactly;
            // wider fields are divided in F64.
            values[i - first] = (c.fieldSize <= 24) ? (F32)(word & mask) / (F32)mask : (F32)((F64)(word & mask) / (F64)mask);
            break;
        case ChannelFormat_Int:
            values[i - first] = (F32)(word & mask);
            break;
        case ChannelFormat_Float:
            std::memcpy(&values[i - first], &word, 4);
            break;
        default:
            return;
        }
    }
}

void ImageFormat::writeChannels(U8* pixel, const F32* values, const ImageFormat& format, int first, int count)
{
    // The words are built up by OR, so old bits must go first. Bits that no channel covers end as
    // zero, and so do the channels outside first and count when only part of a pixel is written.
    std::memset(pixel, 0, format.getBPP());
    for (int i = first; i < first + count; i++)
    {
        const Channel& c = format.getChannel(i);
        if (c.wordSize != 1 && c.wordSize != 2 && c.wordSize != 4)
            break;
        U64 mask = fieldMask(c.fieldSize);
        F32 v = values[i - first];
        U64 u;

        switch (c.format)
        {
        case ChannelFormat_Clamp:
        case ChannelFormat_Int:
            {
                // Both kinds round to the nearest step: 0.5 in a 5-bit Clamp field gives 31 * 0.5
                // + 0.5 = 16, and 2.7 in an Int field gives 3.2 and is stored as 3. The sum is
                // then held between 0 and the field's maximum before the cast to an integer.
                F64 f;
                if (c.format == ChannelFormat_Int)
                    f = (F64)v + 0.5;
                else if (c.fieldSize <= 24)
                    f = (F64)((F32)mask * v + 0.5f);    // single precision, as the packed-colour paths
                else
                    f = (F64)mask * v + 0.5;
                if (!(f >= 0.0))                        // also NaN
                    u = 0;
                else if (f >= (F64)mask)
                    u = mask;
                else
                    u = (U64)f;
            }
            break;
        case ChannelFormat_Float:
            {
                U32 bits;
                std::memcpy(&bits, &v, 4);
                u = bits;
            }
            break;
        default:
            return;
        }

        if (c.fieldOfs < 32)
            orWord(pixel + c.wordOfs, c.wordSize, (U32)(u << c.fieldOfs));
    }
}

void ImageFormat::convertToABGR(U32* dst, const ImageFormat& srcFormat, const void* src, int count)
{
    const U8* s = (const U8*)src;
    // Takes table formats only: getID must give a row of the table, since the default case
    // asserts. A custom list equal to a row counts as that row.
    switch (srcFormat.getID())
    {
    case R8_G8_B8:
        pixelRows::rgb8ToRgba8((U8*)dst, s, count);
        break;
    case R8_G8_B8_A8:   // bytes R, G, B, A are the ABGR word in memory; memmove, as rows may be converted in place
        std::memmove(dst, s, (size_t)count * 4);
        break;
    case A8:
        // The lone channel becomes the alpha byte and the colours become 0: 0x80 turns into
        // 0x80000000.
        for (int i = 0; i < count; i++)
            dst[i] = (U32)s[i] << 24;
        break;
    case XBGR_8888:
        pixelRows::setAlphaByte((U8*)dst, s, count);
        break;
    case ABGR_8888:
        std::memmove(dst, s, (size_t)count * 4);
        break;
    case RGB_565:
        for (int i = 0; i < count; i++, s += 2)
        {
            U32 v = load16(s);
            U32 r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
            // The top bits of a field are repeated below it so that full scale stays full: red 31
            // gives 248 + 7 = 255 and green 63 gives 252 + 3 = 255, while red 16 gives 128 + 4 =
            // 132.
            dst[i] = (r * 8 + r / 4) | ((g * 4 + g / 16) << 8) | ((b * 8) << 16) | 0xFF000000u;
        }
        break;
    case RGBA_5551:
        for (int i = 0; i < count; i++, s += 2)
        {
            U32 v = load16(s);
            U32 r = (v >> 11) & 31, g = (v >> 6) & 31, b = (v >> 1) & 31;
            // The one alpha bit, bit 0, becomes either 0 or 255.
            dst[i] = (r * 8 + r / 4) | ((g * 8 + g / 4) << 8) | ((b * 8) << 16) | ((v & 1) ? 0xFF000000u : 0);
        }
        break;
    case RGB_Vec3f:
        for (int i = 0; i < count; i++, s += 12)
            dst[i] = packColor(Vec4f(loadF(s), loadF(s + 4), loadF(s + 8), 1.0f));
        break;
    case RGBA_Vec4f:
        for (int i = 0; i < count; i++, s += 16)
            dst[i] = packColor(Vec4f(loadF(s), loadF(s + 4), loadF(s + 8), loadF(s + 12)));
        break;
    case A_F32:
        for (int i = 0; i < count; i++, s += 4)
            dst[i] = floatToByte(loadF(s)) << 24;
        break;
    default:
        FW_ASSERT(false && "ImageFormat::convertToABGR: custom formats take the per-channel path");
        break;
    }
}

void ImageFormat::convertFromABGR(void* dst, const ImageFormat& dstFormat, const U32* src, int count)
{
    U8* d = (U8*)dst;
    switch (dstFormat.getID())
    {
    case R8_G8_B8:
        pixelRows::dropFourthByte(d, (const U8*)src, count);
        break;
    case R8_G8_B8_A8:
        std::memmove(d, src, (size_t)count * 4);
        break;
    case A8:
        for (int i = 0; i < count; i++)
            d[i] = (U8)(src[i] >> 24);
        break;
    case XBGR_8888:
    case ABGR_8888:
        // An XBGR_8888 destination takes the source's alpha into its fourth byte, which none of
        // its channels covers; convertToABGR does not carry that byte over as it stands.
        std::memmove(d, src, (size_t)count * 4);
        break;
    case RGB_565:
        pixelRows::abgrTo565(d, (const U8*)src, count);
        break;
    case RGBA_5551:
        pixelRows::abgrTo5551(d, (const U8*)src, count);
        break;
    case RGB_Vec3f:
        for (int i = 0; i < count; i++, d += 12)
        {
            Vec4f c = unpackColor(src[i]);
            storeF(d, c.x); storeF(d + 4, c.y); storeF(d + 8, c.z);
        }
        break;
    case RGBA_Vec4f:
        for (int i = 0; i < count; i++, d += 16)
        {
            Vec4f c = unpackColor(src[i]);
            storeF(d, c.x); storeF(d + 4, c.y); storeF(d + 8, c.z); storeF(d + 12, c.w);
        }
        break;
    // Keeps alpha alone: 255 is scaled to about 1.0 and the colour bytes are dropped.
    case A_F32:
        for (int i = 0; i < count; i++, d += 4)
            storeF(d, (F32)(src[i] >> 24) * s_inv255);
        break;
    default:
        FW_ASSERT(false && "ImageFormat::convertFromABGR: custom formats take the per-channel path");
        break;
    }
}

namespace
{

// A block of pixels in conversion: destination and source rows (strides may be negative) and the size.
struct Block
{
    U8*         d;
    S64         dstStride;
    const U8*   s;
    S64         srcStride;
    Vec2i       size;

    // Row 0 lies at d whatever the sign of the stride: with a stride of -64, row 2 starts 128
    // bytes before d.
    U8*         dstRow  (int y) const   { return d + y * dstStride; }
    const U8*   srcRow  (int y) const   { return s + y * srcStride; }
};

//------------------------------------------------------------------------
// Destinations whose channels are whole bytes (8-bit Clamp fields at bit 0 of 1-byte words, one per byte),
// from sources whose paired channels are such bytes or 32-bit floats: the per-channel path's arithmetic
// without its per-pixel lookups. Bytes go through a table made by that same arithmetic; floats through
// floatToByte, which is the write of an 8-bit Clamp field.

// Where one destination byte comes from: a source byte or float at srcOfs, or, with srcOfs -1, the constant.
struct BytePlan
{
    int     dstOfs;
    int     srcOfs;
    bool    isFloat;
    U8      constant;
};

// The plan of every destination channel, and whether bytes no channel covers must be cleared. False when the
// formats do not qualify.
bool planByteChannels(BytePlan plan[4], bool& needClear, const ImageFormat& dstFormat, const ImageFormat& srcFormat)
{
    int numDst = dstFormat.getNumChannels();
    int dstBPP = dstFormat.getBPP();
    int srcBPP = srcFormat.getBPP();
    // Keeps the plan inside its fixed arrays, plan[4] and covered[16].
    if (numDst < 1 || numDst > 4 || dstBPP > 16)
        return false;
    bool covered[16] = {};
    for (int j = 0; j < numDst; j++)
    {
        const ImageFormat::Channel& c = dstFormat.getChannel(j);
        // A byte claimed twice is refused because writeChannels would OR the two values together,
        // while the plan would let the later one overwrite the earlier.
        if (c.format != ImageFormat::ChannelFormat_Clamp || c.wordSize != 1 || c.fieldOfs != 0 || c.fieldSize != 8 ||
            c.wordOfs < 0 || c.wordOfs >= dstBPP || covered[c.wordOfs])
            return false;
        covered[c.wordOfs] = true;
        int k = srcFormat.findChannel(c.type);
        // Starts out as a constant, 255 for alpha and 0 for anything else, the byte forms of the 1
        // and 0 that convertByChannels uses for missing channels. A source channel found below
        // replaces it.
        plan[j] = { c.wordOfs, -1, false, (U8)((c.type == ImageFormat::ChannelType_A) ? 255 : 0) };
        if (k < 0)
            continue;
        const ImageFormat::Channel& sc = srcFormat.getChannel(k);
        bool isByte = (sc.format == ImageFormat::ChannelFormat_Clamp && sc.wordSize == 1 && sc.fieldOfs == 0 && sc.fieldSize == 8);
        bool isFloat = (sc.format == ImageFormat::ChannelFormat_Float && sc.wordSize == 4 && sc.fieldOfs == 0 && sc.fieldSize == 32);
        // Beyond the type of the field, its word must lie within the source pixel, so that the row
        // loops read no byte outside it.
        if ((!isByte && !isFloat) || sc.wordOfs < 0 || sc.wordOfs + sc.wordSize > srcBPP)
            return false;
        plan[j].srcOfs = sc.wordOfs;
        plan[j].isFloat = isFloat;
    }
    // Source channels that no destination asks for are checked too: readChannels stops at the
    // first one it cannot read, which would change the values of those after it.
    for (int k = 0; k < srcFormat.getNumChannels(); k++)
    {
        const ImageFormat::Channel& sc = srcFormat.getChannel(k);
        if ((sc.wordSize != 1 && sc.wordSize != 2 && sc.wordSize != 4) || sc.format < 0 || sc.format > ImageFormat::ChannelFormat_Float)
            return false;   // the per-channel path stops reading there
    }
    needClear = false;
    // A four-byte pixel with channels only in bytes 0 to 2 leaves byte 3 uncovered; writeChannels
    // would zero it, so the plan has to as well.
    for (int b = 0; b < dstBPP; b++)
        needClear |= !covered[b];
    return true;
}

// What the per-channel path makes of every source byte.
void makeByteTable(U8 byteTable[256])
{
    // One byte channel on both sides, run through readChannels and writeChannels, gives the table
    // its values. A change to their rounding therefore reaches the byte plan without an edit here.
    ImageFormat byteSrc, byteDst;
    byteSrc.addChannel(ImageFormat::ChannelType_R, ImageFormat::ChannelFormat_Clamp, 0, 1, 0, 8);
    byteDst.addChannel(ImageFormat::ChannelType_R, ImageFormat::ChannelFormat_Clamp, 0, 1, 0, 8);
    for (int v = 0; v < 256; v++)
    {
        U8 in = (U8)v;
        F32 f;
        ImageFormat::readChannels(&f, &in, byteSrc, 0, 1);
        ImageFormat::writeChannels(&byteTable[v], &f, byteDst, 0, 1);
    }
}

// The two shapes a row kernel does whole: four bytes to four bytes, each unchanged by its table (a byte shuffle of
// 32-bit words), and four floats to four bytes in the same order (RGBA_Vec4f to R8_G8_B8_A8). False for any other.
bool convertByteRowKernels(const Block& b, const BytePlan plan[4], int numDst, int dstBPP, int srcBPP, bool allBytes,
                           bool allFloats, const U8 byteTable[256])
{
    bool identity = true;
    // The shuffle moves bytes without looking them up, so it may stand in for the table only if
    // every entry maps to itself.
    for (int v = 0; v < 256; v++)
        identity &= (byteTable[v] == v);
    if (allBytes && identity && numDst == 4 && srcBPP == 4 && dstBPP == 4)
    {
        U8 order[4];
        // Indexed by destination byte and holding the source byte: from R, G, B, A to B, G, R, A
        // it is 2, 1, 0, 3. All four entries get set, since the plan has four different offsets
        // within a four-byte pixel.
        for (int j = 0; j < 4; j++)
            order[plan[j].dstOfs] = (U8)plan[j].srcOfs;
        for (int y = 0; y < b.size.y; y++)
            pixelRows::shuffleBytes4(b.dstRow(y), b.srcRow(y), b.size.x, order);
        return true;
    }
    bool sameOrder = true;
    // Destination byte 2 must come from the float at source offset 8, and so on for each channel,
    // because the float kernel cannot reorder.
    for (int j = 0; j < numDst; j++)
        sameOrder &= (plan[j].srcOfs == 4 * plan[j].dstOfs);
    if (allFloats && sameOrder && numDst == 4 && srcBPP == 16 && dstBPP == 4)
    {
        for (int y = 0; y < b.size.y; y++)
            pixelRows::floats4ToBytes4(b.dstRow(y), b.srcRow(y), b.size.x);
        return true;
    }
    return false;
}

// Pixel by pixel by the plan, with loops the compiler can unroll for the common shapes: every channel from a byte,
// or every one from a float. Each pixel's values are all read before any is written, so a block converted in place
// stays right.
void convertByBytePlan(const Block& b, const BytePlan plan[4], int numDst, int dstBPP, int srcBPP, bool needClear,
                       bool allBytes, bool allFloats, const U8 byteTable[256])
{
    auto rows = [&](auto value, auto numChannels)
    {
        // The channel count arrives as a type, so N is a compile-time constant and the inner loops
        // have a fixed length.
        constexpr int N = decltype(numChannels)::value;
        for (int y = 0; y < b.size.y; y++)
        {
            U8* dp = b.dstRow(y);
            const U8* sp = b.srcRow(y);
            for (int x = 0; x < b.size.x; x++, dp += dstBPP, sp += srcBPP)
            {
                U8 v[N];
                for (int j = 0; j < N; j++)
                    v[j] = value(plan[j], sp);
                if (needClear)
                    std::memset(dp, 0, (size_t)dstBPP);
                for (int j = 0; j < N; j++)
                    dp[plan[j].dstOfs] = v[j];
            }
        }
    };
    auto fromByte = [&](const BytePlan& p, const U8* sp) { return byteTable[sp[p.srcOfs]]; };
    auto fromFloat = [&](const BytePlan& p, const U8* sp)
    {
        F32 f;
        std::memcpy(&f, sp + p.srcOfs, 4);
        return (U8)ImageFormat::floatToByte(f);
    };
    // Used when the channels differ in origin. R8_G8_B8 to a byte format in the order B, G, R, A
    // takes three channels through the table and the constant 255 for alpha.
    auto fromAny = [&](const BytePlan& p, const U8* sp) { return (p.srcOfs < 0) ? p.constant : (p.isFloat) ? fromFloat(p, sp) : fromByte(p, sp); };
    auto fixed = [&](auto numChannels)
    {
        if (allBytes)
            rows(fromByte, numChannels);
        else if (allFloats)
            rows(fromFloat, numChannels);
        else
            rows(fromAny, numChannels);
    };
    // planByteChannels admits one to four channels, so the default case is exactly four.
    switch (numDst)
    {
    case 1:  fixed(std::integral_constant<int, 1>()); break;
    case 2:  fixed(std::integral_constant<int, 2>()); break;
    case 3:  fixed(std::integral_constant<int, 3>()); break;
    default: fixed(std::integral_constant<int, 4>()); break;
    }
}

// The byte-channel conversion of the block; false, with nothing written, when the formats do not qualify.
bool convertToByteChannels(const Block& b, const ImageFormat& dstFormat, const ImageFormat& srcFormat)
{
    BytePlan plan[4];
    bool needClear = false;
    if (!planByteChannels(plan, needClear, dstFormat, srcFormat))
        return false;
    int numDst = dstFormat.getNumChannels();
    int dstBPP = dstFormat.getBPP();
    int srcBPP = srcFormat.getBPP();
    U8 byteTable[256];
    makeByteTable(byteTable);

    bool allBytes = true, allFloats = true;
    for (int j = 0; j < numDst; j++)
    {
        // A channel filled from a constant clears both flags, which sends the block past the row
        // kernels to the general reader, fromAny.
        allBytes &= (plan[j].srcOfs >= 0 && !plan[j].isFloat);
        allFloats &= (plan[j].srcOfs >= 0 && plan[j].isFloat);
    }
    if (!convertByteRowKernels(b, plan, numDst, dstBPP, srcBPP, allBytes, allFloats, byteTable))
        convertByBytePlan(b, plan, numDst, dstBPP, srcBPP, needClear, allBytes, allFloats, byteTable);
    return true;
}

//------------------------------------------------------------------------
// The steps of convertPixels, from the fastest shape to the general one.

// One format on both sides: rows copied, or the whole block at once when both are packed alike.
void copyRows(const Block& b, int bpp)
{
    size_t rowBytes = (size_t)b.size.x * bpp;
    // Both strides must equal the row's own bytes. For padded or bottom-up rows the loop below
    // copies pixels only and leaves the padding in the destination alone.
    if (b.dstStride == b.srcStride && b.dstStride == (S64)rowBytes)
    {
        std::memmove(b.d, b.s, rowBytes * b.size.y);  // one block: the copy can stream past the caches
        return;
    }
    for (int y = 0; y < b.size.y; y++)
        std::memmove(b.dstRow(y), b.srcRow(y), rowBytes);
}

// A table format to ABGR, written in place where the destination row is word-aligned.
void convertRowsToABGR(const Block& b, const ImageFormat& srcFormat)
{
    int w = b.size.x;
    for (int y = 0; y < b.size.y; y++)
    {
        U8* row = b.dstRow(y);
        // convertToABGR stores through a U32 pointer, which needs an address divisible by 4. Other
        // rows are built in an aligned temporary and copied over as bytes.
        if (((uintptr_t)row & 3) == 0)
            ImageFormat::convertToABGR((U32*)row, srcFormat, b.srcRow(y), w);
        else
        {
            std::vector<U32> tmp(w);
            ImageFormat::convertToABGR(tmp.data(), srcFormat, b.srcRow(y), w);
            std::memcpy(row, tmp.data(), (size_t)w * 4);
        }
    }
}

// ABGR to a table format, the rows read in place where they are word-aligned.
void convertRowsFromABGR(const Block& b, const ImageFormat& dstFormat)
{
    int w = b.size.x;
    std::vector<U32> tmp;
    for (int y = 0; y < b.size.y; y++)
    {
        const U8* row = b.srcRow(y);
        if (((uintptr_t)row & 3) == 0)
            ImageFormat::convertFromABGR(b.dstRow(y), dstFormat, (const U32*)row, w);
        else
        {
            // The temporary stays empty until an unaligned row turns up; after that, its memory
            // serves the following rows as well.
            tmp.resize(w);
            std::memcpy(tmp.data(), row, (size_t)w * 4);
            ImageFormat::convertFromABGR(b.dstRow(y), dstFormat, tmp.data(), w);
        }
    }
}

// Between table formats through one ABGR row.
void convertRowsThroughABGR(const Block& b, const ImageFormat& dstFormat, const ImageFormat& srcFormat)
{
    // One row of scratch serves the whole block. Each source row is read in full before its
    // destination row is written, and values are cut to eight bits per channel on the way, which
    // is why convertPixels restricts the sources sent here.
    std::vector<U32> tmp(b.size.x);
    for (int y = 0; y < b.size.y; y++)
    {
        ImageFormat::convertToABGR(tmp.data(), srcFormat, b.srcRow(y), b.size.x);
        ImageFormat::convertFromABGR(b.dstRow(y), dstFormat, tmp.data(), b.size.x);
    }
}

// Channel by channel through floats: each destination channel from the source's first channel of its type, or
// 1 for a missing alpha and 0 for any other missing channel.
void convertByChannels(const Block& b, const ImageFormat& dstFormat, const ImageFormat& srcFormat)
{
    int numDst = dstFormat.getNumChannels();
    int numSrc = srcFormat.getNumChannels();
    std::vector<F32> dstValues(max(numDst, 1));
    std::vector<F32> srcValues(max(numSrc, 1));
    std::vector<int> pairs(max(numDst, 1));
    for (int j = 0; j < numDst; j++)
    {
        // Pairs are looked up once for the block, since they depend only on the formats; -1 marks
        // a type the source lacks. With two source channels of one type, the first is used.
        ImageFormat::ChannelType t = dstFormat.getChannel(j).type;
        pairs[j] = srcFormat.findChannel(t);
    }

    int dstBPP = dstFormat.getBPP();
    int srcBPP = srcFormat.getBPP();
    for (int y = 0; y < b.size.y; y++)
    {
        U8* dp = b.dstRow(y);
        const U8* sp = b.srcRow(y);
        for (int x = 0; x < b.size.x; x++, dp += dstBPP, sp += srcBPP)
        {
            // The whole source pixel is read before the destination pixel is cleared and written,
            // so both may occupy the same bytes when their sizes agree.
            ImageFormat::readChannels(srcValues.data(), sp, srcFormat, 0, numSrc);
            for (int j = 0; j < numDst; j++)
                dstValues[j] = (pairs[j] >= 0) ? srcValues[pairs[j]] : (dstFormat.getChannel(j).type == ImageFormat::ChannelType_A) ? 1.0f : 0.0f;
            ImageFormat::writeChannels(dp, dstValues.data(), dstFormat, 0, numDst);
        }
    }
}

} // namespace

void ImageFormat::convertPixels(void* dst, S64 dstStride, const ImageFormat& srcFormat, const void* src, S64 srcStride, const Vec2i& size) const
{
    // Tested before the pointers are asserted, so an empty area may come with null blocks.
    if (size.x <= 0 || size.y <= 0)
        return;
    FW_ASSERT(dst && src && "ImageFormat::convertPixels needs both pixel blocks");
    Block b{ (U8*)dst, dstStride, (const U8*)src, srcStride, size };

    // Holds for custom formats as well, which are then copied byte for byte without going through
    // floats.
    if (*this == srcFormat)
    {
        copyRows(b, getBPP());
        return;
    }

    // getID may find that a custom list equals a table row, and the block then takes the quicker
    // paths. Sides that stay ID_Generic fall through to the last two steps, as do table sources
    // too wide for ABGR rows unless the destination is ABGR_8888 itself.
    ID dstID = getID();
    ID srcID = srcFormat.getID();
    // This test comes first and accepts any table source, floats included, as ABGR is the
    // destination itself here and no precision is lost on a detour.
    if (dstID == ABGR_8888 && srcID < ID_Generic)
        convertRowsToABGR(b, srcFormat);
    // Four bytes of R, G, B and a fourth to R8_G8_B8: what the ABGR rows below give, without them.
    else if (dstID == R8_G8_B8 && (srcID == R8_G8_B8_A8 || srcID == ABGR_8888 || srcID == XBGR_8888))
    {
        for (int y = 0; y < size.y; y++)
            pixelRows::dropFourthByte(b.dstRow(y), b.srcRow(y), size.x);
    }
    else if (srcID == ABGR_8888 && dstID < ID_Generic)
        convertRowsFromABGR(b, *this);
    // Table formats of at most eight bits per channel (and ABGR sources) pass through ABGR rows.
    else if (srcID < ID_Generic && dstID < ID_Generic && (srcID == ABGR_8888 || srcFormat.fitsABGR()))
        convertRowsThroughABGR(b, *this, srcFormat);
    else if (!convertToByteChannels(b, *this, srcFormat))
        convertByChannels(b, *this, srcFormat);
}

} // namespace FW

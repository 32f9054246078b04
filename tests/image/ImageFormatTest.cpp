// image/ImageFormatTest.cpp: the static table, custom-format matching, GL format choice and pixel conversion.
#include "image/ImageFormat.hpp"
#include "base/Imports.hpp"
#include "image/Image.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

using namespace FW;

namespace
{

// One channel as addChannel takes it.
struct ChannelSpec
{
    // The type ties a channel to its namesake in another format when pixels are converted; the
    // format says how the field's bits are read, as a fraction (Clamp), a whole number (Int) or a
    // float.
    ImageFormat::ChannelType    type;
    ImageFormat::ChannelFormat  format;
    // The word is placed in bytes from the start of the pixel, the field in bits from the low end
    // of that word. So 0, 1, 0, 8 is the whole byte 0, and 4, 4, 0, 32 is all of bytes 4 to 7.
    int                         wordOfs, wordSize, fieldOfs, fieldSize;
};

// A custom format of the channels, added in the order given.
ImageFormat customFormat(std::initializer_list<ChannelSpec> channels)
{
    ImageFormat f;
    // The order of the list becomes the channel index, and matching against the table depends on
    // it, so sorting or merging entries here would change what the tests check.
    for (const ChannelSpec& c : channels)
        f.addChannel(c.type, c.format, c.wordOfs, c.wordSize, c.fieldOfs, c.fieldSize);
    return f;
}

// 8-bit R, G and B at bytes 0, 1 and 2, added in that order or reordered (B, R, G).
ImageFormat rgb8Custom(bool reordered)
{
    // Both variants use these same three records, so if only one of them matches a table row, the
    // order of adding is the sole cause.
    const ChannelSpec r = { ImageFormat::ChannelType_R, ImageFormat::ChannelFormat_Clamp, 0, 1, 0, 8 };
    const ChannelSpec g = { ImageFormat::ChannelType_G, ImageFormat::ChannelFormat_Clamp, 1, 1, 0, 8 };
    const ChannelSpec b = { ImageFormat::ChannelType_B, ImageFormat::ChannelFormat_Clamp, 2, 1, 0, 8 };
    return reordered ? customFormat({ b, r, g }) : customFormat({ r, g, b });
}

// Custom layouts that no table row has: bytes in B, G, R, A order; R, B and A bytes with gaps between them; G and R
// as floats.
ImageFormat bgraCustom(void)
{
    return customFormat({ { ImageFormat::ChannelType_B, ImageFormat::ChannelFormat_Clamp, 0, 1, 0, 8 },
                          { ImageFormat::ChannelType_G, ImageFormat::ChannelFormat_Clamp, 1, 1, 0, 8 },
                          { ImageFormat::ChannelType_R, ImageFormat::ChannelFormat_Clamp, 2, 1, 0, 8 },
                          { ImageFormat::ChannelType_A, ImageFormat::ChannelFormat_Clamp, 3, 1, 0, 8 } });
}

// Bytes 1 and 3 belong to no channel, and green is absent. As a destination this shows what a
// conversion does with bytes that no channel covers.
ImageFormat rgbGapCustom(void)
{
    return customFormat({ { ImageFormat::ChannelType_R, ImageFormat::ChannelFormat_Clamp, 0, 1, 0, 8 },
                          { ImageFormat::ChannelType_B, ImageFormat::ChannelFormat_Clamp, 2, 1, 0, 8 },
                          { ImageFormat::ChannelType_A, ImageFormat::ChannelFormat_Clamp, 4, 1, 0, 8 } });
}

// Green comes before red, and blue and alpha are missing, so a conversion to RGBA has to swap two
// channels and also fill in two: blue with 0 and alpha with 1.
ImageFormat floatRGCustom(void)
{
    return customFormat({ { ImageFormat::ChannelType_G, ImageFormat::ChannelFormat_Float, 0, 4, 0, 32 },
                          { ImageFormat::ChannelType_R, ImageFormat::ChannelFormat_Float, 4, 4, 0, 32 } });
}

} // namespace

TEST(ImageFormat, StaticTableRows)
{
    // Here bpp counts bytes per pixel, and it need not follow from the channel count: XBGR_8888
    // has 3 channels in 4 bytes, and its GL format is GL_RGBA although its internal format is
    // GL_RGB8.
    struct Row { ImageFormat::ID id; S32 bpp, numChannels; U32 internal, format, type; bool littleEndian; };
    const Row rows[] =
    {
        { ImageFormat::R8_G8_B8,    3,  3, GL_RGB8,         GL_RGB,   GL_UNSIGNED_BYTE,          false },
        { ImageFormat::R8_G8_B8_A8, 4,  4, GL_RGBA8,        GL_RGBA,  GL_UNSIGNED_BYTE,          false },
        { ImageFormat::A8,          1,  1, GL_ALPHA8,       GL_ALPHA, GL_UNSIGNED_BYTE,          false },
        { ImageFormat::XBGR_8888,   4,  3, GL_RGB8,         GL_RGBA,  GL_UNSIGNED_BYTE,          true },
        { ImageFormat::ABGR_8888,   4,  4, GL_RGBA8,        GL_RGBA,  GL_UNSIGNED_BYTE,          true },
        { ImageFormat::RGB_565,     2,  3, GL_RGB5,         GL_RGB,   GL_UNSIGNED_SHORT_5_6_5,   false },
        { ImageFormat::RGBA_5551,   2,  4, GL_RGB5_A1,      GL_RGBA,  GL_UNSIGNED_SHORT_5_5_5_1, false },
        { ImageFormat::RGB_Vec3f,   12, 3, GL_RGB32F,       GL_RGB,   GL_FLOAT,                  false },
        { ImageFormat::RGBA_Vec4f,  16, 4, GL_RGBA32F,      GL_RGBA,  GL_FLOAT,                  false },
        { ImageFormat::A_F32,       4,  1, GL_ALPHA32F_ARB, GL_ALPHA, GL_FLOAT,                  false },
    };
    for (const Row& r : rows)
    {
        const ImageFormat::StaticFormat* sf = ImageFormat::getStaticFormat(r.id);
        ASSERT_NE(sf, nullptr);
        EXPECT_EQ(sf->bpp, r.bpp) << "row " << r.id;
        EXPECT_EQ(sf->numChannels, r.numChannels) << "row " << r.id;
        EXPECT_EQ(sf->glInternalFormat, r.internal) << "row " << r.id;
        EXPECT_EQ(sf->glFormat, r.format) << "row " << r.id;
        EXPECT_EQ(sf->glType, r.type) << "row " << r.id;
        EXPECT_EQ(sf->glLittleEndian, r.littleEndian) << "row " << r.id;
        ImageFormat f(r.id);
        EXPECT_TRUE(f.isStatic());
        // This relies on the order of the enum: the ids up to RGBA_5551 are the ones that fit
        // 8-bit ABGR. The round trip test loops over the same range, so a new id has to go on the
        // correct side of it.
        EXPECT_EQ(f.fitsABGR(), r.id <= ImageFormat::RGBA_5551);
        // A table format is its own GL format; only custom layouts need one chosen for them.
        EXPECT_EQ(f.getGLFormat(), r.id);
    }
    // Spot checks of channel records.
    const ImageFormat::Channel& g565 = ImageFormat::getStaticFormat(ImageFormat::RGB_565)->channels[1];
    // Green takes bits 5 to 10 of the 16-bit word, one bit more than red above it and blue below
    // it.
    EXPECT_EQ(g565.fieldOfs, 5);
    EXPECT_EQ(g565.fieldSize, 6);
    const ImageFormat::Channel& a5551 = ImageFormat::getStaticFormat(ImageFormat::RGBA_5551)->channels[3];
    EXPECT_EQ(a5551.type, ImageFormat::ChannelType_A);
    // Alpha is the lowest bit, which is why the word 0x0001 reads as opaque black in the packed
    // word test.
    EXPECT_EQ(a5551.fieldOfs, 0);
    EXPECT_EQ(a5551.fieldSize, 1);
    // ID_Generic stands after the last table id and has no row, so the lookup gives null. Loops
    // over the table therefore stop before it.
    EXPECT_EQ(ImageFormat::getStaticFormat(ImageFormat::ID_Generic), nullptr);
}

TEST(ImageFormat, CustomChannelsMatchTheTableOnlyInTableOrder)
{
    ImageFormat same = rgb8Custom(false);
    // The size follows from the channels alone: the last word starts at byte 2 and is 1 byte long,
    // which gives 3.
    EXPECT_EQ(same.getBPP(), 3);
    EXPECT_EQ(same.getID(), ImageFormat::R8_G8_B8);
    EXPECT_TRUE(same == ImageFormat(ImageFormat::R8_G8_B8));

    ImageFormat other = rgb8Custom(true);
    EXPECT_EQ(other.getID(), ImageFormat::ID_Generic);
    EXPECT_FALSE(other == ImageFormat(ImageFormat::R8_G8_B8));
    // Neither side has a table row to be compared by, yet two lists with the same channels in the
    // same order are equal.
    EXPECT_TRUE(other == rgb8Custom(true));

    // Adding to a table format copies its row first and goes back to matching.
    ImageFormat f(ImageFormat::R8_G8_B8);
    // The new byte 3 turns the list into exactly the channels of R8_G8_B8_A8, in that row's order,
    // so the id moves from one table row to another instead of becoming generic.
    f.addChannel(ImageFormat::ChannelType_A, ImageFormat::ChannelFormat_Clamp, 3, 1, 0, 8);
    EXPECT_EQ(f.getNumChannels(), 4);
    EXPECT_EQ(f.getID(), ImageFormat::R8_G8_B8_A8);
    // The copy is made after the id of f has been looked up, so whatever that lookup leaves behind
    // has to hold for the copy as well.
    ImageFormat copy = f;
    EXPECT_EQ(copy.getID(), ImageFormat::R8_G8_B8_A8);
}

TEST(ImageFormat, GLFormatOfCustomLayouts)
{
    ImageFormat abgrBytes;  // A, B, G, R at bytes 0..3: no row has this order
    abgrBytes.addChannel(ImageFormat::ChannelType_A, ImageFormat::ChannelFormat_Clamp, 0, 1, 0, 8);
    abgrBytes.addChannel(ImageFormat::ChannelType_B, ImageFormat::ChannelFormat_Clamp, 1, 1, 0, 8);
    abgrBytes.addChannel(ImageFormat::ChannelType_G, ImageFormat::ChannelFormat_Clamp, 2, 1, 0, 8);
    abgrBytes.addChannel(ImageFormat::ChannelType_R, ImageFormat::ChannelFormat_Clamp, 3, 1, 0, 8);
    EXPECT_EQ(abgrBytes.getID(), ImageFormat::ID_Generic);
    // The GL choice goes by which channels are present and whether they are floats, not by their
    // order. Four byte channels in reverse order still get the RGBA byte format, though the layout
    // itself matches no row.
    EXPECT_EQ(abgrBytes.getGLFormat(), ImageFormat::R8_G8_B8_A8);

    ImageFormat floats;
    floats.addChannel(ImageFormat::ChannelType_B, ImageFormat::ChannelFormat_Float, 0, 4, 0, 32);
    floats.addChannel(ImageFormat::ChannelType_G, ImageFormat::ChannelFormat_Float, 4, 4, 0, 32);
    floats.addChannel(ImageFormat::ChannelType_R, ImageFormat::ChannelFormat_Float, 8, 4, 0, 32);
    EXPECT_EQ(floats.getGLFormat(), ImageFormat::RGB_Vec3f);

    ImageFormat alpha;
    // The field fills bits 4 to 15 of a 2-byte word. Although it is wider than 8 bits, it is not a
    // float, so the choice falls on A8 and not on A_F32.
    alpha.addChannel(ImageFormat::ChannelType_A, ImageFormat::ChannelFormat_Clamp, 0, 2, 4, 12);
    EXPECT_EQ(alpha.getGLFormat(), ImageFormat::A8);
    // A format without channels still gets a usable GL format, not ID_Generic.
    EXPECT_EQ(ImageFormat().getGLFormat(), ImageFormat::A8);

    ImageFormat alphaFloat;
    alphaFloat.addChannel(ImageFormat::ChannelType_A, ImageFormat::ChannelFormat_Float, 4, 4, 0, 32);
    // A channel of type 7 must not sway the choice: it is neither a colour nor alpha, so the
    // format still counts as alpha alone, and the float field selects A_F32.
    alphaFloat.addChannel((ImageFormat::ChannelType)7, ImageFormat::ChannelFormat_Clamp, 0, 1, 0, 8);
    EXPECT_EQ(alphaFloat.getGLFormat(), ImageFormat::A_F32);
}

TEST(ImageFormat, PackedWordReadsAndWrites)
{
    struct Case { ImageFormat::ID id; U16 word; U32 abgr; };
    // ABGR words keep red in the lowest byte and alpha in the highest. The word 0xF800 sets only
    // the top five bits, the red field, and gives 0xFF0000FF: red 0xFF, green and blue 0, and
    // alpha 0xFF because the format has none.
    const Case reads[] =
    {
        { ImageFormat::RGB_565,   0xFFFF, 0xFFF8FFFFu },     // blue's low bits stay zero
        { ImageFormat::RGB_565,   0xF800, 0xFF0000FFu },
        { ImageFormat::RGBA_5551, 0xFFFE, 0x00F8FFFFu },
        { ImageFormat::RGBA_5551, 0x0001, 0xFF000000u },
    };
    for (const Case& c : reads)
    {
        U32 abgr = 0;
        ImageFormat::convertToABGR(&abgr, ImageFormat(c.id), &c.word, 1);
        EXPECT_EQ(abgr, c.abgr) << std::hex << "format " << c.id << " word 0x" << c.word;
    }

    // Writing narrows each byte to its field. In the last case alpha 0x7F is just under half, so
    // the single alpha bit becomes 0 and the word is 0xFFFE.
    const Case writes[] =
    {
        { ImageFormat::RGB_565,   0xFFFF, 0xFFFFFFFFu },
        { ImageFormat::RGBA_5551, 0xFFFF, 0xFFFFFFFFu },
        { ImageFormat::RGBA_5551, 0xFFFE, 0x7FFFFFFFu },
    };
    for (const Case& c : writes)
    {
        U16 word = 0;
        ImageFormat::convertFromABGR(&word, ImageFormat(c.id), &c.abgr, 1);
        EXPECT_EQ(word, c.word) << std::hex << "format " << c.id << " abgr 0x" << c.abgr;
    }

    U8 a8 = 0xAA;
    U32 abgr = 0;
    // A source without colour reads as black: only the top byte is set, from the stored alpha.
    ImageFormat::convertToABGR(&abgr, ImageFormat(ImageFormat::A8), &a8, 1);
    EXPECT_EQ(abgr, 0xAA000000u);
    U8 rgb[3] = { 1, 2, 3 };
    ImageFormat::convertToABGR(&abgr, ImageFormat(ImageFormat::R8_G8_B8), rgb, 1);
    EXPECT_EQ(abgr, 0xFF030201u);

    // XBGR stores the alpha byte it is given, and reads back opaque.
    U32 word = 0, in = 0x12345678u;
    ImageFormat::convertFromABGR(&word, ImageFormat(ImageFormat::XBGR_8888), &in, 1);
    EXPECT_EQ(word, 0x12345678u);
    ImageFormat::convertToABGR(&abgr, ImageFormat(ImageFormat::XBGR_8888), &word, 1);
    EXPECT_EQ(abgr, 0xFF345678u);
}

TEST(ImageFormat, RoundTripsThroughEveryFormatThatFitsABGR)
{
    // Values representable in every 8-bit-or-less format survive A -> B -> A.
    Image src(Vec2i(16, 3), ImageFormat(ImageFormat::ABGR_8888));
    // Each channel varies in its own way, so swapped channels would show. The pixel at x = 1, y =
    // 2 has red 0x10, green 0x80, blue 0xEF and alpha 0xFF, which makes 0xFFEF8010. Alpha is 0 in
    // even columns and full in odd ones, so one-bit alpha can hold it.
    for (int x = 0; x < 16; x++)
        for (int y = 0; y < 3; y++)
            src.setABGR(Vec2i(x, y), (U32)(x * 16) | (U32)((y * 64) << 8) | (U32)((255 - x * 16) << 16) | ((x & 1) ? 0xFF000000u : 0));

    for (int a = 0; a <= ImageFormat::RGBA_5551; a++)
        for (int b = 0; b <= ImageFormat::RGBA_5551; b++)
        {
            Image ia(src.getSize(), ImageFormat((ImageFormat::ID)a));
            // From here on the starting point is what format a could keep of the source, not the
            // source itself. The lossless check below therefore compares with ia.
            ia.set(src);
            Image ib(src.getSize(), ImageFormat((ImageFormat::ID)b));
            ib.set(ia);
            Image back(src.getSize(), ImageFormat((ImageFormat::ID)a));
            back.set(ib);
            // Going through B loses at most what B cannot hold; A -> B -> A must equal A -> B -> A -> B -> A.
            Image again(src.getSize(), ImageFormat((ImageFormat::ID)b));
            again.set(back);
            Image back2(src.getSize(), ImageFormat((ImageFormat::ID)a));
            back2.set(again);
            // Pixels are compared through getABGR and not as raw bytes, since a format may store
            // bits that it does not read back, as XBGR_8888 does with alpha.
            for (int y = 0; y < 3; y++)
                for (int x = 0; x < 16; x++)
                    ASSERT_EQ(back.getABGR(Vec2i(x, y)), back2.getABGR(Vec2i(x, y))) << "formats " << a << " -> " << b;
            // These pairs have four 8-bit channels on both sides, or the same format twice, so
            // nothing may be lost. For other pairs a loss can be right: A8 in the middle drops all
            // colour.
            if (a == b || (a == ImageFormat::ABGR_8888 && b == ImageFormat::R8_G8_B8_A8) || (a == ImageFormat::R8_G8_B8_A8 && b == ImageFormat::ABGR_8888))
            {
                for (int y = 0; y < 3; y++)
                    for (int x = 0; x < 16; x++)
                    {
                        ASSERT_EQ(back.getABGR(Vec2i(x, y)), ia.getABGR(Vec2i(x, y))) << "lossless pair " << a << " -> " << b;
                    }
            }
        }
}

TEST(ImageFormat, FloatSourcesKeepPrecisionAndMissingAlphaIsOpaque)
{
    // Alpha sits second, so this list matches no table row and each value has to be routed by its
    // channel type. Copying by position would put green where alpha belongs.
    ImageFormat rgbaFloat;
    rgbaFloat.addChannel(ImageFormat::ChannelType_R, ImageFormat::ChannelFormat_Float, 0, 4, 0, 32);
    rgbaFloat.addChannel(ImageFormat::ChannelType_A, ImageFormat::ChannelFormat_Float, 4, 4, 0, 32);
    rgbaFloat.addChannel(ImageFormat::ChannelType_G, ImageFormat::ChannelFormat_Float, 8, 4, 0, 32);
    rgbaFloat.addChannel(ImageFormat::ChannelType_B, ImageFormat::ChannelFormat_Float, 12, 4, 0, 32);

    // None of these values would survive a detour through 8-bit ABGR: the first needs more than 8
    // bits, and 2.5 and -1 would be clamped to 1 and 0.
    F32 src[3] = { 0.123456f, 2.5f, -1.0f };
    F32 dst[4] = {};
    rgbaFloat.convertPixels(dst, 16, ImageFormat(ImageFormat::RGB_Vec3f), src, 12, Vec2i(1, 1));
    EXPECT_EQ(dst[0], 0.123456f);
    // This slot is alpha, which the three-channel source lacks, so it is filled with 1.
    EXPECT_EQ(dst[1], 1.0f);
    EXPECT_EQ(dst[2], 2.5f);
    EXPECT_EQ(dst[3], -1.0f);
}

TEST(ImageFormat, WideAndOddFieldsAreSafe)
{
    // 32-bit Clamp and Int fields have a representable maximum; NaN stores 0.
    ImageFormat wide;
    // An F32 cannot hold 4294967295; the nearest value is 4294967296, which no longer fits a U32.
    // Scaling 1.0 to a 32-bit field therefore needs a limit before the cast, or the result is
    // undefined.
    wide.addChannel(ImageFormat::ChannelType_R, ImageFormat::ChannelFormat_Clamp, 0, 4, 0, 32);
    wide.addChannel(ImageFormat::ChannelType_G, ImageFormat::ChannelFormat_Int, 4, 4, 0, 32);
    wide.addChannel(ImageFormat::ChannelType_B, ImageFormat::ChannelFormat_Clamp, 8, 1, 0, 8);
    // 4000000000 is above the largest S32 but is a multiple of 256, the spacing of F32 values in
    // that range. It is held exactly and can be compared for equality after the round trip.
    F32 in[3] = { 1.0f, 4000000000.0f, std::nanf("") };
    // The pixel starts with ones, so the 0 expected for the NaN channel shows that the byte was
    // written and not merely left alone.
    U32 pixel[3] = { 1, 1, 1 };
    ImageFormat::writeChannels((U8*)pixel, in, wide, 0, 3);
    EXPECT_EQ(pixel[0], 0xFFFFFFFFu);
    EXPECT_EQ(pixel[1], 4000000000u);
    // Blue covers only byte 8 of the pixel; the mask leaves out the three bytes after it, which
    // belong to no channel.
    EXPECT_EQ(pixel[2] & 0xFF, 0u);
    F32 out[3];
    ImageFormat::readChannels(out, (const U8*)pixel, wide, 0, 3);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 4000000000.0f);

    EXPECT_EQ(ImageFormat::floatToByte(std::nanf("")), 0u);
    EXPECT_EQ(ImageFormat::floatToByte(-3.0f), 0u);
    EXPECT_EQ(ImageFormat::floatToByte(2.0f), 255u);
    // 0.5 * 255 is 127.5, which rounds up to 128; cutting off the fraction would give 127.
    EXPECT_EQ(ImageFormat::floatToByte(0.5f), 128u);
}

TEST(ImageFormat, ByteDestinationsMatchTheChannelPathBitForBit)
{
    // The channel path, pixel by pixel: the reference the faster byte conversion must equal.
    auto reference = [](const ImageFormat& dst, const ImageFormat& src, const U8* s, U8* d, int count)
    {
        // The extra element keeps both vectors from being empty even when a format has no
        // channels.
        std::vector<F32> sv(src.getNumChannels() + 1), dv(dst.getNumChannels() + 1);
        for (int i = 0; i < count; i++, s += src.getBPP(), d += dst.getBPP())
        {
            ImageFormat::readChannels(sv.data(), s, src, 0, src.getNumChannels());
            for (int j = 0; j < dst.getNumChannels(); j++)
            {
                int k = src.findChannel(dst.getChannel(j).type);
                // Missing alpha becomes 1 and missing colour 0. From floatRG to RGBA, red comes
                // from sv[1], green from sv[0], blue is 0 and alpha is 1.
                dv[j] = (k >= 0) ? sv[k] : (dst.getChannel(j).type == ImageFormat::ChannelType_A) ? 1.0f : 0.0f;
            }
            ImageFormat::writeChannels(d, dv.data(), dst, 0, dst.getNumChannels());
        }
    };
    ImageFormat bgra = bgraCustom(), rgbGap = rgbGapCustom(), floatRG = floatRGCustom();
    // Each destination listed below has only 8-bit channels, and each source is either all bytes
    // or all floats. The fill further down relies on the latter, as it looks at channel 0 alone.
    struct Case { ImageFormat src, dst; };
    const Case cases[] = {
        { ImageFormat(ImageFormat::RGBA_Vec4f), ImageFormat(ImageFormat::R8_G8_B8_A8) },
        { ImageFormat(ImageFormat::RGB_Vec3f), ImageFormat(ImageFormat::R8_G8_B8) },
        { ImageFormat(ImageFormat::A_F32), ImageFormat(ImageFormat::A8) },
        { bgra, ImageFormat(ImageFormat::R8_G8_B8_A8) },
        { bgra, rgbGap },
        { floatRG, ImageFormat(ImageFormat::R8_G8_B8_A8) },
        { ImageFormat(ImageFormat::RGBA_Vec4f), rgbGap },
    };
    // Every byte value, and floats at the rounding edges, out of range, infinite and NaN.
    const F32 floats[] = { 0.0f, -0.0f, 1.0f, 0.5f / 255.0f, 0.49999f / 255.0f, 254.5f / 255.0f, 254.49f / 255.0f, -1e-9f, 1.00001f,
                           1e30f, -1e30f, std::numeric_limits<F32>::infinity(), -std::numeric_limits<F32>::infinity(),
                           std::numeric_limits<F32>::quiet_NaN(), 0.3f, 0.7f, 128.0f / 255.0f };
    const int n = 256;
    for (const Case& c : cases)
    {
        std::vector<U8> src((size_t)n * c.src.getBPP());
        // For the 4-byte source each channel meets all 256 byte values: within 64 pixels i * 7
        // steps through values 4 apart, and i / 256 shifts the next 64 pixels by one, which closes
        // the gaps after four rounds.
        for (size_t i = 0; i < src.size(); i++)
            src[i] = (U8)(i * 7 + i / 256);
        // The list has 17 values, a count that shares no factor with 1, 3 or 4 channels, so each
        // channel runs through the whole list and not just a part of it.
        if (c.src.getChannel(0).format == ImageFormat::ChannelFormat_Float)
            for (size_t i = 0; i + 4 <= src.size(); i += 4)
                std::memcpy(&src[i], &floats[(i / 4) % (sizeof(floats) / sizeof(floats[0]))], 4);
        // The two buffers start with different bytes, so a byte that either path leaves unwritten
        // shows up as a difference. This includes the gap bytes of rgbGap.
        std::vector<U8> fast((size_t)n * c.dst.getBPP(), 0xAA), slow(fast.size(), 0x55);
        c.dst.convertPixels(fast.data(), (S64)fast.size(), c.src, src.data(), (S64)src.size(), Vec2i(n, 1));
        reference(c.dst, c.src, src.data(), slow.data(), n);
        EXPECT_TRUE(fast == slow) << "source bpp " << c.src.getBPP() << ", destination bpp " << c.dst.getBPP();
    }
}

TEST(ImageFormat, WholeBlocksConvertLikeSinglePixels)
{
    // Every pair of formats, table and custom: a block of odd width with unaligned, padded rows converts to the
    // same bytes as the same pixels converted one at a time (which no vectorised row loop handles).
    ImageFormat bgra = bgraCustom(), rgbGap = rgbGapCustom(), floatRG = floatRGCustom();
    // Red takes bits 3 to 14 of its 16-bit word, leaving unused bits on both sides, so the shift
    // and the mask both matter. Alpha fills a whole 16-bit word.
    ImageFormat int16 = customFormat({ { ImageFormat::ChannelType_R, ImageFormat::ChannelFormat_Int, 0, 2, 3, 12 },
                                       { ImageFormat::ChannelType_A, ImageFormat::ChannelFormat_Clamp, 2, 2, 0, 16 } });
    std::vector<ImageFormat> formats;
    for (int id = 0; id < ImageFormat::ID_Generic; id++)
        formats.push_back(ImageFormat((ImageFormat::ID)id));
    formats.push_back(bgra);
    formats.push_back(rgbGap);
    formats.push_back(floatRG);
    formats.push_back(int16);

    const F32 floats[] = { 0.0f, -0.0f, 1.0f, 0.5f / 255.0f, 0.49999f / 255.0f, 254.5f / 255.0f, 254.49f / 255.0f, -1e-9f, 1.00001f,
                           1e30f, std::numeric_limits<F32>::infinity(), -std::numeric_limits<F32>::infinity(),
                           std::numeric_limits<F32>::quiet_NaN(), 0.3f, 0.7f, 128.0f / 255.0f, 3.0f };
    // 37 is no multiple of 2, 4, 8 or 16, so a loop that takes several pixels at a time has some
    // left over at the end of each row.
    const int w = 37, h = 3;
    for (const ImageFormat& src : formats)
        for (const ImageFormat& dst : formats)
            for (int padded = 0; padded < 2; padded++)
            {
                int sb = src.getBPP(), db = dst.getBPP();
                // The odd padding changes the alignment from row to row: a 4-byte source has rows
                // of 148 bytes but a stride of 153.
                S64 srcStride = (S64)w * sb + padded * 5, dstStride = (S64)w * db + padded * 3;
                // The spare byte makes room for the start offset of 1 in the padded case, which
                // would otherwise push the last row past the end.
                std::vector<U8> in((size_t)(srcStride * h) + 1);
                U8* s = in.data() + padded;             // rows off word alignment
                for (size_t i = 0; i < in.size(); i++)
                    in[i] = (U8)(i * 13 + i / 7);
                for (int y = 0; y < h; y++)
                    for (int x = 0; x < w; x++)
                        for (int c = 0; c < src.getNumChannels(); c++)
                        {
                            const ImageFormat::Channel& ch = src.getChannel(c);
                            // Float fields get chosen values in place of the byte pattern. They go
                            // in through memcpy because the address may not be aligned for an F32.
                            // As x * 3 steps through all 17 entries, each row shows each float
                            // channel the complete list.
                            if (ch.format == ImageFormat::ChannelFormat_Float)
                                std::memcpy(s + y * srcStride + x * sb + ch.wordOfs, &floats[(x * 3 + y + c) % (sizeof(floats) / sizeof(floats[0]))], 4);
                        }
                // Both buffers start out identical, and they are compared whole, padding included.
                // A block conversion that writes past the end of a row therefore fails even if its
                // pixels are right.
                std::vector<U8> block((size_t)(dstStride * h) + 1, 0x5A), single(block);
                dst.convertPixels(block.data() + padded, dstStride, src, s, srcStride, Vec2i(w, h));
                for (int y = 0; y < h; y++)
                    for (int x = 0; x < w; x++)
                        dst.convertPixels(single.data() + padded + y * dstStride + x * db, dstStride, src, s + y * srcStride + x * sb, srcStride, Vec2i(1, 1));
                ASSERT_TRUE(block == single) << "expected the block to convert like single pixels, got other bytes for source bpp "
                                             << sb << " (id " << src.getID() << ") to destination bpp " << db << " (id " << dst.getID() << "), padded " << padded;
            }
}

TEST(ImageFormat, RowsShrunkInPlaceConvertAsFromACopy)
{
    ImageFormat bgra = bgraCustom();
    // No destination pixel is larger than its source pixel, so a pass from the front writes behind
    // what it has yet to read: going from 4 to 3 bytes, pixel 10 is read at byte 40 and written at
    // byte 30. A growing pair would overwrite unread pixels and does not belong here.
    struct Case { ImageFormat src, dst; };
    const Case cases[] = {
        { ImageFormat(ImageFormat::R8_G8_B8_A8), ImageFormat(ImageFormat::R8_G8_B8) },
        { ImageFormat(ImageFormat::ABGR_8888), ImageFormat(ImageFormat::RGB_565) },
        { ImageFormat(ImageFormat::RGBA_Vec4f), ImageFormat(ImageFormat::R8_G8_B8_A8) },
        { bgra, ImageFormat(ImageFormat::R8_G8_B8_A8) },
    };
    const int w = 67;
    for (const Case& c : cases)
    {
        std::vector<U8> pixels((size_t)w * c.src.getBPP());
        for (size_t i = 0; i < pixels.size(); i++)
            pixels[i] = (U8)(i * 29 + 3);
        if (c.src.getID() == ImageFormat::RGBA_Vec4f)
            for (size_t i = 0; i < pixels.size(); i += 4)
            {
                // The values run from -0.1 to about 1.06, since i % 300 reaches 296, so both ends
                // of the clamp are used.
                F32 f = (F32)(i % 300) / 256.0f - 0.1f;
                std::memcpy(&pixels[i], &f, 4);
            }
        std::vector<U8> copied((size_t)w * c.dst.getBPP());
        // The separate copy has to be made first, because the call after it overwrites the source
        // pixels.
        c.dst.convertPixels(copied.data(), 0, c.src, pixels.data(), 0, Vec2i(w, 1));
        c.dst.convertPixels(pixels.data(), 0, c.src, pixels.data(), 0, Vec2i(w, 1));
        // Only the converted length is compared; where the pixels shrank, the rest of the buffer
        // is not part of the result.
        EXPECT_TRUE(std::equal(copied.begin(), copied.end(), pixels.begin())) << "expected the same bytes in place, source id " << c.src.getID();
    }
}

TEST(ImageFormat, AddChannelRefusesAFieldOutsideItsWord)
{
    // The field would cover bits 4 to 11 of an 8-bit word. The refusal ends the process, so it
    // runs in a child, which has to exit with code 1.
    EXPECT_EXIT({ ImageFormat f; f.addChannel(ImageFormat::ChannelType_R, ImageFormat::ChannelFormat_Clamp, 0, 1, 4, 8); },
                ::testing::ExitedWithCode(1), "");   // the message goes to standard output
}

TEST(ImageFormat, RowOfAFormatFollowsItsMatchedId)
{
    // A table format gives its own row; a custom list gives the row it matches, or none.
    for (S32 id = 0; id < ImageFormat::ID_Generic; id++)
        EXPECT_EQ(ImageFormat::getStaticFormat((ImageFormat::ID)id), ImageFormat((ImageFormat::ID)id).getStaticFormat()) << "id " << id;
    // The pointers are compared, so a match has to lead to the very row in the table, not to an
    // equal copy of it.
    EXPECT_EQ(ImageFormat::getStaticFormat(ImageFormat::R8_G8_B8), rgb8Custom(false).getStaticFormat());
    EXPECT_EQ(nullptr, rgb8Custom(true).getStaticFormat());
    EXPECT_EQ(nullptr, ImageFormat().getStaticFormat()) << "no channels matches no row";

    // Growing a table format leaves its row: the lookup matches the new list again.
    ImageFormat f(ImageFormat::R8_G8_B8);
    // Asking for the row before the list grows matters: an answer remembered here would be out of
    // date after addChannel, and the next check would catch it.
    ASSERT_NE(nullptr, f.getStaticFormat());
    f.addChannel(ImageFormat::ChannelType_A, ImageFormat::ChannelFormat_Clamp, 3, 1, 0, 8);
    EXPECT_EQ(ImageFormat::getStaticFormat(ImageFormat::R8_G8_B8_A8), f.getStaticFormat());
    // The first four channels still equal the R8_G8_B8_A8 row, so a match has to compare the
    // number of channels too, not just the row's own entries.
    f.addChannel(ImageFormat::ChannelType_R, ImageFormat::ChannelFormat_Float, 4, 4, 0, 32);
    EXPECT_EQ(nullptr, f.getStaticFormat()) << "five channels match no row";
}

// image/PfmFileTest.cpp: PFM headers, byte orders, grey spreading and the writer.
#include "image/ImageFile.hpp"
#include "image/ImageTestUtil.hpp"

#include <gtest/gtest.h>

using namespace FW;

// Runs the PFM reader on hand-built byte buffers and on the writer's own output, all in memory.
// The first test ties malformed headers to exact error texts, the second fixes where samples land
// for grey and for big-endian files, and the last two feed exported files back whole, cut short,
// or with absurd dimensions. The tests share no state, so they can run in any order.
TEST(PfmFile, HeaderVariants)
{
    struct Case { const char* header; const char* error; };
    const Case cases[] =
    {
        { "PF\n2 2\n-1.0\n",    nullptr },
        { "PF 2\t2\r-1 ",       nullptr },
        { "PF\n2  2\n-1\n",     "Invalid PFM height!" },    // two spaces: an empty field
        { "PX\n2 2\n-1\n",      "Invalid PFM format identifier!" },
        { "PF\n0 2\n-1\n",      "Invalid PFM width!" },
        { "PF\n2x 2\n-1\n",     "Invalid PFM width!" },
        { "PF\n2 99999999999\n-1\n", "Invalid PFM height!" },
        { "PF\n2 2\n0\n",       "Invalid PFM scale factor!" },
        { "PF\n2 2\n-1q\n",     "Invalid PFM scale factor!" },
    };
    for (const Case& c : cases)
    {
        ByteWriter b;
        b.str(c.header);
        // Twelve floats are exactly 2 x 2 pixels of three channels, so a refused case fails on its
        // header and not for want of pixel data.
        for (int i = 0; i < 12; i++)
            b.f32(1.0f);
        std::string err;
        std::unique_ptr<Image> image = decode(importPfmImage, b.b, &err);
        if (!c.error)
        {
            EXPECT_TRUE(image) << c.header << ": " << err;
            continue;
        }
        EXPECT_FALSE(image) << c.header;
        EXPECT_EQ(err, c.error) << c.header;
    }

    // The width field runs to the end of the file with no separator, and must be reported as a
    // corrupt header rather than as an invalid width.
    std::string longField(1100, '1');
    ByteWriter b;
    b.str("PF\n").str(longField.c_str());
    std::string err;
    EXPECT_EQ(decode(importPfmImage, b.b, &err), nullptr);
    EXPECT_EQ(err, "Corrupt PFM header!");
}

TEST(PfmFile, GreySpreadsAndBigEndianSwaps)
{
    ByteWriter grey;
    grey.str("Pf\n2 1\n-1\n").f32(0.5f).f32(1.0f);
    std::unique_ptr<Image> image = decode(importPfmImage, grey.b);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->getFormat().getID(), ImageFormat::RGB_Vec3f);
    EXPECT_EQ(image->getVec4f(Vec2i(0, 0)), Vec4f(0.5f, 0.5f, 0.5f, 1.0f));
    EXPECT_EQ(image->getVec4f(Vec2i(1, 0)), Vec4f(1.0f, 1.0f, 1.0f, 1.0f));

    // Positive scale: big-endian; the first file row is the bottom row.
    ByteWriter be;
    be.str("PF\n1 2\n1\n").f32be(1).f32be(2).f32be(3).f32be(4).f32be(5).f32be(6);
    image = decode(importPfmImage, be.b);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->getVec4f(Vec2i(0, 1)), Vec4f(1, 2, 3, 1));
    EXPECT_EQ(image->getVec4f(Vec2i(0, 0)), Vec4f(4, 5, 6, 1));
}

TEST(PfmFile, WriterRoundTrip)
{
    Image image(Vec2i(3, 2), ImageFormat(ImageFormat::RGB_Vec3f));
    for (int i = 0; i < 6; i++)
        image.setVec4f(Vec2i(i % 3, i / 3), Vec4f(i * 0.5f, -1.0f * i, 1e-3f * i, 1.0f));
    Bytes file = encode(exportPfmImage, image);
    const char* header = "PF\n3 2\n-1\n";
    // The header is 10 bytes and six pixels of three 4-byte floats add 72, so the file is 82 bytes
    // with no padding between rows.
    ASSERT_EQ(file.size(), strlen(header) + 6 * 12);
    EXPECT_EQ(std::string(file.begin(), file.begin() + strlen(header)), header);
    std::unique_ptr<Image> back = decode(importPfmImage, file);
    ASSERT_TRUE(back);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(back->getVec4f(Vec2i(i % 3, i / 3)), image.getVec4f(Vec2i(i % 3, i / 3)));
}

TEST(PfmFile, EveryCutFails)
{
    expectEveryCutFails(importPfmImage, encode(exportPfmImage, makePattern(Vec2i(3, 2))));
    ByteWriter huge;
    // Each dimension fits a signed 32-bit integer, but 2000000000 squared times 12 bytes is about
    // 4.8e19, more than 64 bits can hold.
    huge.str("PF\n2000000000 2000000000\n-1\n").zeros(64);
    std::string err;
    EXPECT_EQ(decode(importPfmImage, huge.b, &err), nullptr);
}

// gpu/GLContextDrawTest.cpp: tests of the 2-D drawing: text sizes and placement, outlines, temporary textures, shapes, images.
#include "base/Error.hpp"
#include "gpu/Buffer.hpp"
#include "gpu/GLContext.hpp"
#include "image/Image.hpp"
#include "platform/Font.hpp"
#include "support/GLTestContext.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <gtest/gtest.h>

#include <vector>

namespace FW
{

namespace
{

// Draws text, shapes and images through a GLContext into a 128 x 64 framebuffer and judges the
// result by reading the pixels back. The fixture binds the framebuffer, makes the context and
// clears to transparent black; a test then draws, calls readAll, and looks at single pixels or at
// the bounding box from litBox. Rows run bottom up, as glReadPixels returns them, so a larger y is
// higher in the picture. A test that draws several pictures must call clear between them, or the
// earlier pixels would be measured too.
const S32 W = 128;
const S32 H = 64;

// Four bytes per pixel in the order R, G, B, A, without row padding. at() does not check its
// range; with w = 128, at(10, 11) reads from byte (11 * 128 + 10) * 4 = 5672.
struct Pixels
{
    std::vector<U8> p;
    S32 w = 0, h = 0;
    Vec4i at(S32 x, S32 y) const { const U8* q = &p[((size_t)y * w + x) * 4]; return Vec4i(q[0], q[1], q[2], q[3]); }
};

// Reads from the lower left corner of the bound framebuffer. RGBA rows are multiples of four
// bytes, so the default pack alignment adds no padding and w * h * 4 bytes are enough.
Pixels readAll(S32 w, S32 h)
{
    Pixels px;
    px.w = w;
    px.h = h;
    px.p.resize((size_t)w * h * 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.p.data());
    return px;
}

// Bounding box (lo inclusive, hi exclusive) of the pixels whose channel c is above the threshold.
struct Box { S32 x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1; bool empty() const { return x1 < 0; } };
// The test is strictly above the threshold, so with the default of 0 even the faintest pixel
// counts. One lit pixel at (5, 7) gives x 5 to 6 and y 7 to 8; with nothing lit x1 stays -1 and
// the box is empty.
Box litBox(const Pixels& px, S32 c, S32 threshold = 0)
{
    Box b;
    for (S32 y = 0; y < px.h; y++)
        for (S32 x = 0; x < px.w; x++)
            if (px.at(x, y)[c] > threshold)
            {
                b.x0 = min(b.x0, x);
                b.y0 = min(b.y0, y);
                b.x1 = max(b.x1, x + 1);
                b.y1 = max(b.y1, y + 1);
            }
    return b;
}

// A font file's face in design units, straight from FreeType.
struct FontFace
{
    FT_Library  library = nullptr;
    FT_Face     face    = nullptr;

    // On failure face is null, while library may still be live, so callers need to test only face
    // before using it.
    explicit FontFace(const char* file)
    {
        if (FT_Init_FreeType(&library) == 0 && FT_New_Face(library, file, 0, &face) != 0)
            face = nullptr;
    }
    ~FontFace(void)
    {
        // The face goes before the library, because FT_Done_FreeType also destroys the faces that
        // are still open and the face would then be released twice.
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }
    // A copy would hold the same handles and release them a second time.
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;
};

class GLContextDrawTest : public GLTest
{
protected:
    // Owned by the fixture. It stays null when SetUp returns early, and deleting null in TearDown
    // is harmless.
    GLContext* gl = nullptr;

    void SetUp() override
    {
        GLTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here before any GL call is made.
        if (IsSkipped() || HasFatalFailure())
            return;
        GLTestContext::bindFramebuffer(W, H);
        gl = new GLContext(Vec2i(W, H));
        // Makes the pixel-to-clip matrix the current one, so the tests can give their positions in
        // framebuffer pixels.
        gl->setVGXform(gl->getVGXform());
        clear();
    }

    void TearDown() override
    {
        // The context goes before the error check, so that GL errors raised while it is destroyed
        // are caught as well.
        delete gl;
        if (!IsSkipped())
        {
            EXPECT_EQ(GL_NO_ERROR, (int)glGetError());
        }
        GLTest::TearDown();
    }

    void clear(void)
    {
        // Alpha is cleared to zero too, which lets a test look for drawn pixels in channel 3.
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
};

} // namespace

//------------------------------------------------------------------------

TEST_F(GLContextDrawTest, TempTextureSizesRoundToPowersOfTwoBelowTheAreaLimit)
{
    // Each side is rounded up by itself and the product then decides. 257 x 256 becomes 512 x 256
    // = 131072 texels and is kept, while a product of 262144 or more falls back to the size asked
    // for. Sides below one become one.
    struct Case { Vec2i in, out; };
    const Case cases[] = {
        { Vec2i(100, 20), Vec2i(128, 32) },
        { Vec2i(1000, 300), Vec2i(1000, 300) },     // 1024 x 512 would be 524288 texels
        { Vec2i(1, 1), Vec2i(1, 1) },
        { Vec2i(0, -5), Vec2i(1, 1) },
        { Vec2i(511, 511), Vec2i(511, 511) },       // 512 x 512 is exactly 262144 texels: exact
        { Vec2i(257, 256), Vec2i(512, 256) },
        { Vec2i(256, 256), Vec2i(256, 256) },
    };
    for (const Case& c : cases)
    {
        Vec2i got = GLContext::getTempTextureSize(c.in);
        EXPECT_EQ(c.out, got) << "for " << c.in.x << " x " << c.in.y << ": expected " << c.out.x << " x " << c.out.y
                              << ", got " << got.x << " x " << got.y;
    }
}

TEST_F(GLContextDrawTest, PositionsSnapToTheNearestPixelEdge)
{
    const F32 px = 2.0f / 100.0f;   // one pixel of a 100-pixel view, w = 1
    // The first argument is in clip units, the second is an offset in pixels and the third is the
    // size of a pixel in clip units. A half rounds up, so 10.5 gives 11; in the last case 10 - 3.4
    // = 6.6 gives 7.
    EXPECT_FLOAT_EQ(10.0f * px, GLContext::snapToPixel(10.4f * px, 0.0f, px));
    EXPECT_FLOAT_EQ(11.0f * px, GLContext::snapToPixel(10.5f * px, 0.0f, px));
    EXPECT_FLOAT_EQ(7.0f * px, GLContext::snapToPixel(10.0f * px, -3.4f, px));
}

//------------------------------------------------------------------------

TEST_F(GLContextDrawTest, PixelTransformsMapPixelsToClipSpace)
{
    Mat4f vg = gl->getVGXform();
    Vec4f p = vg * Vec4f(32.0f, 16.0f, 0.0f, 1.0f);
    // Pixel 32 of 128 maps to 64 / 128 - 1 = -0.5, and so does row 16 of 64. This transform has y
    // up, unlike the mouse transform below.
    EXPECT_FLOAT_EQ(32.0f * 2.0f / W - 1.0f, p.x);
    EXPECT_FLOAT_EQ(16.0f * 2.0f / H - 1.0f, p.y);

    // Mouse positions are y down and land on pixel centres.
    Mat4f toUser = gl->pixelToUserXform(Mat4f());
    Vec4f q = toUser * Vec4f(0.0f, 0.0f, 0.0f, 1.0f);
    // The centre of pixel 0 is half a pixel in, at 0.5 * 2 / 128 - 1 = 1 / 128 - 1. The y axis is
    // flipped, so mouse row 0 lands half a pixel below the top edge.
    EXPECT_FLOAT_EQ(1.0f / W - 1.0f, q.x);
    EXPECT_FLOAT_EQ(1.0f - 1.0f / H, q.y);
}

// Any Arial-metric font will do (Liberation Sans, Arimo, Arial itself): they share Arial's design metrics to the unit,
// so the text is laid out the same whichever one fontconfig gives for "Arial".
TEST_F(GLContextDrawTest, DefaultFontIsArialMetricWithSixteenPixelCells)
{
    EXPECT_EQ(16, gl->getFontHeight());
    platform::FontMetrics metrics = platform::getFontMetrics(gl->getFont());
    EXPECT_EQ(13, metrics.ascent);  // 16 x 1854 / (1854 + 434), rounded
    // 16 x 434 / 2288 is about 3.03; ascent and descent together fill the 16-pixel cell.
    EXPECT_EQ(3, metrics.descent);

    const char* file = platform::getFontFile(gl->getFont());
    FontFace font(file);
    // Fatal, because the lines below dereference the face.
    ASSERT_NE(nullptr, font.face) << "cannot open the font file " << file;
    EXPECT_EQ(2048, font.face->units_per_EM) << file;
    const TT_OS2* os2 = (const TT_OS2*)FT_Get_Sfnt_Table(font.face, FT_SFNT_OS2);
    ASSERT_NE(nullptr, os2) << file;
    EXPECT_EQ(1854, os2->usWinAscent) << file;
    EXPECT_EQ(434, os2->usWinDescent) << file;
    // Arial Bold's advances: the default font is bold (regular Arial has 'A' 1366, 'i' 455, 'm' 1706, 'x' 1024).
    struct Advance { char c; long width; };
    const Advance advances[] = {
        { ' ', 569 }, { 'A', 1479 }, { 'C', 1479 }, { 'V', 1366 }, { 'W', 1933 },
        { 'a', 1139 }, { 'i', 569 }, { 'm', 1821 }, { 'x', 1139 }, { '0', 1139 },
    };
    for (const Advance& a : advances)
    {
        // FT_LOAD_NO_SCALE leaves the advances in design units, so they can be compared exactly,
        // without hinting or rounding to a pixel size.
        ASSERT_EQ(0, FT_Load_Char(font.face, (FT_ULong)a.c, FT_LOAD_NO_SCALE)) << a.c;
        EXPECT_EQ(a.width, (long)font.face->glyph->advance.x) << "advance of '" << a.c << "' in " << file;
    }
}

TEST_F(GLContextDrawTest, StringSizeDropsTrailingEmptyLinesAndCountsInnerOnes)
{
    Vec2i x = gl->getStringSize("x");
    EXPECT_GT(x.x, 0);
    EXPECT_EQ(16, x.y);
    EXPECT_EQ(x, gl->getStringSize("x\n\n"));
    EXPECT_EQ(Vec2i(0, 0), gl->getStringSize(""));
    // With all its lines empty nothing is left to count, so even the height is zero.
    EXPECT_EQ(Vec2i(0, 0), gl->getStringSize("\n\n"));

    Vec2i space = gl->getStringSize(" ");
    Vec2i three = gl->getStringSize("x\n\nxx");
    EXPECT_EQ(48, three.y);
    // The block is as wide as its widest line, and the empty middle line counts as one space wide.
    EXPECT_EQ(max(space.x, gl->getStringSize("xx").x), three.x);
    // Widths add up without kerning.
    EXPECT_EQ(2 * gl->getStringSize("A").x + gl->getStringSize("V").x, gl->getStringSize("AAV").x);
}

TEST_F(GLContextDrawTest, TextLandsInsideItsBoxAndSnapsToPixels)
{
    // Alignment (0, 0) puts the lower left corner of the text block at the point, and a background
    // colour of 0 gives no outline that would widen the box.
    Vec2i size = gl->drawString("Hello", Vec2f(10.4f, 20.0f), Vec2f(0.0f, 0.0f), 0xFFFFFFFFu, 0);
    Pixels a = readAll(W, H);
    Box ba = litBox(a, 0);
    ASSERT_FALSE(ba.empty());
    EXPECT_GE(ba.x0, 10);
    EXPECT_LE(ba.x1, 10 + size.x);
    EXPECT_GE(ba.y0, 20);
    EXPECT_LE(ba.y1, 20 + size.y);

    clear();
    gl->drawString("Hello", Vec2f(10.5f, 20.0f), Vec2f(0.0f, 0.0f), 0xFFFFFFFFu, 0);
    Box bb = litBox(readAll(W, H), 0);
    EXPECT_EQ(ba.x0 + 1, bb.x0) << "10.4 should snap to 10 and 10.5 to 11";
    EXPECT_EQ(ba.y0, bb.y0);

    // Centred alignment puts the block's centre at the point.
    clear();
    Vec2i sz = gl->drawString("Hi", Vec2f(64.0f, 32.0f), Vec2f(0.5f, 0.5f), 0xFFFFFFFFu, 0);
    Box bc = litBox(readAll(W, H), 0);
    // The extra pixel covers odd sizes. A width of 15 starts at 64 - 7.5 = 56.5, snaps to 57 and
    // ends at 72, which is 64 + 7 + 1.
    EXPECT_GE(bc.x0, 64 - sz.x / 2 - 1);
    EXPECT_LE(bc.x1, 64 + sz.x / 2 + 1);
    EXPECT_GE(bc.y0, 32 - sz.y / 2 - 1);
    EXPECT_LE(bc.y1, 32 + sz.y / 2 + 1);
}

TEST_F(GLContextDrawTest, BackgroundOutlineReachesOnePixelAroundTheGlyphs)
{
    // Colours are packed as 0xAABBGGRR, so the low byte is red.
    gl->drawString("I", Vec2f(20.0f, 20.0f), Vec2f(0.0f, 0.0f), 0xFF0000FFu, 0xFFFF0000u); // red on a blue outline
    Pixels px = readAll(W, H);
    // The threshold of 128 leaves out faint edge pixels, which would otherwise widen one box and
    // not the other.
    Box red = litBox(px, 0, 128);
    Box blue = litBox(px, 2, 128);
    ASSERT_FALSE(red.empty());
    ASSERT_FALSE(blue.empty());
    EXPECT_EQ(red.x0 - 1, blue.x0);
    EXPECT_EQ(red.x1 + 1, blue.x1);
}

TEST_F(GLContextDrawTest, ClearTextDrawsNothingButReturnsItsSize)
{
    // The text colour has full red, green and blue, so its zero alpha alone must stop the drawing.
    Vec2i size = gl->drawString("Hello", Vec2f(10.0f, 10.0f), Vec2f(0.0f, 0.0f), 0x00FFFFFFu, 0x00000000u);
    EXPECT_EQ(gl->getStringSize("Hello"), size);
    EXPECT_TRUE(litBox(readAll(W, H), 3).empty());
}

TEST_F(GLContextDrawTest, DrawingRestoresBlendingAndAttributes)
{
    glDisable(GL_BLEND);
    gl->drawLabel("Label", Vec2f(4.0f, 4.0f), Vec2f(0.0f, 0.0f), 0x80FFFFFFu);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(0, gl->getNumAttribs());
}

TEST_F(GLContextDrawTest, ClearVectorColourMakesNoProgram)
{
    // An earlier test may have left this program in the cache. Dropping it first makes the null
    // lookup below prove that the clear colour built nothing.
    GLContext::setProgram("GLContext::drawVG", nullptr);
    const F32 tri[15] = { -1, -1, 0, 1, 1,  1, -1, 0, 1, 1,  0, 1, 0, 1, 1 };
    gl->drawVG(tri, 3, 0x00FFFFFFu);
    EXPECT_EQ(nullptr, GLContext::getProgram("GLContext::drawVG"));
    gl->drawVG(tri, 3, 0xFFFFFFFFu);
    EXPECT_NE(nullptr, GLContext::getProgram("GLContext::drawVG"));
    // This pixel is at about (0.01, -0.36) in clip space, where the triangle reaches 0.68 to
    // either side of the middle.
    EXPECT_EQ(255, readAll(W, H).at(64, 20)[0]);
}

TEST_F(GLContextDrawTest, ShapesCoverTheirPixelsWithSoftEdges)
{
    // Here alignment (0, 0) centres the shape on the point, unlike in drawString. The square
    // covers 27 to 37 on both axes, so (28, 28) is inside and 40 and 45 are outside.
    gl->fillRect(Vec4f(32.0f, 32.0f, 0.0f, 1.0f), Vec2f(10.0f, 10.0f), Vec2f(0.0f, 0.0f), 0xFFFFFFFFu);
    Pixels px = readAll(W, H);
    EXPECT_EQ(255, px.at(32, 32)[0]);
    EXPECT_EQ(255, px.at(28, 28)[0]);
    EXPECT_EQ(0, px.at(40, 32)[0]);
    EXPECT_EQ(0, px.at(32, 45)[0]);

    clear();
    gl->strokeLine(Vec4f(5.0f, 20.5f, 0.0f, 1.0f), Vec4f(60.0f, 20.5f, 0.0f, 1.0f), 0xFFFFFFFFu);
    px = readAll(W, H);
    // The line runs along y = 20.5, the centre of pixel row 20, so that row gets nearly the full
    // colour.
    EXPECT_GT(px.at(30, 20)[0], 200);
    EXPECT_EQ(0, px.at(30, 24)[0]);
    EXPECT_EQ(0, px.at(80, 20)[0]);

    clear();
    gl->strokeRect(Vec4f(64.0f, 32.0f, 0.0f, 1.0f), Vec2f(20.0f, 20.0f), Vec2f(0.0f, 0.0f), 0xFFFFFFFFu);
    px = readAll(W, H);
    EXPECT_EQ(0, px.at(64, 32)[0]);       // the inside stays empty
    // The edge at x = 54 is the border between pixels 53 and 54, so its coverage is split and only
    // the sum is tested.
    EXPECT_GT(px.at(54, 32)[0] + px.at(53, 32)[0], 100);  // the left edge
}

TEST_F(GLContextDrawTest, ImagesDrawFromHostMemoryAndFromGLBuffers)
{
    Image img(Vec2i(2, 2), ImageFormat(ImageFormat::ABGR_8888));
    img.setABGR(Vec2i(0, 0), 0xFF0000FFu);  // red, first row
    img.setABGR(Vec2i(1, 0), 0xFF00FF00u);
    img.setABGR(Vec2i(0, 1), 0xFFFF0000u);
    img.setABGR(Vec2i(1, 1), 0xFFFFFFFFu);

    gl->drawImage(img, Vec4f(10.0f, 10.0f, 0.0f, 1.0f), Vec2f(0.0f, 0.0f), true);
    Pixels px = readAll(W, H);
    EXPECT_EQ(Vec4i(255, 0, 0, 255), px.at(10, 11));   // first row at the top
    EXPECT_EQ(Vec4i(0, 255, 0, 255), px.at(11, 11));
    EXPECT_EQ(Vec4i(0, 0, 255, 255), px.at(10, 10));

    // The same pixels owned by GL go through the unpack buffer.
    clear();
    // Asking for the mutable GL buffer makes GL the owner of the newest pixels, so the next draw
    // cannot simply use the host copy.
    img.getBuffer().getMutableGLBuffer();
    gl->drawImage(img, Vec4f(10.0f, 10.0f, 0.0f, 1.0f), Vec2f(0.0f, 0.0f), false);
    px = readAll(W, H);
    // With the last argument false the first row is at the bottom, so red moves from y = 11 to y =
    // 10.
    EXPECT_EQ(Vec4i(255, 0, 0, 255), px.at(10, 10));
    EXPECT_EQ(Vec4i(255, 255, 255, 255), px.at(11, 11));
    GLint unpack = -1;
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpack);
    // With an unpack buffer left bound, later texture uploads would take their host pointers as
    // offsets into it.
    EXPECT_EQ(0, unpack);

    // Another format is converted first.
    clear();
    Image rgb(Vec2i(1, 1), ImageFormat(ImageFormat::R8_G8_B8));
    rgb.setABGR(Vec2i(0, 0), 0xFF00FF00u);
    gl->drawImage(rgb, Vec4f(5.0f, 5.0f, 0.0f, 1.0f), Vec2f(0.0f, 0.0f), true);
    EXPECT_EQ(Vec4i(0, 255, 0, 255), readAll(W, H).at(5, 5));

    Image empty(Vec2i(0, 3));
    // An image of zero width must be accepted without a GL error; TearDown makes that check.
    gl->drawImage(empty, Vec4f(0.0f, 0.0f, 0.0f, 1.0f), Vec2f(0.0f, 0.0f), true);
}

TEST_F(GLContextDrawTest, ModalMessageClearsToBlackAndCentresWhiteText)
{
    // The red background shows that the message clears the framebuffer itself, and red has no
    // green, so the box over channel 1 sees only the text.
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    platform::Font* before = gl->getFont();
    Mat4f xform = gl->getCurrentVGXform();
    gl->drawModalMessage("Exiting...");
    Pixels px = readAll(W, H);
    EXPECT_EQ(Vec4i(0, 0, 0, 255), px.at(0, 0));
    Box white = litBox(px, 1, 128);
    ASSERT_FALSE(white.empty());
    // The lit box is measured, not the text cell. Side bearings and the empty space above and
    // below the glyphs move its centre a little, hence the tolerances.
    EXPECT_NEAR((white.x0 + white.x1) / 2, W / 2, 4);
    EXPECT_NEAR((white.y0 + white.y1) / 2, H / 2, 6);
    EXPECT_GT(white.y1 - white.y0, 16);     // the 32-pixel font
    EXPECT_EQ(before, gl->getFont());
    EXPECT_EQ(16, gl->getFontHeight());
    EXPECT_TRUE(xform == gl->getCurrentVGXform());
}

TEST_F(GLContextDrawTest, TempTexturesAreReusedByRoundedSizeAndEvictedOverBudget)
{
    Vec2i a = GLContext::bindTempTexture(Vec2i(100, 20));
    S32 count = GLContext::getNumTempTextures();
    GLint first = 0;
    // bindTempTexture returns only a size, so the binding is queried to tell whether both calls
    // gave the same texture.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &first);
    GLContext::bindTempTexture(Vec2i(120, 30));     // the same 128 x 32 texture
    GLint second = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &second);
    EXPECT_EQ(Vec2i(128, 32), a);
    EXPECT_EQ(first, second);
    EXPECT_EQ(count, GLContext::getNumTempTextures());

    // Fill the cache with exact-size textures of about 4 MiB each until it is over budget.
    S32 k = 0;
    // These sizes are over the area limit and so are not rounded, which makes each new height a
    // new texture. Both conditions are needed: the bytes must exceed 64 MiB and there must be at
    // least 17 textures.
    while (GLContext::getTempTextureBytes() <= (64 << 20) || GLContext::getNumTempTextures() < 17)
        GLContext::bindTempTexture(Vec2i(1024, 1024 + k++));
    // Textures left by earlier calls can make this more than 17, so the exact count below is
    // tested only when it is 17.
    S32 n = GLContext::getNumTempTextures();
    S64 bytes = GLContext::getTempTextureBytes();
    GLContext::bindTempTexture(Vec2i(1024, 1024 + k++));
    // Sixteen textures of over 4 MiB stay over budget, so the floor stops the eviction after one.
    if (n == 17)
    {
        EXPECT_EQ(17, GLContext::getNumTempTextures());
    }
    EXPECT_GE(GLContext::getNumTempTextures(), 17);
    // Only one texture was added. Its height is below 1100 as long as k stays under 76, so 1024 *
    // 1100 * 4 bytes bounds the growth.
    EXPECT_LT(GLContext::getTempTextureBytes(), bytes + 1024 * 1100 * 4);
}

} // namespace FW

// image/ForeignFilesTest.cpp: files that ImageMagick, libpng and libtiff wrote (tests/image/corpus, made by
// scripts/image-corpus.sh) decode pixel for pixel as stb_image, libtiff or ImageMagick's raw output read them.
#include "image/ImageFile.hpp"
#include "image/ImageTestUtil.hpp"

#include <gtest/gtest.h>
#include <stb_image.h>
#include <tiffio.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace FW;

namespace
{

// Decodes each supported image in the corpus with importImage and compares the pixels with an
// independent reading. TIFFs are compared raw with libtiff's strips, PFMs with a .f32 file beside
// them, and the others as RGBA bytes with a .rgba file if there is one, else with stb_image's
// result. The helpers bring both sides into the same byte layout and describe the first mismatch.
// The path is relative, so the working directory must be the repository root.
const std::string s_dir = "tests/image/corpus/";

// A file that cannot be opened gives an empty buffer, which then shows up as a mismatch in the
// caller's comparison.
Bytes readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// Our pixels as RGBA bytes; grey TIFFs live in the alpha channel and are compared as grey.
Bytes ourRGBA(const Image& image)
{
    Bytes out;
    bool grey = (image.getFormat().getID() == ImageFormat::A8);
    for (int y = 0; y < image.getSize().y; y++)
        for (int x = 0; x < image.getSize().x; x++)
        {
            // Red is the lowest byte and alpha the highest: 0xFF030201 becomes 1, 2, 3, 255. A
            // grey value of 0x80 becomes 128, 128, 128, 255.
            U32 c = image.getABGR(Vec2i(x, y));
            if (grey)
                out.insert(out.end(), { (U8)(c >> 24), (U8)(c >> 24), (U8)(c >> 24), 255 });
            else
                out.insert(out.end(), { (U8)c, (U8)(c >> 8), (U8)(c >> 16), (U8)(c >> 24) });
        }
    return out;
}

// The first pixel where two RGBA buffers differ, as text; "" when they agree.
std::string firstDifference(const Bytes& ours, const Bytes& theirs, int width)
{
    // Sizes must agree first, because the loop indexes both buffers with the same offset.
    if (ours.size() != theirs.size())
        return "expected " + std::to_string(theirs.size()) + " bytes, got " + std::to_string(ours.size());
    for (size_t i = 0; i < ours.size(); i += 4)
        if (std::memcmp(&ours[i], &theirs[i], 4) != 0)
        {
            char text[160];
            // i counts bytes, four to a pixel: with width 13, i = 60 is pixel 15, reported as (2,
            // 1).
            snprintf(text, sizeof(text), "pixel (%d, %d): expected %d %d %d %d, got %d %d %d %d", (int)(i / 4 % width), (int)(i / 4 / width),
                     theirs[i], theirs[i + 1], theirs[i + 2], theirs[i + 3], ours[i], ours[i + 1], ours[i + 2], ours[i + 3]);
            return text;
        }
    return "";
}

// libtiff's decoded strips, in host byte order: the same bytes as our tightly packed rows.
Bytes libtiffStrips(const std::string& path)
{
    Bytes out;
    TIFFSetWarningHandler(NULL);
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return out;
    tmsize_t stripSize = TIFFStripSize(t);
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(t); s++)
    {
        size_t ofs = out.size();
        // Room for a full strip is made first and cut back to what was decoded, since the last
        // strip may hold fewer rows. The read returns -1 on failure, which counts as 0 bytes. The
        // pointer is taken after the resize, which may move the buffer.
        out.resize(ofs + (size_t)stripSize);
        tmsize_t n = TIFFReadEncodedStrip(t, s, out.data() + ofs, stripSize);
        out.resize(ofs + (size_t)std::max(n, (tmsize_t)0));
    }
    TIFFClose(t);
    return out;
}

} // namespace

TEST(ForeignFiles, DecodeAsTheReferenceDecoders)
{
    ASSERT_TRUE(std::filesystem::is_directory(s_dir)) << "expected the corpus at " << s_dir << " (run from the repository root)";
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(s_dir))
    {
        std::string path = entry.path().string();
        std::string ext = entry.path().extension().string();
        // Reference files are skipped here too, as "x.bmp.rgba" has the extension ".rgba".
        if (ext != ".png" && ext != ".tga" && ext != ".bmp" && ext != ".tif" && ext != ".pfm")
            continue;
        SCOPED_TRACE(path);
        Bytes file = readBytes(path);
        clearError();
        Image* raw = importImage(String(path.c_str()));
        // The text is copied before clearError(), so it can still be printed if the import failed.
        std::string err = getError().getPtr();
        clearError();
        std::unique_ptr<Image> image(raw);
        EXPECT_TRUE(image) << err;
        // A failed import is recorded but does not stop the loop, so the remaining files are still
        // tried.
        if (!image)
            continue;
        EXPECT_EQ(image->getSize(), Vec2i(13, 7));
        checked++;

        if (ext == ".tif")
        {
            // The whole image, float samples included, byte for byte.
            Bytes theirs = libtiffStrips(path);
            // Rows are expected without gaps: width * height * bytes per pixel, with the cast
            // keeping the product in size_t.
            Bytes ours(image->getPtr(), image->getPtr() + (size_t)image->getSize().x * image->getSize().y * image->getBPP());
            ASSERT_EQ(ours.size(), theirs.size());
            EXPECT_TRUE(ours == theirs);
        }
        else if (ext == ".pfm")
        {
            Bytes theirs = readBytes(path + ".f32");
            // 12 bytes are three 32-bit floats, so a 13 x 7 image compares 1092 bytes.
            Bytes ours(image->getPtr(), image->getPtr() + (size_t)image->getSize().x * image->getSize().y * 12);
            EXPECT_TRUE(ours == theirs);
        }
        else if (exists(path + ".rgba"))
            EXPECT_EQ(firstDifference(ourRGBA(*image), readBytes(path + ".rgba"), 13), "");     // run-length BMP: stb has none
        else
        {
            int w = 0, h = 0, c = 0;
            // The final 4 makes stb_image return RGBA whatever the file holds, matching ourRGBA().
            U8* p = stbi_load_from_memory(file.data(), (int)file.size(), &w, &h, &c, 4);
            ASSERT_TRUE(p) << stbi_failure_reason();
            EXPECT_EQ(firstDifference(ourRGBA(*image), Bytes(p, p + (size_t)w * h * 4), w), "");
            stbi_image_free(p);
        }
    }
    // Guards against a corpus that is empty or partly missing, where the loop alone would pass.
    // Files that failed to import are not counted.
    EXPECT_GE(checked, 45);
}

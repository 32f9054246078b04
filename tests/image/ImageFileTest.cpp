// image/ImageFileTest.cpp: extension dispatch, the filter lists and file round trips through every format.
#include "image/ImageFile.hpp"
#include "image/ImageTestUtil.hpp"
#include "io/SaveFaults.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace FW;

namespace
{

// Tests importImage and exportImage on real files, and several codecs directly in memory. It
// covers the choice of codec by extension, error texts, conversion on import, the exact bytes of
// the writers, images without pixels, and what is left on disk when a save fails or is killed.
// Errors are kept in a state outside the calls, so tests clear it before a call and read it
// afterwards. The helper gives paths in a directory named after the process id, so that parallel
// runs do not overwrite each other's files.
std::string tempPath(const char* name)
{
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("fw_image_file_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

} // namespace

TEST(ImageFile, ChoosesTheCodecByLowerCasedExtension)
{
    // Each name is written and read back; the case of the extension does not matter.
    struct Case { const char* name; bool exact; };
    // exact marks the names whose round trip must keep alpha as well; the others are compared on
    // the colour bytes alone.
    const Case cases[] = { { "Photo.PNG", true }, { "a.targa", true }, { "a.TGA", true }, { "b.Tif", false }, { "c.tiff", false },
                           { "d.bmp", false }, { "e.pfm", false }, { "f.BIN", true } };
    Image image = makePattern(Vec2i(5, 3));
    for (const Case& c : cases)
    {
        std::string path = tempPath(c.name);
        clearError();
        exportImage(path.c_str(), &image);
        ASSERT_FALSE(hasError()) << c.name << ": " << getError().getPtr();
        std::unique_ptr<Image> back(importImage(path.c_str()));
        ASSERT_TRUE(back) << c.name << ": " << getError().getPtr();
        EXPECT_EQ(back->getSize(), image.getSize()) << c.name;
        // Formats without alpha keep the colour bytes.
        EXPECT_TRUE(sameABGR(*back, image, c.exact ? 0xFFFFFFFFu : 0x00FFFFFFu)) << c.name;
        std::remove(path.c_str());
    }
}

TEST(ImageFile, UnsupportedExtensionsOpenNothing)
{
    std::string path = tempPath("a.jpg");
    // A leftover from an earlier run would make the check that the export created nothing fail.
    std::remove(path.c_str());
    Image image(Vec2i(1, 1));

    clearError();
    exportImage(path.c_str(), &image);
    EXPECT_EQ(std::string(getError().getPtr()), "exportImage(): Unsupported file extension '" + path + "'!");
    EXPECT_FALSE(std::filesystem::exists(path));

    clearError();
    EXPECT_EQ(importImage(path.c_str()), nullptr);
    EXPECT_EQ(std::string(getError().getPtr()), "importImage(): Unsupported file extension '" + path + "'!");
    // Leaves no error behind for the tests that run later in the same process.
    clearError();
}

TEST(ImageFile, MissingFileReportsTheFileError)
{
    std::string path = tempPath("missing.png");
    // The extension is a supported one, so the failure has to come from opening the file and not
    // from choosing a codec.
    std::remove(path.c_str());
    clearError();
    EXPECT_EQ(importImage(path.c_str()), nullptr);
    EXPECT_EQ(std::string(getError().getPtr()), "Cannot open file '" + path + "' for read!");
    clearError();
}

TEST(ImageFile, ImportWithFormatConverts)
{
    // The .bin format keeps all four channels of the pattern, so a difference after the import
    // would point to the conversion to floats.
    std::string path = tempPath("conv.bin");
    Image image = makePattern(Vec2i(4, 4));
    clearError();
    exportImage(path.c_str(), &image);
    std::unique_ptr<Image> back(importImage(path.c_str(), ImageFormat(ImageFormat::RGBA_Vec4f)));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getFormat().getID(), ImageFormat::RGBA_Vec4f);
    EXPECT_TRUE(sameABGR(*back, image));
    std::remove(path.c_str());
}

TEST(ImageFile, FilterLists)
{
    // Entries are separated by commas; within one, semicolons separate the extensions and a colon
    // precedes the description.
    const char* expected = "png:PNG Image,tga;targa:Targa Image,tif;tiff:TIFF Image,bmp:BMP Image,pfm:PFM Image,bin:Binary Image";
    EXPECT_STREQ(getImageImportFilter().getPtr(), expected);
    EXPECT_STREQ(getImageExportFilter().getPtr(), expected);
}

TEST(ImageFile, WritersKeepTheirBytes)
{
    // A picture with runs and noise, and an odd width so that BMP rows need filler; every writer's output is
    // pinned by its size and FNV-1a hash, so that a faster writer cannot change a single byte (the PNG bytes are
    // those of the LodePNG that Debian 12 ships).
    Image image = makePattern(Vec2i(131, 67));
    // Rows 10 to 29 become two flat runs, 70 pixels opaque and 61 with alpha 0x80, while the other
    // rows keep the pattern.
    for (int y = 10; y < 30; y++)
        for (int x = 0; x < 131; x++)
            image.setABGR(Vec2i(x, y), (x < 70) ? 0xFF102030u : 0x80A0B0C0u);
    Image rgb(image.getSize(), ImageFormat(ImageFormat::R8_G8_B8));
    rgb.set(image);
    // Each byte is XORed in before the multiplication, and the product wraps modulo 2^64. Swapping
    // the two steps would give a different hash and invalidate the table.
    auto fnv = [](const Bytes& b) { U64 h = 0xCBF29CE484222325ull; for (U8 v : b) h = (h ^ v) * 0x100000001B3ull; return h; };

    struct Case { const char* name; ExportFn fn; const Image* image; size_t size; U64 hash; };
    // A BMP row is 131 * 3 = 393 bytes plus 3 of filler, so the file has 54 + 67 * 396 = 26586
    // bytes. Both BMP rows share one hash because the writer drops alpha, which is all that sets
    // the two images apart.
    const Case cases[] = {
        { "Targa RGBA", exportTargaImage, &image, 24895, 0x770DAAAD45C04C7Bull },
        { "Targa RGB", exportTargaImage, &rgb, 18698, 0x7A4929F5B4F3A729ull },
        { "TIFF", exportTiffImage, &image, 26503, 0xB6B14BB102BB8D03ull },
        { "BMP", exportBmpImage, &image, 26586, 0xFB790CED244C7818ull },
        { "BMP from RGB", exportBmpImage, &rgb, 26586, 0xFB790CED244C7818ull },
        { "PNG", exportLodePngImage, &image, 4363, 0x80A2B6333CAA8189ull },
        { "raw PNG", exportRawPngImage, &rgb, 26796, 0x1AF319B7B0F6229Eull },
    };
    for (const Case& c : cases)
    {
        Bytes bytes = encode(c.fn, *c.image);
        EXPECT_EQ(bytes.size(), c.size) << c.name;
        EXPECT_EQ(fnv(bytes), c.hash) << c.name;
    }
}

TEST(ImageFile, SavesReplaceTheOldFileWholeOrNotAtAll)
{
    TempDir dir("fw_image_save");
    String name = dir.fwPath("shot.png");
    Image before = makePattern(Vec2i(40, 30));
    clearError();
    exportImage(name, &before);
    ASSERT_FALSE(hasError()) << getError().getPtr();
    // The bytes of the first good save are the reference for both failed saves below.
    const std::string saved = dir.read("shot.png");

    // Another image, on a disk that fills halfway through, then in a process killed while it writes.
    Image after(Vec2i(64, 64), ImageFormat(ImageFormat::R8_G8_B8_A8));
    after.clear(0xFF336699u);
    test::withFullDisk(16, [&] { exportImage(name, &after); });
    // clearError() hands back the pending error as it clears it, so the check after the last save
    // starts from a clean state.
    EXPECT_EQ(String("WriteFile() failed on '") + name + "'!", clearError());
    EXPECT_EQ(saved, dir.read("shot.png")) << "expected the old image after a full disk";
    // A failed save must also remove its own temporary, leaving the old image alone in the
    // directory.
    EXPECT_EQ(std::vector<std::string>{"shot.png"}, test::listDir(dir.dir()));

    // A killed process cannot tidy up, so the directory is not listed here; the next successful
    // save is expected to remove what was left.
    ASSERT_TRUE(test::killedMidSave([&] { exportImage(name, &after); }));
    EXPECT_EQ(saved, dir.read("shot.png")) << "expected the old image after a killed save";
    exportImage(name, &after);
    EXPECT_FALSE(hasError()) << getError().getPtr();
    EXPECT_EQ(std::vector<std::string>{"shot.png"}, test::listDir(dir.dir())) << "expected the dead save's temporary gone";
    std::unique_ptr<Image> back(importImage(name));
    ASSERT_TRUE(back);
    // The old image was 40 x 30, so the size shows that the new one took its place.
    EXPECT_EQ(Vec2i(64, 64), back->getSize());
}

TEST(ImageFile, ImportRefusesAPipeWithoutBlocking)
{
    TempDir dir("fw_image_fifo");
    // Opening a FIFO for reading normally waits for a writer, and none exists here. The .png name
    // gets the path past the extension check.
    std::string path = test::makeFifo(dir.path("pipe.png"));
    clearError();
    EXPECT_EQ(nullptr, importImage(path.c_str()));
    // Cancels a pending alarm, which would otherwise go off during a later test.
    alarm(0);
    EXPECT_EQ(String("Cannot open file '") + path.c_str() + "' for read!", getError());
    clearError();
}

TEST(ImageFile, ZeroAreaImagesWriteOnePixelOfTheirOtherSide)
{
    // A writer given no pixels writes a one-pixel-wide (or high) image of the kept side, its pixels the format's
    // zero: opaque black where the file has no alpha, transparent black where it has.
    struct Case
    {
        const char* name;
        ExportFn    write;
        ImportFn    read;
        Vec2i       size;
        ImageFormat format;
        Vec2i       backSize;
        U32         abgr;       // of every pixel read back
    };
    // BMP is given a format with alpha but stores none, so it reads back opaque, while PNG and
    // Targa keep the zero alpha. A side of 0 becomes 1 and the other side stays: 0 x 3 comes back
    // as 1 x 3.
    const Case cases[] = {
        { "BMP",     exportBmpImage,    importBmpImage,     Vec2i(0, 2), ImageFormat(ImageFormat::ABGR_8888),   Vec2i(1, 2), 0xFF000000u },
        { "PFM",     exportPfmImage,    importPfmImage,     Vec2i(0, 0), ImageFormat(ImageFormat::RGB_Vec3f),   Vec2i(1, 1), 0xFF000000u },
        { "raw PNG", exportRawPngImage, importLodePngImage, Vec2i(0, 3), ImageFormat(ImageFormat::R8_G8_B8_A8), Vec2i(1, 3), 0x00000000u },
        { "Targa",   exportTargaImage,  importTargaImage,   Vec2i(0, 0), ImageFormat(ImageFormat::ABGR_8888),   Vec2i(1, 1), 0x00000000u },
    };
    for (const Case& c : cases)
    {
        Image empty(c.size, c.format);
        std::unique_ptr<Image> back = decode(c.read, encode(c.write, empty));
        ASSERT_TRUE(back) << c.name;
        // Stops before the pixel loop if the size is wrong, since the loop reads rows up to the
        // expected height.
        ASSERT_EQ(back->getSize(), c.backSize) << c.name;
        // The expected width is 1 in each case, so column 0 covers the whole image.
        for (S32 y = 0; y < c.backSize.y; y++)
            EXPECT_EQ(back->getABGR(Vec2i(0, y)), c.abgr) << c.name << " at row " << y;
    }
}

// image/ImageFileTest.cpp: extension dispatch, the filter lists and file round trips through every format.
#include "image/ImageFile.hpp"
#include "image/ImageTestUtil.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace FW;

namespace
{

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
    std::remove(path.c_str());
    Image image(Vec2i(1, 1));

    clearError();
    exportImage(path.c_str(), &image);
    EXPECT_EQ(std::string(getError().getPtr()), "exportImage(): Unsupported file extension '" + path + "'!");
    EXPECT_FALSE(std::filesystem::exists(path));

    clearError();
    EXPECT_EQ(importImage(path.c_str()), nullptr);
    EXPECT_EQ(std::string(getError().getPtr()), "importImage(): Unsupported file extension '" + path + "'!");
    clearError();
}

TEST(ImageFile, MissingFileReportsTheFileError)
{
    std::string path = tempPath("missing.png");
    std::remove(path.c_str());
    clearError();
    EXPECT_EQ(importImage(path.c_str()), nullptr);
    EXPECT_EQ(std::string(getError().getPtr()), "Cannot open file '" + path + "' for read!");
    clearError();
}

TEST(ImageFile, ImportWithFormatConverts)
{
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
    const char* expected = "png:PNG Image,tga;targa:Targa Image,tif;tiff:TIFF Image,bmp:BMP Image,pfm:PFM Image,bin:Binary Image";
    EXPECT_STREQ(getImageImportFilter().getPtr(), expected);
    EXPECT_STREQ(getImageExportFilter().getPtr(), expected);
}

// gui/FileFilterTest.cpp: tests of the file-dialog filter text.
#include "gui/FileFilter.hpp"

#include <gtest/gtest.h>

namespace FW
{

TEST(FileFilter, EntriesPatternsAndDefaultExtension)
{
    // The part before the colon is the extension and the part after it the description, so
    // "dat:State" gives pattern *.dat and description State.
    FileFilter one("dat:State");
    ASSERT_EQ(1, one.entries.getSize());
    EXPECT_EQ(String("State"), one.entries[0].description);
    EXPECT_EQ(String("*.dat"), one.entries[0].pattern);
    EXPECT_EQ(String("dat"), one.defaultExtension);
    EXPECT_EQ(String("State Files (*.dat)\n*.dat\nAll Files (*.*)\n*.*\n"), one.getDialogText(false));

    // A semicolon joins extensions within one entry and a comma starts the next, so this makes two
    // entries. The default extension is the first extension of the first entry, here a.
    FileFilter two("a;b:X,png:Image");
    EXPECT_EQ(String("*.a;*.b"), two.entries[0].pattern);
    EXPECT_EQ(String("a"), two.defaultExtension);
    EXPECT_EQ(String("All Supported Formats (*.a;*.b;*.png)\n*.a;*.b;*.png\nX Files (*.a;*.b)\n*.a;*.b\n"
                     "Image Files (*.png)\n*.png\nAll Files (*.*)\n*.*\n"), two.getDialogText(false));
    EXPECT_EQ(0, two.getDialogText(true).indexOf("X Files")) << "a save dialog has no combined entry";
    Array<String> z = two.getZenityFilters(false);
    // Combined, X, Image and All Files, in that order; the last uses * here, not the *.* of the
    // dialog text.
    ASSERT_EQ(4, z.getSize());
    EXPECT_EQ(String("X Files (*.a;*.b) | *.a *.b"), z[1]);
    EXPECT_EQ(String("All Files (*.*) | *"), z[3]);

    // Without a colon there is still an entry, with an empty description.
    FileFilter bare("txt");
    EXPECT_EQ(String(""), bare.entries[0].description);
    FileFilter none("");
    EXPECT_EQ(0, none.entries.getSize());
    EXPECT_EQ(String(""), none.defaultExtension);
}

} // namespace FW

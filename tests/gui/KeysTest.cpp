// gui/KeysTest.cpp: tests of the key-name conversions.
#include "gui/Keys.hpp"

#include <gtest/gtest.h>

namespace FW
{

TEST(Keys, KeyToUnicodeReadsOnlyUpperCaseHexNames)
{
    struct Case { const char* key; S32 expected; };
    const Case cases[] =
    {
        { "U+0041", 65 }, { "U+10FFFF", 0x10FFFF }, { "U+110000", 0 }, { "U+1F600", 0x1F600 },
        { "U+00e9", 0 }, { "U+", 0 }, { "Left", 0 }, { "", 0 }, { "U-0041", 0 }, { "u+0041", 0 },
        { "U+0041x", 0 }, { "U+FFFFFFFF", 0 }, { "U+0000000041", 65 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, keyToUnicode(c.key)) << "key \"" << c.key << "\"";
}

TEST(Keys, UnicodeToKeyRoundTrips)
{
    EXPECT_STREQ("U+0041", unicodeToKey(0x41).getPtr());
    EXPECT_STREQ("U+1F600", unicodeToKey(0x1F600).getPtr());
    EXPECT_STREQ("U+10FFFF", unicodeToKey(0x10FFFF).getPtr());
    for (S32 cp : { 0x20, 0x7F, 0xFFFF, 0x10000, 0x10FFFF })
        EXPECT_EQ(cp, keyToUnicode(unicodeToKey(cp))) << "code point " << cp;
}

TEST(Keys, VirtualKeyTable)
{
    struct Case { U32 vkey; const char* name; };
    const Case cases[] =
    {
        { 0x03, "U+0018" }, { 0x0C, "Clear" }, { 0xFE, "Clear" }, { 0x0D, "Enter" }, { 0x1B, "U+001B" },
        { 0x2A, "PrintScreen" }, { 0x2C, "PrintScreen" }, { 0x2E, "U+007F" }, { 0x5B, "Win" }, { 0x5C, "Win" },
        { 0x65, "U+0035" }, { 0x35, "U+0035" }, { 0x6B, "U+002B" }, { 0x70, "F1" }, { 0x87, "F24" },
        { 0x41, "U+0041" }, { 0x5A, "U+005A" }, { 0xBD, "U+002D" }, { 0xA6, "BrowserBack" }, { 0xB3, "MediaPlayPause" },
        { 0xFB, "Zoom" }, { 0x91, "Scroll" },
        // No name, so no key event: unassigned codes and codes outside the table's range.
        { 0x07, "" }, { 0xE8, "" }, { 0x00, "" }, { 0x1FF, "" },
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.name, vkeyToKey(c.vkey).getPtr()) << "virtual key 0x" << std::hex << c.vkey;
}

TEST(Keys, LayoutCharactersAndDeadKeys)
{
    EXPECT_STREQ("", layoutCharToKey(0).getPtr());
    EXPECT_STREQ("U+0041", layoutCharToKey('A').getPtr());
    // Dead keys are named after the combining mark of their accent.
    EXPECT_STREQ("U+0302", layoutCharToKey(0x80000000u | 0x5E).getPtr());
    EXPECT_STREQ("U+0301", layoutCharToKey(0x80000000u | 0xB4).getPtr());
    EXPECT_STREQ("U+3099", layoutCharToKey(0x80000000u | 0x309B).getPtr());
    // A dead key outside the list keeps its top bit, and so has no code point.
    String odd = layoutCharToKey(0x80000000u | 0x41);
    EXPECT_STREQ("U+80000041", odd.getPtr());
    EXPECT_EQ(0, keyToUnicode(odd));
}

} // namespace FW

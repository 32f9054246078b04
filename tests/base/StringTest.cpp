// base/StringTest.cpp: FW::String, the C-string helpers and the cursor parsers.
#include "base/String.hpp"

#include "base/Hash.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace FW;

namespace
{

// Pins down the string class, the C-string helpers and the cursor parsers by exact results,
// including buffer sizes, float bits and the number of characters consumed. The string tests watch
// capacity and buffer addresses as well as text, because when a buffer is kept, replaced or
// dropped is part of what they check. The parser tests share one pattern: a cursor and a preset
// output go in, and on failure both must come back unchanged. Two small helpers turn floats and
// strings into forms that compare byte for byte.
U32 floatBits(F32 value)
{
    U32 bits;
    memcpy(&bits, &value, sizeof(bits));
    return bits;
}

std::string text(const String& s)
{
    // Built from the stored length and not up to the first NUL, so embedded zeros and a wrong
    // length show up in comparisons.
    return std::string(s.getPtr(), (size_t)s.getLength());
}

} // namespace

TEST(String, EmptyContentHoldsNoBuffer)
{
    // Four ways to become empty: from null, from "", by a format that produces nothing and by
    // setting "". The last two start with text, so they also show that an existing buffer is given
    // up.
    String fromNull(nullptr);
    String fromEmpty("");
    String formatted;
    formatted.set("old text");
    formatted.setFormat("%s", "");
    String reset("abc");
    reset.set("");

    for (const String* s : { &fromNull, &fromEmpty, &formatted, &reset })
    {
        EXPECT_EQ(s->getSize(), 0);
        EXPECT_EQ(s->getCapacity(), 0);
        EXPECT_STREQ(s->getPtr(), "");
        EXPECT_EQ(s->getPtr(), String().getPtr()) << "every empty string shares one static \"\"";
    }
}

TEST(String, WholeContentIsExactAndAppendsGrowByPowersOfTwo)
{
    String s;
    s.append('x');
    // The size includes the terminating NUL, so one character gives 2.
    EXPECT_EQ(s.getSize(), 2);
    EXPECT_EQ(s.getCapacity(), 256);

    String exact(std::string(300, 'a').c_str());
    // Content set as a whole gets exactly its size, 300 characters plus the NUL. The append then
    // needs 302 bytes and takes the next power of two, 512.
    EXPECT_EQ(exact.getCapacity(), 301);
    exact.append('b');
    EXPECT_EQ(exact.getCapacity(), 512);
    EXPECT_EQ(exact.getLength(), 301);

    String three("abc");
    String copy(three);
    EXPECT_EQ(copy.getCapacity(), 4);
    String assigned;
    assigned = s;
    EXPECT_EQ(assigned.getCapacity(), 2) << "assignment sizes exactly, whatever the source's capacity";

    // Same size: the buffer is kept.
    const char* before = three.getPtr();
    // "xyz" and the formatted "123" both need 4 bytes, the size already held, so the address must
    // not change.
    three.set("xyz");
    EXPECT_EQ(three.getPtr(), before);
    three.setFormat("%d", 123);
    EXPECT_EQ(three.getPtr(), before);
    EXPECT_EQ(text(three), "123");

    String sum = String("ab") + 'c';
    EXPECT_EQ(text(sum), "abc");
    EXPECT_EQ(sum.getCapacity(), 256) << "operator+ appends to its copy";
}

TEST(String, WritesMayReadFromTheStringItself)
{
    // Each case takes its source from the string's own buffer while the buffer is replaced.
    String s("hello world");
    s.set(s.getPtr() + 6);
    EXPECT_EQ(text(s), "world");

    // The end pointer is exclusive: offsets 1 to 3 of "world" give "or".
    s.set(s.getPtr() + 1, s.getPtr() + 3);
    EXPECT_EQ(text(s), "or");

    String grow("abc");
    grow.append(grow.getPtr());
    EXPECT_EQ(text(grow), "abcabc");
    grow.append(grow);
    EXPECT_EQ(text(grow), "abcabcabcabc");
    grow.append(grow.getPtr() + 1, grow.getPtr() + 3);
    EXPECT_EQ(text(grow), "abcabcabcabcbc");

    String fmt("xy");
    // The three arguments point into the buffer that the result replaces, so the text must be
    // formatted before the old buffer goes.
    fmt.setFormat("%s-%s-%s", fmt.getPtr(), fmt.getPtr(), fmt.getPtr());
    EXPECT_EQ(text(fmt), "xy-xy-xy");
    fmt.appendFormat("[%s]", fmt.getPtr()); // grows from exact 9 bytes
    EXPECT_EQ(text(fmt), "xy-xy-xy[xy-xy-xy]");
    fmt.appendFormat("%s", fmt.getPtr()); // fits in 256: formats beside the buffer
    EXPECT_EQ(text(fmt), "xy-xy-xy[xy-xy-xy]xy-xy-xy[xy-xy-xy]");

    String big(std::string(250, 'q').c_str());
    big.append('q'); // capacity 256, length 251
    // Three more characters make 254, or 255 bytes with the NUL, which fits the 256 there are. No
    // new buffer is needed, so writing straight to the end would overwrite the NUL of the very
    // text being read.
    big.appendFormat("%.3s", big.getPtr());
    EXPECT_EQ(text(big), std::string(254, 'q'));

    String self("same");
    self = self;
    EXPECT_EQ(text(self), "same");
}

TEST(String, AppendForms)
{
    String s;
    s.append((const char*)nullptr).append("").append("a", "a");
    EXPECT_EQ(s.getSize(), 0) << "empty appends do nothing";
    // The append calls return the string itself, which is what lets them be chained in order.
    s.append('a').append("bc").append(String("d")).appendFormat("%d%s", 5, "e");
    EXPECT_EQ(text(s), "abcd5e");
    s.appendFormat("%s", "");
    EXPECT_EQ(text(s), "abcd5e");
    EXPECT_EQ(text("x" + String("y") + "z"), "xyz");
    String withNul("a");
    // The string is now a, NUL, b. With "<" in front that makes 4 characters, where a copy that
    // stopped at the NUL would give 2.
    withNul.append('\0').append('b');
    EXPECT_EQ((String("<") + withNul).getLength(), 4) << "operator+ copies every byte, not a C string";
}

TEST(String, EqualityAndHash)
{
    // An empty string may hold no buffer at all or a single NUL, and the two must compare equal.
    // The substring gives the second kind, as the next check confirms.
    EXPECT_TRUE(String() == String("abc").substring(1, 1)) << "size 0 equals size 1";
    EXPECT_EQ(String("abc").substring(1, 1).getSize(), 1);
    EXPECT_FALSE(String("ab") == String("abc"));
    EXPECT_TRUE(String("abc") == "abc");
    EXPECT_TRUE(String() == (const char*)nullptr);
    // Fixed hash values catch a change in the function that a comparison of two fresh hashes would
    // miss.
    EXPECT_EQ(String("abc").hash(), 0x514B3952u);
    EXPECT_EQ(String().hash(), 0xAD9A0439u);
    EXPECT_TRUE(String("ab") < String("abc"));
    // The order treats bytes as unsigned, so 0x80 comes after 'a'. strCompare, tested further
    // down, sees the same byte as negative.
    EXPECT_TRUE(String("a") < String("\x80"));
}

TEST(String, FileAndDirectoryNames)
{
    struct Case { const char* path; const char* file; const char* dir; };
    // The last separator of either kind splits the path. A path without one has the directory ".",
    // while "/x" has an empty directory because its separator comes first.
    const Case cases[] = {
        { "a/b\\c",  "c",     "a/b" },
        { "a\\b/c",  "c",     "a\\b" },
        { "name",    "name",  "." },
        { "/x",      "x",     "" },
        { "dir/",    "",      "dir" },
        { "",        "",      "." },
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(text(String(c.path).getFileName()), c.file) << "file name of '" << c.path << "'";
        EXPECT_EQ(text(String(c.path).getDirName()), c.dir) << "dir name of '" << c.path << "'";
    }
}

TEST(String, Split)
{
    struct Case { const char* str; bool includeEmpty; std::vector<std::string> parts; };
    // With empty parts included, a separator at the end adds one more part, and an empty string
    // gives one empty part instead of none.
    const Case cases[] = {
        { "a,,b,", false, { "a", "b" } },
        { "a,,b,", true,  { "a", "", "b", "" } },
        { ",a",    true,  { "", "a" } },
        { ",a",    false, { "a" } },
        { "a,b",   false, { "a", "b" } },
        { "",      true,  { "" } },
        { "",      false, {} },
        { "abc",   false, { "abc" } },
    };
    for (const Case& c : cases)
    {
        Array<String> parts;
        // split adds to the array without clearing it, so the results start at index 1 and the
        // size is one larger.
        parts.add("kept");
        String(c.str).split(',', parts, c.includeEmpty);
        ASSERT_EQ(parts.getSize(), (S32)c.parts.size() + 1) << "'" << c.str << "' includeEmpty " << c.includeEmpty;
        EXPECT_EQ(text(parts[0]), "kept");
        for (size_t i = 0; i < c.parts.size(); i++)
            EXPECT_EQ(text(parts[(S32)i + 1]), c.parts[i]) << "'" << c.str << "' part " << i;
    }
}

TEST(String, Searching)
{
    String s("abcdef");
    // An empty pattern matches at the start position. A negative start counts as 0, the end of the
    // string is still valid, and anything past it gives -1.
    EXPECT_EQ(s.indexOf("", 3), 3);
    EXPECT_EQ(s.indexOf("", -5), 0);
    EXPECT_EQ(s.indexOf("", 6), 6);
    EXPECT_EQ(s.indexOf("", 7), -1);
    EXPECT_EQ(s.indexOf("cd"), 2);
    EXPECT_EQ(s.indexOf("cd", 3), -1);
    EXPECT_EQ(s.indexOf("abcdefg"), -1);
    EXPECT_EQ(s.lastIndexOf("f"), 5);
    EXPECT_EQ(s.lastIndexOf("abcdefg"), -1);
    // The second argument is the last position where a match may begin. "ab" begins at 0 and is
    // found from 3; "ef" begins at 4 and is not.
    EXPECT_EQ(s.lastIndexOf("ab", 3), 0);
    EXPECT_EQ(s.lastIndexOf("ef", 3), -1);
    EXPECT_EQ(String("abab").lastIndexOf("ab"), 2);
    EXPECT_EQ(s.indexOf('d'), 3);
    EXPECT_EQ(s.indexOf('a', 1), -1);
    EXPECT_EQ(s.lastIndexOf('a'), 0);
    EXPECT_EQ(String().indexOf('a'), -1);

    EXPECT_TRUE(s.startsWith(""));
    EXPECT_TRUE(String().startsWith(""));
    EXPECT_TRUE(s.startsWith("abc"));
    EXPECT_FALSE(s.startsWith("abd"));
    EXPECT_FALSE(String("ab").startsWith("abc"));
    EXPECT_TRUE(s.endsWith("def"));
    EXPECT_TRUE(s.endsWith(""));
    EXPECT_FALSE(String("ef").endsWith("def"));
}

TEST(String, TrimAndCase)
{
    EXPECT_EQ(text(String(" \t\n\v\f\rab c\r\n").trim()), "ab c");
    EXPECT_EQ(text(String("  ab  ").trimStart()), "ab  ");
    EXPECT_EQ(text(String("  ab  ").trimEnd()), "  ab");
    EXPECT_EQ(String(" \t ").trim().getLength(), 0);
    EXPECT_EQ(String().trim().getLength(), 0);
    EXPECT_EQ(text(String("\xA0x\xA0").trim()), "\xA0x\xA0") << "bytes above 0x7F are not white space";

    // Case changes affect ASCII letters alone; digits, the underscore and bytes above 0x7F pass
    // through.
    EXPECT_EQ(text(String("aZ09_\xE4\xC4").toUpper()), "AZ09_\xE4\xC4");
    EXPECT_EQ(text(String("aZ09_\xE4\xC4").toLower()), "az09_\xE4\xC4");
    EXPECT_EQ(String("abc").toUpper().getCapacity(), 4);
}

TEST(String, SubstringClampsBadRanges)
{
    String s("abcdef");
    EXPECT_EQ(text(s.substring(1, 3)), "bc");
    EXPECT_EQ(text(s.substring(4)), "ef");
    // A start below zero becomes 0, an end past the text becomes its length, and an end before the
    // start gives an empty string.
    EXPECT_EQ(text(s.substring(-3, 2)), "ab");
    EXPECT_EQ(text(s.substring(4, 99)), "ef");
    EXPECT_EQ(text(s.substring(4, 2)), "");
}

TEST(String, CStringHelpers)
{
    EXPECT_EQ(safeStrlen(nullptr), 0);
    EXPECT_EQ(safeStrlen("abc"), 3);
    // The result is the difference of the first unequal bytes, not just a sign: the NUL against
    // 'b' is 0 - 98.
    EXPECT_EQ(strCompare("a", "ab"), -98);
    EXPECT_EQ(strCompare("ab", "ab"), 0);
    EXPECT_EQ(strCompare("b", "a"), 1);
    EXPECT_EQ(strCompare("\x80", "a"), -128 - 97) << "bytes compare as signed chars";
    EXPECT_EQ(strCompare(nullptr, ""), 0);

    String date = getDateString();
    // ctime ends its 24 characters with a line feed, which must have been removed.
    EXPECT_EQ(date.getLength(), 24) << "ctime form 'Www Mmm dd hh:mm:ss yyyy', got '" << date.getPtr() << "'";
    EXPECT_EQ(date.indexOf('\n'), -1);
}

TEST(StringParse, Float)
{
    struct Case { const char* input; bool ok; U32 bits; S32 consumed; };
    // The last column is how far the cursor moves. "12.5e-1x" gives 1.25 and stops at the x after
    // 7 characters, and an exponent mark without digits is left for the caller. Digits are needed
    // on at least one side of the '.', so "+.e5" fails and moves nothing.
    const Case cases[] = {
        { "12.5e-1x",  true,  0x3FA00000u, 7 },   // 1.25
        { "3e",        true,  0x40400000u, 1 },   // 'e' without digits stays
        { "3e+",       true,  0x40400000u, 1 },
        { "2E+2",      true,  0x43480000u, 4 },   // 200
        { "1e0",       true,  0x3F800000u, 3 },
        { "1.",        true,  0x3F800000u, 2 },   // the '.' is consumed
        { ".5",        true,  0x3F000000u, 2 },
        { "-0",        true,  0x80000000u, 2 },
        { "+7",        true,  0x40E00000u, 2 },
        { "3.14159",   true,  0x40490FCEu, 7 },   // digit by digit, not the correctly rounded 0x40490FD0
        { "-1.#INF",   true,  0xFF800000u, 7 },
        { "1.#INF00",  true,  0x7F800000u, 6 },
        { "1.#SNAN",   true,  0x7F800001u, 7 },
        { "1.#QNAN0",  true,  0x7FC00001u, 7 },
        { "-1.#IND",   true,  0xFFC00000u, 7 },
        { "5#IN",      true,  0x40A00000u, 1 },   // no literal matches: stops at '#'
        { ".",         false, 0, 0 },
        { "-",         false, 0, 0 },
        { "+.e5",      false, 0, 0 },
        { "#INF",      false, 0, 0 },
        { "",          false, 0, 0 },
    };
    for (const Case& c : cases)
    {
        const char* ptr = c.input;
        // A preset that no row expects shows whether a failed parse touched the output.
        F32 value = 42.0f;
        EXPECT_EQ(parseFloat(ptr, value), c.ok) << "'" << c.input << "'";
        EXPECT_EQ(ptr - c.input, c.consumed) << "'" << c.input << "'";
        // Bits are compared because a NaN is not equal to itself and -0 equals 0 as a value.
        EXPECT_EQ(floatBits(value), c.ok ? c.bits : floatBits(42.0f)) << "'" << c.input << "'";
    }
}

TEST(StringParse, IntegersAndHex)
{
    struct Case { const char* input; bool ok; S64 value; S32 consumed; };
    // Overflow is not an error: 4294967297 is 2^32 + 1 and leaves 1. Leading white space is
    // refused, so callers have to skip it first.
    const Case ints[] = {
        { "-12a",        true,  -12,          3 },
        { "+5",          true,  5,            2 },
        { "007",         true,  7,            3 },
        { "2147483647",  true,  2147483647,   10 },
        { "-2147483648", true,  -2147483647 - 1, 11 },
        { "4294967297",  true,  1,            10 },  // wraps modulo 2^32
        { "+",           false, 0,            0 },
        { "-x",          false, 0,            0 },
        { " 1",          false, 0,            0 },
    };
    for (const Case& c : ints)
    {
        const char* ptr = c.input;
        S32 value = 77;
        EXPECT_EQ(parseInt(ptr, value), c.ok) << "'" << c.input << "'";
        EXPECT_EQ(value, c.ok ? (S32)c.value : 77) << "'" << c.input << "'";
        EXPECT_EQ(ptr - c.input, c.consumed) << "'" << c.input << "'";
    }

    const char* p64 = "-9223372036854775808;";
    S64 v64 = 0;
    EXPECT_TRUE(parseInt64(p64, v64));
    EXPECT_EQ(v64, INT64_MIN);
    // The cursor must stop on the first character that is not part of the number.
    EXPECT_EQ(*p64, ';');
    // This is 2^64 + 1, so the 64-bit parser wraps to 1 as well.
    p64 = "18446744073709551617";
    EXPECT_TRUE(parseInt64(p64, v64));
    EXPECT_EQ(v64, 1);

    // Hex digits fill the 32 bits directly, so FFFFFFFF comes back as -1. In a ninth digit's case
    // the first is shifted out, leaving 1 from 100000001. A sign is not accepted.
    const Case hexes[] = {
        { "fF1g",      true,  0xFF1,  3 },
        { "FFFFFFFF",  true,  -1,     8 },
        { "100000001", true,  1,      9 },
        { "x1",        false, 0,      0 },
        { "-1",        false, 0,      0 },
    };
    for (const Case& c : hexes)
    {
        const char* ptr = c.input;
        S32 value = 77;
        EXPECT_EQ(parseHex(ptr, value), c.ok) << "'" << c.input << "'";
        EXPECT_EQ(value, c.ok ? (S32)c.value : 77) << "'" << c.input << "'";
        EXPECT_EQ(ptr - c.input, c.consumed) << "'" << c.input << "'";
    }
}

TEST(StringParse, TokensAndSpaces)
{
    const char* ptr = " \t v 1";
    EXPECT_TRUE(parseSpaces(ptr));
    EXPECT_EQ(*ptr, 'v');
    // A failed match must not move the cursor, or the next call could not find the 'v'.
    EXPECT_FALSE(parseChar(ptr, 'f'));
    EXPECT_TRUE(parseChar(ptr, 'v'));
    EXPECT_TRUE(parseSpaces(ptr));
    EXPECT_TRUE(parseSpaces(ptr)) << "nothing to skip is still success";

    // With a null cursor the value parsers fail, but skipping spaces succeeds because it has
    // nothing to skip. The cursor stays null throughout.
    const char* none = nullptr;
    S32 unused = 3;
    F32 unusedF = 1.0f;
    EXPECT_FALSE(parseInt(none, unused));
    EXPECT_FALSE(parseFloat(none, unusedF));
    EXPECT_FALSE(parseChar(none, 'a'));
    EXPECT_TRUE(parseSpaces(none));
    EXPECT_EQ(none, nullptr);

    const char* line = "mtllib x";
    // An empty literal matches at once and consumes nothing.
    EXPECT_TRUE(parseLiteral(line, ""));
    // The first six characters match and the seventh does not, yet the cursor has to stay on the
    // 'm' and not after the matching part.
    EXPECT_FALSE(parseLiteral(line, "mtllibx"));
    EXPECT_EQ(*line, 'm');
    EXPECT_TRUE(parseLiteral(line, "mtllib"));
    EXPECT_EQ(*line, ' ');
}

// base/StreamTest.cpp: memory and buffered streams, the line reader, the line writer and the typed byte layout.
#include "base/Stream.hpp"

#include "base/Error.hpp"
#include "base/Memory.hpp"
#include "io/IoTestUtil.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace FW;
using namespace FW::test;

namespace
{

// Checks the streams by comparing their results with literal bytes, with a record written and read
// back, or with a simple model that sees the whole text at once. Small buffers and sources that
// deliver a few bytes per call push the buffered classes over their internal boundaries, and
// cutting the input at successive lengths covers missing data. Input tests run from raw bytes
// through a memory or chunked source into the typed operators or the line reader. Output tests end
// in a recording target that shows what was passed on and when. Errors go through shared state, so
// tests that expect one check its text after the read.
std::string hex(const std::string& s)
{
    std::string out;
    char buf[4];
    for (unsigned char c : s)
    {
        snprintf(buf, sizeof(buf), "%02X ", c);
        out += buf;
    }
    return out;
}

// The line splitting rules applied to the whole text at once, as the C-string view a caller sees; rawBytes gets
// each line's bytes before its LF, CRs and joined lines included.
std::vector<std::string> referenceLines(const std::string& text, bool combine, bool tabs, std::vector<size_t>* rawBytes = nullptr)
{
    std::vector<std::string> out;
    size_t i = 0;
    // A final LF ends the last line without starting another, so "one\n" gives one line and "\n\n"
    // gives two empty ones.
    while (i < text.size())
    {
        std::string line;
        // Holds back a backslash until the next byte that is not a CR decides whether it joins two
        // lines or is ordinary text.
        bool pending = false;
        // The end of the text stands in for the LF on an unfinished last line. For "a\\\r\nb\n"
        // with joining, the raw length is 5: a, backslash, CR, the joined LF and b.
        size_t start = i, end = text.size();
        while (i < text.size())
        {
            char b = text[i++];
            if (b == '\n')
            {
                // A held backslash turns this LF into a single space and is itself dropped, and
                // the same output line goes on.
                if (!pending)
                {
                    end = i - 1;
                    break;
                }
                line += ' ';
                pending = false;
                continue;
            }
            // Skipping CR before looking at the held backslash lets backslash, CR, LF still join.
            if (b == '\r')
                continue;
            // The held backslash was ordinary, so it goes out ahead of the current byte. Clearing
            // the flag first lets a second backslash be held in its turn: two of them before an LF
            // give one backslash and a space.
            if (pending)
            {
                line += '\\';
                pending = false;
            }
            if (b == '\\' && combine)
            {
                pending = true;
                continue;
            }
            line += (b == '\t' && tabs) ? ' ' : b;
        }
        // With no byte left to decide it, a held backslash is kept as text.
        if (pending)
            line += '\\';
        // The reader hands out a C string, so a caller sees nothing behind an embedded NUL. The
        // model cuts its line there too, while the raw length still counts those bytes.
        out.push_back(line.substr(0, strlen(line.c_str())));
        if (rawBytes)
            rawBytes->push_back(end - start);
    }
    return out;
}

std::vector<std::string> readAllLines(InputStream& in, S32 bufferSize, bool combine, bool tabs)
{
    BufferedInputStream buf(in, bufferSize);
    std::vector<std::string> out;
    // Storing the line as std::string copies it at once, so the result does not depend on how long
    // the returned pointer stays valid.
    while (const char* line = buf.readLine(combine, tabs))
        out.push_back(line);
    EXPECT_EQ(buf.readLine(combine, tabs), nullptr) << "expected null again after the end";
    return out;
}

} // namespace

//------------------------------------------------------------------------

TEST(MemoryInputStream, ReadsWhatIsLeftThenZero)
{
    U8 data[10] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    U8 dst[16];
    MemoryInputStream in(data, 10);
    // Asking for more than is left is no failure: the call returns the 10 bytes there are.
    EXPECT_EQ(in.read(dst, 16), 10);
    EXPECT_EQ(memcmp(dst, data, 10), 0);
    EXPECT_EQ(in.read(dst, 16), 0);
    EXPECT_EQ(in.read(dst, -5), 0);

    // After a reset the stream starts at the beginning of the new block, so the first byte read is
    // data[2].
    in.reset(data + 2, 3);
    EXPECT_EQ(in.read(dst, 16), 3);
    EXPECT_EQ(dst[0], 2);
}

TEST(InputStream, ReadFullyZeroFillsAndKeepsFirstError)
{
    ErrorGuard guard;
    U8 data[5] = { 1, 2, 3, 4, 5 };
    U8 dst[8];
    // A fill that is neither data nor zero proves that the last three bytes were really written as
    // zeros.
    memset(dst, 0xEE, sizeof(dst));
    MemoryInputStream in(data, 5);
    EXPECT_EQ(in.readFully(dst, 8), 5);
    const U8 expected[8] = { 1, 2, 3, 4, 5, 0, 0, 0 };
    EXPECT_EQ(memcmp(dst, expected, 8), 0);
    EXPECT_STREQ(getError().getPtr(), "Unexpected end of stream!");

    clearError();
    setError("earlier");
    // The stream is already at its end, so this read fails as well, but its message must not
    // replace the one set before.
    in.readFully(dst, 4);
    EXPECT_STREQ(getError().getPtr(), "earlier") << "an earlier error must stay";
}

TEST(MemoryOutputStream, AppendsAndClears)
{
    MemoryOutputStream out;
    out.write("abc", 3);
    out.write("de", 2);
    // A write of length zero must leave the content as it is.
    out.write("x", 0);
    EXPECT_EQ(bytesOf(out), "abcde");
    out.clear();
    EXPECT_EQ(out.getSize(), 0);
    out.write("z", 1);
    EXPECT_EQ(bytesOf(out), "z");
}

//------------------------------------------------------------------------
// Typed operators

TEST(TypedStream, ByteLayoutIsLittleEndianWithoutGaps)
{
    struct Case { const char* name; std::string (*write)(); std::string bytes; };
    // Writes one value into a fresh stream, so the bytes returned belong to that value alone. A
    // literal such as "hi" arrives as a const char* because the parameter is taken by value.
    auto w = [](auto v) { MemoryOutputStream s; s << v; return bytesOf(s); };
    // Expected bytes carry an explicit length because many contain zeros, which would end a C
    // string. The literal before "abc" is split off since a hex escape would swallow the letters
    // a, b and c as further digits. Strings and arrays start with a four-byte count, and the
    // terminating NUL is not written.
    const std::vector<std::pair<std::string, std::string>> cases = {
        { w(true),                          std::string("\x01", 1) },
        { w(false),                         std::string("\x00", 1) },
        { w((S32)-2),                       std::string("\xFE\xFF\xFF\xFF", 4) },
        { w((U32)0x11223344),               std::string("\x44\x33\x22\x11", 4) },
        { w(1.0f),                          std::string("\x00\x00\x80\x3F", 4) },
        { w((S64)-2),                       std::string("\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8) },
        { w((U64)0x0102030405060708ull),    std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8) },
        { w(Vec3f(1.0f, -2.0f, 0.5f)),      std::string("\x00\x00\x80\x3F\x00\x00\x00\xC0\x00\x00\x00\x3F", 12) },
        { w(String("abc")),                 std::string("\x03\x00\x00\x00" "abc", 7) },
        { w(String()),                      std::string("\x00\x00\x00\x00", 4) },
        { w("hi"),                          std::string("\x02\x00\x00\x00" "hi", 6) },
        { w(Array<U8>((const U8*)"\x00\xFF", 2)), std::string("\x02\x00\x00\x00\x00\xFF", 6) },
    };
    // Comparing hex text keeps zero and control bytes readable in a failure message.
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(hex(cases[i].first), hex(cases[i].second)) << "case " << i;
}

TEST(TypedStream, RoundTripsEveryType)
{
    ErrorGuard guard;
    MemoryOutputStream out;
    Array<U8> blob((const U8*)"\x01\x02\x03", 3);
    // The casts pick the operator and so the width written. The stream holds no type marks, so the
    // reads below must name the same types in the same order.
    out << true << (S8)-3 << (U8)200 << (S16)-300 << (U16)60000 << (S32)-123456 << (U32)0xDEADBEEF
        << (S64)-1234567890123ll << (U64)0xFEDCBA9876543210ull << 3.25f << -1.0e100
        << Vec2i(1, -2) << Vec3i(3, 4, -5) << Vec4i(6, 7, 8, -9) << Vec2f(0.5f, 1.5f) << Vec3f(1, 2, 3)
        << Vec4f(4, 5, 6, 7) << String("hello") << blob;

    MemoryInputStream in(out.getPtr(), out.getSize());
    bool b; S8 s8; U8 u8; S16 s16; U16 u16; S32 s32; U32 u32; S64 s64; U64 u64; F32 f32; F64 f64;
    Vec2i v2i; Vec3i v3i; Vec4i v4i; Vec2f v2f; Vec3f v3f; Vec4f v4f; String str; Array<U8> arr;
    in >> b >> s8 >> u8 >> s16 >> u16 >> s32 >> u32 >> s64 >> u64 >> f32 >> f64
       >> v2i >> v3i >> v4i >> v2f >> v3f >> v4f >> str >> arr;
    EXPECT_FALSE(hasError()) << getError().getPtr();
    EXPECT_TRUE(b); EXPECT_EQ(s8, -3); EXPECT_EQ(u8, 200); EXPECT_EQ(s16, -300); EXPECT_EQ(u16, 60000);
    EXPECT_EQ(s32, -123456); EXPECT_EQ(u32, 0xDEADBEEF); EXPECT_EQ(s64, -1234567890123ll);
    EXPECT_EQ(u64, 0xFEDCBA9876543210ull); EXPECT_EQ(f32, 3.25f); EXPECT_EQ(f64, -1.0e100);
    EXPECT_EQ(v2i.y, -2); EXPECT_EQ(v3i.z, -5); EXPECT_EQ(v4i.w, -9); EXPECT_EQ(v2f.y, 1.5f);
    EXPECT_EQ(v3f.z, 3.0f); EXPECT_EQ(v4f.x, 4.0f);
    EXPECT_STREQ(str.getPtr(), "hello");
    ASSERT_EQ(arr.getSize(), 3);
    EXPECT_EQ(arr[2], 3);
    // Ending exactly at the size shows that the reads took as many bytes as the writes produced,
    // with none left over.
    EXPECT_EQ(in.getOffset(), in.getSize());
}

TEST(TypedStream, BoolReadsAnyNonZeroByteAsTrue)
{
    // 0x80 has its lowest bit clear, so a reader that looked at that bit alone would wrongly give
    // false.
    const U8 bytes[3] = { 0, 1, 0x80 };
    MemoryInputStream in(bytes, 3);
    bool v[3];
    in >> v[0] >> v[1] >> v[2];
    EXPECT_FALSE(v[0]);
    EXPECT_TRUE(v[1]);
    EXPECT_TRUE(v[2]);
}

TEST(TypedStream, NonPositiveLengthReadsEmptyAndNothingMore)
{
    ErrorGuard guard;
    // Two inputs in one block: the length -1 followed by two bytes that must stay unread, then at
    // offset 6 the little-endian bytes of the lowest S32.
    const U8 bytes[] = { 0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b', 0x00, 0x00, 0x00, 0x80 };
    MemoryInputStream in(bytes, sizeof(bytes));
    // Starting with old text shows that an empty result replaces the content instead of leaving it
    // alone.
    String s("old");
    in >> s;
    EXPECT_EQ(s.getLength(), 0);
    EXPECT_EQ(in.getOffset(), 4) << "nothing may be read behind a negative length";

    in.reset(bytes + 6, 4); // 0x80000000
    Array<U8> a((const U8*)"x", 1);
    in >> a;
    EXPECT_EQ(a.getSize(), 0);
    // A negative length counts as empty and raises no error.
    EXPECT_FALSE(hasError());
}

// A length from the data (here ~2^31) must not be trusted: the reader stops at the end of the data, having read it
// in a few calls and allocated no more than arrived.
TEST(TypedStream, HugeLengthStopsAtEndWithoutAllocatingAhead)
{
    for (int asArray = 0; asArray < 2; asArray++)
    {
        ErrorGuard guard;
        // The first four bytes are the length 0x7FFFFFFF in little-endian order, or 2147483647,
        // with three bytes of content behind it.
        std::string data("\xFF\xFF\xFF\x7F" "abc", 7);
        ChunkedInputStream in(data);
        S64 before = getTrackedBytes();
        S64 peak = 0;
        if (asArray)
        {
            Array<U8> a;
            in >> a;
            // Elements are one byte, so the capacity is already a byte count. The string is
            // measured by the growth in tracked memory instead.
            peak = (S64)a.getCapacity();
            EXPECT_EQ(a.getSize(), 3);
        }
        else
        {
            String s;
            in >> s;
            peak = getTrackedBytes() - before;
            EXPECT_STREQ(s.getPtr(), "abc");
        }
        // The limit is 1 MiB, far below the 2 GiB that the length announces.
        EXPECT_LT(peak, 1 << 20) << "expected a small allocation, got " << peak << " bytes";
        EXPECT_LT(in.m_calls, 10) << "expected a few reads, got " << in.m_calls;
        EXPECT_STREQ(getError().getPtr(), "Unexpected end of stream!");
    }
}

// However many bytes arrive before the end, the array keeps at most twice their room.
TEST(TypedStream, HugeLengthKeepsAtMostTwiceWhatArrived)
{
    // The sizes cover a single byte, powers of two and values a little past them, where storage
    // that grows by doubling is at its most wasteful. With 257 bytes the capacity may reach 514.
    for (S32 have : { 1, 256, 257, 65536, 65600, 300000 })
    {
        ErrorGuard guard;
        std::string data("\xFF\xFF\xFF\x7F", 4);
        data.append((size_t)have, 'x');
        MemoryInputStream in(data.data(), (S32)data.size());
        Array<U8> a;
        in >> a;
        EXPECT_EQ(a.getSize(), have);
        EXPECT_LE(a.getCapacity(), 2 * have) << have << " bytes arrived";
        EXPECT_STREQ(getError().getPtr(), "Unexpected end of stream!");
    }
}

// Every cut of a valid record reads without harm: the error shows exactly when bytes are missing, and the
// values before the cut come back intact.
TEST(TypedStream, CutAtEveryLengthGivesErrorAndPrefix)
{
    MemoryOutputStream out;
    Array<U8> blob((const U8*)"\x10\x20\x30\x40\x50", 5);
    // The fields end at bytes 4 (number), 12 (string: 4 for the length plus 4), 21 (array: 4 plus
    // 5), 33 (vector), 34 (bool) and 42 (the last number). The cut limits tested below come from
    // these sums, so changing a field here means changing them too.
    out << (S32)7 << String("name") << blob << Vec3f(1, 2, 3) << true << (U64)42;
    const S32 full = out.getSize();

    // The loop includes the full length, the one cut that must give no error.
    for (S32 cut = 0; cut <= full; cut++)
    {
        ErrorGuard guard;
        MemoryInputStream in(out.getPtr(), cut);
        // The number starts at -1 and the bool at false, so values left untouched cannot pass for
        // the ones written.
        S32 a = -1; String s; Array<U8> b; Vec3f v; bool t = false; U64 u = 0;
        in >> a >> s >> b >> v >> t >> u;
        EXPECT_EQ(hasError(), cut < full) << "cut " << cut;
        if (cut >= 4)
        {
            EXPECT_EQ(a, 7) << "cut " << cut;
        }
        if (cut >= 12)
        {
            EXPECT_STREQ(s.getPtr(), "name") << "cut " << cut;
        }
        // A cut inside the array may shorten it but must not make it longer than the five bytes
        // written.
        EXPECT_LE(b.getSize(), 5) << "cut " << cut;
        if (cut == full)
        {
            EXPECT_EQ(u, 42u);
        }
    }
}

//------------------------------------------------------------------------
// Line reader

TEST(BufferedInputStream, ReadLineCases)
{
    struct Case { std::string text; bool combine; bool tabs; std::vector<std::string> lines; };
    // The rows come in pairs where a flag matters: the same text with and without joining or tab
    // replacement. Without joining, a backslash before the line end is plain text and the line
    // ends there.
    const std::vector<Case> cases = {
        { "a\\\r\nb\n",     true,  false, { "a b" } },
        { "a\\\r\nb\n",     false, false, { "a\\", "b" } },
        { "x\ty",           false, true,  { "x y" } },
        { "x\ty",           false, false, { "x\ty" } },
        { "last",           false, false, { "last" } },
        { "one\n",          false, false, { "one" } },
        { "\n\n",           false, false, { "", "" } },
        { "a\r\r\nb\r",     false, false, { "a", "b" } },
        { "end\\",          true,  false, { "end\\" } },
        { "a\\b\n",         true,  false, { "a\\b" } },
        { "a\\\\\nb",       true,  false, { "a\\ b" } },
        { "a\\\\\nb",       false, false, { "a\\\\", "b" } },
        { "",               false, false, { } },
    };
    for (size_t i = 0; i < cases.size(); i++)
    {
        ChunkedInputStream in(cases[i].text);
        // The buffer is far larger than these texts, so a failure here points at the splitting
        // rules and not at buffer growth.
        EXPECT_EQ(readAllLines(in, 65536, cases[i].combine, cases[i].tabs), cases[i].lines) << "case " << i;
    }
}

TEST(BufferedInputStream, LineLongerThanBufferIsReturnedWhole)
{
    // About three times the buffer size, so the line cannot be returned unless the buffer grows
    // while reading it.
    std::string longLine(200000, 'q');
    // The tab lies beyond the first 65536 bytes and must survive, since tab replacement is off for
    // this read.
    longLine[123456] = '\t';
    // The long line comes once with an LF and once ended by the end of the data, because the
    // reader finishes these two in different ways.
    ChunkedInputStream in(longLine + "\nshort\n" + longLine, 4096);
    std::vector<std::string> lines = readAllLines(in, 65536, false, false);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], longLine);
    EXPECT_EQ(lines[1], "short");
    EXPECT_EQ(lines[2], longLine);
}

// Random texts of the special bytes against the rules applied to the whole text, through tiny buffers that move
// and double and a source that hands out a few bytes at a time.
TEST(BufferedInputStream, ReadLineMatchesReferenceOnRandomText)
{
    // The fixed seed makes a failing trial come back on the next run.
    std::mt19937 rng(1234);
    const char alphabet[] = { 'a', 'b', '\\', '\r', '\n', '\t', '\0', 'z' };
    // Short texts of dense special bytes in tiny buffers, then long runs of ordinary bytes with a few special ones
    // in larger buffers, where the reader scans 16 bytes at a time.
    for (int trial = 0; trial < 6000; trial++)
    {
        bool sparse = trial >= 3000;
        std::string text;
        int len = (int)(rng() % (sparse ? 600 : 40));
        // In sparse texts about 15 of 16 bytes are letters from 'c' to 'v', which have no special
        // meaning; the rest come from the alphabet, where the NUL also tests lines cut short for a
        // C-string caller.
        for (int i = 0; i < len; i++)
            text += (sparse && rng() % 16 != 0) ? (char)('c' + rng() % 20) : alphabet[rng() % sizeof(alphabet)];
        bool combine = rng() & 1;
        bool tabs = rng() & 1;
        // Adding 1 keeps the size above zero. Dense texts get buffers of 1 to 9 bytes, sparse ones
        // 1 to 100.
        S32 bufferSize = 1 + (S32)(rng() % (sparse ? 100 : 9));
        ChunkedInputStream in(text, 1 + (S32)(rng() % (sparse ? 70 : 5)));
        ASSERT_EQ(readAllLines(in, bufferSize, combine, tabs), referenceLines(text, combine, tabs))
            << "text " << hex(text) << " combine " << combine << " tabs " << tabs << " buffer " << bufferSize;
    }
}

// Every prefix of a text with joined lines, tabs and CRLFs splits exactly as the rules say for that prefix.
TEST(BufferedInputStream, CutAtEveryLengthMatchesReference)
{
    const std::string text = "v 1 2 3\r\nf 1\\\r\n  2 3\n\tvt 0.5\n# end\\";
    for (size_t cut = 0; cut <= text.size(); cut++)
    {
        std::string prefix = text.substr(0, cut);
        // The mode is two flags in one number: bit 0 turns on joining, bit 1 tab replacement. Mode
        // 2 therefore replaces tabs without joining lines.
        for (int mode = 0; mode < 4; mode++)
        {
            // Two bytes per read and a four-byte buffer put CRLF pairs and the backslash join
            // across separate reads for some cuts.
            ChunkedInputStream in(prefix, 2);
            ASSERT_EQ(readAllLines(in, 4, mode & 1, mode & 2), referenceLines(prefix, mode & 1, mode & 2))
                << "cut " << cut << " mode " << mode;
        }
    }
}

// With a bound, the lines up to the first one longer than it come as without, then null for good; through buffers
// that move and double, and bounds below, at and above the buffer size.
TEST(BufferedInputStream, LineBoundStopsAtTheFirstLongerLine)
{
    std::mt19937 rng(99);
    const char alphabet[] = { 'a', '\\', '\r', '\n', '\t', 'z', 'q', 'w' };
    for (int trial = 0; trial < 4000; trial++)
    {
        std::string text;
        int len = (int)(rng() % 80);
        for (int i = 0; i < len; i++)
            text += alphabet[rng() % sizeof(alphabet)];
        bool combine = rng() & 1, tabs = rng() & 1;
        S32 bound = 1 + (S32)(rng() % 12);
        S32 bufferSize = 1 + (S32)(rng() % 9);
        std::vector<size_t> raw;
        // The bound applies to the raw bytes of a line and not to the cleaned text. A line of 'a'
        // and two CRs counts as 3 though it is returned as "a".
        std::vector<std::string> want = referenceLines(text, combine, tabs, &raw);
        size_t keep = 0;
        // Counts the leading lines within the bound and stops at the first longer one, even if
        // shorter ones follow. Raw lengths 3, 9 and 2 with a bound of 5 keep one line.
        while (keep < raw.size() && raw[keep] <= (size_t)bound)
            keep++;

        ChunkedInputStream in(text, 1 + (S32)(rng() % 5));
        BufferedInputStream buf(in, bufferSize);
        buf.setMaxLineBytes(bound);
        std::vector<std::string> got;
        while (const char* line = buf.readLine(combine, tabs))
            got.push_back(line);
        std::string where = "text " + hex(text) + " bound " + std::to_string(bound) + " buffer " + std::to_string(bufferSize);
        ASSERT_EQ(got, std::vector<std::string>(want.begin(), want.begin() + (S64)keep)) << where;
        // The flag tells the two meanings of null apart: it is set when a line was held back and
        // stays clear at a normal end.
        ASSERT_EQ(buf.isLineTooLong(), keep < want.size()) << where;
        ASSERT_EQ(buf.readLine(combine, tabs), nullptr) << where;
    }
}

// A 64 MiB source without line breaks: the buffer stops at the bound instead of growing with the line, and a line
// of exactly the bound still comes whole.
TEST(BufferedInputStream, LineBoundHoldsALongLineToTheBound)
{
    const S32 bound = 1000000;
    FillerInputStream in("first\n", 'x');
    BufferedInputStream buf(in, 65536);
    buf.setMaxLineBytes(bound);
    EXPECT_STREQ(buf.readLine(), "first");
    EXPECT_EQ(buf.readLine(), nullptr);
    EXPECT_TRUE(buf.isLineTooLong());
    // The 8 extra bytes cover the 6 of "first\n" and two more, so the reader must give up almost
    // as soon as the line passes the bound.
    EXPECT_LE(in.m_pos, (S64)bound + 8);
    EXPECT_LE(in.m_peak, (S64)bound + 65536);
    EXPECT_EQ(buf.readLine(), nullptr);

    // The LF does not count towards the bound. Without it, the end of the data must be accepted as
    // the end of a line that is exactly as long as allowed.
    for (bool withLF : { true, false })
    {
        std::string line(bound, 'y');
        ChunkedInputStream exact(line + (withLF ? "\nnext" : ""), 4096);
        BufferedInputStream lines(exact, 65536);
        lines.setMaxLineBytes(bound);
        const char* got = lines.readLine();
        ASSERT_NE(got, nullptr) << withLF;
        EXPECT_EQ(strlen(got), (size_t)bound);
        // EXPECT_STREQ takes two null pointers as equal, so the same check covers the second line
        // and the normal end.
        EXPECT_STREQ(lines.readLine(), withLF ? "next" : nullptr);
        EXPECT_FALSE(lines.isLineTooLong());
    }
}

TEST(BufferedInputStream, ReadMixesWithReadLine)
{
    ChunkedInputStream in("head\n0123456789tail\nrest", 3);
    BufferedInputStream buf(in, 4);
    EXPECT_STREQ(buf.readLine(), "head");
    char dst[10];
    // Finding the first line may already have buffered bytes behind its LF. This read must hand
    // those out first, then go on for more than the four-byte buffer was created with.
    EXPECT_EQ(buf.read(dst, 10), 10);
    EXPECT_EQ(std::string(dst, 10), "0123456789");
    EXPECT_STREQ(buf.readLine(), "tail");
    // "rest" has four bytes, so the request for ten comes back short; the next one returns 0.
    EXPECT_EQ(buf.read(dst, 10), 4);
    EXPECT_EQ(buf.read(dst, 10), 0);
    EXPECT_EQ(buf.readLine(), nullptr);
}

//------------------------------------------------------------------------
// Buffered writer

TEST(BufferedOutputStream, LogStreamWritesAtLineEndAndReplaysCR)
{
    struct Case { std::string input; std::string out; };
    // A CR moves the write position back to the start of the current line without erasing it. XY
    // therefore replaces the first two letters of abcdef and leaves cdef, while a line already
    // ended by an LF is out of reach.
    const std::vector<Case> cases = {
        { "progress 10%\rprogress 20%\n", "progress 20%\n" },
        { "abcdef\rXY\n",                 "XYcdef\n" },
        { "a\nb\rc\n",                    "a\nc\n" },
        { "\r\r\n",                       "\n" },
    };
    for (const Case& c : cases)
    {
        // Byte by byte and all at once must give the same output.
        for (int bytewise = 0; bytewise < 2; bytewise++)
        {
            RecordingOutputStream rec;
            BufferedOutputStream log(rec, 1024, true, true);
            if (bytewise)
                for (char ch : c.input)
                    log.write(&ch, 1);
            else
                log.write(c.input.data(), (S32)c.input.size());
            // Checked before the flush, so the line feed alone must have sent the line to the
            // target.
            EXPECT_EQ(rec.all(), c.out) << "input " << hex(c.input) << " bytewise " << bytewise;
            log.flush();
        }
    }

    // Nothing reaches the file before the line feed.
    RecordingOutputStream rec;
    BufferedOutputStream log(rec, 1024, true, true);
    log.writef("progress %d%%\r", 10);
    log.writef("progress %d%%", 20);
    EXPECT_EQ(rec.all(), "");
    log.write("\n", 1);
    EXPECT_EQ(rec.all(), "progress 20%\n");
    // The count is of bytes that went out: "progress 20%" has 12 characters and the LF makes 13.
    // The overwritten text is not included.
    EXPECT_EQ(log.getNumBytesWritten(), 13);
}

TEST(BufferedOutputStream, PlainStreamPassesEveryByteInOrder)
{
    std::mt19937 rng(99);
    for (int trial = 0; trial < 200; trial++)
    {
        RecordingOutputStream rec;
        std::string expected;
        {
            // Buffers of 2 to 21 bytes against pieces of up to 29 and formatted texts of up to 44,
            // so writes often have to go past the buffer size.
            BufferedOutputStream out(rec, 2 + (S32)(rng() % 20));
            for (int i = 0; i < 20; i++)
            {
                if (rng() % 3 == 0)
                {
                    int n = (int)(rng() % 40);
                    out.writef("<%d:%s>", n, std::string((size_t)n, 'f').c_str());
                    expected += "<" + std::to_string(n) + ":" + std::string((size_t)n, 'f') + ">";
                }
                else
                {
                    // A different letter per step makes swapped or lost pieces visible; a piece
                    // may also be empty.
                    std::string piece((size_t)(rng() % 30), (char)('a' + i));
                    out.write(piece.data(), (S32)piece.size());
                    expected += piece;
                }
            }
            // The flush has to come before the scope ends, since the destructor does not write out
            // what is still buffered.
            out.flush();
        }
        ASSERT_EQ(rec.all(), expected) << "trial " << trial;
        // Emptying a full buffer into the target must not flush the target; the one explicit flush
        // is passed on.
        EXPECT_EQ(rec.m_flushes, 1);
    }
}

TEST(BufferedOutputStream, LongFormattedTextGoesOutInOneWrite)
{
    RecordingOutputStream rec;
    BufferedOutputStream out(rec, 64);
    out.write("head", 4);
    std::string big(1000, 'x');
    out.writef("%s", big.c_str());
    // The buffered "head" has to go out first to keep the order. The 1000 characters do not fit in
    // 64 bytes and follow as a single write instead of buffer-sized pieces.
    ASSERT_EQ(rec.m_writes.size(), 2u);
    EXPECT_EQ(rec.m_writes[0], "head");
    EXPECT_EQ(rec.m_writes[1], big);
    EXPECT_EQ(out.getNumBytesWritten(), 1004);
}

// A buffer with no free byte left must still format correctly (the bounded formatter must never get size -1).
TEST(BufferedOutputStream, FormatsIntoFullBuffer)
{
    RecordingOutputStream rec;
    BufferedOutputStream out(rec, 8);
    // Eight bytes fill the buffer exactly, so the formatter starts with no room at all.
    out.write("12345678", 8);
    out.writef("%d", 9);
    out.flush();
    EXPECT_EQ(rec.all(), "123456789");
}

TEST(BufferedOutputStream, DestructorDropsUnflushedBytes)
{
    RecordingOutputStream rec;
    {
        BufferedOutputStream out(rec, 64);
        // Nothing flushes before the scope ends, so these five bytes are still in the buffer when
        // it is destroyed. Whoever owns such a stream must flush it to keep the data.
        out.write("kept?", 5);
    }
    EXPECT_EQ(rec.all(), "");
}

//------------------------------------------------------------------------
// Serializable through the operators

namespace
{

// A record that writes a name, then a count and that many values, as the state objects do.
struct Keyframes : public Serializable
{
    String              name;
    std::vector<F32>    values;

    // Reads the fields in the order writeToStream puts them out. The count has to come before the
    // values because it sets how many reads follow.
    void readFromStream(InputStream& s) override
    {
        S32 n = 0;
        s >> name >> n;
        // A negative count gives an empty list instead of a huge size after the cast. Using assign
        // drops the old values, and the loop below then fills the zeros.
        values.assign((size_t)(n > 0 ? n : 0), 0.0f);
        for (F32& v : values)
            s >> v;
    }
    void writeToStream(OutputStream& s) const override
    {
        // The cast fixes the count at the four bytes the reader takes; size_t has a different
        // width on different platforms.
        s << name << (S32)values.size();
        for (F32 v : values)
            s << v;
    }
};

} // namespace

TEST(TypedStream, SerializableGoesThroughItsOwnMethodsInTheMiddleOfAChain)
{
    ErrorGuard guard;
    Keyframes track;
    track.name = "fade";
    track.values = {0.0f, 0.5f, -2.25f};
    // Writing through the base reference must still reach the override of Keyframes.
    const Serializable& asBase = track;

    MemoryOutputStream out;
    out << (U16)0xBEEF << asBase << (S32)-7 << track;
    MemoryOutputStream alone;
    track.writeToStream(alone);
    const std::string one = bytesOf(alone);
    // The operator adds nothing of its own: the chain is the two bytes of 0xBEEF, the record as
    // its method writes it, the four bytes of -7 and the record again.
    EXPECT_EQ(hex(std::string("\xEF\xBE", 2) + one + std::string("\xF9\xFF\xFF\xFF", 4) + one), hex(bytesOf(out)));

    MemoryInputStream in(out.getPtr(), out.getSize());
    U16 head = 0;
    S32 middle = 0;
    Keyframes first, second;
    second.values = {9.0f, 9.0f, 9.0f, 9.0f, 9.0f};      // replaced, not appended to
    Serializable& secondBase = second;
    in >> head >> first >> middle >> secondBase;
    EXPECT_FALSE(hasError()) << getError().getPtr();
    EXPECT_EQ(0xBEEF, head);
    EXPECT_EQ(-7, middle);
    for (const Keyframes* k : {&first, &second})
    {
        EXPECT_STREQ("fade", k->name.getPtr());
        EXPECT_EQ(track.values, k->values);
    }
    EXPECT_EQ(in.getSize(), in.getOffset());

    // Cut before the first object's last value: that value reads as zero, what follows it too, and the error tells why.
    MemoryInputStream cut(out.getPtr(), 2 + (S32)one.size() - 4);
    Keyframes partial;
    // A non-zero start shows that the failed read really stores 0 here.
    middle = 1;
    cut >> head >> partial >> middle;
    EXPECT_STREQ("Unexpected end of stream!", getError().getPtr());
    // The record takes 24 bytes: 8 for the name, 4 for the count and 12 for the values. The cut
    // removes the last 4, so the count is intact and still gives three values.
    ASSERT_EQ(3u, partial.values.size());
    EXPECT_EQ(0.5f, partial.values[1]);
    EXPECT_EQ(0.0f, partial.values[2]) << "expected the cut value as 0";
    EXPECT_EQ(0, middle);
}

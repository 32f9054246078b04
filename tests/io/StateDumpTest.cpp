// io/StateDumpTest.cpp: owner prefixes, blob storage, merging and the stream form of FW::StateDump.
#include "io/StateDump.hpp"

#include "base/Error.hpp"
#include "base/Memory.hpp"
#include "io/IoTestUtil.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace FW;
using namespace FW::test;

namespace
{

// Checks StateDump as a map from full names to byte blobs, first through direct calls and then
// through its stream form. The stream tests write a dump to memory and feed those bytes, whole or
// cut short, or bytes built by hand, to readFromStream. parseStreamForm decodes the written bytes
// without StateDump's own reader, so a mistake that writer and reader share would still show.
// Tests that check the error state hold an ErrorGuard for the scope of that check.
std::map<std::string, std::string> contents(const StateDump& d, const std::vector<std::string>& names)
{
    std::map<std::string, std::string> out;
    // Names the dump lacks are left out of the result, so comparing maps catches a lost entry as
    // well as a wrong blob. Entries not listed in names go unseen.
    for (const std::string& n : names)
        if (const Array<U8>* b = d.get(n.c_str()))
            out[n] = std::string((const char*)b->getPtr(), (size_t)b->getSize());
    return out;
}

// Parses the stream form independently: count, then (length, key, count, blob) records.
std::map<std::string, std::string> parseStreamForm(const std::string& bytes, S32& count)
{
    std::map<std::string, std::string> out;
    size_t p = 0;
    // Uses memcpy because p is often unaligned after a key, then steps over the four bytes. It
    // does not test how much is left, so bytes must be a complete stream.
    auto s32 = [&]() { S32 v; memcpy(&v, bytes.data() + p, 4); p += 4; return v; };
    count = s32();
    for (S32 i = 0; i < count; i++)
    {
        S32 n = s32();
        std::string key = bytes.substr(p, (size_t)n);
        p += (size_t)n;
        S32 m = s32();
        out[key] = bytes.substr(p, (size_t)m);
        p += (size_t)m;
    }
    // For the entries of StreamFormRoundTrips: 4 for the count, 4+4+4+4 for "A::x" and 4+1+4+0 for
    // "y" make 29 bytes.
    EXPECT_EQ(p, bytes.size()) << "expected no bytes after the last entry";
    return out;
}

} // namespace

TEST(StateDump, OwnerPrefixesNest)
{
    StateDump d;
    EXPECT_STREQ(d.getFullName("m_fov").getPtr(), "m_fov");
    d.pushOwner("CameraControls");
    EXPECT_STREQ(d.getFullName("m_fov").getPtr(), "CameraControls::m_fov");
    d.pushOwner("Sub");
    EXPECT_STREQ(d.getFullName("m_x").getPtr(), "CameraControls::Sub::m_x");
    d.set((S32)5, "m_x");
    d.popOwner();
    d.popOwner();
    d.popOwner(); // nothing left: no harm
    // With no owner left, get looks up the name as given. Finding only the long form proves that
    // the prefix was stored as part of the key when set ran.
    EXPECT_NE(d.get("CameraControls::Sub::m_x"), nullptr);
    EXPECT_EQ(d.get("m_x"), nullptr);
}

TEST(StateDump, TypedValuesRoundTripThroughBlobs)
{
    ErrorGuard guard;
    StateDump d;
    d.pushOwner("App");
    d.set(Vec3f(1, 2, 3), "m_position");
    d.set(0.75f, "m_speed");
    d.set(true, "m_on");
    d.set(String("text"), "m_name");
    EXPECT_EQ(d.get("m_position")->getSize(), 12);
    EXPECT_EQ(d.get("m_on")->getSize(), 1);

    Vec3f v; F32 f = 0; bool b = false; String s;
    EXPECT_TRUE(d.get(v, "m_position"));
    EXPECT_TRUE(d.get(f, "m_speed"));
    EXPECT_TRUE(d.get(b, "m_on"));
    EXPECT_TRUE(d.get(s, "m_name"));
    EXPECT_EQ(v.y, 2.0f);
    EXPECT_EQ(f, 0.75f);
    EXPECT_TRUE(b);
    EXPECT_STREQ(s.getPtr(), "text");

    // A missing name must leave the caller's value alone and raise no error, so a caller can
    // preset a default and ignore the result.
    S32 untouched = 77;
    EXPECT_FALSE(d.get(untouched, "m_missing"));
    EXPECT_EQ(untouched, 77);
    EXPECT_FALSE(hasError());

    U8 byte = 0x40;
    d.setDirect(&byte, 1, "m_flag");
    // Reset first, or the true left by the earlier read would hide a get that wrote nothing.
    b = false;
    EXPECT_TRUE(d.get(b, "m_flag")) << "any non-zero byte reads as true";
    EXPECT_TRUE(b);
}

TEST(StateDump, SetDirectReplacesAndSetInternalNullRemoves)
{
    StateDump d;
    d.setDirect("abcd", 4, "k");
    // The second blob is shorter on purpose: a size of 2 shows that the old four bytes were
    // replaced, not overwritten in part.
    d.setDirect("xy", 2, "k");
    EXPECT_EQ(d.getNumEntries(), 1);
    EXPECT_EQ(d.get("k")->getSize(), 2);
    d.setInternal(nullptr, "k");
    EXPECT_EQ(d.get("k"), nullptr);
    EXPECT_EQ(d.getNumEntries(), 0);
    d.setInternal(nullptr, "absent"); // removing nothing is fine
}

// A blob from a file may be shorter than the value asked for: no bytes past it are read, the rest is zero.
TEST(StateDump, GetDirectNeverReadsPastShortBlob)
{
    StateDump d;
    d.setDirect("\x01\x02", 2, "short");
    U8 dst[8];
    // The 0xEE fill makes the six trailing zeros meaningful: a byte that getDirect failed to write
    // would still be 0xEE.
    memset(dst, 0xEE, sizeof(dst));
    EXPECT_TRUE(d.getDirect(dst, 8, "short"));
    const U8 expected[8] = { 1, 2, 0, 0, 0, 0, 0, 0 };
    EXPECT_EQ(memcmp(dst, expected, 8), 0);
    EXPECT_FALSE(d.getDirect(dst, 8, "missing"));
}

TEST(StateDump, AssignmentMergesAndCopiesDeep)
{
    StateDump a, b;
    a.setDirect("1", 1, "only_a");
    a.setDirect("2", 1, "both");
    b.setDirect("3", 1, "both");
    b.setDirect("4", 1, "only_b");
    // Assignment is a merge: "both" changes from 2 to 3, "only_b" is added and "only_a" survives.
    a = b;
    EXPECT_EQ((contents(a, { "only_a", "both", "only_b" })),
              (std::map<std::string, std::string>{ { "only_a", "1" }, { "both", "3" }, { "only_b", "4" } }));
    // Source and target are the same object here, so the merge must not drop an entry it still has
    // to read.
    a = a;
    EXPECT_EQ(a.getNumEntries(), 3);

    // Each dump owns its own blobs: destroying a copy must leave the original intact.
    StateDump* copy = new StateDump(b);
    delete copy;
    EXPECT_EQ(b.get("both")->get(0), '3');
}

TEST(StateDump, StreamFormRoundTrips)
{
    ErrorGuard guard;
    StateDump d;
    d.setDirect("\x01\x02\x03\x04", 4, "A::x");
    // A blob of no bytes is still an entry, and it must come back as one of size 0 rather than
    // vanish.
    d.setDirect(nullptr, 0, "y");

    MemoryOutputStream out;
    d.writeToStream(out);
    S32 count = 0;
    std::map<std::string, std::string> parsed = parseStreamForm(bytesOf(out), count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(parsed, (std::map<std::string, std::string>{ { "A::x", "\x01\x02\x03\x04" }, { "y", "" } }));

    StateDump e;
    // Reading replaces the whole state, unlike assignment: this entry is not in the stream and
    // must be gone afterwards.
    e.setDirect("old", 3, "old");
    MemoryInputStream in(out.getPtr(), out.getSize());
    e.readFromStream(in);
    EXPECT_FALSE(hasError());
    EXPECT_EQ(e.getNumEntries(), 2);
    EXPECT_EQ(e.get("old"), nullptr);
    EXPECT_EQ(e.get("A::x")->getSize(), 4);
    EXPECT_EQ(e.get("y")->getSize(), 0);
}

TEST(StateDump, CountsAndRepeatedKeys)
{
    struct Case { std::string bytes; S32 entries; bool error; };
    // The length 10 (4+1+4+1) is given because the literal holds zero bytes, which would otherwise
    // end the string. The pieces are split so that the digit does not become part of the hex
    // escape before it.
    const std::string entryK1 = std::string("\x01\x00\x00\x00" "k" "\x01\x00\x00\x00" "1", 10);
    const std::string entryK2 = std::string("\x01\x00\x00\x00" "k" "\x01\x00\x00\x00" "2", 10);
    // A count of -1 reads as empty without an error. A count of 65536 is accepted and keeps the
    // one entry present before the data runs out, while 65537 is refused before any entry is read.
    const std::vector<Case> cases = {
        { std::string("\x00\x00\x00\x00", 4), 0, false },
        { std::string("\xFF\xFF\xFF\xFF", 4) + entryK1, 0, false },
        { std::string("\x02\x00\x00\x00", 4) + entryK1 + entryK2, 1, false },
        { std::string("\x00\x00\x01\x00", 4) + entryK1, 1, true },     // count far beyond the data
        { std::string("\x01\x00\x01\x00", 4) + entryK1, 0, true },     // count past any state: refused unread
        { std::string("\xFF\xFF\xFF\x7F", 4) + entryK1, 0, true },
        { std::string("\x01\x00\x00\x00\xFF\xFF\xFF\x7F", 8), 0, true }, // key length far beyond the data
        { std::string("\x01\x00\x00\x00\x00\x00\x00\x00\xFF\xFF\xFF\x7F" "ab", 14), 0, true }, // short blob
    };
    for (size_t i = 0; i < cases.size(); i++)
    {
        ErrorGuard guard;
        StateDump d;
        // No expected count includes this entry, so the old contents must go even when the stream
        // is refused.
        d.setDirect("x", 1, "stale");
        MemoryInputStream in(cases[i].bytes.data(), (S32)cases[i].bytes.size());
        S64 before = getTrackedBytes();
        d.readFromStream(in);
        // Compares tracked bytes before and after the read: a claimed length of almost 2 GiB must
        // not leave 1 MiB or more allocated.
        EXPECT_LT(getTrackedBytes() - before, 1 << 20) << "case " << i;
        EXPECT_EQ(d.getNumEntries(), cases[i].entries) << "case " << i;
        EXPECT_EQ(hasError(), cases[i].error) << "case " << i;
        if (i == 2)
        {
            EXPECT_EQ(d.get("k")->get(0), '2') << "a repeated key keeps its last blob";
        }
    }
}

TEST(StateDump, CutAtEveryLengthStopsWithError)
{
    StateDump d;
    d.set(Vec3f(1, 2, 3), "CameraControls::m_position");
    d.set(1.5f, "CameraControls::m_speed");
    d.set(String("value"), "App::m_name");
    MemoryOutputStream out;
    d.writeToStream(out);

    // The bound is inclusive, so the last pass reads the whole stream and must succeed. At cut 0
    // even the entry count is missing.
    for (S32 cut = 0; cut <= out.getSize(); cut++)
    {
        ErrorGuard guard;
        StateDump e;
        MemoryInputStream in(out.getPtr(), cut);
        e.readFromStream(in);
        bool full = (cut == out.getSize());
        EXPECT_EQ(hasError(), !full) << "cut " << cut;
        EXPECT_LE(e.getNumEntries(), 3) << "cut " << cut;
        if (full)
        {
            EXPECT_EQ(e.getNumEntries(), 3);
        }
    }
}

// An error pending from earlier work must not make the dump skip its reading, and must stay the error.
TEST(StateDump, EarlierErrorNeitherStopsReadingNorIsReplaced)
{
    ErrorGuard guard;
    StateDump d;
    d.setDirect("v", 1, "a");
    MemoryOutputStream out;
    d.writeToStream(out);

    setError("earlier");
    StateDump e;
    // One byte short, so this read fails by itself, and its own error must not displace the
    // pending one.
    MemoryInputStream in(out.getPtr(), out.getSize() - 1);
    e.readFromStream(in);
    EXPECT_STREQ(getError().getPtr(), "earlier");

    // The earlier error is still set here, yet the complete stream must deliver its entry.
    MemoryInputStream full(out.getPtr(), out.getSize());
    e.readFromStream(full);
    EXPECT_EQ(e.getNumEntries(), 1);
}

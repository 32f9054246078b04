// image/PixelRowsTest.cpp: every row kernel against a pixel-at-a-time form at each width around the vector steps,
// unaligned, in place where allowed, and never writing past the row.
#include "image/PixelRows.hpp"
#include "image/ImageFormat.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

using namespace FW;

namespace
{

// Compares row kernels byte for byte with one-pixel lambdas, so that a fast path has to agree with
// a plain definition of the same conversion. The table pairs the two forms with their pixel sizes;
// makeSource builds input for an entry, expected runs the lambda over it, and the tests set that
// against a single kernel call. Source pixels begin at index 1 of the buffer makeSource returns,
// and its callers have to add that offset themselves. The random generators have fixed seeds, so a
// failure repeats.
typedef std::function<void(U8*, const U8*, int)> RowFn;
typedef std::function<void(U8*, const U8*)> PixelFn;

// Entry i names the source byte that goes to destination byte i: under SwapRB the pixel 10, 20,
// 30, 40 becomes 30, 20, 10, 40, and under Splat it becomes 20, 20, 20, 10.
const U8 SwapRB[4] = { 2, 1, 0, 3 };
const U8 Reverse[4] = { 3, 2, 1, 0 };
const U8 Splat[4] = { 1, 1, 1, 0 };

struct Kernel
{
    const char* name;
    RowFn       row;
    PixelFn     pixel;      // one pixel, from the header's definition
    int         srcBytes;
    int         dstBytes;
    bool        floats;     // the source holds F32s
};

// The byte sizes drive buffer sizes and strides in the tests, so they must match what the kernel
// reads and writes. In the 16-bit forms byte 0 takes the top bits: 255, 0, 0 packs to 0xF800 in
// 565, and 0, 255, 0 to 0x07E0.
const Kernel Kernels[] = {
    { "rgb8ToRgba8", pixelRows::rgb8ToRgba8,
      [](U8* d, const U8* s) { d[0] = s[0]; d[1] = s[1]; d[2] = s[2]; d[3] = 0xFF; }, 3, 4, false },
    { "dropFourthByte", pixelRows::dropFourthByte,
      [](U8* d, const U8* s) { d[0] = s[0]; d[1] = s[1]; d[2] = s[2]; }, 4, 3, false },
    { "shuffleBytes4 swap R and B", [](U8* d, const U8* s, int n) { pixelRows::shuffleBytes4(d, s, n, SwapRB); },
      [](U8* d, const U8* s) { U8 v[4] = { s[2], s[1], s[0], s[3] }; std::memcpy(d, v, 4); }, 4, 4, false },
    { "shuffleBytes4 reverse", [](U8* d, const U8* s, int n) { pixelRows::shuffleBytes4(d, s, n, Reverse); },
      [](U8* d, const U8* s) { U8 v[4] = { s[3], s[2], s[1], s[0] }; std::memcpy(d, v, 4); }, 4, 4, false },
    { "shuffleBytes4 repeated byte", [](U8* d, const U8* s, int n) { pixelRows::shuffleBytes4(d, s, n, Splat); },
      [](U8* d, const U8* s) { U8 v[4] = { s[1], s[1], s[1], s[0] }; std::memcpy(d, v, 4); }, 4, 4, false },
    { "setAlphaByte", pixelRows::setAlphaByte,
      [](U8* d, const U8* s) { std::memcpy(d, s, 3); d[3] = 0xFF; }, 4, 4, false },
    { "abgrTo565", pixelRows::abgrTo565,
      [](U8* d, const U8* s) { U16 w = (U16)((s[0] >> 3) << 11 | (s[1] >> 2) << 5 | (s[2] >> 3)); std::memcpy(d, &w, 2); }, 4, 2, false },
    { "abgrTo5551", pixelRows::abgrTo5551,
      [](U8* d, const U8* s) { U16 w = (U16)((s[0] >> 3) << 11 | (s[1] >> 3) << 6 | (s[2] >> 3) << 1 | (s[3] >> 7)); std::memcpy(d, &w, 2); }, 4, 2, false },
    { "floats4ToBytes4", pixelRows::floats4ToBytes4,
      [](U8* d, const U8* s) { for (int c = 0; c < 4; c++) { F32 v; std::memcpy(&v, s + 4 * c, 4); d[c] = (U8)ImageFormat::floatToByte(v); } }, 16, 4, true },
};

// Widths around every vector step the kernels take (4, 6, 8 and 16 pixels), and a long row with each tail.
std::vector<int> widths(void)
{
    std::vector<int> w;
    for (int n = 0; n <= 70; n++)
        w.push_back(n);
    for (int n = 1023; n <= 1025; n++)
        w.push_back(n);
    return w;
}

// Source bytes for count pixels after one leading byte: random bytes, or for float sources values around and outside 0..1 with the
// rounding edges, infinities and NaN among them.
std::vector<U8> makeSource(const Kernel& k, int count, std::mt19937& rng)
{
    // The extra byte also keeps the buffer non-empty at count 0, so adding 1 to its data pointer
    // is still valid.
    std::vector<U8> src((size_t)count * k.srcBytes + 1);
    if (!k.floats)
    {
        for (U8& b : src)
            b = (U8)rng();
        return src;
    }
    const F32 edges[] = { 0.0f, -0.0f, 1.0f, -1.0f, 0.5f / 255.0f, 1.5f / 255.0f, 254.5f / 255.0f, 2.0f, 1e30f,
                            -1e30f, std::numeric_limits<F32>::infinity(), -std::numeric_limits<F32>::infinity(),
                            std::numeric_limits<F32>::quiet_NaN(), std::nextafter(0.5f / 255.0f, 0.0f) };
    std::uniform_real_distribution<F32> unit(-0.25f, 1.25f);
    for (int i = 0; i < count * 4; i++)
    {
        // About one value in four is an edge case; the rest spread a quarter beyond each end of
        // 0..1, so that clamping is exercised too.
        F32 v = (rng() % 4 == 0) ? edges[rng() % (sizeof(edges) / sizeof(edges[0]))] : unit(rng);
        // Offset 1 + 4i is not aligned for an F32, so the value is copied as bytes instead of
        // stored through a float pointer.
        std::memcpy(&src[1 + (size_t)i * 4], &v, 4);
    }
    return src;
}

std::vector<U8> expected(const Kernel& k, const U8* src, int count)
{
    std::vector<U8> out((size_t)count * k.dstBytes);
    for (int i = 0; i < count; i++)
        k.pixel(out.data() + (size_t)i * k.dstBytes, src + (size_t)i * k.srcBytes);
    return out;
}

} // namespace

TEST(PixelRows, EveryWidthMatchesThePixelFormUnalignedAndStopsAtTheRowEnd)
{
    const U8 Guard = 0xA5;
    std::mt19937 rng(12345);
    for (const Kernel& k : Kernels)
        for (int count : widths())
        {
            // Source and destination one byte off any alignment, with guard bytes around the row.
            std::vector<U8> src = makeSource(k, count, rng);
            std::vector<U8> srcCopy(src);
            // One guard byte precedes the row and 32 follow it, enough to catch a stray 16-byte or
            // 32-byte store that begins at the row's end.
            std::vector<U8> dst((size_t)count * k.dstBytes + 1 + 32, Guard);
            k.row(dst.data() + 1, src.data() + 1, count);
            std::vector<U8> want = expected(k, src.data() + 1, count);
            ASSERT_EQ(want, std::vector<U8>(dst.begin() + 1, dst.begin() + 1 + want.size())) << k.name << ", " << count << " pixels";
            EXPECT_EQ(Guard, dst[0]) << k.name << ", " << count << " pixels: wrote before the row";
            for (size_t i = want.size() + 1; i < dst.size(); i++)
                ASSERT_EQ(Guard, dst[i]) << k.name << ", " << count << " pixels: wrote byte " << i - 1 << " past the row";
            EXPECT_EQ(srcCopy, src) << k.name << ": the source changed";
        }
}

TEST(PixelRows, InPlaceWhereTheDestinationPixelIsNoLarger)
{
    std::mt19937 rng(777);
    for (const Kernel& k : Kernels)
    {
        // With a larger destination pixel, writing one pixel would overwrite source bytes of the
        // next before they are read. Of the table, this leaves out rgb8ToRgba8, which goes from 3
        // bytes to 4.
        if (k.dstBytes > k.srcBytes)
            continue;
        for (int count : widths())
        {
            std::vector<U8> row = makeSource(k, count, rng);
            // The expected row has to be computed first, because the in-place call destroys its
            // source.
            std::vector<U8> want = expected(k, row.data() + 1, count);
            k.row(row.data() + 1, row.data() + 1, count);
            ASSERT_EQ(want, std::vector<U8>(row.begin() + 1, row.begin() + 1 + want.size())) << k.name << " in place, " << count << " pixels";
        }
    }
}

TEST(PixelRows, NegativeCountsDoNothing)
{
    std::vector<U8> src(64, 0x11), dst(64, 0x22);
    for (const Kernel& k : Kernels)
    {
        k.row(dst.data(), src.data(), -5);
        EXPECT_EQ(std::vector<U8>(64, 0x22), dst) << k.name;
    }
}

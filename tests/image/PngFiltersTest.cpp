// image/PngFiltersTest.cpp: the filter choice against a byte-at-a-time form of the minimum-sum rule, at each row
// length around the vector step, for every pixel size.
#include "image/PngFilters.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

using namespace FW;

namespace
{

// The five filters' predictions of byte i from its left (a), upper (b) and upper-left (c) neighbours.
int predict(int type, int a, int b, int c)
{
    switch (type)
    {
    case 0:  return 0;
    case 1:  return a;
    case 2:  return b;
    case 3:  return (a + b) / 2;
    default:
    {
        int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        return (pa <= pb && pa <= pc) ? a : (pb <= pc) ? b : c;
    }
    }
}

std::vector<U8> referenceFilters(const std::vector<U8>& pixels, int width, int height, int bpp)
{
    std::vector<U8> types((size_t)height);
    size_t rowBytes = (size_t)width * bpp;
    for (int y = 0; y < height; y++)
    {
        const U8* cur = pixels.data() + y * rowBytes;
        const U8* up = (y > 0) ? cur - rowBytes : nullptr;
        unsigned long long best = ~0ull;
        for (int t = 0; t < 5; t++)
        {
            unsigned long long cost = 0;
            for (size_t i = 0; i < rowBytes; i++)
            {
                int a = (i >= (size_t)bpp) ? cur[i - bpp] : 0;
                int b = up ? up[i] : 0;
                int c = (up && i >= (size_t)bpp) ? up[i - bpp] : 0;
                U8 v = (U8)(cur[i] - predict(t, a, b, c));
                cost += (t == 0) ? v : (v < 128 ? v : 255 - v);
            }
            if (cost < best)
            {
                best = cost;
                types[(size_t)y] = (U8)t;
            }
        }
    }
    return types;
}

// Rows that favour different filters: noise, smooth ramps (left or up), flat rows (every cost ties at zero), and
// rows near 128 where the signed cost turns over.
std::vector<U8> makeImage(int width, int height, int bpp, std::mt19937& rng)
{
    size_t rowBytes = (size_t)width * bpp;
    std::vector<U8> pixels(rowBytes * height);
    for (int y = 0; y < height; y++)
        for (size_t i = 0; i < rowBytes; i++)
        {
            U8 v;
            switch (y % 5)
            {
            case 0:  v = (U8)rng(); break;
            case 1:  v = (U8)(i / bpp * 3 + (rng() % 3)); break;
            case 2:  v = (U8)(y * 7 + (i % bpp)); break;
            case 3:  v = 0; break;
            default: v = (U8)(128 + (int)(rng() % 5) - 2); break;
            }
            pixels[y * rowBytes + i] = v;
        }
    return pixels;
}

} // namespace

TEST(PngFilters, EveryRowLengthAndPixelSizeChoosesAsTheMinimumSumRule)
{
    std::mt19937 rng(2024);
    std::vector<int> widths;
    for (int w = 1; w <= 70; w++)
        widths.push_back(w);
    for (int w = 1023; w <= 1025; w++)
        widths.push_back(w);
    for (int bpp : { 1, 2, 3, 4, 6, 8 })
        for (int width : widths)
        {
            const int height = 10;
            std::vector<U8> pixels = makeImage(width, height, bpp, rng);
            std::vector<U8> got((size_t)height, 0xEE);
            choosePngFilters(got.data(), pixels.data(), width, height, bpp);
            ASSERT_EQ(referenceFilters(pixels, width, height, bpp), got) << width << " pixels of " << bpp << " bytes";
        }
}

TEST(PngFilters, TiesGoToTheLowestType)
{
    // A flat black image costs nothing under every filter: type 0 each row. An image of 9s: its first row costs its
    // first pixel under Sub and Paeth alike (Sub, the lower, wins); its second costs nothing under Up and Paeth.
    const int width = 40, bpp = 3;
    std::vector<U8> flat((size_t)width * bpp * 2, 0);
    U8 got[2] = { 0xEE, 0xEE };
    choosePngFilters(got, flat.data(), width, 2, bpp);
    EXPECT_EQ(0, got[0]);
    EXPECT_EQ(0, got[1]);

    std::vector<U8> nines((size_t)width * bpp * 2, 9);
    choosePngFilters(got, nines.data(), width, 2, bpp);
    EXPECT_EQ(1, got[0]) << "the first row: Sub costs the first pixel only";
    EXPECT_EQ(2, got[1]) << "the second row: Up costs nothing";
}

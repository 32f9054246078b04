// image/PngFilters.cpp: the minimum-sum filter choice for PNG scanlines, with SSE2 sums on x86-64.
#include "image/PngFilters.hpp"

#include <cstdlib>
#include <vector>

#if defined(__x86_64__)
#   include <emmintrin.h>
#   define FW_PNG_FILTERS_SSE2 1    // SSE2 is in every x86-64
#else
#   define FW_PNG_FILTERS_SSE2 0
#endif

namespace FW
{

namespace
{

// A filtered byte costs its distance from 0 read as a signed byte, with 255 - v (not 256 - v) above 127.
inline U64 filteredCost(U8 v)  { return (v < 128) ? v : 255u - v; }

inline int paeth(int a, int b, int c)
{
    int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc) ? b : c;
}

// Costs of bytes [i0, i1) of one row under the five filters; up is the row above (zeros for the first row).
void addCostsScalar(U64 cost[5], const U8* cur, const U8* up, S64 bpp, S64 i0, S64 i1)
{
    for (S64 i = i0; i < i1; i++)
    {
        int a = (i >= bpp) ? cur[i - bpp] : 0;
        int b = up[i];
        int c = (i >= bpp) ? up[i - bpp] : 0;
        int x = cur[i];
        cost[0] += (U64)x;
        cost[1] += filteredCost((U8)(x - a));
        cost[2] += filteredCost((U8)(x - b));
        cost[3] += filteredCost((U8)(x - ((a + b) >> 1)));
        cost[4] += filteredCost((U8)(x - paeth(a, b, c)));
    }
}

#if FW_PNG_FILTERS_SSE2

inline __m128i costBytes(__m128i d)    { return _mm_xor_si128(d, _mm_cmplt_epi8(d, _mm_setzero_si128())); }    // v or 255 - v
inline __m128i abs16(__m128i v)        { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// The Paeth predictor of eight pixels' bytes held as 16-bit lanes, with the scalar rule's tie order.
inline __m128i paeth16(__m128i a, __m128i b, __m128i c)
{
    __m128i bc = _mm_sub_epi16(b, c);
    __m128i ac = _mm_sub_epi16(a, c);
    __m128i pa = abs16(bc), pb = abs16(ac), pc = abs16(_mm_add_epi16(bc, ac));
    __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    __m128i notB = _mm_cmpgt_epi16(pb, pc);
    __m128i bOrC = _mm_or_si128(_mm_andnot_si128(notB, b), _mm_and_si128(notB, c));
    return _mm_or_si128(_mm_andnot_si128(notA, a), _mm_and_si128(notA, bOrC));
}

void rowCosts(U64 cost[5], const U8* cur, const U8* up, S64 bpp, S64 n)
{
    // The first 16 bytes have no full left neighbours: those go the scalar way, as does the tail.
    S64 head = (n < 16) ? n : 16;
    addCostsScalar(cost, cur, up, bpp, 0, head);
    const __m128i z = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    __m128i acc[5] = { z, z, z, z, z };
    S64 i = head;
    for (; i + 16 <= n; i += 16)
    {
        __m128i x = _mm_loadu_si128((const __m128i*)(cur + i));
        __m128i a = _mm_loadu_si128((const __m128i*)(cur + i - bpp));
        __m128i b = _mm_loadu_si128((const __m128i*)(up + i));
        __m128i c = _mm_loadu_si128((const __m128i*)(up + i - bpp));
        __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));     // (a + b) >> 1
        __m128i lo = paeth16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z), _mm_unpacklo_epi8(c, z));
        __m128i hi = paeth16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z), _mm_unpackhi_epi8(c, z));
        acc[0] = _mm_add_epi64(acc[0], _mm_sad_epu8(x, z));
        acc[1] = _mm_add_epi64(acc[1], _mm_sad_epu8(costBytes(_mm_sub_epi8(x, a)), z));
        acc[2] = _mm_add_epi64(acc[2], _mm_sad_epu8(costBytes(_mm_sub_epi8(x, b)), z));
        acc[3] = _mm_add_epi64(acc[3], _mm_sad_epu8(costBytes(_mm_sub_epi8(x, avg)), z));
        acc[4] = _mm_add_epi64(acc[4], _mm_sad_epu8(costBytes(_mm_sub_epi8(x, _mm_packus_epi16(lo, hi))), z));
    }
    for (int k = 0; k < 5; k++)
        cost[k] += (U64)_mm_cvtsi128_si64(acc[k]) + (U64)_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc[k], acc[k]));
    addCostsScalar(cost, cur, up, bpp, i, n);
}

#else

void rowCosts(U64 cost[5], const U8* cur, const U8* up, S64 bpp, S64 n)
{
    addCostsScalar(cost, cur, up, bpp, 0, n);
}

#endif

} // namespace

void choosePngFilters(U8* filters, const U8* pixels, S32 width, S32 height, S32 bpp)
{
    FW_ASSERT(filters && pixels && width >= 1 && height >= 1 && bpp >= 1 && "choosePngFilters needs a non-empty image");
    S64 rowBytes = (S64)width * bpp;
    std::vector<U8> zeros((size_t)rowBytes, 0);
    for (S32 y = 0; y < height; y++)
    {
        const U8* cur = pixels + y * rowBytes;
        U64 cost[5] = { 0, 0, 0, 0, 0 };
        rowCosts(cost, cur, (y > 0) ? cur - rowBytes : zeros.data(), bpp, rowBytes);
        int best = 0;
        for (int t = 1; t < 5; t++)
            if (cost[t] < cost[best])
                best = t;
        filters[y] = (U8)best;
    }
}

} // namespace FW

// image/PixelRows.cpp: whole-row kernels for the most common pixel conversions, vectorised where the CPU allows.
#include "image/PixelRows.hpp"
#include "image/ImageFormat.hpp"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#   include <immintrin.h>
#   define FW_PIXEL_ROWS_X86 1   // SSE2 is in every x86-64; SSSE3 byte shuffles are chosen at run time
#else
// With 0 here the vector kernels and their calls drop out, done stays 0 and the plain loops
// convert the whole row.
#   define FW_PIXEL_ROWS_X86 0
#endif

namespace FW
{
namespace pixelRows
{

namespace
{

// The loads and stores go through memcpy because row pointers may have any alignment; a cast to
// U32* or F32* would need aligned data.
inline U32 load32(const U8* p)      { U32 v; std::memcpy(&v, p, 4); return v; }
inline void store32(U8* p, U32 v)   { std::memcpy(p, &v, 4); }
inline void store16(U8* p, U16 v)   { std::memcpy(p, &v, 2); }
inline F32 loadF(const U8* p)       { F32 v; std::memcpy(&v, p, 4); return v; }

// The plain loops: the tails of the vector loops, and everything on other CPUs.

void rgb8ToRgba8Scalar(U8* d, const U8* s, int n)
{
    // Pixel bytes 10 20 30 (hex) make the word 0xFF302010, which a little-endian store lays down
    // as 10 20 30 FF.
    for (int i = 0; i < n; i++, s += 3, d += 4)
        store32(d, s[0] | (s[1] << 8) | (s[2] << 16) | 0xFF000000u);
}

void dropFourthByteScalar(U8* d, const U8* s, int n)
{
    // In place, pixel i writes no further than byte 3 * i + 2 while the next read starts at 4 * i
    // + 4, so unread source is not overwritten.
    for (int i = 0; i < n; i++, s += 4, d += 3)
    {
        U8 r = s[0], g = s[1], b = s[2];
        d[0] = r; d[1] = g; d[2] = b;
    }
}

void shuffleBytes4Scalar(U8* d, const U8* s, int n, const U8 order[4])
{
    for (int i = 0; i < n; i++, s += 4, d += 4)
    {
        // All four bytes are gathered before the write: in place with order 2, 1, 0, 3, writing
        // byte 0 first would destroy the value that byte 2 still needs.
        U8 v[4] = { s[order[0]], s[order[1]], s[order[2]], s[order[3]] };
        std::memcpy(d, v, 4);
    }
}

void setAlphaByteScalar(U8* d, const U8* s, int n)
{
    for (int i = 0; i < n; i++, s += 4, d += 4)
        store32(d, load32(s) | 0xFF000000u);
}

// Red is the low byte of v. For 0xFF804020, red 0x20 gives 0x2000, green 0x40 gives 0x200 and blue
// 0x80 gives 0x10, together 0x2210. Low bits are cut off, not rounded.
inline U32 to565(U32 v)     { return ((v & 0xF8) << 8) | ((v >> 5) & 0x7E0) | ((v >> 19) & 0x1F); }
// Green keeps five bits here, and alpha becomes its top bit, so 0x80 and above count as opaque.
// 0xFF804020 gives 0x2000 | 0x200 | 0x20 | 1 = 0x2221.
inline U32 to5551(U32 v)    { return ((v & 0xF8) << 8) | ((v >> 5) & 0x7C0) | ((v >> 18) & 0x3E) | (v >> 31); }

void abgrTo565Scalar(U8* d, const U8* s, int n)
{
    for (int i = 0; i < n; i++, s += 4, d += 2)
        store16(d, (U16)to565(load32(s)));
}

void abgrTo5551Scalar(U8* d, const U8* s, int n)
{
    for (int i = 0; i < n; i++, s += 4, d += 2)
        store16(d, (U16)to5551(load32(s)));
}

void floats4ToBytes4Scalar(U8* d, const U8* s, int n)
{
    for (int i = 0; i < n; i++, s += 16, d += 4)
    {
        U8 v[4];
        for (int c = 0; c < 4; c++)
            v[c] = (U8)ImageFormat::floatToByte(loadF(s + 4 * c));
        std::memcpy(d, v, 4);
    }
}

#if FW_PIXEL_ROWS_X86

bool hasSsse3(void)
{
    // The static is initialised once, on the first call, and later calls just read the stored
    // answer.
    static const bool has = [] { __builtin_cpu_init(); return __builtin_cpu_supports("ssse3") != 0; }();
    return has;
}

inline __m128i loadu(const U8* p)           { return _mm_loadu_si128((const __m128i*)p); }
inline void storeu(U8* p, __m128i v)        { _mm_storeu_si128((__m128i*)p, v); }

// The target attribute allows SSSE3 instructions in this function alone, so callers must ask
// hasSsse3() first; a CPU without them would fault.
__attribute__((target("ssse3"))) int rgb8ToRgba8Ssse3(U8* d, const U8* s, int n)
{
    // An index of -1 makes the shuffle write zero, leaving the fourth byte of each pixel clear for
    // the alpha OR.
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32((int)0xFF000000u);
    int x = 0;
    // Five remaining pixels are only 15 bytes, one short of the load, hence the bound of 6. With n
    // = 9 one turn runs and the caller finishes five pixels.
    for (; x + 6 <= n; x += 4)     // the 16-byte load reads two pixels' worth past the four it uses
        storeu(d + 4 * x, _mm_or_si128(_mm_shuffle_epi8(loadu(s + 3 * x), spread), alpha));
    return x;
}

__attribute__((target("ssse3"))) int dropFourthByteSsse3(U8* d, const U8* s, int n)
{
    // Each shuffled vector holds 12 packed bytes and four zero bytes on top, so shifted neighbours
    // can be joined with a plain OR.
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int x = 0;
    // Sixteen pixels make three whole stores; every load comes before the stores, so in place works.
    for (; x + 16 <= n; x += 16)
    {
        __m128i a = _mm_shuffle_epi8(loadu(s + 4 * x), pack);
        __m128i b = _mm_shuffle_epi8(loadu(s + 4 * x + 16), pack);
        __m128i c = _mm_shuffle_epi8(loadu(s + 4 * x + 32), pack);
        __m128i e = _mm_shuffle_epi8(loadu(s + 4 * x + 48), pack);
        // The 48 output bytes split as 12 of a + 4 of b, 8 of b + 8 of c, then 4 of c + 12 of e.
        storeu(d + 3 * x, _mm_or_si128(a, _mm_slli_si128(b, 12)));
        storeu(d + 3 * x + 16, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
        storeu(d + 3 * x + 32, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(e, 4)));
    }
    for (; x + 4 <= n; x += 4)
    {
        __m128i a = _mm_shuffle_epi8(loadu(s + 4 * x), pack);
        // Stores of 8 and 4 bytes write exactly the 12 wanted; a full 16-byte store could run past
        // the end of dst.
        _mm_storel_epi64((__m128i*)(d + 3 * x), a);
        store32(d + 3 * x + 8, (U32)_mm_cvtsi128_si32(_mm_srli_si128(a, 8)));
    }
    return x;
}

__attribute__((target("ssse3"))) int shuffleBytes4Ssse3(U8* d, const U8* s, int n, const U8 order[4])
{
    alignas(16) U8 maskBytes[16];
    // Repeats order for each of the four pixels in a vector: 2, 1, 0, 3 becomes 2 1 0 3, 6 5 4 7,
    // 10 9 8 11, 14 13 12 15.
    for (int k = 0; k < 4; k++)
        for (int j = 0; j < 4; j++)
            maskBytes[4 * k + j] = (U8)(4 * k + order[j]);
    const __m128i mask = _mm_load_si128((const __m128i*)maskBytes);
    int x = 0;
    for (; x + 8 <= n; x += 8)
    {
        __m128i a = loadu(s + 4 * x);
        __m128i b = loadu(s + 4 * x + 16);
        storeu(d + 4 * x, _mm_shuffle_epi8(a, mask));
        storeu(d + 4 * x + 16, _mm_shuffle_epi8(b, mask));
    }
    for (; x + 4 <= n; x += 4)
        storeu(d + 4 * x, _mm_shuffle_epi8(loadu(s + 4 * x), mask));
    return x;
}

int setAlphaByteSse2(U8* d, const U8* s, int n)
{
    const __m128i alpha = _mm_set1_epi32((int)0xFF000000u);
    int x = 0;
    for (; x + 4 <= n; x += 4)
        storeu(d + 4 * x, _mm_or_si128(loadu(s + 4 * x), alpha));
    return x;
}

// Eight 32-bit results below 0x10000 to eight 16-bit words (signed packing, after sign-extending the low halves).
inline __m128i packLow16(__m128i a, __m128i b)
{
    // Without the sign extension a result such as 0xF800 (63488) would saturate to 0x7FFF. As
    // -2048 it fits, and packs to the bits 0xF800.
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
}

// Must keep the same shifts and masks as to565, which converts the last pixels of the same row.
inline __m128i to565Sse2(__m128i v)
{
    __m128i r = _mm_slli_epi32(_mm_and_si128(v, _mm_set1_epi32(0xF8)), 8);
    __m128i g = _mm_and_si128(_mm_srli_epi32(v, 5), _mm_set1_epi32(0x7E0));
    __m128i b = _mm_and_si128(_mm_srli_epi32(v, 19), _mm_set1_epi32(0x1F));
    return _mm_or_si128(_mm_or_si128(r, g), b);
}

inline __m128i to5551Sse2(__m128i v)
{
    __m128i r = _mm_slli_epi32(_mm_and_si128(v, _mm_set1_epi32(0xF8)), 8);
    __m128i g = _mm_and_si128(_mm_srli_epi32(v, 5), _mm_set1_epi32(0x7C0));
    __m128i b = _mm_and_si128(_mm_srli_epi32(v, 18), _mm_set1_epi32(0x3E));
    // The logical shift brings in zeros, so this lane is 0 or 1 and cannot disturb the colour
    // bits.
    __m128i a = _mm_srli_epi32(v, 31);
    return _mm_or_si128(_mm_or_si128(r, g), _mm_or_si128(b, a));
}

// Pack is a template argument, so one loop serves both 16-bit formats. Both loads are done before
// the store, which keeps in-place rows correct.
template <__m128i (*Pack)(__m128i)> int abgrTo16Sse2(U8* d, const U8* s, int n)
{
    int x = 0;
    for (; x + 8 <= n; x += 8)
        storeu(d + 2 * x, packLow16(Pack(loadu(s + 4 * x)), Pack(loadu(s + 4 * x + 16))));
    return x;
}

// floatToByte on four lanes: v * 255 + 0.5 in single precision as the scalar form; max(u, 0) takes its second
// operand for NaN, so NaN and negatives give 0; min(u, 255) caps; the truncation then matches the scalar cast.
inline __m128i floatsToInts(const U8* s)
{
    // 0.5 becomes 128.0 and gives 128; 1.0 becomes 255.5 and is capped to 255.
    __m128 u = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps((const float*)s), _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f));
    u = _mm_min_ps(_mm_max_ps(u, _mm_setzero_ps()), _mm_set1_ps(255.0f));
    return _mm_cvttps_epi32(u);
}

int floats4ToBytes4Sse2(U8* d, const U8* s, int n)
{
    int x = 0;
    for (; x + 4 <= n; x += 4)
    {
        const U8* p = s + 16 * x;
        // The lanes are already within 0..255, so neither saturating pack changes a value, and
        // both keep the sample order.
        __m128i lo = _mm_packs_epi32(floatsToInts(p), floatsToInts(p + 16));
        __m128i hi = _mm_packs_epi32(floatsToInts(p + 32), floatsToInts(p + 48));
        storeu(d + 4 * x, _mm_packus_epi16(lo, hi));
    }
    return x;
}

#endif // FW_PIXEL_ROWS_X86

} // namespace

//------------------------------------------------------------------------
// Each vector loop returns how many pixels it did; the plain loop finishes the row.

void rgb8ToRgba8(U8* dst, const U8* src, int count)
{
    int done = 0;
#if FW_PIXEL_ROWS_X86
    if (count > 0 && hasSsse3())
        done = rgb8ToRgba8Ssse3(dst, src, count);
#endif
    // Source and destination advance by different pixel sizes: after 4 pixels the plain loop
    // resumes at dst + 16 and src + 12.
    rgb8ToRgba8Scalar(dst + 4 * done, src + 3 * done, count - done);
}

void dropFourthByte(U8* dst, const U8* src, int count)
{
    int done = 0;
#if FW_PIXEL_ROWS_X86
    if (count > 0 && hasSsse3())
        done = dropFourthByteSsse3(dst, src, count);
#endif
    dropFourthByteScalar(dst + 3 * done, src + 4 * done, count - done);
}

void shuffleBytes4(U8* dst, const U8* src, int count, const U8 order[4])
{
    int done = 0;
#if FW_PIXEL_ROWS_X86
    if (count > 0 && hasSsse3())
        done = shuffleBytes4Ssse3(dst, src, count, order);
#endif
    shuffleBytes4Scalar(dst + 4 * done, src + 4 * done, count - done, order);
}

void setAlphaByte(U8* dst, const U8* src, int count)
{
    int done = 0;
#if FW_PIXEL_ROWS_X86
    // No CPU query is needed for the SSE2 loop, and a count of zero or less fails its first test,
    // leaving done at 0.
    done = setAlphaByteSse2(dst, src, count);
#endif
    setAlphaByteScalar(dst + 4 * done, src + 4 * done, count - done);
}

void abgrTo565(U8* dst, const U8* src, int count)
{
    int done = 0;
#if FW_PIXEL_ROWS_X86
    done = abgrTo16Sse2<to565Sse2>(dst, src, count);
#endif
    abgrTo565Scalar(dst + 2 * done, src + 4 * done, count - done);
}

void abgrTo5551(U8* dst, const U8* src, int count)
{
    int done = 0;
#if FW_PIXEL_ROWS_X86
    done = abgrTo16Sse2<to5551Sse2>(dst, src, count);
#endif
    abgrTo5551Scalar(dst + 2 * done, src + 4 * done, count - done);
}

void floats4ToBytes4(U8* dst, const U8* src, int count)
{
    int done = 0;
#if FW_PIXEL_ROWS_X86
    done = floats4ToBytes4Sse2(dst, src, count);
#endif
    // At most three pixels are left here after the vector loop, which takes four at a time.
    floats4ToBytes4Scalar(dst + 4 * done, src + 16 * done, count - done);
}

} // namespace pixelRows
} // namespace FW

// image/PixelRows.hpp: whole-row kernels for the most common pixel conversions, vectorised where the CPU allows.
#pragma once

#include "base/Defs.hpp"

namespace FW
{

// Each converts count pixels of one row, giving byte for byte what the scalar conversion of ImageFormat gives.
// Pointers need no alignment. Where a destination pixel is no larger than its source pixel, dst may equal src
// (a row converted in place); otherwise the two must not overlap. count <= 0 does nothing.
namespace pixelRows
{

// 3-byte R, G, B to 4-byte R, G, B, 0xFF (R8_G8_B8 to ABGR_8888 or R8_G8_B8_A8).
void    rgb8ToRgba8         (U8* dst, const U8* src, int count);
// The first three bytes of each 4-byte pixel (R8_G8_B8_A8, ABGR_8888 or XBGR_8888 to R8_G8_B8).
void    dropFourthByte      (U8* dst, const U8* src, int count);
// 4-byte pixels whose byte j is the source pixel's byte order[j] (every order[j] in 0..3).
void    shuffleBytes4       (U8* dst, const U8* src, int count, const U8 order[4]);
// Each 4-byte ABGR word OR 0xFF000000 (XBGR_8888 to ABGR_8888).
void    setAlphaByte        (U8* dst, const U8* src, int count);
// ABGR words to RGB_565 and to RGBA_5551 words, by the top bits of each channel.
void    abgrTo565           (U8* dst, const U8* src, int count);
void    abgrTo5551          (U8* dst, const U8* src, int count);
// Four F32 per pixel to four bytes in the same order, each by ImageFormat::floatToByte.
void    floats4ToBytes4     (U8* dst, const U8* src, int count);

} // namespace pixelRows
} // namespace FW

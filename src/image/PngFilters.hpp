// image/PngFilters.hpp: the PNG filter type of each scanline as LodePNG's minimum-sum rule picks it, computed fast.
#pragma once

#include "base/Defs.hpp"

namespace FW
{

// For each of the height rows of 8-bit pixels (bpp bytes each, rows of width * bpp bytes back to back), the filter
// type 0..4 whose filtered row has the smallest cost, the lowest type on a tie: type 0 costs the sum of the raw bytes,
// types 1 to 4 the sum of min(v, 255 - v) over their filtered bytes v. LodePNG's encoder makes the same choice by
// default, so passing these as its predefined filters gives the file it writes by itself, byte for byte.
// filters receives height bytes; width, height >= 1.
void    choosePngFilters    (U8* filters, const U8* pixels, S32 width, S32 height, S32 bpp);

} // namespace FW

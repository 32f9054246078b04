// geometry/BinIndex.hpp: the bin of a scaled coordinate, shared by the binned BVH builders.
#pragma once

#include "base/Defs.hpp"

namespace FW
{

// Returns trunc(v) clamped to [0, numBins - 1]. NaN (0 x inf from a tiny extent) goes to bin 0, so no caller sees
// a wild index.
inline S32 binIndex(F32 v, S32 numBins)
{
    if (!(v > 0.0f))
        return 0;
    if (v >= (F32)numBins)
        return numBins - 1;
    return (S32)v;
}

} // namespace FW

// geometry/ChunkedSort.hpp: the BVH builders' sort: stable chunk sorts merged pairwise, all on the calling thread.
#pragma once

#include "base/Defs.hpp"

#include <omp.h>

#include <algorithm>
#include <vector>

namespace FW
{

// Sorts [begin, end) by less. The range is cut into omp_get_max_threads() chunks (the last takes the rest), each is
// sorted, and neighbouring runs are merged pass after pass. Every step is stable, so the result equals one
// std::stable_sort whatever the thread count.
template <class Iterator, class Less>
void chunkedStableSort(Iterator begin, Iterator end, const Less& less)
{
    S64 n = end - begin;
    S64 numChunks = std::max<S64>(omp_get_max_threads(), 1);
    if (n <= 1)
        return;
    S64 chunk = n / numChunks;
    if (chunk == 0)
    {
        std::stable_sort(begin, end, less);
        return;
    }

    std::vector<S64> bounds;
    for (S64 i = 0; i < numChunks; i++)
        bounds.push_back(i * chunk);
    bounds.push_back(n);
    for (size_t i = 0; i + 1 < bounds.size(); i++)
        std::stable_sort(begin + bounds[i], begin + bounds[i + 1], less);

    while (bounds.size() > 2)
    {
        std::vector<S64> merged;
        size_t i = 0;
        for (; i + 2 < bounds.size(); i += 2)
        {
            std::inplace_merge(begin + bounds[i], begin + bounds[i + 1], begin + bounds[i + 2], less);
            merged.push_back(bounds[i]);
        }
        for (; i < bounds.size(); i++)
            merged.push_back(bounds[i]);
        bounds.swap(merged);
    }
}

} // namespace FW

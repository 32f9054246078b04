// support/TiffStrips.hpp: builds TIFF files of many strips (plain or PackBits) for the tests, benchmarks and fuzz seeds.
#pragma once

#include "base/Defs.hpp"

#include <algorithm>
#include <vector>

namespace FW
{

// PackBits: runs of 3 or more equal bytes as repeat packets, the rest as literals of at most 128 bytes.
inline void packBits(const U8* p, size_t n, std::vector<U8>& out)
{
    size_t i = 0;
    while (i < n)
    {
        size_t run = 1;
        while (run < 128 && i + run < n && p[i + run] == p[i])
            run++;
        if (run >= 3)
        {
            // A repeat header is 257 - run: 3 equal bytes give 254, and the cap of 128 gives 129.
            out.push_back((U8)(257 - run));
            out.push_back(p[i]);
            i += run;
            continue;
        }
        size_t lit = 0;
        // The literal stops where three equal bytes begin, leaving them to a repeat packet. As run
        // is below 3 here, the first byte is always taken, so lit is at least 1 and the outer loop
        // advances.
        while (lit < 128 && i + lit < n && !(i + lit + 2 < n && p[i + lit] == p[i + lit + 1] && p[i + lit] == p[i + lit + 2]))
            lit++;
        // The header holds the length less one, so 1 to 128 bytes become 0 to 127.
        out.push_back((U8)(lit - 1));
        out.insert(out.end(), p + i, p + i + lit);
        i += lit;
    }
}

// A little-endian TIFF of 8-bit samples: the strips from 8 on, back to back, then the directory.
inline std::vector<U8> makeStripTiff(int width, int height, int channels, int rowsPerStrip, bool packed, const U8* pixels)
{
    // Bytes 4 to 7 hold the directory's offset, filled in once the strips are written.
    std::vector<U8> b = { 'I', 'I', 42, 0, 0, 0, 0, 0 };
    std::vector<U32> offsets, counts;
    size_t rowBytes = (size_t)width * channels;
    for (int y = 0; y < height; y += rowsPerStrip)
    {
        // The last strip may be shorter: 10 rows at 4 per strip give 4, 4 and 2. Each strip is
        // packed on its own, so no packet crosses a strip boundary.
        size_t n = rowBytes * (size_t)std::min(rowsPerStrip, height - y);
        const U8* src = pixels + rowBytes * y;
        offsets.push_back((U32)b.size());
        if (packed)
            packBits(src, n, b);
        else
            b.insert(b.end(), src, src + n);
        counts.push_back((U32)(b.size() - offsets.back()));
    }
    // TIFF wants the directory on an even offset.
    if (b.size() & 1)
        b.push_back(0);

    auto put16 = [](std::vector<U8>& o, U32 v) { o.push_back((U8)v); o.push_back((U8)(v >> 8)); };
    auto put32 = [&](std::vector<U8>& o, U32 v) { put16(o, v & 0xFFFF); put16(o, v >> 16); };
    struct Entry { U32 tag, type; std::vector<U32> values; };
    std::vector<U32> bits((size_t)channels, 8);
    // TIFF requires the entries in ascending tag order.
    const Entry entries[] = {
        { 256, 4, { (U32)width } }, { 257, 4, { (U32)height } }, { 258, 3, bits }, { 259, 3, { packed ? 32773u : 1u } },
        { 262, 3, { channels == 1 ? 1u : 2u } }, { 273, 4, offsets }, { 277, 3, { (U32)channels } },
        { 278, 4, { (U32)rowsPerStrip } }, { 279, 4, counts },
    };
    const size_t numEntries = sizeof(entries) / sizeof(entries[0]);
    U32 dirOfs = (U32)b.size();
    b[4] = (U8)dirOfs; b[5] = (U8)(dirOfs >> 8); b[6] = (U8)(dirOfs >> 16); b[7] = (U8)(dirOfs >> 24);
    // Values too long for their entry follow the directory: with 9 entries it takes 2 + 108 + 4 =
    // 114 bytes, so extraOfs is dirOfs + 114.
    size_t extraOfs = dirOfs + 2 + numEntries * 12 + 4;
    std::vector<U8> extra;
    put16(b, (U32)numEntries);
    for (const Entry& e : entries)
    {
        size_t size = (e.type == 3) ? 2 : 4;
        put16(b, e.tag);
        put16(b, e.type);
        put32(b, (U32)e.values.size());
        std::vector<U8> v;
        for (U32 x : e.values)
            (size == 2) ? put16(v, x) : put32(v, x);
        // Up to 4 bytes of values sit in the entry itself, padded with zeros; more go to extra and
        // the entry holds their file offset. Three 16-bit sample sizes take 6 bytes and go there,
        // while a single strip offset stays inline.
        if (v.size() <= 4)
        {
            v.resize(4, 0);
            b.insert(b.end(), v.begin(), v.end());
        }
        else
        {
            put32(b, (U32)(extraOfs + extra.size()));
            extra.insert(extra.end(), v.begin(), v.end());
        }
    }
    // A next-directory offset of 0 ends the chain.
    put32(b, 0);
    b.insert(b.end(), extra.begin(), extra.end());
    return b;
}

} // namespace FW

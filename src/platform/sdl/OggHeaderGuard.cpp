// platform/sdl/OggHeaderGuard.cpp: the comment count and the codebook sizes of each Vorbis stream's headers, read off
// the pages as they pass.
#include "platform/sdl/OggHeaderGuard.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace FW
{
namespace platform
{

namespace
{

U64 readLE32(const U8* p)
{
    return (U64)p[0] | ((U64)p[1] << 8) | ((U64)p[2] << 16) | ((U64)p[3] << 24);
}

int bitsOf(long v)
{
    int n = 0;
    for (; v > 0; v >>= 1)
        n++;
    return n;
}

// The values per dimension of a lattice codebook: the largest v with v^dim <= entries, found as libvorbis finds it
// (from the float root, then stepped), so that the bits skipped after it are the ones libvorbis skips.
long latticeValues(long entries, long dim)
{
    if (entries < 1 || dim < 1)
        return 0;
    long vals = (long)floor(pow((float)entries, 1.0f / (float)dim));
    if (vals < 1)
        vals = 1;
    for (;;)
    {
        long acc = 1, acc1 = 1;
        long i = 0;
        for (; i < dim; i++)
        {
            if (entries / vals < acc)
                break;
            acc *= vals;
            acc1 = (LONG_MAX / (vals + 1) < acc1) ? LONG_MAX : acc1 * (vals + 1);
        }
        if (i >= dim && acc <= entries && acc1 > entries)
            return vals;
        vals += (i < dim || acc > entries) ? -1 : 1;
    }
}

} // namespace

// Reads the codebooks as libvorbis's unpacking does, stopping where it would refuse them. Each costs a byte per entry
// while unpacked, some 25 per entry in the decoder, and a float per entry and dimension with its lattice.
S64 OggHeaderGuard::setupBookBytes(const U8* packet, size_t size)
{
    oggpack_buffer b;
    oggpack_readinit(&b, (unsigned char*)packet, (int)std::min<size_t>(size, INT_MAX));
    if (oggpack_read(&b, 8) != 5)
        return 0;
    for (int i = 0; i < 6; i++)
        oggpack_read(&b, 8);
    long books = oggpack_read(&b, 8) + 1;
    S64 bytes = 0;
    for (long k = 0; k < books; k++)
    {
        if (oggpack_read(&b, 24) != 0x564342)
            break;
        long dim = oggpack_read(&b, 16);
        long entries = oggpack_read(&b, 24);
        if (entries < 0 || bitsOf(entries) + bitsOf(dim) > 24)
            break;
        if (entries > MaxBookEntries)
            return -1;
        bytes += (S64)entries * 26;
        long ordered = oggpack_read(&b, 1);
        if (ordered == 0)
        {
            long sparse = oggpack_read(&b, 1);
            for (long i = 0; i < entries; i++)
                if (!sparse || oggpack_read(&b, 1) > 0)
                    oggpack_read(&b, 5);
        }
        else if (ordered == 1)
        {
            long length = oggpack_read(&b, 5) + 1;
            for (long i = 0; i < entries; length++)
            {
                long num = oggpack_read(&b, bitsOf(entries - i));
                if (num < 0 || length > 32 || num > entries - i || (num > 0 && ((num - 1) >> (length - 1)) > 1))
                    return bytes;   // libvorbis refuses the header here
                i += num;
            }
        }
        else
            break;
        long map = oggpack_read(&b, 4);
        if (map == 1 || map == 2)
        {
            oggpack_read(&b, 32);
            oggpack_read(&b, 32);
            long quantBits = oggpack_read(&b, 4) + 1;
            oggpack_read(&b, 1);
            S64 values = (map == 1) ? latticeValues(entries, dim) : (S64)entries * dim;
            bytes += (S64)entries * dim * 4 + values * 8;
            if (values * quantBits > (S64)(size * 8) - oggpack_bits(&b))
                break;
            oggpack_adv(&b, (long)(values * quantBits));
        }
        else if (map != 0)
            break;
        if (oggpack_bits(&b) > (long)(size * 8))
            break;
    }
    return bytes;
}

bool OggHeaderGuard::setupTooCostly(const Stream& s)
{
    S64 bytes = setupBookBytes(s.setup.data(), s.setup.size());
    return bytes < 0 || bytes > maxBookBytes((S64)s.setup.size());
}

// Notes the bytes of the header that matter, at their offsets in the packet, and steps over the rest.
void OggHeaderGuard::takeComments(Stream& s, const U8* p, S64 n)
{
    while (n > 0)
    {
        S64 vendorEnd = (s.bytes >= 11) ? 11 + (S64)readLE32(s.head + 7) : 11;
        S64 step = 1;
        if (s.bytes < 11)
            s.head[s.bytes] = *p;
        else if (s.bytes < vendorEnd)
            step = std::min(n, vendorEnd - s.bytes);
        else if (s.bytes < vendorEnd + 4)
            s.count[s.bytes - vendorEnd] = *p;
        else
            step = n;
        p += step;
        n -= step;
        s.bytes += step;
    }
}

bool OggHeaderGuard::tooManyComments(const Stream& s)
{
    if (s.bytes < 15 || memcmp(s.head, "\x03vorbis", 7) != 0 || s.bytes < 15 + (S64)readLE32(s.head + 7))
        return false;   // no comment header, or one too short to hold a count: libvorbis refuses it itself
    return (S64)readLE32(s.count) > maxComments(s.bytes);
}

// Follows the packets as libogg puts them together: a page out of sequence loses the packet in progress (the headers
// then fail in libvorbisfile), and a continued page without its start loses the rest of that packet.
bool OggHeaderGuard::passPage(ogg_page& page)
{
    int serial = ogg_page_serialno(&page);
    if (ogg_page_bos(&page))
        m_streams[serial] = Stream();
    auto found = m_streams.find(serial);
    if (found == m_streams.end())
        return true;
    Stream& s = found->second;
    long pageNo = ogg_page_pageno(&page);
    if (s.nextPage != pageNo && !ogg_page_bos(&page))
    {
        m_streams.erase(found);
        return true;
    }
    s.nextPage = pageNo + 1;

    S32 segments = page.header[26];
    const U8* lacing = page.header + 27;
    const U8* body = page.body;
    bool skipping = ogg_page_continued(&page) && !s.open;
    for (S32 i = 0; i < segments; i++)
    {
        S32 length = lacing[i];
        if (skipping)
        {
            skipping = length == 255;
            body += length;
            continue;
        }
        if (s.packet == 0)
            for (S32 i = 0; i < length && s.bytes < 7; i++)
                s.head[s.bytes++] = body[i];
        else if (s.packet == 1)
            takeComments(s, body, length);
        else if (s.packet == 2)
            s.setup.insert(s.setup.end(), body, body + length);
        body += length;
        s.open = length == 255;
        if (s.open)
            continue;
        if (s.packet == 0 && (s.bytes < 7 || memcmp(s.head, "\x01vorbis", 7) != 0))
        {
            m_streams.erase(found);    // another codec's stream, which libvorbisfile passes over
            return true;
        }
        if (s.packet == 1 && tooManyComments(s))
            return false;
        if (s.packet == 2)
        {
            bool refused = setupTooCostly(s);
            m_streams.erase(found);
            return !refused;
        }
        s.packet++;
        s.bytes = 0;
    }
    if (ogg_page_eos(&page))
        m_streams.erase(found);
    return true;
}

size_t OggHeaderGuard::pass(const void* data, size_t size)
{
    if (m_stopped)
        return 0;
    if (size == 0)
        return 0;
    char* buffer = ogg_sync_buffer(&m_sync, (long)size);
    if (!buffer)
        return size;    // libogg could not take them, nor will libvorbisfile
    memcpy(buffer, data, size);
    ogg_sync_wrote(&m_sync, (long)size);
    S64 start = m_fed;
    m_fed += (S64)size;

    ogg_page page;
    for (int got; (got = ogg_sync_pageout(&m_sync, &page)) != 0;)
    {
        if (got < 0 || passPage(page))
            continue;
        // The page ends where the bytes that the sync layer still holds begin.
        S64 pageStart = m_fed - (m_sync.fill - m_sync.returned) - page.header_len - page.body_len;
        m_stopped = true;
        return (size_t)std::max<S64>(0, pageStart - start);
    }
    return size;
}

} // namespace platform
} // namespace FW

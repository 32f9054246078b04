// platform/sdl/OggCommentGuard.cpp: the comment count of each Vorbis comment header, read off the pages as they pass.
#include "platform/sdl/OggCommentGuard.hpp"

#include <algorithm>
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

} // namespace

// Notes the bytes of the header that matter, at their offsets in the packet, and steps over the rest.
void OggCommentGuard::take(Stream& s, const U8* p, S64 n)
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

bool OggCommentGuard::tooManyComments(const Stream& s)
{
    if (s.bytes < 15 || memcmp(s.head, "\x03vorbis", 7) != 0 || s.bytes < 15 + (S64)readLE32(s.head + 7))
        return false;   // no comment header, or one too short to hold a count: libvorbis refuses it itself
    return (S64)readLE32(s.count) > maxComments(s.bytes);
}

// Follows the packets as libogg puts them together: a page out of sequence loses the packet in progress (the headers
// then fail in libvorbisfile), and a continued page without its start loses the rest of that packet.
bool OggCommentGuard::passPage(ogg_page& page)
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
        if (s.packet == 1)
            take(s, body, length);
        body += length;
        s.open = length == 255;
        if (s.open)
            continue;
        if (s.packet == 1)
        {
            bool refused = tooManyComments(s);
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

size_t OggCommentGuard::pass(const void* data, size_t size)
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

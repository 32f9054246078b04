// platform/sdl/OggCommentGuard.hpp: watches an Ogg stream on its way to libvorbisfile and stops it before a Vorbis
// comment header whose table would cost many times its bytes.
#pragma once

#include "base/Defs.hpp"

#include <ogg/ogg.h>

#include <cstddef>
#include <map>

namespace FW
{
namespace platform
{

// libvorbis unpacks a comment header into a table of every comment: some 50 bytes of heap for an empty comment of
// 4 bytes in the file. The guard sees the same pages as libvorbisfile (libogg's own sync, checksums included) and
// counts the comments of each logical stream's second packet as it passes, keeping no copy of it; a header of more
// than maxComments(its bytes) is cut off with the page that would complete it, as if the stream ended there.
class OggCommentGuard
{
public:
    // No music holds this many comments of under 12 bytes each: the table then stays within a few times the header.
    static S64      maxComments     (S64 headerBytes)   { return headerBytes / 16 + 65536; }

                    OggCommentGuard (void)              { ogg_sync_init(&m_sync); }
                    ~OggCommentGuard(void)              { ogg_sync_clear(&m_sync); }
                    OggCommentGuard (const OggCommentGuard&) = delete;
    OggCommentGuard& operator=      (const OggCommentGuard&) = delete;

    // Takes the next size bytes of the stream and returns how many of them may go on: all of them, or fewer once a
    // page completes a comment header of too many comments; from then on none.
    size_t          pass            (const void* data, size_t size);

private:
    struct Stream
    {
        long        nextPage        = 0;
        S32         packet          = 0;        // the packet in progress, counted from 0
        S64         bytes           = 0;        // of it so far
        bool        open            = false;    // its last segment so far was a full one
        U8          head[11]        = {};       // packet type, "vorbis", vendor length
        U8          count[4]        = {};       // the number of comments
    };

    bool            passPage        (ogg_page& page);  // false when the page completes a header of too many comments
    static void     take            (Stream& s, const U8* p, S64 n);
    static bool     tooManyComments (const Stream& s);

    ogg_sync_state  m_sync;
    std::map<int, Stream> m_streams;                // by serial number, until their comment header is through
    S64             m_fed           = 0;            // bytes taken so far
    bool            m_stopped       = false;
};

} // namespace platform
} // namespace FW

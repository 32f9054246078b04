// platform/sdl/OggHeaderGuard.hpp: watches an Ogg stream on its way to libvorbisfile and ends it before a Vorbis
// comment or setup header that would cost libvorbis many times its bytes.
#pragma once

#include "base/Defs.hpp"

#include <ogg/ogg.h>

#include <cstddef>
#include <map>
#include <vector>

namespace FW
{
namespace platform
{

// libvorbis unpacks a comment header into a table of every comment, some 50 bytes of heap for an empty comment of
// 4 bytes in the file; and a setup header's codebooks into tables per entry, where a few bits can claim 2^24
// entries (and a codebook of 2^20 entries overflows libvorbis's stack when it builds the decoder). The guard sees
// the same pages as libvorbisfile (libogg's own sync, checksums included) and follows each logical stream's
// packets: it counts the comments of the second as they pass and reads the codebooks of the third. A header beyond
// the bounds below is cut off with the page that would complete it, as if the stream ended there.
class OggHeaderGuard
{
public:
    // No music holds this many comments of under 12 bytes each: the table then stays within a few times the header.
    static S64      maxComments     (S64 headerBytes)   { return headerBytes / 16 + 65536; }
    // The encoders' codebooks have a few thousand entries at most, and all of them need well under a megabyte.
    static const S64 MaxBookEntries = 65536;
    static S64      maxBookBytes    (S64 headerBytes)   { return 8 * headerBytes + ((S64)8 << 20); }

                    OggHeaderGuard  (void)              { ogg_sync_init(&m_sync); }
                    ~OggHeaderGuard (void)              { ogg_sync_clear(&m_sync); }
                    OggHeaderGuard  (const OggHeaderGuard&) = delete;
    OggHeaderGuard& operator=       (const OggHeaderGuard&) = delete;

    // Takes the next size bytes of the stream and returns how many of them may go on: all of them, or fewer once a
    // page completes a header beyond the bounds; from then on none.
    size_t          pass            (const void* data, size_t size);

    // The heap that libvorbis takes for the codebooks of a setup header, as far as it reads them; -1 for a codebook
    // of more than MaxBookEntries entries.
    static S64      setupBookBytes  (const U8* packet, size_t size);

private:
    struct Stream
    {
        long        nextPage        = 0;
        S32         packet          = 0;        // the packet in progress, counted from 0
        S64         bytes           = 0;        // of it so far
        bool        open            = false;    // its last segment so far was a full one
        U8          head[11]        = {};       // packet type and "vorbis"; of the comment header, the vendor length too
        U8          count[4]        = {};       // the number of comments
        std::vector<U8> setup;                  // the setup header so far
    };

    bool            passPage        (ogg_page& page);  // false when the page completes a header beyond the bounds
    static void     takeComments    (Stream& s, const U8* p, S64 n);
    static bool     tooManyComments (const Stream& s);
    static bool     setupTooCostly  (const Stream& s);

    ogg_sync_state  m_sync;
    std::map<int, Stream> m_streams;                // by serial number, until their setup header is through
    S64             m_fed           = 0;            // bytes taken so far
    bool            m_stopped       = false;
};

} // namespace platform
} // namespace FW

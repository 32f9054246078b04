// fuzz/platform/fuzz_Ogg.cpp: Ogg Vorbis music decoded from any bytes, mixed down and resampled to 44100 Hz, under the
// readers' memory rule.
// libogg drops every page whose checksum is wrong, so the mutator sets the checksum of each whole page it finds
// after a mutation (all but one mutation in eight, which keeps the damaged checksums too).
#include "platform/sdl/OggMusic.hpp"
#include "ReaderMemoryCheck.hpp"

#include <ogg/ogg.h>

#include <cstdlib>
#include <cstring>

using namespace FW;

extern "C" size_t LLVMFuzzerMutate(U8* data, size_t size, size_t maxSize);

namespace
{

// Sets the checksum of every whole page that starts at a capture pattern.
void setPageChecksums(U8* data, size_t size)
{
    for (size_t at = 0; at + 27 <= size;)
    {
        if (memcmp(data + at, "OggS", 4) != 0)
        {
            at++;
            continue;
        }
        size_t header = 27 + (size_t)data[at + 26];
        if (at + header > size)
            return;
        size_t body = 0;
        for (size_t i = 27; i < header; i++)
            body += data[at + i];
        if (at + header + body > size)
            return;
        ogg_page page;
        page.header = data + at;
        page.header_len = (long)header;
        page.body = data + at + header;
        page.body_len = (long)body;
        ogg_page_checksum_set(&page);
        at += header + body;
    }
}

} // namespace

extern "C" size_t LLVMFuzzerCustomMutator(U8* data, size_t size, size_t maxSize, unsigned int seed)
{
    size = LLVMFuzzerMutate(data, size, maxSize);
    if (seed % 8 != 0)
        setPageChecksums(data, size);
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const U8* data, size_t size)
{
    platform::DecodedMusic music;
    ReaderMemoryCheck memory(size);
    bool ok = platform::decodeOggMusicMemory(data, size, [](S32) { return 44100; }, music);
    memory.check((long long)(music.samples.size() * sizeof(S16)), !ok);
    if (ok != !music.samples.empty() || music.samples.size() % 2 != 0 || music.rate != (ok ? 44100 : 0) ||
        music.samples.size() / 2 > (size_t)platform::MaxMusicSeconds * 44100)
        abort();
    return 0;
}

// platform/sdl/OggMusic.hpp: Ogg Vorbis music decoded whole into interleaved stereo S16 at one output rate, every
// frame of the file kept; surround mixed down, other rates resampled with libsamplerate.
#pragma once

#include "base/Defs.hpp"

#include <cstddef>
#include <functional>
#include <vector>

namespace FW
{
namespace platform
{

// The longest music kept: it is decoded into memory at the output rate, half an hour is 318 MB at 44100 Hz.
const S32 MaxMusicSeconds   = 30 * 60;
// The largest file read: more than half an hour of Vorbis at any rate the encoder gives.
const S64 MaxMusicFileBytes = (S64)1 << 30;

// Picks the output rate once the first link's rate is known, before any frame is converted.
using MusicRate = std::function<S32(S32 firstLinkRate)>;

struct DecodedMusic
{
    std::vector<S16>    samples;    // interleaved stereo
    S32                 rate = 0;   // of the samples
};

// Decodes a regular file (never a pipe or a device, never more than 1 GiB) or bytes in memory, read as a stream.
// A null chooser keeps the first link's rate. False, with nothing decoded, when the bytes are no Ogg Vorbis music,
// decode to nothing or to more than half an hour, or the chooser gives a rate outside 1000 to 384000 Hz; a damaged
// file gives what decodes up to the damage.
bool decodeOggMusicFile     (const char* path, const MusicRate& chooseRate, DecodedMusic& music);
bool decodeOggMusicMemory   (const void* data, size_t size, const MusicRate& chooseRate, DecodedMusic& music);

} // namespace platform
} // namespace FW

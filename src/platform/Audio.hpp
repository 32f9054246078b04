// platform/Audio.hpp: the seam for music playback: one output device and Ogg Vorbis streams decoded in memory.
#pragma once

#include "base/Defs.hpp"

namespace FW
{
namespace platform
{

// Opens the default audio output at the given rate (stereo, 16-bit). Returns false when no output can be had
// (with SDL_AUDIODRIVER=dummy a silent device keeps real-time pace). Calling it again while open returns true.
// The first stream made before the output starts sets the output's rate to its own, so that it plays unresampled.
bool    audioInit(S32 frequency);
// Closes the output and frees every stream; nothing when not open.
void    audioDeinit(void);
// Decodes an Ogg Vorbis file into memory, converted to the output's rate and format: every frame is kept, so the
// stream lasts the file's frames / the file's rate (each link of a chained file at its own rate and channel count,
// surround mixed down to stereo). Returns a non-zero stream handle, or 0 when the output is not open, the file
// cannot be read or decoded, is larger than 1 GiB or holds more than 30 minutes; a damaged file plays what decodes.
U32     audioStreamCreateFile(const char* path);
// Starts the output device (streams play only once started). Returns false when the output is not open.
bool    audioStart(void);
// Plays a stream; restart rewinds it first, otherwise a paused stream resumes. Returns false for an unknown handle.
bool    audioChannelPlay(U32 stream, bool restart);
// Returns the playback position in bytes of the output format (frames played x 4), frozen at the end of the
// stream; 0 for an unknown handle. Frames played are those heard: between two fillings of the output's buffer the
// count moves on with the clock, never ahead of the sound.
U64     audioChannelGetPosition(U32 stream);
// Converts a byte position of the stream into seconds; 0 for an unknown handle.
F64     audioChannelBytes2Seconds(U32 stream, U64 bytes);
// Returns the stream's length in seconds; 0 for an unknown handle.
F64     audioStreamLength(U32 stream);

} // namespace platform
} // namespace FW

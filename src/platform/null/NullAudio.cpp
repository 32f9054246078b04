// platform/null/NullAudio.cpp: the do-nothing audio backend: there is no output, so nothing can play.
#include "platform/Audio.hpp"

namespace FW
{
namespace platform
{

bool    audioInit                   (S32)               { return false; }
void    audioDeinit                 (void)              {}
U32     audioStreamCreateFile       (const char*)       { return 0; }
bool    audioStart                  (void)              { return false; }
bool    audioChannelPlay            (U32, bool)         { return false; }
U64     audioChannelGetPosition     (U32)               { return 0; }
F64     audioChannelBytes2Seconds   (U32, U64)          { return 0.0; }
F64     audioStreamLength           (U32)               { return 0.0; }

} // namespace platform
} // namespace FW

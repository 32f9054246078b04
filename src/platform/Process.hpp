// platform/Process.hpp: the seam for process-level services: whether a display exists, system error texts, the immediate exit.
#pragma once

#include "base/Defs.hpp"

namespace FW
{
namespace platform
{

bool    hasDisplay          (void);     // whether an X11 or Wayland display is named in the environment
// The system's text for an error code (errno or a pthread result); null when the system has none for it.
const char* systemErrorText (int code);
// Flushes standard output and standard error, then ends the process at once with the code (no tear-down).
[[noreturn]] void exitNow   (int code);
// Ends the process at once with the code and touches nothing on the way: no stdio, no lock, no allocation.
// For the fatal path, where a parked thread may hold any lock; flush what must be seen before calling it.
[[noreturn]] void exitUnflushed(int code);

} // namespace platform
} // namespace FW

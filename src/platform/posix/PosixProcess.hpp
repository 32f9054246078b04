// platform/posix/PosixProcess.hpp: process-level services of the fatal-failure path (display, debugger, immediate exit).
#pragma once

#include "base/Defs.hpp"

namespace FW
{
namespace platform
{

bool    hasDisplay          (void);     // whether an X11 or Wayland display is named in the environment
bool    isDebuggerAttached  (void);     // whether a tracer is attached (TracerPid in /proc/self/status)
void    breakIntoDebugger   (void);     // SIGTRAP to the calling thread
[[noreturn]] void exitNow   (int code); // flushes stdio, then ends the process at once without tear-down

} // namespace platform
} // namespace FW

// platform/posix/PosixProcess.cpp: display detection, system error texts and the immediate process exit.
#include "platform/Process.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace FW
{
namespace platform
{

//------------------------------------------------------------------------

bool hasDisplay(void)
{
    const char* x = getenv("DISPLAY");
    const char* w = getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

//------------------------------------------------------------------------

const char* systemErrorText(int code)
{
    // strerrordesc_np gives null for a code the system has no text for (strerror would make one up).
    const char* text = strerrordesc_np(code);
    return (text && *text) ? text : nullptr;
}

//------------------------------------------------------------------------

void exitNow(int code)
{
    // _exit drops stdio buffers, and standard output is fully buffered when it is a pipe.
    fflush(stdout);
    fflush(stderr);
    _exit(code);
}

//------------------------------------------------------------------------

void exitUnflushed(int code)
{
    _exit(code);
}

//------------------------------------------------------------------------
} // namespace platform
} // namespace FW

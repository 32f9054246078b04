// platform/posix/PosixProcess.cpp: display detection and the immediate process exit.
#include "platform/Process.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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

// platform/posix/PosixProcess.cpp: display and debugger detection, and the immediate process exit.
#include "platform/posix/PosixProcess.hpp"

#include <signal.h>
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

bool isDebuggerAttached(void)
{
    FILE* f = fopen("/proc/self/status", "r");
    if (!f)
        return false;
    char line[256];
    bool attached = false;
    while (fgets(line, sizeof(line), f))
    {
        if (strncmp(line, "TracerPid:", 10) == 0)
        {
            attached = (atoi(line + 10) != 0);
            break;
        }
    }
    fclose(f);
    return attached;
}

//------------------------------------------------------------------------

void breakIntoDebugger(void)
{
    raise(SIGTRAP);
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
} // namespace platform
} // namespace FW

// scenes/Exit.cpp: ending the process from the demo's own logic.
#include "scenes/Exit.hpp"
#include "base/Print.hpp"

#include <cstdio>
#include <unistd.h> // for _exit

void exitProcess(int code)
{
    FW::flushLogs();
    fflush(stdout);
    _exit(code);
}

void exitWithMessage(const std::string& text)
{
    FW::logPrintf("%s\n", text.c_str());
    exitProcess(1);
}

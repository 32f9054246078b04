// scenes/core/Exit.cpp: ending the process from the demo's own logic.
#include "scenes/core/Exit.hpp"
#include "base/Print.hpp"
#include "platform/Process.hpp"

void exitProcess(int code)
{
    FW::flushLogs();
    FW::platform::exitNow(code);
}

void exitWithMessage(const std::string& text)
{
    FW::logPrintf("%s\n", text.c_str());
    exitProcess(1);
}

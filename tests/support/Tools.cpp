// support/Tools.cpp: tools started with an argv array.
#include "support/Tools.hpp"
#include "base/Array.hpp"
#include "base/Error.hpp"
#include "base/String.hpp"
#include "platform/Spawn.hpp"

#include <cstdlib>

namespace FW
{

// Locates a build-tree tool by name and runs it to completion for its exit code. runTool puts the
// path from toolPath first in argv; without FW_BINARY_DIR that path is relative to the current
// directory.
std::string toolPath(const std::string& name)
{
    const char* bin = getenv("FW_BINARY_DIR");
    return std::string(bin ? bin : ".") + "/tools/" + name;
}

int runTool(const std::string& name, const std::vector<std::string>& args)
{
    Array<String> argv;
    argv.add(String(toolPath(name).c_str()));
    for (const std::string& a : args)
        argv.add(String(a.c_str()));
    String output;
    S32 exitCode = -1;
    // The caller's error state is set aside and put back after the run.
    String saved = clearError();
    bool started = platform::runProgram(argv, output, exitCode, 0, nullptr, nullptr);
    restoreError(saved);
    return started ? exitCode : -1;
}

} // namespace FW

// support/Tools.hpp: running the project's content tools from tests, through the project's own process spawning.
#pragma once

#include <string>
#include <vector>

namespace FW
{

// The path of a tool of the build tree (FW_BINARY_DIR/tools/name).
std::string toolPath    (const std::string& name);
// Runs the tool with the arguments, each passed as it is (no shell, so blanks and quotes are plain
// characters), and returns its exit code; -1 when it cannot be started. Its standard output is dropped.
int         runTool     (const std::string& name, const std::vector<std::string>& args);

} // namespace FW

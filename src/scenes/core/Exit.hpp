// scenes/core/Exit.hpp: how the demo's own start-up checks and the end of its timeline end the process.
#pragma once

#include <string>

// Writes out standard output and the log files, then ends the process at once with the code (no tear-down).
[[noreturn]] void exitProcess(int code);
// Prints the text with "%s\n", then exitProcess(1).
[[noreturn]] void exitWithMessage(const std::string& text);

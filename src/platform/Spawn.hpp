// platform/Spawn.hpp: the seam for child processes: a program started from an argv array, never through a shell.
#pragma once

#include "base/Array.hpp"
#include "base/String.hpp"

namespace FW
{
namespace platform
{

// The full path of an executable file found in PATH for name (a name holding '/' is taken as it is);
// empty when there is none.
String  findProgram     (const String& name);
// Starts argv[0] (searched in PATH) with the arguments of argv, standard input from /dev/null and
// standard output into output (at most maxOutput bytes are kept; the rest is read and dropped),
// and waits for its end, calling pump(user) about every 10 ms meanwhile (pump may be null).
// Returns false and sets the error when the program cannot be started; otherwise exitCode is its
// exit status (128 + signal number when a signal ended it).
bool    runProgram      (const Array<String>& argv, String& output, S32& exitCode, S64 maxOutput,
                         void (*pump)(void* user), void* user);

} // namespace platform
} // namespace FW

// platform/Spawn.hpp: the seam for child processes: a program started from an argv array, never through a shell.
#pragma once

#include "base/Array.hpp"
#include "base/String.hpp"

namespace FW
{
namespace platform
{

// The full path of an executable file found in PATH for name (a name holding '/' is taken as it is);
// empty when there is none. Empty and relative PATH entries are skipped: a program started by name never comes
// from the working directory.
String  findProgram     (const String& name);
// Starts argv[0] (a name without '/' is looked up with findProgram; a missing one is an error) with the arguments of argv, standard input from /dev/null and
// standard output into output (at most maxOutput bytes are kept; the rest is read and dropped),
// and waits for its end, calling pump(user) about every 10 ms meanwhile (pump may be null).
// Returns false and sets the error when the program cannot be started; otherwise exitCode is its
// exit status (128 + signal number when a signal ended it).
bool    runProgram      (const Array<String>& argv, String& output, S32& exitCode, S64 maxOutput,
                         void (*pump)(void* user), void* user);
// Starts the executable at the absolute path argv[0] (no PATH search) with exactly the environment env
// ("NAME=value" entries) and waits for its end. Standard input comes from /dev/null; standard output goes
// into output (at most maxOutput bytes kept) or, when output is null, to /dev/null; standard error is
// appended to the existing file stderrPath (never through a symbolic link) or, when it is empty, goes to
// /dev/null. No other descriptor reaches the child. Returns false and sets the error when the program
// cannot be started (a relative path, a missing program or log); otherwise exitCode as for runProgram.
bool    runProgramExact (const Array<String>& argv, const Array<String>& env, const String& stderrPath,
                         String* output, S32& exitCode, S64 maxOutput);
// The same with standard error appended to the open descriptor stderrFd (-1: /dev/null), for a log that the caller
// reached without a second lookup of its name.
bool    runProgramExact (const Array<String>& argv, const Array<String>& env, int stderrFd,
                         String* output, S32& exitCode, S64 maxOutput);
// Appends this process's environment to env, one "NAME=value" entry per variable.
void    getEnvironment  (Array<String>& env);
// This process's id.
S32     getProcessId    (void);
// Whether a process with this id exists (a zombie counts until it is reaped); false for ids <= 0.
bool    processExists   (S32 pid);

} // namespace platform
} // namespace FW

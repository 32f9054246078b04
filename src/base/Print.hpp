// base/Print.hpp: printf-style printing to the console and to log files, and formatting into strings.
#pragma once

#include "base/Defs.hpp"

#include <cstdarg>

namespace FW
{

class Mutex;
class OutputStream;
class String;

// Prints to standard output, then the same text to every pushed log file in push order.
// Output of one call never interleaves with another thread's.
void    logPrintf       (const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void    logPrintfV      (const char* fmt, va_list args);
// A new string formatted printf-style.
String  formatToString  (const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Copies every later logPrintf to the sink, which the log list now owns, written out at each line end;
// a carriage return rewinds to the line's start. Log files (io/LogFile.hpp) are pushed through it.
void    pushLogStream   (OutputStream* sink);
// Flushes and closes the most recently pushed log file; nothing when none is open.
void    popLogFile      (void);
// Whether a log file is open.
bool    hasLogFile      (void);
// The process-wide recursive lock that guards printing, the log files and the failure flag; never destroyed.
Mutex&  getGlobalLock   (void);
// Writes out standard output and every open log file (the fatal-failure path uses it).
void    flushLogs       (void);

} // namespace FW

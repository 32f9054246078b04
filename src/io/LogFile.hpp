// io/LogFile.hpp: log files, the files that every later logPrintf is copied to.
#pragma once

#include "base/Print.hpp"

namespace FW
{

// Opens the file ("modify" and seek to its end when append, else "create") and copies every later
// logPrintf to it, written out at each line end; a carriage return rewinds to the line's start.
// popLogFile closes it. When the file cannot be opened (File's rules: never through another user's link or into a
// file another user planted, a second name of another file included) the error is set and nothing is pushed.
void    pushLogFile     (const String& name, bool append = true);

} // namespace FW

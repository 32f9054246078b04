// base/Error.hpp: the per-thread error string, and the fatal failure that ends the process.
#pragma once

#include "base/Defs.hpp"

#include <cstdarg>

namespace FW
{

class String;

// Recoverable errors. Each thread has its own error; the first one set wins until it is cleared.

// Formats the message and makes it the calling thread's error, unless that thread already has one.
void            setError        (const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Whether the calling thread has an error.
bool            hasError        (void);
// The calling thread's error, or a shared empty string when there is none.
const String&   getError        (void);
// Returns the calling thread's error (empty when none) and removes it.
String          clearError      (void);
// Returns whether the calling thread had an error; then makes a copy of old its error (empty: none).
bool            restoreError    (const String& old);
// When the calling thread has an error: fail("%s", error).
void            failIfError     (void);

// Fatal failures: print "\n<message>\n" to standard output and every log file, flush them, stop the
// other registered threads, show the message box titled "Fatal error" when a display is present and
// dialogs are on, then end the process with exit code 1 without any tear-down.
// A failure raised while another is being reported (on any thread) returns at once.
void            fail            (const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void            failv           (const char* fmt, va_list args);
// Fatal failure for a failed system call: "<name>() failed!\n<system text for errno>", or
// "<name>() failed!\nError <code>\n" when the system has no text for it.
void            failWin32Call   (const char* name);
// The same for a call that returned its error code instead of setting errno (pthreads).
void            failWin32Call   (const char* name, int code);
// Whether a fatal failure has started in this process.
bool            hasFailed       (void);
// For code that cannot go on once fail has returned (a failure was already in progress): the thread
// that is reporting ends the process with exit code 1; any other thread waits for that end.
[[noreturn]] void failParkOrExit (void);

// The message box of the fatal failure. Base has no window system: the SDL layer installs the
// function that shows it (null: none). It is called only when dialogs are on and a display exists.
typedef void    (*FailMessageBoxFunc)(const char* title, const char* text);
void            setFailMessageBoxFunc (FailMessageBoxFunc func);
// Dialogs are on unless the environment has FW_NO_DIALOGS=1 or this was called with false (tests).
void            setDialogsEnabled     (bool enabled);
// Whether a fatal failure would show its message box now (dialogs on, a display present, a box installed).
bool            areDialogsShown       (void);

} // namespace FW

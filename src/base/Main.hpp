// base/Main.hpp: the process entry, its message loop and tear-down, and the hooks through which upper layers join them.
#pragma once

#include "base/Defs.hpp"

namespace FW
{

// The application's creation hook: the program defines it; the process entry calls it once, on the main thread.
void        init                (void);

// The arguments the process was started with (0 and null before the entry stored them).
S32         getArgc             (void);
char**      getArgv             (void);

// Flags kept by the window procedure (main thread only).
S32         addCallbackDepth    (S32 delta);    // adds delta to the nesting depth of window-procedure calls; returns the value before (delta 0 reads it)
bool        setDiscardEvents    (bool discard); // while set, no event reaches a listener; returns the previous value for the caller to restore
bool        getDiscardEvents    (void);

// The message source of the loop, installed by the window layer (none: the loop waits on nothing).
struct EventSource
{
    bool    (*poll)     (void);     // takes the next queued message without waiting; false when none is queued
    void    (*wait)     (void);     // blocks until a message arrives and takes it
    void    (*dispatch) (void);     // translates and dispatches the taken message
};
void        setEventSource      (const EventSource& source);

// Window queries of the loop, installed by the window layer (none: no window is ever open).
void        setWindowHooks      (S32 (*getNumOpen)(void), void (*realizeAll)(void));

// The static tear-downs, in the order the entry runs them after the loop. Each is installed by its
// layer; an empty slot is skipped. Imports and profiler are base's own and filled by default.
enum TeardownStep
{
    Teardown_CudaCompiler = 0,
    Teardown_CudaModule,
    Teardown_GLContext,         // contexts and the program cache
    Teardown_Window,
    Teardown_Imports,           // late-bound libraries
    Teardown_Profiler,          // profiler tables cleared without printing
    Teardown_Max
};
void        setTeardownHook     (TeardownStep step, void (*func)(void));

// The whole entry: stores the arguments, registers the main thread, calls initFunc, failIfError,
// runs the loop while a window is open (a non-zero callback depth after a dispatch is fatal), tears
// down in order, pops every log file and deletes the main thread's record. Returns the exit code 0.
// The main thread keeps its full processor mask. `main` (library fw_main) calls it with FW::init.
S32         runMain             (S32 argc, char** argv, void (*initFunc)(void));

// The fatal message for a window-procedure call that did not run to its end.
const char* getUnhandledCallbackMessage(void);

} // namespace FW

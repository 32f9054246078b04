// base/MainLoop.cpp: the body of the process entry (arguments, main thread, loop, tear-down) and
// the window-procedure flags. Lives in fw_base so that it can be tested; `main` is in Main.cpp.
#include "base/Main.hpp"
#include "base/Error.hpp"
#include "base/Imports.hpp"
#include "base/Print.hpp"
#include "base/Profiler.hpp"
#include "base/Thread.hpp"

#include <cstdio>
#include <exception>

namespace FW
{

//------------------------------------------------------------------------

static S32              s_argc          = 0;
static char**           s_argv          = nullptr;
static S32              s_callbackDepth = 0;
static bool             s_discardEvents = false;

static EventSource      s_eventSource   = { nullptr, nullptr, nullptr };
static S32              (*s_getNumOpen)(void) = nullptr;
static void             (*s_realizeAll)(void) = nullptr;
static void             profileEndQuietly(void) { profileEnd(false); }
static void             (*s_teardown[Teardown_Max])(void) = {
    nullptr,            // Teardown_CudaCompiler
    nullptr,            // Teardown_CudaModule
    nullptr,            // Teardown_GLContext
    nullptr,            // Teardown_Window
    deinitImports,      // Teardown_Imports
    profileEndQuietly,  // Teardown_Profiler
};

static const char* const s_unhandledCallbackMessage =
    "Unhandled access violation detected!\n"
    "\n"
    "To get a stack trace, try the following:\n"
    "- Select \"Debug / Exceptions...\" in Visual Studio.\n"
    "- Expand the \"Win32 Exceptions\" category.\n"
    "- Check the \"Thrown\" box for \"Access violation\".\n"
    "- Re-run the application under debugger (F5).";

//------------------------------------------------------------------------

S32 getArgc(void)       { return s_argc; }
char** getArgv(void)    { return s_argv; }

S32 addCallbackDepth(S32 delta)
{
    S32 old = s_callbackDepth;
    s_callbackDepth += delta;
    return old;
}

bool setDiscardEvents(bool discard)
{
    bool old = s_discardEvents;
    s_discardEvents = discard;
    return old;
}

bool getDiscardEvents(void)
{
    return s_discardEvents;
}

const char* getUnhandledCallbackMessage(void)
{
    return s_unhandledCallbackMessage;
}

//------------------------------------------------------------------------

void setEventSource(const EventSource& source)
{
    s_eventSource = source;
}

void setWindowHooks(S32 (*getNumOpen)(void), void (*realizeAll)(void))
{
    s_getNumOpen = getNumOpen;
    s_realizeAll = realizeAll;
}

void setTeardownHook(TeardownStep step, void (*func)(void))
{
    FW_ASSERT(step >= 0 && step < Teardown_Max && "setTeardownHook: no such step");
    s_teardown[step] = func;
}

//------------------------------------------------------------------------

static S32 getNumOpenWindows(void)
{
    return s_getNumOpen ? s_getNumOpen() : 0;
}

static void runTeardown(TeardownStep step)
{
    if (s_teardown[step])
        s_teardown[step]();
}

// An exception that escapes the application would end the process through std::terminate without a word.
static void guarded(void (*func)(void))
{
    try
    {
        func();
    }
    catch (const std::exception& e)
    {
        fail("Unhandled exception: %s", e.what());
    }
    catch (...)
    {
        fail("Unhandled exception!");
    }
}

//------------------------------------------------------------------------

S32 runMain(S32 argc, char** argv, void (*initFunc)(void))
{
    s_argc = argc;
    s_argv = argv;

    // Lines reach a pipe or a log viewer as they are printed, not when a buffer fills.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    // The main thread keeps its full processor mask: pinned, Mesa's software renderer would start no workers.
    Thread::getCurrent();

    if (initFunc)
        guarded(initFunc);
    failIfError();

    while (getNumOpenWindows() != 0)
    {
        if (!s_eventSource.poll || !s_eventSource.poll())
        {
            if (s_realizeAll)
                s_realizeAll();
            if (!s_eventSource.wait)
            {
                // Windows are open but nothing can deliver their messages: waiting would never end.
                fail("runMain(): windows are open but no event source is installed!");
                break;
            }
            s_eventSource.wait();
        }
        if (s_eventSource.dispatch)
            guarded(s_eventSource.dispatch);
        if (addCallbackDepth(0) != 0)
            fail("%s", s_unhandledCallbackMessage);
    }

    failIfError();
    runTeardown(Teardown_CudaCompiler);
    runTeardown(Teardown_CudaModule);
    runTeardown(Teardown_GLContext);
    runTeardown(Teardown_Window);
    runTeardown(Teardown_Imports);
    runTeardown(Teardown_Profiler);
    failIfError();
    while (hasLogFile())
        popLogFile();
    delete Thread::getCurrent();

    fflush(stdout);
    return 0;
}

//------------------------------------------------------------------------
} // namespace FW

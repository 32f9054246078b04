// base/Imports.hpp: the late-bound import table: its lifecycle, and wrappers with the real names of OpenGL (beyond 1.1), WGL and Win32 functions, with their availability queries (the CUDA ones are in base/CudaImports.hpp).
#pragma once

#include "base/Defs.hpp"
#include "base/ImportList.hpp"
#include "base/Win32Types.hpp"

#include <GL/gl.h>   // GL 1.1 is linked from libGL; <GL/glext.h> (pulled in here) gives the later types
#include <GL/glext.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

// Every OpenGL function past 1.1 is called through the wrapper FW::glXxx below, never straight from
// libGL: keep GL_GLEXT_PROTOTYPES undefined so that no global glBindBuffer competes with it. Inside
// namespace FW an unqualified glBindBuffer(...) finds the wrapper; code outside FW writes FW::glBindBuffer
// (a `using namespace FW` at global scope makes the few names that <GL/gl.h> also declares ambiguous).
//
// How the entries are provided on this platform:
// - OpenGL: looked up through the GL loader of platform/GLLoader.hpp (SDL_GL_GetProcAddress in
//   windows, eglGetProcAddress in headless tests) by initGLImports, after the first context is current.
//   A loader answers with a stub for any "gl" name, so an entry is filled only when the pointer is not
//   null AND the context offers its core version or its extension; everything else stays empty, and
//   its wrapper fails with "Failed to import NAME()!".
// - WGL: wglSwapIntervalEXT is a shim over the swap-interval function that the window layer registers
//   (platform/GLLoader.hpp), filled by initGLImports when one is registered. wglChoosePixelFormatARB
//   and wglGetPixelFormatAttribivARB are never available (pixel formats come from the window layer).
// - Win32: "kernel32.dll" is our own POSIX layer: the condition variables over pthread condition
//   variables. "shlwapi.dll": PathRelativePathToA is our own lexical relative path over '/' paths.
//   "winmm.dll" exports nothing here: the waveOut entries are never available (no caller).
// - CUDA: this build has no CUDA: every stub fails with "NAME(): Built without FW_USE_CUDA!", every
//   query answers false, and no driver library is loaded.

namespace FW
{

class String;

//------------------------------------------------------------------------
// Entry indices (Import_NAME), in table order.

enum ImportIndex
{
#define FW_IMPORT_INDEX_CUDA(NAME, PARAMS, ARGS)                 Import_##NAME,
#define FW_IMPORT_INDEX_GL(RES, NAME, PARAMS, ARGS, VER, EXT)    Import_##NAME,
#define FW_IMPORT_INDEX_SYS(RES, NAME, PARAMS, ARGS)             Import_##NAME,
    FW_IMPORTS_CUDA(FW_IMPORT_INDEX_CUDA)
    FW_IMPORTS_GL(FW_IMPORT_INDEX_GL)
    FW_IMPORTS_WGL(FW_IMPORT_INDEX_SYS)
    FW_IMPORTS_WIN32(FW_IMPORT_INDEX_SYS)
#undef FW_IMPORT_INDEX_CUDA
#undef FW_IMPORT_INDEX_GL
#undef FW_IMPORT_INDEX_SYS
    Import_Count    // 248
};

//------------------------------------------------------------------------
// Lifecycle. All of these belong to the main thread; wrappers may be called from any thread once
// the table is initialised.

// Fills the Win32 entries from the libraries of the library table, in order (a library that does
// not load is skipped silently). Does nothing while the table is initialised. Every wrapper and
// every non-CUDA query runs it on first use.
void            initImports         (void);
// Runs initImports, then fills the still-empty OpenGL and WGL entries that the current context
// offers, through the GL loader. Called once the first GL context is current (without a registered
// loader, or without a current context, the OpenGL entries stay empty).
void            initGLImports       (void);
// Releases the libraries and empties every entry. Does nothing when the table is not initialised.
void            deinitImports       (void);
// Copies the CUDA driver library name into its 1024-byte buffer, read at the next initImports.
// A name of 1024 characters or more sets the error "setCudaDLLName(): Name too long!" and keeps the old one.
void            setCudaDLLName      (const String& name);
// The current CUDA driver library name ("libcuda.so.1" at start). This build never loads it.
const char*     getCudaDLLName      (void);

// Table inspection (tests, diagnostics).
// Whether the table is initialised (initImports has started and deinitImports has not run since).
bool            areImportsInitialized (void);
// The exported name of entry index, or null outside 0..Import_Count-1.
const char*     getImportName       (S32 index);
// Whether entry index is filled now, without initialising anything; false outside the range.
bool            isImportFilled      (S32 index);

//------------------------------------------------------------------------
// Machinery of the inline wrappers; not for callers.

namespace importsDetail
{
extern std::atomic<bool>    s_initialized;                  // importsInitialized
extern std::atomic<void*>   s_slots[Import_Count];          // one address per entry, null = empty
void                        reportMissing   (S32 index);    // fail("Failed to import NAME()!")
void                        reportNoCuda    (S32 index);    // fail("NAME(): Built without FW_USE_CUDA!")

inline void* getSlot(S32 index)
{
    if (!s_initialized.load(std::memory_order_acquire))
        initImports();
    return s_slots[index].load(std::memory_order_relaxed);
}
} // namespace importsDetail

//------------------------------------------------------------------------
// Wrappers and queries.
// OpenGL, WGL, Win32: NAME(args) calls the entry; an empty entry is the fatal failure
// "Failed to import NAME()!" (and, should that failure return, a zero result without any call).
// isAvailable_NAME() returns whether the entry is filled (running initImports first if needed).

#define FW_IMPORT_WRAPPER(RES, NAME, PARAMS, ARGS) \
    inline RES NAME PARAMS \
    { \
        void* fwSlot = importsDetail::getSlot(Import_##NAME); \
        if (!fwSlot) \
        { \
            importsDetail::reportMissing(Import_##NAME); \
            return static_cast<RES>(0); \
        } \
        return reinterpret_cast<RES (*) PARAMS>(fwSlot) ARGS; \
    } \
    inline bool isAvailable_##NAME(void) { return importsDetail::getSlot(Import_##NAME) != nullptr; }
#define FW_IMPORT_WRAPPER_GL(RES, NAME, PARAMS, ARGS, VER, EXT) FW_IMPORT_WRAPPER(RES, NAME, PARAMS, ARGS)

FW_IMPORTS_GL(FW_IMPORT_WRAPPER_GL)
FW_IMPORTS_WGL(FW_IMPORT_WRAPPER)
FW_IMPORTS_WIN32(FW_IMPORT_WRAPPER)

#undef FW_IMPORT_WRAPPER_GL
#undef FW_IMPORT_WRAPPER

} // namespace FW

// base/Imports.cpp: the import table, its libraries and its GL lookup with version and extension checks.
#include "base/Imports.hpp"

#include "base/CudaImports.hpp"
#include "base/Error.hpp"
#include "base/String.hpp"
#include "platform/DynamicLibrary.hpp"
#include "platform/GLLoader.hpp"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

namespace FW
{

namespace importsDetail
{
// Keeps one address per late-bound function and fills it in two passes. The first pass, run on
// first use, asks each loaded library for every name still empty. The second needs a current GL
// context and adds the GL entries which that context's version or extensions cover, plus the
// swap-interval shim. Writers hold s_lock, while the inline wrappers read slots without it and
// rely on s_initialized being published last. Tear-down empties everything, so a later call starts
// the first pass again.
std::atomic<bool>   s_initialized{false};
std::atomic<void*>  s_slots[Import_Count];
} // namespace importsDetail

namespace
{

using importsDetail::s_initialized;
using importsDetail::s_slots;

// Only Kind_GL affects the filling: it selects the entries that go through the GL loader and the
// version and extension test.
enum ImportKind
{
    Kind_Cuda,
    Kind_GL,
    Kind_WGL,
    Kind_Win32
};

struct ImportEntry
{
    const char* name;
    ImportKind  kind;
    S32         glVersion;      // GL entries: the core version that has it (major x 10 + minor), 0 = none
    const char* glExtension;    // GL entries: the extension that has it, or null
};

// Built from the same lists in the same order as ImportIndex, so Import_NAME indexes both this
// table and s_slots. Reordering the groups here without the enum would bind names to the wrong
// slots.
const ImportEntry s_importTable[Import_Count] =
{
#define FW_IMPORT_ENTRY_CUDA(NAME, PARAMS, ARGS)                 { #NAME, Kind_Cuda, 0, nullptr },
#define FW_IMPORT_ENTRY_GL(RES, NAME, PARAMS, ARGS, VER, EXT)    { #NAME, Kind_GL, VER, EXT },
#define FW_IMPORT_ENTRY_WGL(RES, NAME, PARAMS, ARGS)             { #NAME, Kind_WGL, 0, nullptr },
#define FW_IMPORT_ENTRY_WIN32(RES, NAME, PARAMS, ARGS)           { #NAME, Kind_Win32, 0, nullptr },
    FW_IMPORTS_CUDA(FW_IMPORT_ENTRY_CUDA)
    FW_IMPORTS_GL(FW_IMPORT_ENTRY_GL)
    FW_IMPORTS_WGL(FW_IMPORT_ENTRY_WGL)
    FW_IMPORTS_WIN32(FW_IMPORT_ENTRY_WIN32)
#undef FW_IMPORT_ENTRY_CUDA
#undef FW_IMPORT_ENTRY_GL
#undef FW_IMPORT_ENTRY_WGL
#undef FW_IMPORT_ENTRY_WIN32
};

// These checks pin the group boundaries: 99 CUDA + 135 GL + 3 WGL + 11 Win32 = 248. Adding or
// removing a list entry means updating them.
static_assert(Import_Count == 248, "the import table has 248 entries");
static_assert(Import_cuEventDestroy == 98 && Import_glGenVertexArrays == 99, "CUDA entries are 0-98");
static_assert(Import_glPointAlongPathNV == 233 && Import_wglChoosePixelFormatARB == 234, "OpenGL entries are 99-233");
static_assert(Import_wglGetPixelFormatAttribivARB == 236 && Import_InitializeConditionVariable == 237, "WGL entries are 234-236");
static_assert(Import_PathRelativePathToA == 247, "Win32 entries are 237-247");

const int CudaDLLNameSize = 1024;
// Writable because s_dlls points at this buffer: a new name is copied in place and the library
// table needs no change.
char s_cudaDLLName[CudaDLLNameSize] = "libcuda.so.1";

struct DLLEntry
{
    const char* name;
    void*       handle;
};

// Searched in this order; the first library that exports a name provides it.
DLLEntry s_dlls[] =
{
    { s_cudaDLLName,    nullptr },  // never loaded: this build has no CUDA
    { "kernel32.dll",   nullptr },
    { "winmm.dll",      nullptr },
    { "shlwapi.dll",    nullptr },
};

// First calls, initGLImports and deinitImports come from the main thread; the lock only keeps a
// stray first call from another thread from seeing a half-filled table.
std::recursive_mutex s_lock;
// Guarded by s_lock; true only while initImports is walking the libraries.
bool s_filling = false;

// Fetches the setter on every call instead of keeping it, so the slot stays valid if another
// setter is registered later. Returns 0 when none is registered or the setter reports failure.
BOOL swapIntervalShim(int interval)
{
    platform::SwapIntervalSetter setter = platform::getSwapIntervalSetter();
    return (setter && setter(interval)) ? 1 : 0;
}

// The GL version (major x 10 + minor) and extension names of the current context, read through the
// loader so that a missing context (null strings) yields version 0 and no extensions.
struct GLCaps
{
    S32                             version = 0;
    std::unordered_set<std::string> extensions;
};

GLCaps queryGLCaps(platform::GLProcLoader loader)
{
    typedef const GLubyte* (*GetString)(GLenum);
    typedef const GLubyte* (*GetStringi)(GLenum, GLuint);
    typedef void (*GetIntegerv)(GLenum, GLint*);

    GLCaps caps;
    GetString getString = reinterpret_cast<GetString>(loader("glGetString"));
    GetIntegerv getIntegerv = reinterpret_cast<GetIntegerv>(loader("glGetIntegerv"));
    // A loader may return null for GL 1.1 functions, which are linked directly and can stand in.
    if (!getString)
        getString = &::glGetString;
    if (!getIntegerv)
        getIntegerv = &::glGetIntegerv;

    const char* version = reinterpret_cast<const char*>(getString(GL_VERSION));
    if (!version)
        return caps;
    while (*version && (*version < '0' || *version > '9'))  // "OpenGL ES 3.2 ..." and the like
        version++;
    int major = 0, minor = 0;
    // A string without digits leaves version at its terminator, so sscanf does not return 2 and
    // the caps stay at version 0 with no extensions.
    if (sscanf(version, "%d.%d", &major, &minor) != 2 || major < 1)
        return caps;
    // The minor is capped at 9 so that it cannot spill into the major: 4.6 gives 46, and 3.12
    // gives 39 instead of 42, which would read as 4.2.
    caps.version = major * 10 + (minor > 9 ? 9 : minor);

    // From 3.0 on, extensions are read one by one, since core profiles reject the single
    // GL_EXTENSIONS string. Older contexts, or a loader without glGetStringi, use the string
    // below.
    GetStringi getStringi = (caps.version >= 30) ? reinterpret_cast<GetStringi>(loader("glGetStringi")) : nullptr;
    if (getStringi)
    {
        GLint count = 0;
        getIntegerv(GL_NUM_EXTENSIONS, &count);
        for (GLint i = 0; i < count; i++)
            if (const GLubyte* ext = getStringi(GL_EXTENSIONS, (GLuint)i))
                caps.extensions.insert(reinterpret_cast<const char*>(ext));
    }
    else if (const char* all = reinterpret_cast<const char*>(getString(GL_EXTENSIONS)))
    {
        std::string cur;
        for (const char* p = all;; p++)
        {
            // The terminator counts as a separator, so the last name is stored before the loop
            // ends; the empty check drops doubled or trailing spaces.
            if (*p == ' ' || *p == '\0')
            {
                if (!cur.empty())
                    caps.extensions.insert(cur);
                cur.clear();
                if (!*p)
                    break;
            }
            else
                cur += *p;
        }
    }
    return caps;
}

// Either condition is enough: an entry with version 43 is accepted on a 4.2 context only if its
// extension is listed. With version 0 the extension alone decides, and with neither the entry is
// never accepted.
bool meetsRequirement(const ImportEntry& e, const GLCaps& caps)
{
    if (e.glVersion > 0 && caps.version >= e.glVersion)
        return true;
    return e.glExtension && caps.extensions.count(e.glExtension) != 0;
}

} // namespace

//------------------------------------------------------------------------

void importsDetail::reportMissing(S32 index)
{
    fail("Failed to import %s()!", getImportName(index));
}

void importsDetail::reportNoCuda(S32 index)
{
    fail("%s(): Built without FW_USE_CUDA!", getImportName(index));
}

//------------------------------------------------------------------------

void initImports(void)
{
    if (s_initialized.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::recursive_mutex> guard(s_lock);
    // Checked again under the lock, as another thread may have finished the fill meanwhile.
    // s_filling stops re-entry from the same thread, which the recursive mutex lets through.
    if (s_initialized.load(std::memory_order_relaxed) || s_filling)
        return;
    s_filling = true;

    for (DLLEntry& dll : s_dlls)
    {
        // Compares addresses, not text, so the CUDA row is skipped whatever name was set.
        if (dll.name == s_cudaDLLName)
            continue;
        dll.handle = platform::openLibrary(dll.name);
        if (!dll.handle)
            continue;
        for (S32 i = 0; i < Import_Count; i++)
            if (!s_slots[i].load(std::memory_order_relaxed))
                s_slots[i].store(platform::findLibrarySymbol(dll.handle, s_importTable[i].name), std::memory_order_relaxed);
    }

    // Published only once filled, so no thread sees an initialised table with entries still to come.
    s_filling = false;
    // Pairs with the acquire load in getSlot, which is why the slots themselves can be read and
    // written relaxed.
    s_initialized.store(true, std::memory_order_release);
}

void initGLImports(void)
{
    // Runs first so that addresses found in the libraries take precedence; the steps below fill
    // only empty slots.
    initImports();
    std::lock_guard<std::recursive_mutex> guard(s_lock);

    if (platform::GLProcLoader loader = platform::getGLProcLoader())
    {
        GLCaps caps = queryGLCaps(loader);
        for (S32 i = 0; i < Import_Count; i++)
        {
            const ImportEntry& e = s_importTable[i];
            if (e.kind == Kind_GL && !s_slots[i].load(std::memory_order_relaxed) && meetsRequirement(e, caps))
                s_slots[i].store(loader(e.name), std::memory_order_relaxed);
        }
    }

    // Independent of the GL loader: a registered setter is enough to fill this entry.
    if (platform::getSwapIntervalSetter() && !s_slots[Import_wglSwapIntervalEXT].load(std::memory_order_relaxed))
        s_slots[Import_wglSwapIntervalEXT].store(reinterpret_cast<void*>(&swapIntervalShim), std::memory_order_relaxed);

    std::atomic_thread_fence(std::memory_order_release);
}

void deinitImports(void)
{
    std::lock_guard<std::recursive_mutex> guard(s_lock);
    if (!s_initialized.load(std::memory_order_relaxed))
        return;
    // Cleared first, so a wrapper that sees false goes to initImports and waits on the lock until
    // the table is empty.
    s_initialized.store(false, std::memory_order_release);

    for (DLLEntry& dll : s_dlls)
    {
        platform::closeLibrary(dll.handle);
        dll.handle = nullptr;
    }
    // initImports skips non-null slots, so an address left here would outlive its closed library.
    for (S32 i = 0; i < Import_Count; i++)
        s_slots[i].store(nullptr, std::memory_order_relaxed);
}

void setCudaDLLName(const String& name)
{
    // One byte is reserved for the terminator: 1023 characters fit, 1024 are refused.
    if (name.getLength() >= CudaDLLNameSize)
    {
        setError("setCudaDLLName(): Name too long!");
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(s_lock);
    memcpy(s_cudaDLLName, name.getPtr(), (size_t)name.getLength());
    s_cudaDLLName[name.getLength()] = '\0';
}

const char* getCudaDLLName(void)
{
    // Points into the live buffer, so a later setCudaDLLName changes the text behind a pointer
    // already handed out.
    return s_cudaDLLName;
}

bool areImportsInitialized(void)
{
    return s_initialized.load(std::memory_order_acquire);
}

const char* getImportName(S32 index)
{
    return (index >= 0 && index < Import_Count) ? s_importTable[index].name : nullptr;
}

bool isImportFilled(S32 index)
{
    return index >= 0 && index < Import_Count && s_slots[index].load(std::memory_order_relaxed) != nullptr;
}

//------------------------------------------------------------------------
// CUDA stubs: fail first; should the failure return, call a filled entry (never filled in this build).

#define FW_IMPORT_STUB_CUDA(NAME, PARAMS, ARGS) \
    CUresult NAME PARAMS \
    { \
        importsDetail::reportNoCuda(Import_##NAME); \
        void* slot = s_slots[Import_##NAME].load(std::memory_order_relaxed); \
        if (!slot) \
            return CUDA_ERROR_NOT_INITIALIZED; \
        return reinterpret_cast<CUresult (*) PARAMS>(slot) ARGS; \
    }

// The stubs read s_slots directly instead of through getSlot, so calling one does not trigger
// initImports.
FW_IMPORTS_CUDA(FW_IMPORT_STUB_CUDA)

#undef FW_IMPORT_STUB_CUDA

} // namespace FW

// platform/posix/Win32Compat.cpp: condition variables over pthreads and a lexical PathRelativePathToA, offered under the Windows library names.
#include "platform/posix/Win32Compat.hpp"

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

namespace FW
{
namespace platform
{

// Condition variables live inside the caller's own CONDITION_VARIABLE storage, reinterpreted as a
// pthread_cond_t, so the size and alignment checks here must hold for the casts below to work. The
// path function shares nothing with them: it splits both paths into components, drops the common
// prefix and writes the steps up, then the steps down. The tables at the end pair Windows names
// with these functions, and getBuiltinLibrary picks a table by library name.
static_assert(sizeof(pthread_cond_t) <= sizeof(CONDITION_VARIABLE), "CONDITION_VARIABLE too small for pthread_cond_t");
static_assert(alignof(pthread_cond_t) <= alignof(CONDITION_VARIABLE), "CONDITION_VARIABLE under-aligned");

static pthread_cond_t* toCond(PCONDITION_VARIABLE cv)
{
    // All-zero storage is PTHREAD_COND_INITIALIZER on glibc, which makes a zeroed variable usable at once.
    return reinterpret_cast<pthread_cond_t*>(cv->opaque);
}

VOID posixInitializeConditionVariable(PCONDITION_VARIABLE cv)
{
    memset(cv->opaque, 0, sizeof(cv->opaque));
    pthread_cond_init(toCond(cv), nullptr);
}

// The mutex is released while waiting and held again on return, after a time-out too. A spurious
// wake-up also returns nonzero, so callers must recheck their condition in a loop.
BOOL posixSleepConditionVariableCS(PCONDITION_VARIABLE cv, PCRITICAL_SECTION cs, DWORD dwMilliseconds)
{
    pthread_mutex_t* mutex = reinterpret_cast<pthread_mutex_t*>(cs);
    if (dwMilliseconds == INFINITE)
        return pthread_cond_wait(toCond(cv), mutex) == 0;

    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += dwMilliseconds / 1000;
    deadline.tv_nsec += (long)(dwMilliseconds % 1000) * 1000000L;
    // Both addends are below one second, so one carry is enough: 700 ms on the clock plus 1500 ms
    // gives 1200000000 ns, which becomes one more second and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    // The clock named here must be the one the deadline was read from; being monotonic, it keeps
    // wall clock changes from stretching or cutting the wait.
    return pthread_cond_clockwait(toCond(cv), mutex, CLOCK_MONOTONIC, &deadline) == 0;
}

VOID posixWakeAllConditionVariable(PCONDITION_VARIABLE cv)
{
    pthread_cond_broadcast(toCond(cv));
}

VOID posixWakeConditionVariable(PCONDITION_VARIABLE cv)
{
    pthread_cond_signal(toCond(cv));
}

// Splits a '/' path into its components, dropping empty ones and ".".
static std::vector<std::string_view> splitPath(const char* path)
{
    // The views point into path, which must outlive them. "/a//b/./c/" gives a, b, c; ".." is kept
    // as an ordinary component.
    std::vector<std::string_view> parts;
    const char* begin = path;
    for (const char* p = path;; p++)
    {
        if (*p == '/' || *p == '\0')
        {
            std::string_view part(begin, (size_t)(p - begin));
            if (!part.empty() && part != ".")
                parts.push_back(part);
            begin = p + 1;
            if (*p == '\0')
                break;
        }
    }
    return parts;
}

// From the file "a/b/f.txt" to "a/c/d", the components are a, b and a, c, d; one is common, so the
// result is "../c/d". The components are views into the inputs, so pszPath must not overlap
// either.
BOOL posixPathRelativePathToA(LPSTR pszPath, LPCSTR pszFrom, DWORD dwAttrFrom, LPCSTR pszTo, DWORD dwAttrTo)
{
    (void)dwAttrTo; // a file or a directory as the target reads the same lexically
    if (!pszPath)
        return 0;
    pszPath[0] = '\0';
    if (!pszFrom || !pszTo || (pszFrom[0] == '/') != (pszTo[0] == '/'))
        return 0;

    std::vector<std::string_view> from = splitPath(pszFrom);
    std::vector<std::string_view> to = splitPath(pszTo);
    if ((dwAttrFrom & FILE_ATTRIBUTE_DIRECTORY) == 0 && !from.empty())
        from.pop_back();

    size_t common = 0;
    while (common < from.size() && common < to.size() && from[common] == to[common])
        common++;

    // Written straight into the caller's buffer; a result that does not fit is refused whole.
    size_t len = 0;
    auto put = [&](std::string_view text) -> bool
    {
        // The extra 1 keeps room for the terminator.
        if (len + text.size() + 1 > (size_t)MAX_PATH)
            return false;
        memcpy(pszPath + len, text.data(), text.size());
        len += text.size();
        pszPath[len] = '\0';
        return true;
    };

    bool ok = true;
    for (size_t i = common; i < from.size() && ok; i++)
        ok = put((i == common) ? ".." : "/..");
    if (ok && common == from.size())
        ok = put(".");
    for (size_t i = common; i < to.size() && ok; i++)
        ok = put("/") && put(to[i]);
    if (!ok)
    {
        pszPath[0] = '\0';
        return 0;
    }
    return 1;
}

// The null name ends the list, so new entries go before it.
static const BuiltinSymbol s_kernel32[] =
{
    { "InitializeConditionVariable",    reinterpret_cast<void*>(&posixInitializeConditionVariable) },
    { "SleepConditionVariableCS",       reinterpret_cast<void*>(&posixSleepConditionVariableCS) },
    { "WakeAllConditionVariable",       reinterpret_cast<void*>(&posixWakeAllConditionVariable) },
    { "WakeConditionVariable",          reinterpret_cast<void*>(&posixWakeConditionVariable) },
    { nullptr,                          nullptr }
};

static const BuiltinSymbol s_winmm[] =
{
    { nullptr,                          nullptr }
};

static const BuiltinSymbol s_shlwapi[] =
{
    { "PathRelativePathToA",            reinterpret_cast<void*>(&posixPathRelativePathToA) },
    { nullptr,                          nullptr }
};

// Names match exactly, case included.
const BuiltinSymbol* getBuiltinLibrary(const char* name)
{
    if (!name)
        return nullptr;
    if (strcmp(name, "kernel32.dll") == 0)
        return s_kernel32;
    if (strcmp(name, "winmm.dll") == 0)
        return s_winmm;
    if (strcmp(name, "shlwapi.dll") == 0)
        return s_shlwapi;
    return nullptr;
}

} // namespace platform
} // namespace FW

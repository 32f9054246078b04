// platform/posix/Win32Compat.cpp: condition variables over pthreads and a lexical PathRelativePathToA, offered under the Windows library names.
#include "platform/posix/Win32Compat.hpp"

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace FW
{
namespace platform
{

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

BOOL posixSleepConditionVariableCS(PCONDITION_VARIABLE cv, PCRITICAL_SECTION cs, DWORD dwMilliseconds)
{
    pthread_mutex_t* mutex = reinterpret_cast<pthread_mutex_t*>(cs);
    if (dwMilliseconds == INFINITE)
        return pthread_cond_wait(toCond(cv), mutex) == 0;

    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += dwMilliseconds / 1000;
    deadline.tv_nsec += (long)(dwMilliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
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
static std::vector<std::string> splitPath(const char* path)
{
    std::vector<std::string> parts;
    std::string cur;
    for (const char* p = path;; p++)
    {
        if (*p == '/' || *p == '\0')
        {
            if (!cur.empty() && cur != ".")
                parts.push_back(cur);
            cur.clear();
            if (*p == '\0')
                break;
        }
        else
            cur += *p;
    }
    return parts;
}

BOOL posixPathRelativePathToA(LPSTR pszPath, LPCSTR pszFrom, DWORD dwAttrFrom, LPCSTR pszTo, DWORD dwAttrTo)
{
    (void)dwAttrTo; // a file or a directory as the target reads the same lexically
    if (!pszPath)
        return 0;
    pszPath[0] = '\0';
    if (!pszFrom || !pszTo || (pszFrom[0] == '/') != (pszTo[0] == '/'))
        return 0;

    std::vector<std::string> from = splitPath(pszFrom);
    std::vector<std::string> to = splitPath(pszTo);
    if ((dwAttrFrom & FILE_ATTRIBUTE_DIRECTORY) == 0 && !from.empty())
        from.pop_back();

    size_t common = 0;
    while (common < from.size() && common < to.size() && from[common] == to[common])
        common++;

    std::string rel;
    for (size_t i = common; i < from.size(); i++)
        rel += (rel.empty()) ? ".." : "/..";
    if (rel.empty())
        rel = ".";
    for (size_t i = common; i < to.size(); i++)
        rel += "/" + to[i];

    if (rel.size() + 1 > (size_t)MAX_PATH)
        return 0;
    memcpy(pszPath, rel.c_str(), rel.size() + 1);
    return 1;
}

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

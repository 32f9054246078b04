// platform/posix/Win32Compat.hpp: our POSIX stand-ins for the Win32 functions that the import table offers.
#pragma once

#include "base/Imports.hpp"

namespace FW
{
namespace platform
{

// One exported function of a built-in stand-in library.
struct BuiltinSymbol
{
    const char* name;
    void*       address;
};

// The exports of the stand-in for a Windows library name ("kernel32.dll", "winmm.dll", "shlwapi.dll"),
// ended by a null name; null for any other name. winmm's list is empty: waveOut is not offered here.
const BuiltinSymbol*    getBuiltinLibrary               (const char* name);

// kernel32 condition variables over pthreads. A PCRITICAL_SECTION is a pthread mutex held once by the caller.
VOID                    posixInitializeConditionVariable(PCONDITION_VARIABLE cv);
// Waits until woken or dwMilliseconds have passed (INFINITE: no limit); returns 0 on time-out or failure.
BOOL                    posixSleepConditionVariableCS   (PCONDITION_VARIABLE cv, PCRITICAL_SECTION cs, DWORD dwMilliseconds);
VOID                    posixWakeAllConditionVariable   (PCONDITION_VARIABLE cv);
VOID                    posixWakeConditionVariable      (PCONDITION_VARIABLE cv);

// shlwapi PathRelativePathToA over '/' paths, purely lexical: writes the path that leads from pszFrom
// (a directory when dwAttrFrom has FILE_ATTRIBUTE_DIRECTORY, else a file whose directory is used) to
// pszTo into pszPath (MAX_PATH bytes), as "./x", "../x" or "."; returns 0 and writes "" when one path is
// absolute and the other is not, or when the result does not fit.
BOOL                    posixPathRelativePathToA        (LPSTR pszPath, LPCSTR pszFrom, DWORD dwAttrFrom, LPCSTR pszTo, DWORD dwAttrTo);

} // namespace platform
} // namespace FW

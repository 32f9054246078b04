// base/Win32Types.hpp: the Windows types that the Win32 and WGL entries of the import table are written in.
#pragma once

#include "base/Defs.hpp"

#include <cstdint>

namespace FW
{

//------------------------------------------------------------------------
// Win32 and WGL types, as the prototypes of the table need them.

typedef int                     BOOL;
typedef U32                     DWORD;
typedef unsigned int            UINT;
typedef float                   FLOAT;
typedef void                    VOID;
typedef char*                   LPSTR;
typedef const char*             LPCSTR;
typedef uintptr_t               DWORD_PTR;
typedef UINT                    MMRESULT;
typedef struct HDC__*           HDC;
typedef struct HWAVEOUT__*      HWAVEOUT;
typedef HWAVEOUT*               LPHWAVEOUT;
struct                          WAVEFORMATEX;   // never defined: waveOut is unavailable here
struct                          WAVEHDR;
typedef const WAVEFORMATEX*     LPCWAVEFORMATEX;
typedef WAVEHDR*                LPWAVEHDR;

// A condition variable. All-zero storage is a valid, initialised one (as CONDITION_VARIABLE_INIT);
// it holds a pthread condition variable.
struct CONDITION_VARIABLE
{
    alignas(8) U8               opaque[48];
};
typedef CONDITION_VARIABLE*     PCONDITION_VARIABLE;

// The lock that SleepConditionVariableCS releases while it waits. Here it is a pthread mutex (for
// example the native_handle() of a std::mutex or std::recursive_mutex), held exactly once by the caller.
struct                          CRITICAL_SECTION;
typedef CRITICAL_SECTION*       PCRITICAL_SECTION;

constexpr DWORD                 INFINITE                    = 0xFFFFFFFFu;  // SleepConditionVariableCS: wait for ever
constexpr DWORD                 FILE_ATTRIBUTE_DIRECTORY    = 0x10;         // PathRelativePathToA: the path is a directory
constexpr DWORD                 FILE_ATTRIBUTE_NORMAL       = 0x80;         // PathRelativePathToA: the path is a file
constexpr int                   MAX_PATH                    = 260;          // PathRelativePathToA: size of the result buffer

} // namespace FW

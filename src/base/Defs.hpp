// base/Defs.hpp: the fixed-width scalar names and the assertion macro that every file of the framework uses.
#pragma once

#include <cstddef>
#include <cstdint>

namespace FW
{

typedef uint8_t  U8;
typedef int8_t   S8;
typedef uint16_t U16;
typedef int16_t  S16;
typedef uint32_t U32;
typedef int32_t  S32;
typedef uint64_t U64;
typedef int64_t  S64;
typedef float    F32;
typedef double   F64;

// Reports a programmer error (a broken precondition) as a fatal failure naming the file and line.
[[noreturn]] void assertFailed(const char* expr, const char* file, int line);

} // namespace FW

#define FW_ASSERT(X) ((X) ? (void)0 : ::FW::assertFailed(#X, __FILE__, __LINE__))
#define FW_ARRAY_SIZE(X) ((FW::S32)(sizeof(X) / sizeof((X)[0])))

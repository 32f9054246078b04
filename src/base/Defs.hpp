// base/Defs.hpp: the fixed-width scalar names and the assertion macro that every file of the framework uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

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
// The expression carries the caller's mistake: FW_ASSERT(size >= 0 && "Buffer::resize: negative size").
[[noreturn]] void assertFailed(const char* expr, const char* file, int line);
// The same for a broken comparison, printing both values ("expected a <= b, got 7 <= 3").
[[noreturn]] void assertCompareFailed(const char* what, const char* expr, S64 a, S64 b, const char* op, const char* file, int line);
[[noreturn]] void assertCompareFailed(const char* what, const char* expr, F64 a, F64 b, const char* op, const char* file, int line);

template <class A, class B>
[[noreturn]] inline void assertCompareFailedT(const char* what, const char* expr, const A& a, const B& b, const char* op, const char* file, int line)
{
    if constexpr (std::is_floating_point_v<A> || std::is_floating_point_v<B>)
        assertCompareFailed(what, expr, (F64)a, (F64)b, op, file, line);
    else
        assertCompareFailed(what, expr, (S64)a, (S64)b, op, file, line);
}

} // namespace FW

#define FW_ASSERT(X) ((X) ? (void)0 : ::FW::assertFailed(#X, __FILE__, __LINE__))
// FW_ASSERT_CMP(offset + size, <=, m_size, "Buffer::getRange: range outside the buffer"): numbers compared by OP;
// each side is evaluated once.
#define FW_ASSERT_CMP(A, OP, B, WHAT) \
    do { \
        const auto& fwAssertA_ = (A); \
        const auto& fwAssertB_ = (B); \
        if (!(fwAssertA_ OP fwAssertB_)) \
            ::FW::assertCompareFailedT(WHAT, #A " " #OP " " #B, fwAssertA_, fwAssertB_, #OP, __FILE__, __LINE__); \
    } while (0)
#define FW_ARRAY_SIZE(X) ((FW::S32)(sizeof(X) / sizeof((X)[0])))

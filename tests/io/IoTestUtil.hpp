// io/IoTestUtil.hpp: small streams and helpers shared by the io tests.
#pragma once

#include "base/Error.hpp"
#include "base/Memory.hpp"
#include "base/Stream.hpp"
#include "base/String.hpp"

#include <string>
#include <vector>

namespace FW
{
namespace test
{

// Reads a std::string, handing out at most maxChunk bytes per call (short counts like a pipe), and counts the calls.
class ChunkedInputStream : public InputStream
{
public:
    explicit ChunkedInputStream(std::string data, S32 maxChunk = 1 << 30) : m_data(std::move(data)), m_maxChunk(maxChunk) {}
    S32 read(void* dst, S32 size) override
    {
        m_calls++;
        S64 left = (S64)m_data.size() - m_pos;
        S64 n = size;
        if (n > left) n = left;
        if (n > m_maxChunk) n = m_maxChunk;
        if (n <= 0) return 0;
        memcpy(dst, m_data.data() + m_pos, (size_t)n);
        m_pos += n;
        return (S32)n;
    }
    S64 m_calls = 0;
    S64 m_pos = 0;

private:
    std::string m_data;
    S32 m_maxChunk;
};

// Hands out prefix, then filler bytes up to total bytes in all (by default far past what a bounded reader takes, so
// that one without a bound ends instead of hanging), and records the most counted heap bytes seen above the starting
// level at any read: what a reader holds while it takes more in.
class FillerInputStream : public InputStream
{
public:
    FillerInputStream(std::string prefix, char filler, S64 total = (S64)64 << 20)
    :   m_prefix(std::move(prefix)), m_filler(filler), m_total(total), m_base(getTrackedBytes()) {}
    S32 read(void* dst, S32 size) override
    {
        S64 held = getTrackedBytes() - m_base;
        if (held > m_peak)
            m_peak = held;
        S32 n = 0;
        for (; n < size && m_pos < m_total; n++, m_pos++)
            ((char*)dst)[n] = (m_pos < (S64)m_prefix.size()) ? m_prefix[(size_t)m_pos] : m_filler;
        return n;
    }
    S64 m_pos = 0;      // bytes handed out
    S64 m_peak = 0;

private:
    std::string m_prefix;
    char m_filler;
    S64 m_total;
    S64 m_base;
};

// Records every write as one element, and the flushes.
class RecordingOutputStream : public OutputStream
{
public:
    void write(const void* data, S32 size) override
    {
        if (size > 0)
            m_writes.emplace_back((const char*)data, (size_t)size);
    }
    void flush() override { m_flushes++; }
    std::string all() const { std::string s; for (const auto& w : m_writes) s += w; return s; }
    std::vector<std::string> m_writes;
    int m_flushes = 0;
};

inline std::string bytesOf(const MemoryOutputStream& s)
{
    return std::string((const char*)s.getPtr(), (size_t)s.getSize());
}

// Clears the thread's error around each test so that one test's error never leaks into the next.
struct ErrorGuard
{
    ErrorGuard() { clearError(); }
    ~ErrorGuard() { clearError(); }
};

} // namespace test
} // namespace FW

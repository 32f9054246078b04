// fuzz/base/fuzz_BufferedInputStream.cpp: the line reader over any bytes, through tiny buffers and short reads,
// checked against the line rules applied to the whole input.
#include "base/Error.hpp"
#include "base/Stream.hpp"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace FW;

namespace
{

// Hands out at most m_chunk bytes per call.
class TrickleStream : public InputStream
{
public:
    TrickleStream(const U8* data, size_t size, S32 chunk) : m_data(data), m_size(size), m_chunk(chunk) {}
    S32 read(void* dst, S32 size) override
    {
        // The smallest of what is left, what was asked for and the chunk wins; once the input is
        // used up this gives 0, the end of the stream.
        size_t n = m_size - m_pos;
        if (n > (size_t)size) n = (size_t)size;
        if (n > (size_t)m_chunk) n = (size_t)m_chunk;
        memcpy(dst, m_data + m_pos, n);
        m_pos += n;
        return (S32)n;
    }
private:
    const U8* m_data;
    size_t m_size;
    size_t m_pos = 0;
    S32 m_chunk;
};

std::vector<std::string> reference(const U8* t, size_t size, bool combine, bool tabs)
{
    std::vector<std::string> out;
    size_t i = 0;
    // Empty input gives no lines, and a final newline adds no empty one: "a\n" is just "a".
    while (i < size)
    {
        std::string line;
        bool pending = false;
        while (i < size)
        {
            char b = (char)t[i++];
            if (b == '\n')
            {
                if (!pending)
                    break;
                // A held backslash and its newline become one space, so "a\" followed by "b" reads
                // "a b".
                line += ' ';
                pending = false;
                continue;
            }
            // Skipped before the held backslash is looked at, so a backslash before CR LF still
            // joins the lines.
            if (b == '\r')
                continue;
            if (pending)
            {
                // The held backslash joined nothing, so it is text; the current byte may be
                // another backslash, held in turn.
                line += '\\';
                pending = false;
            }
            if (b == '\\' && combine)
            {
                pending = true;
                continue;
            }
            line += (b == '\t' && tabs) ? ' ' : b;
        }
        if (pending)
            line += '\\';
        // Cut at the first zero byte, because the reader's lines are collected as C strings.
        out.push_back(line.substr(0, strlen(line.c_str())));
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const U8* data, size_t size)
{
    if (size < 1)
        return 0;
    U8 ctl = data[0];
    data++;
    size--;
    bool combine = ctl & 1;
    bool tabs = ctl & 2;
    // 1 to 8 bytes, or 1 to 7001 in steps of 1000 when the top bit is set.
    S32 bufferSize = 1 + ((ctl >> 2) & 7) * ((ctl & 0x80) ? 1000 : 1);
    S32 chunk = 1 + ((ctl >> 5) & 3) * 3;

    TrickleStream in(data, size, chunk);
    BufferedInputStream buf(in, bufferSize);
    std::vector<std::string> lines;
    while (const char* line = buf.readLine(combine, tabs))
        lines.push_back(line);
    // After the end, a further call must return null again.
    if (buf.readLine(combine, tabs) != nullptr || lines != reference(data, size, combine, tabs))
        abort();
    clearError();
    return 0;
}

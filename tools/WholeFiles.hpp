// tools/WholeFiles.hpp: how the content tools put their files in place: every file whole, or none changed.
#pragma once

#include "base/Error.hpp"
#include "io/ReplaceFile.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace tools
{

// A file's final name and all of its bytes.
using WholeFile = std::pair<std::string, std::string>;

// Appends printf-formatted text to a file's bytes.
inline void appendf(std::string& bytes, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
inline void appendf(std::string& bytes, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    char small[256];
    int n = std::vsnprintf(small, sizeof(small), fmt, args);
    va_end(args);
    if (n < 0)
        return;
    if ((size_t)n < sizeof(small))
    {
        bytes.append(small, (size_t)n);
        return;
    }
    size_t at = bytes.size();
    bytes.resize(at + (size_t)n + 1);
    va_start(args, fmt);
    std::vsnprintf(&bytes[at], (size_t)n + 1, fmt, args);
    va_end(args);
    bytes.resize(at + (size_t)n);
}

// Writes each file beside its final name and renames them all in place only once every one is on the disk: a tool
// stopped halfway leaves no cut file under a final name (which content.sh would take as made). On failure prints
// "TOOL: <error>" and returns false; a failure before the renames (a full disk, say) changes no file.
inline bool writeWholeFiles(const char* tool, const std::vector<WholeFile>& files)
{
    FW::ReplaceFileGroup group;
    for (const WholeFile& file : files)
    {
        FW::ReplaceFile& out = group.add(file.first.c_str());
        for (size_t at = 0; at < file.second.size();)
        {
            size_t n = std::min(file.second.size() - at, (size_t)1 << 30);
            out.write(file.second.data() + at, (FW::S32)n);
            at += n;
        }
    }
    // A failed open or write makes the commit fail with its error.
    if (group.commit())
        return true;
    std::fprintf(stderr, "%s: %s\n", tool, FW::getError().getPtr());
    return false;
}

} // namespace tools

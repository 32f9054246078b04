// scenes/core/ObjText.cpp: number formatting through std::to_chars and a checked whole-file write.
#include "scenes/core/ObjText.hpp"
#include "base/Error.hpp"
#include "base/Print.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace FW
{

void appendObjFloat(std::string& out, F32 v)
{
    char buf[32];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::general, 6);
    out.append(buf, r.ptr);
}

void appendObjInt(std::string& out, S64 v)
{
    char buf[24];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof(buf), v);
    out.append(buf, r.ptr);
}

bool writeObjFile(const std::string& fileName, const std::string& text)
{
    const char* reason = nullptr;
    FILE* f = std::fopen(fileName.c_str(), "wb");
    if (!f)
        reason = std::strerror(errno);
    else
    {
        size_t written = std::fwrite(text.data(), 1, text.size(), f);
        int writeErrno = errno;
        bool closed = (std::fclose(f) == 0);
        if (written != text.size())
            reason = std::strerror(writeErrno ? writeErrno : EIO);
        else if (!closed)
            reason = std::strerror(errno);
    }
    if (!reason)
        return true;
    logPrintf("Could not write '%s': %s\n", fileName.c_str(), reason);
    setError("Could not write '%s': %s", fileName.c_str(), reason);
    return false;
}

} // namespace FW

// scenes/core/ObjText.cpp: a checked whole-file write of an export's text.
#include "scenes/core/ObjText.hpp"
#include "base/Error.hpp"
#include "base/Print.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace FW
{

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

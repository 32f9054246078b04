// scenes/core/ObjText.cpp: a checked whole-file replacement with an export's text.
#include "scenes/core/ObjText.hpp"
#include "base/Error.hpp"
#include "base/Print.hpp"
#include "base/String.hpp"
#include "io/ReplaceFile.hpp"

namespace FW
{

bool writeObjFile(const std::string& fileName, const std::string& text)
{
    // The save's own error (which names the file) becomes the reason; an error pending before stays first.
    String older = clearError();
    bool ok = ReplaceFile::writeAll(String(fileName.c_str()), text.data(), (S64)text.size());
    String reason = clearError();
    restoreError(older);
    if (ok)
        return true;
    logPrintf("Could not write '%s': %s\n", fileName.c_str(), reason.getPtr());
    setError("Could not write '%s': %s", fileName.c_str(), reason.getPtr());
    return false;
}

} // namespace FW

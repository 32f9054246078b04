// io/LogFile.cpp: opening a log file and handing it to the printing layer.
#include "io/LogFile.hpp"
#include "base/Error.hpp"
#include "base/String.hpp"
#include "io/File.hpp"

namespace FW
{

void pushLogFile(const String& name, bool append)
{
    // The file reports its own errors; a failed open pushes nothing, so later prints do not write
    // into a dead file. An error of this thread from before must not be mistaken for ours.
    String saved = clearError();
    File* file = new File(name, append ? File::ModeModify : File::ModeCreate);
    if (!hasError())
        file->seek(file->getSize());
    if (hasError())
    {
        delete file;
        String err = getError();
        restoreError(saved.getLength() ? saved : err);
        return;
    }
    restoreError(saved);
    pushLogStream(file);
}

} // namespace FW

// fuzz/gui/fuzz_UriList.cpp: feeds arbitrary clipboard text to the file-list parser of the paste, under the readers'
// memory rule.
#include "base/String.hpp"
#include "gui/Window.hpp"
#include "ReaderMemoryCheck.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    using namespace FW;
    std::string text((const char*)data, size);
    String clipboard(text.c_str());
    ReaderMemoryCheck memory(size);
    Array<String> files = parseUriList(clipboard);
    long long decoded = 0;
    for (const String& f : files)
        decoded += f.getLength() + 1;
    memory.check(decoded, false);
    for (const String& f : files)
        if (f.getLength() == 0 || (size_t)f.getLength() > size)
            abort();   // every name is non-empty and no longer than its line
    return 0;
}

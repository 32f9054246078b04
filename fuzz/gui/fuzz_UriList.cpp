// fuzz/gui/fuzz_UriList.cpp: feeds arbitrary clipboard text to the file-list parser of the paste.
#include "base/String.hpp"
#include "gui/Window.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    using namespace FW;
    std::string text((const char*)data, size);
    Array<String> files = parseUriList(String(text.c_str()));
    for (const String& f : files)
        if (f.getLength() == 0 || (size_t)f.getLength() > size)
            abort();   // every name is non-empty and no longer than its line
    return 0;
}

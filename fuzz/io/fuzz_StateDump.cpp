// fuzz/io/fuzz_StateDump.cpp: a state dump read from any bytes; what it keeps must write and read back the same.
#include "base/Error.hpp"
#include "io/StateDump.hpp"

#include <cstdlib>

using namespace FW;

extern "C" int LLVMFuzzerTestOneInput(const U8* data, size_t size)
{
    if (size > 0x7FFFFFFF)
        return 0;
    clearError();
    StateDump dump;
    MemoryInputStream in(data, (S32)size);
    dump.readFromStream(in);
    clearError();

    MemoryOutputStream out;
    dump.writeToStream(out);
    StateDump again;
    MemoryInputStream back(out.getPtr(), out.getSize());
    again.readFromStream(back);
    if (hasError() || again.getNumEntries() != dump.getNumEntries() || back.getOffset() != out.getSize())
        abort();
    clearError();
    return 0;
}

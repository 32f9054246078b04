// fuzz/base/fuzz_TypedStream.cpp: the typed readers (scalars, vectors, strings, byte arrays) over any bytes, in an
// order the input picks; none may crash, over-read or allocate more than the input holds.
#include "base/Error.hpp"
#include "base/Stream.hpp"

#include <cstdlib>

using namespace FW;

extern "C" int LLVMFuzzerTestOneInput(const U8* data, size_t size)
{
    if (size < 1 || size > 0x7FFFFFFF)
        return 0;
    size_t numOps = data[0] & 15;
    if (numOps + 1 > size)
        return 0;
    const U8* ops = data + 1;
    MemoryInputStream in(data + 1 + numOps, (S32)(size - 1 - numOps));
    clearError();
    for (size_t i = 0; i < numOps; i++)
    {
        switch (ops[i] % 6)
        {
        case 0: { bool v; in >> v; break; }
        case 1: { S32 v; in >> v; break; }
        case 2: { U64 v; in >> v; break; }
        case 3: { Vec3f v; in >> v; break; }
        case 4: { String v; in >> v; if (v.getLength() > in.getSize()) abort(); break; }
        case 5: { Array<U8> v; in >> v; if (v.getCapacity() > 2 * v.getSize() + 256) abort(); break; }
        }
    }
    clearError();
    return 0;
}

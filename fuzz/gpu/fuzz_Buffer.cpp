// gpu/fuzz_Buffer.cpp: feeds arbitrary bytes to Buffer::readFromStream; it must never crash or allocate ahead of the data.
#include "base/Error.hpp"
#include "base/Stream.hpp"
#include "gpu/Buffer.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x7FFFFFFF)
        return 0;
    FW::MemoryInputStream in(data, (FW::S32)size);
    FW::Buffer buffer;
    buffer.readFromStream(in);
    if (!FW::hasError() && buffer.getSize() > 0)
        (void)buffer.getPtr()[buffer.getSize() - 1];
    FW::clearError();
    return 0;
}

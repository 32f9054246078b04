// fuzz/image/ImageFuzz.cpp: feeds arbitrary bytes to one image decoder, FW_FUZZ_IMPORT (fuzz/CMakeLists.txt builds this
// file once per decoder); it must never crash, hang or break the readers' memory rule.
#include "base/Error.hpp"
#include "base/Stream.hpp"
#include "image/ImageFile.hpp"
#include "ImageFuzzCheck.hpp"

#include <cstddef>
#include <cstdint>

#ifndef FW_FUZZ_IMPORT
#error "FW_FUZZ_IMPORT names the decoder to fuzz, e.g. importBmpImage"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x7FFFFFFF)
        return 0;
    FW::MemoryInputStream in(data, (FW::S32)size);
    ReaderMemoryCheck memory(size);
    FW::Image* image = FW::FW_FUZZ_IMPORT(in);
    checkImageMemory(memory, image);
    checkDecodedImage(image);
    return 0;
}

// fuzz/image/ImageFuzzCheck.hpp: what every image fuzz target asks of a decoder's result.
#pragma once

#include "base/Error.hpp"
#include "image/Image.hpp"
#include "ReaderMemoryCheck.hpp"

// Checks the memory rule for a decode that began with memory's construction, taking the image's pixels as the data
// decoded.
inline void checkImageMemory(ReaderMemoryCheck& memory, const FW::Image* image)
{
    long long stride = image ? image->getStride() : 0;
    memory.check(image ? (stride < 0 ? -stride : stride) * image->getSize().y : 0, image == nullptr);
}

// Traps on a success that comes with an error pending or an image whose last pixel cannot be addressed; then
// deletes the image and clears the error for the next input.
inline void checkDecodedImage(FW::Image* image)
{
    if (image && FW::hasError())
        __builtin_trap();
    if (image && image->getSize().x > 0 && image->getSize().y > 0)
        image->getABGR(FW::Vec2i(image->getSize().x - 1, image->getSize().y - 1));
    delete image;
    FW::clearError();
}

// image/ImageIO.hpp: size checks and bounded stream reads shared by the image file readers.
#pragma once

#include "base/Defs.hpp"
#include "io/Stream.hpp"
#include "image/Image.hpp"

#include <vector>

namespace FW
{

// Readers never trust a size field: pixel data is read in chunks into memory that grows only as bytes
// arrive, so a tiny file that claims a huge image costs no more memory than the file itself.
class ImageIO
{
public:
    static const S64 MaxImageBytes = (S64)1 << 40;     // refused outright, whatever the stream holds

    // Whether width * height * bpp (all >= 0) stays within MaxImageBytes, computed without overflow.
    static bool     sizeFits        (S64 width, S64 height, S64 bpp);
    // Appends exactly numBytes from the stream to out; false at the first short read (the stream's
    // "Unexpected end of stream!" is then pending).
    static bool     readBlock       (InputStream& in, S64 numBytes, std::vector<U8>& out);
    // Reads a whole stream; false when it holds more than maxBytes (nothing is set).
    static bool     readAll         (InputStream& in, S64 maxBytes, std::vector<U8>& out);
    // A new image with tightly packed rows copied from data (rows of width * bpp bytes, top first).
    static Image*   makeImage       (const Vec2i& size, const ImageFormat& format, const U8* data);
    // The image to write: the image itself when it has the format (and, with packed, rows of exactly
    // width * bpp bytes), else a converted copy stored in tmp. Zero-area images become one pixel of ABGR 0.
    static const Image* prepareForWrite(const Image* image, const ImageFormat& format, bool packed, Image*& tmp);
};

} // namespace FW

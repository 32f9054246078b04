// image/BinImage.cpp: the framework's own uncompressed image file ("BinImage"): header, channel list, raw pixels.
#include "base/Error.hpp"
#include "base/Stream.hpp"
#include "image/ImageFile.hpp"
#include "image/ImageIO.hpp"

#include <cstring>
#include <vector>

namespace FW
{

namespace
{

// A channel record as it comes from a file: every field checked in 64 bits before it is trusted.
bool isValidChannel(const S32 v[6])
{
    S32 type = v[0], format = v[1], wordOfs = v[2], wordSize = v[3], fieldOfs = v[4], fieldSize = v[5];
    if (type < 0 || format < 0 || format > 2 || wordOfs < 0)
        return false;
    if (wordSize != 1 && wordSize != 2 && wordSize != 4)
        return false;
    S64 bits = 8 * (S64)wordSize;
    if (fieldOfs < 0 || fieldOfs >= bits || fieldSize < 1 || fieldSize > bits - fieldOfs)
        return false;
    if (format == ImageFormat::ChannelFormat_Float && (fieldSize != 32 || fieldOfs != 0))
        return false;
    // The pixel must stay addressable with S32 offsets.
    if ((S64)wordOfs + wordSize > 0x7FFFFFFF)
        return false;
    return true;
}

} // namespace

Image* importBinaryImage(InputStream& stream)
{
    char magic[8];
    stream.readFully(magic, 8);
    if (hasError())
        return NULL;
    if (std::memcmp(magic, "BinImage", 8) != 0)
    {
        setError("Not a binary image file!");
        return NULL;
    }

    S32 version = 0;
    stream >> version;
    if (hasError())
        return NULL;
    if (version != 1)
    {
        setError("Unsupported binary image version!");
        return NULL;
    }

    S32 width = 0, height = 0, bpp = 0, numChannels = 0;
    stream >> width >> height >> bpp >> numChannels;
    if (hasError())
        return NULL;
    if (width < 0 || height < 0 || bpp < 0 || numChannels < 0)
    {
        setError("Corrupt binary image data!");
        return NULL;
    }

    ImageFormat format;
    for (S32 i = 0; i < numChannels; i++)
    {
        S32 v[6];
        for (int j = 0; j < 6; j++)
            stream >> v[j];
        if (hasError())
            return NULL;
        if (!isValidChannel(v))
        {
            setError("Corrupt binary image data!");
            return NULL;
        }
        format.addChannel((ImageFormat::ChannelType)v[0], (ImageFormat::ChannelFormat)v[1], v[2], v[3], v[4], v[5]);
    }

    // Pixels without channels hold no byte: the size alone would set the memory of every copy or conversion.
    bool emptyPixels = (bpp == 0 && width > 0 && height > 0);
    if (format.getBPP() != bpp || emptyPixels || !ImageIO::sizeFits(width, height, bpp))
    {
        setError("Corrupt binary image data!");
        return NULL;
    }
    format.getID();     // match against the table, so R8_G8_B8 reads back as R8_G8_B8

    // Straight into the image, in chunks, so that memory follows the data that arrives.
    // Read exactly the pixel bytes: the image may be embedded in a larger stream (binary meshes), so nothing
    // past its end may be buffered away.
    PixelSink sink(Vec2i(width, height), format);
    for (S64 ofs = 0, n; ofs < sink.getNumBytes(); ofs += n)
    {
        n = sink.chunk(ofs, min((S64)1 << 20, sink.getNumBytes() - ofs));
        if (stream.readFully(sink.reserve(ofs, n), (S32)n) != n || hasError())
        {
            if (!hasError())
                setError("Unexpected end of stream!");
            return NULL;
        }
    }
    return sink.finish();
}

void exportBinaryImage(OutputStream& stream, const Image* image)
{
    FW_ASSERT(image && "exportBinaryImage needs an image");
    const ImageFormat& format = image->getFormat();
    Vec2i size = image->getSize();
    S32 bpp = format.getBPP();
    S32 numChannels = format.getNumChannels();

    stream.write("BinImage", 8);
    stream << (S32)1 << (S32)size.x << (S32)size.y << bpp << numChannels;
    for (S32 i = 0; i < numChannels; i++)
    {
        const ImageFormat::Channel& c = format.getChannel(i);
        stream << (S32)c.type << (S32)c.format << c.wordOfs << c.wordSize << c.fieldOfs << c.fieldSize;
    }

    S64 rowBytes = (S64)size.x * bpp;
    if (rowBytes <= 0 || size.y <= 0)
        return;
    // Rows go out in S32-sized writes.
    auto writeBytes = [&](const U8* p, S64 n)
    {
        for (S64 ofs = 0; ofs < n; ofs += 0x40000000)
            stream.write(p + ofs, (S32)min(n - ofs, (S64)0x40000000));
    };
    if (image->getStride() == rowBytes)
        writeBytes(image->getPtr(), rowBytes * size.y);
    else
        for (int y = 0; y < size.y; y++)
            writeBytes(image->getPtr(Vec2i(0, y)), rowBytes);
}

} // namespace FW

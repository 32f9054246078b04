// image/PfmFile.cpp: portable float maps ("PF" colour, "Pf" grey), read into and written from RGB_Vec3f.
#include "base/Error.hpp"
#include "base/Stream.hpp"
#include "base/String.hpp"
#include "image/ImageFile.hpp"
#include "image/ImageIO.hpp"

#include <cmath>
#include <cstring>
#include <vector>

namespace FW
{

namespace
{

inline bool isPfmSpace(char c) { return (c == ' ' || c == '\t' || c == '\r' || c == '\n'); }

// A whole positive S32: digits only (an optional '+'), parsed to the last character.
bool parseDimension(const String& field, S32& out)
{
    const char* p = field.getPtr();
    S64 v = 0;
    if (field.getLength() < 1 || field.getLength() > 11 || !parseInt64(p, v) || *p != '\0' || v < 1 || v > 0x7FFFFFFF)
        return false;
    out = (S32)v;
    return true;
}

struct PfmHeader
{
    S32 width       = 0;
    S32 height      = 0;
    int channels    = 0;
    F32 scale       = 0.0f;     // negative for little-endian samples
};

// Four fields, each ended by exactly one white-space byte; false with the error set when the stream fails first or a
// field runs past 1024 bytes.
bool readHeaderFields(InputStream& stream, String (&fields)[4])
{
    for (int f = 0; f < 4 && !hasError(); f++)
    {
        std::vector<char> chars;
        for (;;)
        {
            char c = 0;
            stream.readFully(&c, 1);
            if (hasError() || isPfmSpace(c))
                break;
            if (chars.size() >= 1024)
            {
                setError("Corrupt PFM header!");
                break;
            }
            chars.push_back(c);
        }
        chars.push_back('\0');
        fields[f] = String(chars.data());
    }
    return !hasError();
}

// The identifier, the size and the scale factor; false with the error naming the first bad one.
bool parseHeader(const String (&fields)[4], PfmHeader& header)
{
    header.channels = (fields[0] == String("PF")) ? 3 : (fields[0] == String("Pf")) ? 1 : 0;
    if (!header.channels)
        setError("Invalid PFM format identifier!");
    else if (!parseDimension(fields[1], header.width))
        setError("Invalid PFM width!");
    else if (!parseDimension(fields[2], header.height))
        setError("Invalid PFM height!");
    else
    {
        const char* p = fields[3].getPtr();
        if (!parseFloat(p, header.scale) || *p != '\0' || header.scale == 0.0f || std::isnan(header.scale))
            setError("Invalid PFM scale factor!");
    }
    if (hasError())
        return false;
    if (!ImageIO::sizeFits(header.width, header.height, 12))
    {
        setError("Invalid PFM width!");
        return false;
    }
    return true;
}

// The samples as the file has them, bottom row first, turned little-endian; read in chunks so that memory follows the
// data.
bool readSamples(InputStream& stream, const PfmHeader& header, std::vector<U8>& data)
{
    S64 total = (S64)header.width * header.height * header.channels * 4;
    if (total > ImageIO::DirectBytes)
    {
        if (!ImageIO::readBlock(stream, total, data))
            return false;
    }
    else
    {
        data.resize((size_t)total);
        if (!ByteReader(stream).read(data.data(), total))
            return false;
    }
    if (header.scale > 0.0f)
        for (size_t i = 0; i + 3 < data.size(); i += 4)
        {
            std::swap(data[i], data[i + 3]);
            std::swap(data[i + 1], data[i + 2]);
        }
    return true;
}

} // namespace

Image* importPfmImage(InputStream& stream)
{
    String fields[4];
    PfmHeader header;
    std::vector<U8> data;
    if (!readHeaderFields(stream, fields) || !parseHeader(fields, header) || !readSamples(stream, header, data))
        return NULL;

    S32 width = header.width, height = header.height;
    Image* image = new Image(Vec2i(width, height), ImageFormat(ImageFormat::RGB_Vec3f));
    S64 fileRow = (S64)width * header.channels * 4;
    for (S32 y = 0; y < height; y++)
    {
        const U8* s = data.data() + (S64)(height - 1 - y) * fileRow;
        U8* d = image->getMutablePtr(Vec2i(0, y));
        if (header.channels == 3)
            std::memcpy(d, s, (size_t)fileRow);
        else
            for (S32 x = 0; x < width; x++)
                for (int c = 0; c < 3; c++)
                    std::memcpy(d + x * 12 + c * 4, s + x * 4, 4);
    }
    return image;
}

void exportPfmImage(OutputStream& stream, const Image* image)
{
    FW_ASSERT(image && "exportPfmImage needs an image");
    Image* tmp;
    const Image* src = ImageIO::prepareForWrite(image, ImageFormat(ImageFormat::RGB_Vec3f), true, tmp);
    S32 width = src->getSize().x;
    S32 height = src->getSize().y;

    String header;
    header.setFormat("PF\n%d %d\n%g\n", width, height, -1.0);
    stream.write(header.getPtr(), header.getLength());
    for (S32 y = height - 1; y >= 0; y--)
        stream.write(src->getPtr(Vec2i(0, y)), (S32)((S64)width * 12));
    delete tmp;
}

} // namespace FW

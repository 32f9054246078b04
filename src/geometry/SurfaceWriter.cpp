// geometry/SurfaceWriter.cpp: writes a Surface as Wavefront-style text with locale-independent numbers.
#include "geometry/SurfaceWriter.hpp"

#include "base/Error.hpp"
#include "geometry/ObjNumber.hpp"
#include "io/ReplaceFile.hpp"

#include <string>

namespace FW
{

namespace
{

// Formats a Surface as text one line at a time, reusing a single string, and passes each line to a
// callable. Both writers share that formatter and differ only in where the bytes go, so a stream
// and a file receive the same text. Positions come first, then normals, the single texture
// coordinate and the faces.
void appendVector(std::string& line, const char* tag, const Vec3f& v)
{
    line.append(tag);
    appendObjFloat(line, v.x);
    line.push_back(' ');
    appendObjFloat(line, v.y);
    line.push_back(' ');
    appendObjFloat(line, v.z);
    line.push_back('\n');
}

// Hands the text to emit(const std::string&) a line at a time.
template <class Emit> void forEachLine(const Surface& surface, Emit&& emit)
{
    std::string line;
    for (const Vec3f& p : surface.positions)
    {
        line.clear();
        appendVector(line, "v  ", p);
        emit(line);
    }
    for (const Vec3f& n : surface.normals)
    {
        line.clear();
        appendVector(line, "vn ", n);
        emit(line);
    }
    // Every face corner refers to this one entry through "/1/"; the surface's own texCoords are
    // not written.
    line.assign("vt  0 0 0\n");
    emit(line);
    for (const Vec3i& f : surface.faces)
    {
        line.assign("f  ");
        for (S32 c = 0; c < 3; c++)
        {
            // Widened to S64 before adding 1, so the largest S32 index cannot overflow. Face (0,
            // 1, 2) becomes "f  1/1/1 2/1/2 3/1/3 ".
            appendObjInt(line, (S64)f[c] + 1);
            line.append("/1/");
            appendObjInt(line, (S64)f[c] + 1);
            line.push_back(' ');
        }
        line.push_back('\n');
        emit(line);
    }
}

} // namespace

bool writeSurfaceObj(std::ostream& out, const Surface& surface)
{
    forEachLine(surface, [&](const std::string& line) { out.write(line.data(), (std::streamsize)line.size()); });
    // Flushed before the test, so that a failure to write buffered text also shows in the stream
    // state.
    out.flush();
    if (!out)
    {
        setError("writeSurfaceObj: expected a writable stream, got one that failed");
        return false;
    }
    return true;
}

bool writeSurfaceObj(const String& fileName, const Surface& surface)
{
    return ReplaceFile::writeStream(fileName, [&](BufferedOutputStream& out)
    {
        forEachLine(surface, [&](const std::string& line) { out.write(line.data(), (S32)line.size()); });
    });
}

} // namespace FW

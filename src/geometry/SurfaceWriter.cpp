// geometry/SurfaceWriter.cpp: writes a Surface as Wavefront-style text with locale-independent numbers.
#include "geometry/SurfaceWriter.hpp"

#include "base/Error.hpp"
#include "geometry/ObjNumber.hpp"

#include <string>

namespace FW
{

namespace
{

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

} // namespace

bool writeSurfaceObj(std::ostream& out, const Surface& surface)
{
    std::string line;
    for (const Vec3f& p : surface.positions)
    {
        line.clear();
        appendVector(line, "v  ", p);
        out.write(line.data(), (std::streamsize)line.size());
    }
    for (const Vec3f& n : surface.normals)
    {
        line.clear();
        appendVector(line, "vn ", n);
        out.write(line.data(), (std::streamsize)line.size());
    }
    out.write("vt  0 0 0\n", 10);
    for (const Vec3i& f : surface.faces)
    {
        line.assign("f  ");
        for (S32 c = 0; c < 3; c++)
        {
            appendObjInt(line, (S64)f[c] + 1);
            line.append("/1/");
            appendObjInt(line, (S64)f[c] + 1);
            line.push_back(' ');
        }
        line.push_back('\n');
        out.write(line.data(), (std::streamsize)line.size());
    }
    out.flush();
    if (!out)
    {
        setError("writeSurfaceObj: expected a writable stream, got one that failed");
        return false;
    }
    return true;
}

} // namespace FW

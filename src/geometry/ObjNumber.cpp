// geometry/ObjNumber.cpp: OBJ numbers through std::to_chars, which is defined as printf in the "C" locale.
#include "geometry/ObjNumber.hpp"

#include <charconv>

namespace FW
{

void appendObjFloat(std::string& out, F32 v)
{
    char buf[32];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::general, 6);
    out.append(buf, r.ptr);
}

void appendObjInt(std::string& out, S64 v)
{
    char buf[24];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof(buf), v);
    out.append(buf, r.ptr);
}

} // namespace FW

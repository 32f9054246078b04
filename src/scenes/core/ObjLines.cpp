// scenes/core/ObjLines.cpp: vector and face lines for the OBJ exports.
#include "scenes/core/ObjLines.hpp"
#include "scenes/core/ObjText.hpp"

namespace FW
{

// Each call appends one complete line to the caller's string and leaves what is already there, so
// an export can build up its text call by call.
void appendObjVector(std::string& out, const char* tag, const F32* c, S32 n)
{
    out += tag;
    for (S32 i = 0; i < n; i++)
    {
        out += ' ';
        appendObjFloat(out, c[i]);
    }
    out += '\n';
}

void appendObjFace(std::string& out, S64 first, bool textured)
{
    out += 'f';
    // With first = 4 this gives "f 4//4 5//5 6//6": one number serves every index of a corner, so
    // the export must list its vectors in matching order.
    for (S64 k = first; k < first + 3; k++)
    {
        out += ' ';
        appendObjInt(out, k);
        if (textured)
        {
            out += '/';
            appendObjInt(out, k);
            out += '/';
        }
        else
            out += "//";
        appendObjInt(out, k);
    }
    out += '\n';
}

} // namespace FW

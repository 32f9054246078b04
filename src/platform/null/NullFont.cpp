// platform/null/NullFont.cpp: the do-nothing font backend: no font can be opened, and text has no width or ink.
#include "platform/Font.hpp"
#include "base/Error.hpp"

namespace FW
{
namespace platform
{

Font* createFont(const char* faceName, S32, U32)
{
    setError("CreateFontIndirect: No fonts in this build for '%s'!", faceName ? faceName : "");
    return nullptr;
}

void        deleteFont      (Font*)                             {}
FontMetrics getFontMetrics  (const Font*)                       { return FontMetrics{ 0, 0, 0, 0 }; }
const char* getFontFile     (const Font*)                       { return ""; }
S32         getTextWidth    (Font*, const char*, S32)           { return 0; }

void renderText(Font*, const char*, S32, U8* texels, S32 width, S32 height)
{
    // No glyphs: every texel stays background.
    if (!texels || width <= 0 || height <= 0)
        return;
    for (S64 i = 0; i < (S64)width * height; i++)
    {
        U8* t = texels + i * 4;
        t[0] = 255;
        t[1] = 0;
        t[2] = 0;
        t[3] = 0;
    }
}

} // namespace platform
} // namespace FW

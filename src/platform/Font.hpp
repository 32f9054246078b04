// platform/Font.hpp: the seam for system fonts: lookup by face name, metrics, line widths and line bitmaps.
#pragma once

#include "base/Defs.hpp"

namespace FW
{
namespace platform
{

// An open font at one pixel size (fontconfig + FreeType, in platform/freetype/, linked with the sdl backend; the
// null backend opens none).
struct Font;

enum FontStyle
{
    FontStyle_Normal    = 0,
    FontStyle_Bold      = 1 << 0,
    FontStyle_Italic    = 1 << 1,
};

struct FontMetrics
{
    S32     height;     // cell height in pixels: ascent + descent, the height a font was asked for
    S32     ascent;     // baseline below the top of the cell
    S32     descent;
    S32     overhang;   // extra width of synthesized styles; 0 here
};

// Opens the installed font that best matches the face name (fontconfig substitutes: "Arial" gives an
// Arial-metric font when one is installed), with weight and slant from the style bits, scaled so
// that its cell height is height pixels (height < 1 is taken as 1). Returns null and sets the error
// ("CreateFontIndirect: ...") when the font system does not start or no font file can be opened or sized.
Font*       createFont      (const char* faceName, S32 height, U32 style);
// Closes the font (null: nothing).
void        deleteFont      (Font* font);
FontMetrics getFontMetrics  (const Font* font);
// The file the font was loaded from.
const char* getFontFile     (const Font* font);
// Width in pixels of one line: the sum of the hinted advances, without kerning. The bytes are UTF-8;
// a byte that does not start a valid sequence stands for its Latin-1 character.
S32         getTextWidth    (Font* font, const char* text, S32 length);
// Draws one line with the top of its cell at the block's top row into a width x height block of 4-byte texels
// whose rows run bottom-up (row 0 of the buffer is the bottom row): every texel is background (255, 0, 0, 0)
// blended towards text (0, 255, 255, 0) by the glyph coverage. Glyph parts outside the block are cut.
void        renderText      (Font* font, const char* text, S32 length, U8* texels, S32 width, S32 height);

} // namespace platform
} // namespace FW

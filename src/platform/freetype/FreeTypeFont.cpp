// platform/freetype/FreeTypeFont.cpp: system fonts through fontconfig (lookup) and FreeType (metrics and glyphs).
#include "base/Error.hpp"
#include "platform/Font.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

namespace FW
{
namespace platform
{

namespace
{

struct Glyph
{
    S32                 advance = 0;    // hinted, whole pixels
    S32                 left    = 0;    // bitmap origin relative to the pen and the baseline (y up)
    S32                 top     = 0;
    S32                 width   = 0;
    S32                 rows    = 0;
    std::vector<U8>     coverage;       // rows top-down, width bytes each
};

FT_Library s_library = nullptr;

bool initLibrary(void)
{
    if (!s_library && FT_Init_FreeType(&s_library) != 0)
    {
        s_library = nullptr;
        return false;
    }
    return true;
}

// The next code point of UTF-8 text; a byte that does not start a valid sequence is its Latin-1 value.
S32 nextCodePoint(const U8*& p, const U8* end)
{
    U32 c = *p;
    S32 extra = (c >= 0xF0 && c < 0xF5) ? 3 : (c >= 0xE0 && c < 0xF0) ? 2 : (c >= 0xC2 && c < 0xE0) ? 1 : 0;
    if (extra && end - p > extra)
    {
        U32 cp = c & (0x3F >> extra);
        bool ok = true;
        for (S32 i = 1; i <= extra; i++)
        {
            if ((p[i] & 0xC0) != 0x80)
            {
                ok = false;
                break;
            }
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Overlong forms and surrogates are not valid UTF-8.
        U32 minimum = (extra == 1) ? 0x80 : (extra == 2) ? 0x800 : 0x10000;
        if (ok && cp >= minimum && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF))
        {
            p += extra + 1;
            return (S32)cp;
        }
    }
    p++;
    return (S32)c;
}

// Fontconfig and FreeType, started once; false when either does not start.
bool startFontSystem(void)
{
    static bool s_fcStarted = false;
    if (!s_fcStarted && FcInit())
    {
        // Fontconfig's tables are released at exit, so leak checkers see only what we keep.
        s_fcStarted = true;
        atexit(FcFini);
    }
    return s_fcStarted && initLibrary();
}

// The scalable font file that fontconfig matches to the family and style, and the face in it; an empty file when
// nothing matches.
std::string matchFontFile(const char* faceName, U32 style, int& faceIndex)
{
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, (const FcChar8*)(faceName ? faceName : ""));
    FcPatternAddInteger(pattern, FC_WEIGHT, (style & FontStyle_Bold) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, (style & FontStyle_Italic) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);

    std::string file;
    faceIndex = 0;
    if (match)
    {
        FcChar8* path = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
            file = (const char*)path;
        FcPatternGetInteger(match, FC_INDEX, 0, &faceIndex);
        FcPatternDestroy(match);
    }
    return file;
}

// A face's cell in font units: the Windows ascent plus descent (the OS/2 table's, as the system font engine uses)
// where the face has them, else its own; the em square when neither is positive.
struct FontCell
{
    S32 ascent;
    S32 height;
};

FontCell cellOf(FT_Face face)
{
    S32 ascent = face->ascender;
    S32 descent = -face->descender;
    const TT_OS2* os2 = (const TT_OS2*)FT_Get_Sfnt_Table(face, FT_SFNT_OS2);
    if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0)
    {
        ascent = os2->usWinAscent;
        descent = os2->usWinDescent;
    }
    if (ascent + descent <= 0)
        return FontCell{ face->units_per_EM, face->units_per_EM };
    return FontCell{ ascent, ascent + descent };
}

} // namespace

struct Font
{
    FT_Face                             face    = nullptr;
    std::string                         file;
    FontMetrics                         metrics = {};
    std::unordered_map<S32, Glyph>      glyphs;

    const Glyph& getGlyph(S32 codePoint)
    {
        auto found = glyphs.find(codePoint);
        if (found != glyphs.end())
            return found->second;
        Glyph& g = glyphs[codePoint];
        FT_UInt index = FT_Get_Char_Index(face, (FT_ULong)codePoint);
        if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_NORMAL) != 0)
            return g;   // an unloadable glyph is blank and takes no room
        g.advance = (S32)((face->glyph->advance.x + 32) >> 6);
        if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
            return g;
        const FT_Bitmap& bm = face->glyph->bitmap;
        if (bm.pixel_mode != FT_PIXEL_MODE_GRAY)
            return g;
        g.left = face->glyph->bitmap_left;
        g.top = face->glyph->bitmap_top;
        g.width = (S32)bm.width;
        g.rows = (S32)bm.rows;
        g.coverage.resize((size_t)g.width * g.rows);
        for (S32 y = 0; y < g.rows; y++)
            for (S32 x = 0; x < g.width; x++)
                g.coverage[(size_t)y * g.width + x] = bm.buffer[(ptrdiff_t)y * bm.pitch + x];
        return g;
    }
};

//------------------------------------------------------------------------

Font* createFont(const char* faceName, S32 height, U32 style)
{
    if (height < 1)
        height = 1;
    if (!startFontSystem())
    {
        setError("CreateFontIndirect: the font system does not start");
        return nullptr;
    }
    int faceIndex = 0;
    std::string file = matchFontFile(faceName, style, faceIndex);
    if (file.empty())
    {
        setError("CreateFontIndirect: no font matches '%s'", faceName ? faceName : "");
        return nullptr;
    }

    FT_Face face = nullptr;
    if (FT_New_Face(s_library, file.c_str(), faceIndex, &face) != 0 || !FT_IS_SCALABLE(face))
    {
        if (face)
            FT_Done_Face(face);
        setError("CreateFontIndirect: cannot open the font file '%s'", file.c_str());
        return nullptr;
    }

    // A height given as the cell height: scale so that the cell is that many pixels.
    FontCell cell = cellOf(face);
    F64 ppem = (F64)height * face->units_per_EM / cell.height;
    FT_F26Dot6 size26 = (FT_F26Dot6)std::lround(ppem * 64.0);
    if (size26 < 1)
        size26 = 1;
    if (FT_Set_Char_Size(face, 0, size26, 72, 72) != 0)
    {
        FT_Done_Face(face);
        setError("CreateFontIndirect: the font '%s' has no size %d", file.c_str(), height);
        return nullptr;
    }

    Font* font = new Font;
    font->face = face;
    font->file = file;
    font->metrics.height = height;
    font->metrics.ascent = (S32)std::lround((F64)height * cell.ascent / cell.height);
    font->metrics.descent = height - font->metrics.ascent;
    font->metrics.overhang = 0;
    return font;
}

//------------------------------------------------------------------------

void deleteFont(Font* font)
{
    if (!font)
        return;
    FT_Done_Face(font->face);
    delete font;
}

//------------------------------------------------------------------------

FontMetrics getFontMetrics(const Font* font)
{
    FW_ASSERT(font && "getFontMetrics needs a font");
    return font->metrics;
}

//------------------------------------------------------------------------

const char* getFontFile(const Font* font)
{
    FW_ASSERT(font && "getFontFile needs a font");
    return font->file.c_str();
}

//------------------------------------------------------------------------

S32 getTextWidth(Font* font, const char* text, S32 length)
{
    FW_ASSERT(font && "getTextWidth needs a font");
    const U8* p = (const U8*)text;
    const U8* end = p + (length > 0 ? length : 0);
    S64 width = 0;
    while (p < end)
        width += font->getGlyph(nextCodePoint(p, end)).advance;
    return (S32)(width < 0x7FFFFFFF ? width : 0x7FFFFFFF);
}

//------------------------------------------------------------------------

void renderText(Font* font, const char* text, S32 length, U8* texels, S32 width, S32 height)
{
    FW_ASSERT(font && texels && "renderText needs a font and texels");
    if (width <= 0 || height <= 0)
        return;

    // Coverage first, top-down, so overlapping glyphs add up (clamped) as the system font engine's do.
    std::vector<U8> cover((size_t)width * height, 0);
    const U8* p = (const U8*)text;
    const U8* end = p + (length > 0 ? length : 0);
    S64 penX = 0;
    S32 baseline = font->metrics.ascent;
    while (p < end && penX < width)
    {
        const Glyph& g = font->getGlyph(nextCodePoint(p, end));
        S64 x0 = penX + g.left;
        S32 y0 = baseline - g.top;
        for (S32 gy = 0; gy < g.rows; gy++)
        {
            S32 y = y0 + gy;
            if (y < 0 || y >= height)
                continue;
            for (S32 gx = 0; gx < g.width; gx++)
            {
                S64 x = x0 + gx;
                if (x < 0 || x >= width)
                    continue;
                U8& c = cover[(size_t)y * width + (size_t)x];
                S32 sum = c + g.coverage[(size_t)gy * g.width + gx];
                c = (U8)(sum > 255 ? 255 : sum);
            }
        }
        penX += g.advance;
    }

    for (S32 y = 0; y < height; y++)
    {
        const U8* src = &cover[(size_t)(height - 1 - y) * width];
        U8* dst = texels + (size_t)y * width * 4;
        for (S32 x = 0; x < width; x++)
        {
            U8 c = src[x];
            dst[x * 4 + 0] = (U8)(255 - c);
            dst[x * 4 + 1] = c;
            dst[x * 4 + 2] = c;
            dst[x * 4 + 3] = 0;
        }
    }
}

//------------------------------------------------------------------------

} // namespace platform
} // namespace FW

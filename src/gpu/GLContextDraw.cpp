// gpu/GLContextDraw.cpp: the 2-D drawing of GLContext: fonts and text, temporary textures, shapes, images, the modal message.
//
// [SECTION] Fonts
// [SECTION] Temporary textures
// [SECTION] Text
// [SECTION] Vector graphics
// [SECTION] Images and textured quads
// [SECTION] Transforms and the modal message
#include "gpu/GLContext.hpp"
#include "base/Error.hpp"
#include "base/Hash.hpp"
#include "gpu/Buffer.hpp"
#include "image/Image.hpp"
#include "platform/Font.hpp"

#include <cmath>
#include <vector>

namespace FW
{

namespace
{

// One cached temporary texture; the list runs from most to least recently used.
struct TempTexture
{
    Vec2i           size;
    // Four bytes per texel, fixed when the texture is made. Eviction subtracts this same amount,
    // so the running total stays exact.
    S64             bytes       = 0;
    GLuint          handle      = 0;
    TempTexture*    prev        = nullptr;
    TempTexture*    next        = nullptr;
};

// 64 << 20 is 67108864 bytes. The total is tested before a new texture is added, so it can pass
// this by the size of the newest one.
const S64           s_tempBudget    = 64 << 20;
// Eviction stops at this count even when the total is still over budget.
const S32           s_tempMinCount  = 16;

// Once it is a ring, next is the most recently used texture and prev the least recently used one.
TempTexture         s_tempSentinel;         // prev/next null until the first request makes it a ring
// Keyed by the exact texture size, so there is at most one cached texture of each size.
Hash<Vec2i, TempTexture*>* s_tempHash   = nullptr;
S64                 s_tempBytes     = 0;    // 64-bit: a few large images would overflow 32 bits
S32                 s_tempCount     = 0;

// The neighbours may be the sentinel itself, so no null tests are needed. The links of t are left
// stale: the caller must relink or delete it.
void unlinkTemp(TempTexture* t)
{
    t->prev->next = t->next;
    t->next->prev = t->prev;
}

// The old first entry is read before the sentinel is changed. In an empty ring that entry is the
// sentinel, so its prev also becomes t and the ring closes.
void linkTempFront(TempTexture* t)
{
    t->prev = &s_tempSentinel;
    t->next = s_tempSentinel.next;
    t->next->prev = t;
    s_tempSentinel.next = t;
}

// The split of a text into lines, with the rules of getStringSize: trailing empty lines are dropped.
void splitLines(const String& str, Array<String>& lines)
{
    str.split('\n', lines, true);
    // A text of nothing but empty lines ends with no lines at all, which measures as (0, 0) and
    // makes drawString return early.
    while (lines.getSize() && lines.getLast().isEmpty())
        lines.removeLast();
}

// The sources count only on the first call for an id; later calls return the stored program, so an
// id must stand for one source pair. The cache owns the result, so callers must not delete it. A
// shader that fails to build is fatal here, because throwOnError keeps its default.
GLContext::Program* getCachedProgram(const char* id, const char* vertexSource, const char* fragmentSource)
{
    GLContext::Program* prog = GLContext::getProgram(id);
    if (!prog)
    {
        prog = new GLContext::Program(vertexSource, fragmentSource);
        GLContext::setProgram(id, prog);
    }
    return prog;
}

} // namespace

//------------------------------------------------------------------------
// [SECTION] Fonts
//------------------------------------------------------------------------

GLContext::GLContext(const Vec2i& viewSize)
{
    // This must come before setView, which calls glViewport and so needs GL started.
    staticInit();
    setView(Vec2i(0, 0), viewSize);
}

//------------------------------------------------------------------------

GLContext::FontSlot::~FontSlot(void)
{
    // The font is still null when this context never opened one.
    platform::deleteFont(font);
}

//------------------------------------------------------------------------

void GLContext::setFont(const String& name, S32 height, U32 style)
{
    // The system font record holds at most 31 characters of the face name.
    String face = name.substring(0, 31);
    // Translates the bits of this class into the platform's own; other bits in style are dropped.
    U32 platformStyle = ((style & FontStyle_Bold) ? platform::FontStyle_Bold : 0) |
                        ((style & FontStyle_Italic) ? platform::FontStyle_Italic : 0);
    platform::Font* font = platform::createFont(face.getPtr(), height, platformStyle);
    if (!font)
    {
        // The pending error text is taken out first so that it becomes part of the fatal message.
        String err = clearError();
        fail("CreateFontIndirect() failed!\n%s", err.getPtr());
        return;
    }
    // The old font is deleted only now that the new one exists; a failed creation leaves the old
    // one in place.
    selectFont(font);
}

//------------------------------------------------------------------------

void GLContext::selectFont(platform::Font* font)
{
    if (!font)
    {
        fail("SelectObject() failed!\nno font");
        return;
    }
    // Selecting the font that is already current must not delete it, or the slot would keep a
    // dangling pointer.
    if (m_font.font != font)
        platform::deleteFont(m_font.font);
    m_font.font = font;
}

//------------------------------------------------------------------------

platform::Font* GLContext::getFont(void)
{
    // Opened on demand: setFont goes through selectFont, which fills the slot that is returned
    // below.
    if (!m_font.font)
        setFont("Arial", 16, FontStyle_Bold);
    return m_font.font;
}

//------------------------------------------------------------------------

S32 GLContext::getFontHeight(void)
{
    return platform::getFontMetrics(getFont()).height;
}

//------------------------------------------------------------------------

Vec2i GLContext::getStringSize(const String& str)
{
    Array<String> lines;
    splitLines(str, lines);
    platform::Font* font = getFont();
    platform::FontMetrics metrics = platform::getFontMetrics(font);
    Vec2i size(0, 0);
    for (const String& line : lines)
    {
        const char* text = line.isEmpty() ? " " : line.getPtr();
        // The overhang is added to each line before the maximum is taken, because drawString uses
        // the size of a line as the size of its bitmap.
        S32 width = platform::getTextWidth(font, text, safeStrlen(text)) + metrics.overhang;
        size.x = max(size.x, width);
        // An empty line inside the text still adds a full line height; with a 16-pixel font, "a",
        // "" and "b" give 48.
        size.y += metrics.height;
    }
    return size;
}

//------------------------------------------------------------------------
// [SECTION] Temporary textures
//------------------------------------------------------------------------

Vec2i GLContext::getTempTextureSize(const Vec2i& size)
{
    // Gives the smallest power of two not below v, such as 8 for 5, and 1 for zero or negative
    // input. The 1 << 30 limit stops the shift before it overflows S32.
    auto roundUp = [](S32 v)
    {
        S32 r = 1;
        while (r < v && r < (1 << 30))
            r <<= 1;
        return r;
    };
    // The area test divides instead of multiplying, so it cannot overflow. 300 x 200 rounds to 512
    // x 256, and 512 is below 262144 / 256 = 1024, so the rounded size is used. 600 x 400 rounds
    // to 1024 x 512, and 1024 is not below 512, so the size stays 600 x 400.
    Vec2i rounded(roundUp(size.x), roundUp(size.y));
    // Large areas use their exact size: rounding would waste too much memory.
    if ((S64)rounded.x >= 262144 / rounded.y)
        return Vec2i(max(size.x, 1), max(size.y, 1));
    return rounded;
}

//------------------------------------------------------------------------

Vec2i GLContext::bindTempTexture(const Vec2i& size)
{
    Vec2i texSize = getTempTextureSize(size);
    // On first use the sentinel is linked to itself, which is the empty ring that the link helpers
    // rely on.
    if (!s_tempSentinel.next)
    {
        s_tempSentinel.next = &s_tempSentinel;
        s_tempSentinel.prev = &s_tempSentinel;
    }
    // Also null again after staticDeinitDraw, so the cache can be filled anew after a tear-down.
    if (!s_tempHash)
        s_tempHash = new Hash<Vec2i, TempTexture*>;

    // A hit hands out the same texture again with its old contents. A caller must therefore upload
    // and draw before the next request of that size; drawString does so line by line.
    TempTexture** found = s_tempHash->search(texSize);
    if (found)
    {
        TempTexture* t = *found;
        unlinkTemp(t);
        // Moving the entry to the front is what keeps the back of the list the least recently
        // used.
        linkTempFront(t);
        glBindTexture(GL_TEXTURE_2D, t->handle);
        return texSize;
    }

    // Over budget: drop the least recently used textures, but keep a floor of them.
    if (s_tempBytes > s_tempBudget)
    {
        // With 20 textures over budget, the oldest go one by one until the total fits or 16 are
        // left. The texture about to be made is not counted yet.
        while (s_tempCount > s_tempMinCount && s_tempBytes > s_tempBudget)
        {
            // The back of the ring is the oldest entry. It cannot be the sentinel, because the
            // loop runs only while more than s_tempMinCount textures exist.
            TempTexture* t = s_tempSentinel.prev;
            unlinkTemp(t);
            // The hash entry goes while t is still alive, since its size is the key. A leftover
            // entry would later return a deleted texture.
            s_tempHash->remove(t->size);
            glDeleteTextures(1, &t->handle);
            s_tempBytes -= t->bytes;
            s_tempCount--;
            delete t;
        }
    }

    TempTexture* t = new TempTexture;
    t->size = texSize;
    // The cast makes the whole product 64-bit. 512 x 256 gives 524288 bytes.
    t->bytes = (S64)texSize.x * texSize.y * 4;
    glGenTextures(1, &t->handle);
    glBindTexture(GL_TEXTURE_2D, t->handle);
    // There are no mipmaps, and GL's default minification filter needs them, so the filter must be
    // set for the texture to be usable. Nearest sampling also keeps pixels sharp when they are
    // drawn one to one.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, texSize.x, texSize.y, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // The list, the hash, the byte total and the count must change together, here as in the
    // eviction above.
    linkTempFront(t);
    s_tempHash->add(texSize, t);
    s_tempBytes += t->bytes;
    s_tempCount++;
    return texSize;
}

//------------------------------------------------------------------------

S32 GLContext::getNumTempTextures(void)
{
    return s_tempCount;
}

//------------------------------------------------------------------------

S64 GLContext::getTempTextureBytes(void)
{
    return s_tempBytes;
}

//------------------------------------------------------------------------

void GLContext::staticDeinitDraw(void)
{
    // The sentinel's next is null when no temporary texture was ever requested. Otherwise the loop
    // empties the ring and leaves the sentinel linked to itself, ready for reuse. A GL context
    // must still be current for the deletions.
    if (s_tempSentinel.next)
    {
        while (s_tempSentinel.next != &s_tempSentinel)
        {
            TempTexture* t = s_tempSentinel.next;
            unlinkTemp(t);
            glDeleteTextures(1, &t->handle);
            delete t;
        }
    }
    delete s_tempHash;
    s_tempHash = nullptr;
    s_tempBytes = 0;
    s_tempCount = 0;
}

//------------------------------------------------------------------------
// [SECTION] Text
//------------------------------------------------------------------------

F32 GLContext::snapToPixel(F32 clip, F32 pixels, F32 pixelSize)
{
    // With pixelSize 0.02 (a view 100 pixels wide at w = 1), clip 0.507 is 25.35 pixels. Moved by
    // -10 it is 15.35, which snaps to 15 and returns 0.3.
    F32 p = clip / pixelSize + pixels;
    return std::floor(p + 0.5f) * pixelSize;
}

//------------------------------------------------------------------------

Vec2i GLContext::uploadString(const String& str, const Vec2i& strSize)
{
    // Beyond the largest texture the line is off screen anyway.
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // A query that yields nothing leaves the zero from above, and 1024 is used in its place.
    if (maxSize <= 0)
        maxSize = 1024;
    // Each side is kept between 1 and the limit: with a limit of 16384, a 20000 x 16 line is
    // rendered as 16384 x 16.
    Vec2i size(min(max(strSize.x, 1), (S32)maxSize), min(max(strSize.y, 1), (S32)maxSize));

    // The cast comes first so that the byte count is computed in size_t. Rows are packed without
    // gaps, which the unpack settings below must match.
    std::vector<U8> texels((size_t)size.x * size.y * 4);
    platform::renderText(getFont(), str.getPtr(), str.getLength(), texels.data(), size.x, size.y);

    // The bind below acts on the active unit, and drawStringQuad samples from unit 0.
    glActiveTexture(GL_TEXTURE0);
    Vec2i texSize = bindTempTexture(size);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // With a buffer bound here, GL would read the last argument of the upload as an offset in it
    // instead of as a memory address.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    // Only the corner of the given size is written; the rest of a larger texture keeps old texels.
    // The texture size is returned so that the quad's coordinates can stop at that corner.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size.x, size.y, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    return texSize;
}

//------------------------------------------------------------------------

void GLContext::drawStringQuad(const Vec4f& pos, const Vec2i& strSize, const Vec2i& texSize, const Vec4f& color)
{
    Program* prog = getCachedProgram("GLContext::drawString",
        "attribute vec4 posAttrib; attribute vec2 texAttrib; varying vec2 texVarying; void main() { gl_Position = posAttrib; texVarying = texAttrib; }",
        "uniform sampler2D texSampler; uniform vec4 colorUniform; uniform float brightnessUniform; varying vec2 texVarying; void main() { vec4 tex = texture2D(texSampler, texVarying); float alpha = mix(1.0 - max(tex.x, tex.w), tex.y, brightnessUniform); gl_FragColor = vec4(colorUniform.xyz, colorUniform.w * alpha); }");
    prog->use();
    // glUniform calls act on the program in use, so use() has to come first.
    glUniform1i(prog->getUniformLoc("texSampler"), 0);
    glUniform4f(prog->getUniformLoc("colorUniform"), color.x, color.y, color.z, color.w);
    // The brightness blends two coverages held in the texture. White text (1) takes its alpha from
    // the green channel, black text (0) takes 1 - max(red, alpha), and greys mix the two in
    // proportion.
    glUniform1f(prog->getUniformLoc("brightnessUniform"), (color.x + color.y + color.z) * (1.0f / 3.0f));

    F32 x0 = pos.x;
    F32 y0 = pos.y;
    // Pixels times 2 / view size gives clip units, and the factor w cancels the later division by
    // w. At w = 1, 100 pixels in a view 800 wide span 0.25.
    F32 x1 = pos.x + (F32)strSize.x * m_viewScale.x * pos.w;
    F32 y1 = pos.y + (F32)strSize.y * m_viewScale.y * pos.w;
    F32 u1 = (F32)strSize.x / (F32)texSize.x;
    F32 v1 = (F32)strSize.y / (F32)texSize.y;
    const F32 posArr[] = { x0, y0, pos.z, pos.w,  x1, y0, pos.z, pos.w,  x0, y1, pos.z, pos.w,  x1, y1, pos.z, pos.w };
    const F32 texArr[] = { 0.0f, 0.0f,  u1, 0.0f,  0.0f, v1,  u1, v1 };
    setAttrib(prog->getAttribLoc("posAttrib"), 4, GL_FLOAT, 0, posArr);
    setAttrib(prog->getAttribLoc("texAttrib"), 2, GL_FLOAT, 0, texArr);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // The attribute pointers refer to the local arrays above, so they are switched off before
    // those go out of scope.
    resetAttribs();
}

//------------------------------------------------------------------------

Vec2i GLContext::drawString(const String& str, const Vec4f& pos, const Vec2f& align, U32 abgr, U32 bgAbgr)
{
    Array<String> lines;
    splitLines(str, lines);
    Vec2i strSize = getStringSize(str);
    // Alpha is the top byte of a packed colour, so one test of the combined bits covers both. The
    // return comes before any GL state is touched.
    if (strSize.x <= 0 || strSize.y <= 0 || ((abgr | bgAbgr) & 0xFF000000u) == 0)
        return strSize;

    // Saves the blend settings and enables changed below. The loop skips lines only with continue,
    // so the matching glPopAttrib is reached.
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    Vec4f color = unpackColor(abgr);
    Vec4f bgColor = unpackColor(bgAbgr);
    // Counts down from the top of the block to the bottom of the current line: three 16-pixel
    // lines get 32, 16 and 0.
    S32 height = strSize.y;
    for (const String& line : lines)
    {
        Vec2i lineSize = (lines.getSize() == 1) ? strSize : getStringSize(line);
        if (lineSize.x <= 0 || lineSize.y <= 0)
            continue;
        // An empty line (measured as " ") moves the lines below it but draws nothing.
        height -= lineSize.y;
        if (line.isEmpty())
            continue;

        Vec2i texSize = uploadString(line, lineSize);
        Vec4f p = m_vgXform * pos;
        // One window pixel in clip units at this w, used for the snapping and for the outline
        // offsets.
        F32 px = p.w * m_viewScale.x;
        F32 py = p.w * m_viewScale.y;
        // Snap in window pixels, whose grid starts at clip -w.
        p.x = snapToPixel(p.x + p.w, -(F32)lineSize.x * align.x, px) - p.w;
        // A line shifts sideways by its own width but vertically by the whole block's height. For
        // two 16-pixel lines with align.y 0.5, the offsets are 16 - 16 = 0 and 0 - 16 = -16, so
        // the block is centred on pos.
        p.y = snapToPixel(p.y + p.w, (F32)height - (F32)strSize.y * align.y, py) - p.w;

        // Nine copies, shifted by up to one pixel each way, form the outline. They must be drawn
        // before the text, which goes on top of them.
        if (bgColor.w > 0.0f)
            for (S32 i = -1; i <= 1; i++)
                for (S32 j = -1; j <= 1; j++)
                    drawStringQuad(Vec4f(p.x + (F32)i * px, p.y + (F32)j * py, p.z, p.w), lineSize, texSize, bgColor);
        if (color.w > 0.0f)
            drawStringQuad(p, lineSize, texSize, color);
    }

    glPopAttrib();
    checkErrors();
    return strSize;
}

//------------------------------------------------------------------------

Vec2i GLContext::drawLabel(const String& str, const Vec4f& pos, const Vec2f& align, U32 abgr)
{
    // Faint text gets a fainter outline: the outline's alpha is the text's squared.
    U32 alpha = abgr >> 24;
    // Adding 127 rounds the division to the nearest value: 255 stays 255, 128 gives 16511 / 255 =
    // 64, and 1 gives 0.
    U32 bgAlpha = (alpha * alpha + 127) / 255;
    // Only the alpha byte is set, which leaves the outline black. With zero text alpha both
    // colours are clear, and drawString only measures.
    return drawString(str, pos, align, abgr, bgAlpha << 24);
}

//------------------------------------------------------------------------
// [SECTION] Vector graphics
//------------------------------------------------------------------------

void GLContext::drawVG(const F32* vertices, S32 numVertices, U32 abgr)
{
    Vec4f color = unpackColor(abgr);
    if (!(color.w > 0.0f) || numVertices <= 0)
        return;

    // The per-vertex alpha scales the colour's alpha and is interpolated across each triangle. The
    // shapes below use this for antialiasing, with 1 on the solid part and 0 on the outer rim.
    Program* prog = getCachedProgram("GLContext::drawVG",
        "uniform vec4 color; attribute vec4 pos; attribute float alpha; varying vec4 shadedColor; void main() { gl_Position = pos; shadedColor = vec4(color.rgb, color.a * alpha); }",
        "varying vec4 shadedColor; void main() { gl_FragColor = shadedColor; }");

    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT);
    // The shapes mix both winding orders, so culling would remove some of their triangles.
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    prog->use();
    glUniform4f(prog->getUniformLoc("color"), color.x, color.y, color.z, color.w);
    setAttrib(prog->getAttribLoc("pos"), 4, GL_FLOAT, 20, vertices);
    // The alpha follows the four position floats, at byte 16 of each 20-byte vertex.
    setAttrib(prog->getAttribLoc("alpha"), 1, GL_FLOAT, 20, vertices + 4);
    glDrawArrays(GL_TRIANGLES, 0, numVertices);
    // The arrays point into the caller's memory, so they must not stay enabled after the return.
    resetAttribs();
    glPopAttrib();
    checkErrors();
}

//------------------------------------------------------------------------

namespace
{

// Callers pass a vector of these as a plain float array, so the layout has to stay five floats
// without padding.
struct VGVertex
{
    Vec4f   pos;
    F32     alpha;
};
static_assert(sizeof(VGVertex) == 20, "drawVG reads 20-byte vertices");

void addTri(std::vector<VGVertex>& out, const VGVertex& a, const VGVertex& b, const VGVertex& c)
{
    out.push_back(a);
    out.push_back(b);
    out.push_back(c);
}

// The corners must go round the outline in order, because the quad is split along the diagonal
// from a to c. It adds six vertices.
void addQuad(std::vector<VGVertex>& out, const VGVertex& a, const VGVertex& b, const VGVertex& c, const VGVertex& d)
{
    addTri(out, a, b, c);
    addTri(out, a, c, d);
}

// One pixel along the transform's axis (its x-y direction normalised), in clip units at w.
Vec4f pixelAlong(const Vec4f& axis, const Vec2f& viewScale, F32 w)
{
    Vec2f d = normalize(Vec2f(axis.x, axis.y));
    // Each component uses the scale of its own screen axis. For the direction (1, 0), a view 800
    // wide and w = 1, the result is (0.0025, 0, 0, 0). The zero z and w leave the depth and w of a
    // point unchanged when this is added.
    return Vec4f(d.x * viewScale.x * w, d.y * viewScale.y * w, 0.0f, 0.0f);
}

} // namespace

//------------------------------------------------------------------------

void GLContext::strokeLine(const Vec4f& p0, const Vec4f& p1, U32 abgr)
{
    Vec4f P0 = m_vgXform * p0;
    Vec4f P1 = m_vgXform * p1;
    // The direction is measured after the division by w, as the line appears on screen. A zero w
    // would divide by zero, so x and y are then taken as they are.
    Vec2f a0 = (P0.w != 0.0f) ? Vec2f(P0.x / P0.w, P0.y / P0.w) : Vec2f(P0.x, P0.y);
    Vec2f a1 = (P1.w != 0.0f) ? Vec2f(P1.x / P1.w, P1.y / P1.w) : Vec2f(P1.x, P1.y);
    Vec2f d = normalize(a1 - a0);
    // A is one pixel along the line and N one pixel across it. Each is scaled by the w of its own
    // end, so the width stays one pixel at both ends even when their w differs.
    Vec4f A0(d.x * m_viewScale.x * P0.w, d.y * m_viewScale.y * P0.w, 0.0f, 0.0f);
    Vec4f N0(-d.y * m_viewScale.x * P0.w, d.x * m_viewScale.y * P0.w, 0.0f, 0.0f);
    Vec4f A1(d.x * m_viewScale.x * P1.w, d.y * m_viewScale.y * P1.w, 0.0f, 0.0f);
    Vec4f N1(-d.y * m_viewScale.x * P1.w, d.x * m_viewScale.y * P1.w, 0.0f, 0.0f);

    VGVertex v0 = { P0, 1.0f };
    VGVertex v1 = { P1, 1.0f };
    // The rim lies one pixel beyond the ends and to both sides, with alpha 0. Fading from 1 at the
    // centre to 0 on each side covers two pixels at half strength on average, which looks one
    // pixel wide.
    VGVertex b0p = { P0 - A0 + N0, 0.0f };
    VGVertex b0m = { P0 - A0 - N0, 0.0f };
    VGVertex f1p = { P1 + A1 + N1, 0.0f };
    VGVertex f1m = { P1 + A1 - N1, 0.0f };

    std::vector<VGVertex> v;
    // The first and fourth triangles are the end caps; the other four fill the two long sides, two
    // triangles each. They meet without overlapping, since an overlap would blend twice.
    addTri(v, v0, b0m, b0p);
    addTri(v, v0, b0p, f1p);
    addTri(v, v0, b0m, v1);
    addTri(v, v1, f1m, f1p);
    addTri(v, v1, f1m, b0m);
    addTri(v, v1, f1p, v0);
    drawVG(&v[0].pos.x, (S32)v.size(), abgr);
}

//------------------------------------------------------------------------

void GLContext::fillRect(const Vec4f& pos, const Vec2f& localSize, const Vec2f& screenSize, U32 abgr)
{
    Vec4f c = m_vgXform * pos;
    Vec4f X = pixelAlong(m_vgXform.getCol(0), m_viewScale, c.w);
    Vec4f Y = pixelAlong(m_vgXform.getCol(1), m_viewScale, c.w);
    // U is half the width. The zero w in the vector keeps the transform's translation out of the
    // size. The solid part is one pixel smaller because the rim adds a fading pixel on each side:
    // for 10 pixels, 9 are solid and the rim reaches 11, which averages to 10.
    Vec4f U = (m_vgXform * Vec4f(localSize.x, 0.0f, 0.0f, 0.0f) + X * (screenSize.x - 1.0f)) * 0.5f;
    Vec4f V = (m_vgXform * Vec4f(0.0f, localSize.y, 0.0f, 0.0f) + Y * (screenSize.y - 1.0f)) * 0.5f;

    VGVertex ll = { c - U - V, 1.0f }, lr = { c + U - V, 1.0f }, ur = { c + U + V, 1.0f }, ul = { c - U + V, 1.0f };
    // The rim corners move one pixel along both axes, so neighbouring rim quads share their corner
    // edges and leave no gap.
    VGVertex oll = { ll.pos - X - Y, 0.0f }, olr = { lr.pos + X - Y, 0.0f }, our = { ur.pos + X + Y, 0.0f }, oul = { ul.pos - X + Y, 0.0f };

    std::vector<VGVertex> v;
    addQuad(v, ll, lr, ur, ul);
    addQuad(v, ll, lr, olr, oll);
    addQuad(v, lr, ur, our, olr);
    addQuad(v, ur, ul, oul, our);
    addQuad(v, ul, ll, oll, oul);
    drawVG(&v[0].pos.x, (S32)v.size(), abgr);
}

//------------------------------------------------------------------------

void GLContext::strokeRect(const Vec4f& pos, const Vec2f& localSize, const Vec2f& screenSize, U32 abgr)
{
    Vec4f c = m_vgXform * pos;
    Vec4f X = pixelAlong(m_vgXform.getCol(0), m_viewScale, c.w);
    Vec4f Y = pixelAlong(m_vgXform.getCol(1), m_viewScale, c.w);
    // Unlike in fillRect, no pixel is taken off: the corners lie on the middle of the line, which
    // fades to both sides.
    Vec4f U = (m_vgXform * Vec4f(localSize.x, 0.0f, 0.0f, 0.0f) + X * screenSize.x) * 0.5f;
    Vec4f V = (m_vgXform * Vec4f(0.0f, localSize.y, 0.0f, 0.0f) + Y * screenSize.y) * 0.5f;

    Vec4f corner[4] = { c - U - V, c + U - V, c + U + V, c - U + V };
    Vec4f outward[4] = { -X - Y, X - Y, X + Y, -X + Y };
    std::vector<VGVertex> v;
    for (S32 i = 0; i < 4; i++)
    {
        // The mask wraps the last corner back to the first, 3 to 0, and closes the outline.
        S32 j = (i + 1) & 3;
        VGVertex a = { corner[i], 1.0f }, b = { corner[j], 1.0f };
        VGVertex ao = { corner[i] + outward[i], 0.0f }, bo = { corner[j] + outward[j], 0.0f };
        VGVertex ai = { corner[i] - outward[i], 0.0f }, bi = { corner[j] - outward[j], 0.0f };
        // Each side is two quads, one fading outward and one inward, so the whole outline has 48
        // vertices.
        addQuad(v, a, b, bo, ao);
        addQuad(v, a, b, bi, ai);
    }
    drawVG(&v[0].pos.x, (S32)v.size(), abgr);
}

//------------------------------------------------------------------------
// [SECTION] Images and textured quads
//------------------------------------------------------------------------

void GLContext::drawImage(const Image& image, const Vec4f& pos, const Vec2f& align, bool topToBottom)
{
    Vec2i size = image.getSize();
    if (size.x < 1 || size.y < 1)
        return;

    ImageFormat::ID formatID = image.getFormat().getGLFormat();
    const ImageFormat::StaticFormat* sf = ImageFormat::getStaticFormat(formatID);
    glActiveTexture(GL_TEXTURE0);
    Vec2i texSize = bindTempTexture(size);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);

    // A direct upload needs the exact GL format and rows without gaps, since the row length is set
    // to 0. At 4 bytes per pixel, an image 100 wide must have a stride of 400.
    if (image.getFormat().getID() == formatID && image.getStride() == (S64)image.getBPP() * size.x)
    {
        Buffer& buf = image.getBuffer();
        if (buf.getOwner() == Buffer::Module_GL || buf.getOwner() == Buffer::Module_Cuda)
        {
            // Pixels held by GL or Cuda are read through the GL buffer, so the last argument of
            // the upload is a byte offset in it.
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buf.getGLBuffer());
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size.x, size.y, sf->glFormat, sf->glType, (const void*)(uintptr_t)image.getOffset());
            // Left bound, the buffer would turn the memory pointers of later uploads into offsets.
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        }
        else
        {
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size.x, size.y, sf->glFormat, sf->glType, image.getPtr());
        }
    }
    else
    {
        // Any other format or stride goes through a temporary copy in the GL format.
        Image converted(size, ImageFormat(formatID));
        converted.set(image);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size.x, size.y, sf->glFormat, sf->glType, converted.getPtr());
    }

    Vec4f p = m_vgXform * pos;
    Vec2f clipSize((F32)size.x * m_viewScale.x * p.w, (F32)size.y * m_viewScale.y * p.w);
    // At w = 1, an image 200 pixels wide in a view 800 wide spans 0.5; with align.x 0.5 it starts
    // 0.25 to the left of p.
    Vec4f lo(p.x - clipSize.x * align.x, p.y - clipSize.y * align.y, p.z, p.w);
    Vec4f hi(lo.x + clipSize.x, lo.y + clipSize.y, p.z, p.w);
    // The first texel row is drawn at lo, so swapping the two y values puts it at the top. The
    // swap also reverses the winding, which is why culling is turned off below.
    if (topToBottom)
    {
        F32 t = lo.y;
        lo.y = hi.y;
        hi.y = t;
    }

    glPushAttrib(GL_ENABLE_BIT);
    glDisable(GL_CULL_FACE);
    drawTexture(0, lo, hi, Vec2f(0.0f, 0.0f), Vec2f((F32)size.x / (F32)texSize.x, (F32)size.y / (F32)texSize.y));
    glPopAttrib();
    checkErrors();
}

//------------------------------------------------------------------------

void GLContext::drawTexture(S32 texUnit, const Vec4f& posLo, const Vec4f& posHi, const Vec2f& texLo, const Vec2f& texHi)
{
    Program* prog = getCachedProgram("GLContext::drawTexture",
        "attribute vec4 posAttrib; attribute vec2 texAttrib; varying vec2 texVarying; void main() { gl_Position = posAttrib; texVarying = texAttrib; }",
        "uniform sampler2D texSampler; varying vec2 texVarying; void main() { gl_FragColor = texture2D(texSampler, texVarying); }");
    prog->use();
    // The sampler takes the plain unit index, not GL_TEXTURE0 plus the index. The caller must
    // already have bound the texture there.
    glUniform1i(prog->getUniformLoc("texSampler"), texUnit);
    const F32 posArr[] = { posLo.x, posLo.y, posLo.z, posLo.w,  posHi.x, posLo.y, posLo.z, posLo.w,
                           posLo.x, posHi.y, posLo.z, posLo.w,  posHi.x, posHi.y, posLo.z, posLo.w };
    const F32 texArr[] = { texLo.x, texLo.y,  texHi.x, texLo.y,  texLo.x, texHi.y,  texHi.x, texHi.y };
    setAttrib(prog->getAttribLoc("posAttrib"), 4, GL_FLOAT, 0, posArr);
    setAttrib(prog->getAttribLoc("texAttrib"), 2, GL_FLOAT, 0, texArr);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    resetAttribs();
}

//------------------------------------------------------------------------
// [SECTION] Transforms and the modal message
//------------------------------------------------------------------------

Mat4f GLContext::getVGXform(void) const
{
    // The scale acts first, then the shift: in a view 800 wide, x = 400 becomes 1 and then 0, the
    // centre.
    return makeTranslation(Vec3f(-1.0f, -1.0f, 0.0f)) * makeScale(Vec3f(m_viewScale.x, m_viewScale.y, 1.0f));
}

//------------------------------------------------------------------------

Mat4f GLContext::pixelToUserXform(const Mat4f& projection) const
{
    // The factors act from last to first: move to the pixel's centre, scale to 0..2, shift to
    // -1..1, flip y, undo the projection. In an 800 x 600 view, mouse (0, 0) becomes about
    // (-0.9988, 0.9983) before the last step, the top left corner.
    return projection.inverted() *
        makeScale(Vec3f(1.0f, -1.0f, 1.0f)) *
        makeTranslation(Vec3f(-1.0f, -1.0f, 0.0f)) *
        makeScale(Vec3f(m_viewScale.x, m_viewScale.y, 1.0f)) *
        makeTranslation(Vec3f(0.5f, 0.5f, 0.0f));
}

//------------------------------------------------------------------------

void GLContext::drawModalMessage(const String& msg)
{
    // These two groups hold the draw buffer, the clear colour and the depth test, which are
    // changed below and come back with glPopAttrib.
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // A framebuffer object has no back buffer; only the window's own one is asked for.
    GLint drawFbo = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFbo);
    if (drawFbo == 0)
        glDrawBuffer(GL_BACK);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Only colour is cleared, so old depth values could otherwise hide the text.
    glDisable(GL_DEPTH_TEST);

    Mat4f oldXform = m_vgXform;
    // getFont opens the default font when none is set, so there is a font to give back to
    // selectFont at the end.
    platform::Font* oldFont = getFont();
    m_font.font = nullptr;      // detached, so the 32-pixel font does not delete it
    // With the identity transform the position (0, 0) is the centre of clip space, and so of the
    // view.
    m_vgXform = Mat4f();
    setFont("Arial", 32, FontStyle_Normal);
    drawString(msg, Vec4f(0.0f, 0.0f, 0.0f, 1.0f), Vec2f(0.5f, 0.5f), 0xFFFFFFFFu, 0);
    m_vgXform = oldXform;
    // Deletes the 32-pixel font and takes back ownership of the old one.
    selectFont(oldFont);
    glPopAttrib();
    checkErrors();
}

//------------------------------------------------------------------------

} // namespace FW

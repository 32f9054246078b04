// demo/TextMesh.cpp: placing copies of the glyph meshes in columns and lines.
#include "demo/TextMesh.hpp"
#include "base/Error.hpp"

#include <cctype>

using namespace FW;

namespace
{

// Loads a table of letter meshes and builds text meshes out of transformed copies of them.
// loadAlphabet turns each glyph upright once; makeTextMesh then scales and places a copy per
// character, leaving the table reusable for further texts. The table must be filled before text is
// made and stays the owner of its glyphs.
const F32 ColumnWidth = 2.5f;
const F64 LineHeight  = 3.7;
const F32 LetterShift = -0.8f;
const F32 GlyphScale  = 4.5f;

void transformMesh(MeshBase& mesh, const Mat4f& m)
{
    mesh.xformPositions(m);
    mesh.xformNormals(makeNormalMatrix(m), true);
}

} // namespace

Alphabet& loadAlphabet(Alphabet& table, const std::string& directory)
{
    table.fill(nullptr);
    // The right-hand factor acts first: the glyph is turned about the origin, then lifted.
    Mat4f upright = makeTranslation(Vec3f(0.0f, 2.7f, 0.0f)) * Mat4f::fromMat3(makeRotation(Vec3f(1.0f, 0.0f, 0.0f), 3.14159265358979f / 2.0f));

    std::string names[29];
    unsigned char codes[29];
    int n = 0;
    for (char c = 'a'; c <= 'z'; c++, n++)
    {
        names[n] = std::string(1, c);
        codes[n] = (unsigned char)c;
    }
    names[n] = "less"; codes[n++] = '<';
    names[n] = "3";    codes[n++] = '3';
    names[n] = "!";    codes[n++] = '!';

    for (int i = 0; i < n; i++)
    {
        std::string path = directory + "/" + names[i] + ".obj";
        // An error that was already pending must not count against this glyph, or one failed
        // letter would make all later ones fail too.
        bool hadError = hasError();
        MeshBase* glyph = importMesh(String(path.c_str()));
        // A reader that failed leaves its error pending; the glyph stays null so it is never transformed or used.
        if (!glyph || (!hadError && hasError()))
        {
            delete glyph;
            continue;
        }
        transformMesh(*glyph, upright);
        table[codes[i]] = glyph;
    }
    return table;
}

void freeAlphabet(Alphabet& table)
{
    for (MeshBase*& glyph : table)
    {
        delete glyph;
        glyph = nullptr;
    }
}

Mesh<MeshVertex>* makeTextMesh(const Alphabet& table, const std::string& text)
{
    Mesh<MeshVertex>* result = new Mesh<MeshVertex>();
    S32 line = 0;
    S32 column = 0;
    Mat4f scale = makeScale(Vec3f(GlyphScale));
    for (char ch : text)
    {
        if (ch == '\n')
        {
            line++;
            column = 0;
            continue;
        }
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values other than EOF, and it keeps the index within the table's 256 entries.
        unsigned char code = (unsigned char)std::tolower((unsigned char)ch);
        const MeshBase* glyph = ch == ' ' ? nullptr : table[code];
        if (glyph)
        {
            // In column 2 an e lands at 2 * 2.5 - 0.8 = 4.2 and an i at 5.0.
            F32 x = (F32)column * ColumnWidth + (code == 'i' ? 0.0f : LetterShift);
            F32 y = (F32)(-((F64)line * LineHeight));
            MeshBase copy(*glyph);
            // The scale acts before the translation, so the column and line distances are not
            // multiplied by 4.5.
            transformMesh(copy, makeTranslation(Vec3f(x, y, 0.0f)) * scale);
            result->append(copy);
        }
        column++;
    }
    return result;
}

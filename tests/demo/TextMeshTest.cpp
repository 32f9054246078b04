// demo/TextMeshTest.cpp: glyph loading and the placement of letters in text meshes.
#include "demo/TextMesh.hpp"
#include "base/Error.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

using namespace FW;

namespace
{

// Glyphs of one triangle with its first corner at the file origin and a normal toward file +y (the front).
class TextMeshTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = m_tmp.dir();
        for (const char* name : {"a", "b", "i", "less", "3"})
            std::ofstream(m_dir + "/" + name + ".obj") << "v 0 0 0\nv 0.1 0 0\nv 0 0 -0.1\nvn 0 1 0\nf 1//1 2//1 3//1\n";
        loadAlphabet(m_table, m_dir + "/");
        m_missingGlyphError = hasError();
        clearError();
    }
    void TearDown() override
    {
        freeAlphabet(m_table);
    }

    // The first corner of glyph k in a text mesh.
    static Vec3f corner(const Mesh<MeshVertex>& mesh, int k) { return mesh.vertex(3 * k).p; }

    TempDir m_tmp{"textmesh"};
    std::string m_dir;
    Alphabet m_table;
    bool m_missingGlyphError = false;
};

void expectNear(const Vec3f& a, const Vec3f& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
}

} // namespace

TEST_F(TextMeshTest, LoadsOnlyTheGlyphsThatExist)
{
    EXPECT_NE(m_table['a'], nullptr);
    EXPECT_NE(m_table['<'], nullptr);
    EXPECT_NE(m_table['3'], nullptr);
    EXPECT_EQ(m_table['c'], nullptr);
    EXPECT_EQ(m_table['A'], nullptr);
    EXPECT_TRUE(m_missingGlyphError) << "a missing glyph file must leave its error pending";
}

TEST_F(TextMeshTest, GlyphsStandUprightAndLifted)
{
    std::unique_ptr<Mesh<MeshVertex>> mesh(makeTextMesh(m_table, "a"));
    ASSERT_EQ(mesh->numVertices(), 3);
    // File origin: upright, lifted by 2.7, scaled by 4.5, shifted left by 0.8.
    expectNear(corner(*mesh, 0), Vec3f(-0.8f, 12.15f, 0.0f));
    // File -z (the top of the letter) goes up: (0, 0, -0.1) lands 0.45 higher.
    expectNear(mesh->vertex(2).p, Vec3f(-0.8f, 12.6f, 0.0f));
    // The front (file +y) faces +z.
    expectNear(mesh->vertex(0).n, Vec3f(0.0f, 0.0f, 1.0f));
}

TEST_F(TextMeshTest, ColumnsLinesAndTheLetterI)
{
    struct Case { const char* text; int glyph; Vec3f at; };
    const Case cases[] = {
        {"ab", 1, Vec3f(1.7f, 12.15f, 0.0f)},
        {"a b", 1, Vec3f(4.2f, 12.15f, 0.0f)},
        {"a\nb", 1, Vec3f(-0.8f, 12.15f - 3.7f, 0.0f)},
        {"ai", 1, Vec3f(2.5f, 12.15f, 0.0f)},
        {"AI", 1, Vec3f(2.5f, 12.15f, 0.0f)},
        {"<3", 1, Vec3f(1.7f, 12.15f, 0.0f)},
        {"a\n\nB", 1, Vec3f(-0.8f, 12.15f - 7.4f, 0.0f)},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<Mesh<MeshVertex>> mesh(makeTextMesh(m_table, c.text));
        ASSERT_EQ(mesh->numVertices(), 6) << c.text;
        SCOPED_TRACE(c.text);
        expectNear(corner(*mesh, c.glyph), c.at);
    }
}

TEST_F(TextMeshTest, CharactersWithoutGlyphsKeepTheirColumn)
{
    std::unique_ptr<Mesh<MeshVertex>> mesh(makeTextMesh(m_table, "a?zb\xff"));
    ASSERT_EQ(mesh->numVertices(), 6);
    expectNear(corner(*mesh, 1), Vec3f(3 * 2.5f - 0.8f, 12.15f, 0.0f));
    std::unique_ptr<Mesh<MeshVertex>> empty(makeTextMesh(m_table, ""));
    EXPECT_EQ(empty->numVertices(), 0);
    EXPECT_EQ(empty->numTriangles(), 0);
}

// The demo's own letters (run from the repository root): in a text every glyph sits inside its own column,
// the letter I too, with a gap to its neighbours, so that "GREETINGS!" reads as one word and not "GREET INGS!".
TEST(DemoLetters, EveryGlyphSitsInItsOwnColumn)
{
    Alphabet table;
    loadAlphabet(table, "assets/alphabet/");
    ASSERT_FALSE(hasError()) << "run scripts/content.sh first: " << clearError().getPtr();
    const std::string text = "GREETINGS!";
    Mesh<MeshVertex>* mesh = makeTextMesh(table, text);
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->numSubmeshes(), (S32)text.size()) << "one submesh per glyph";
    F32 previousMax = -1e30f;
    for (S32 k = 0; k < mesh->numSubmeshes(); k++)
    {
        F32 lo = 1e30f, hi = -1e30f;
        for (const Vec3i& tri : mesh->indices(k))
            for (int c = 0; c < 3; c++)
            {
                lo = std::min(lo, mesh->vertex(tri[c]).p.x);
                hi = std::max(hi, mesh->vertex(tri[c]).p.x);
            }
        F32 columnStart = (F32)k * 2.5f - 0.8f;
        EXPECT_GE(lo, columnStart - 1e-4f) << "glyph '" << text[k] << "' reaches into the column before it";
        EXPECT_LE(hi, columnStart + 2.5f - 0.1f) << "glyph '" << text[k] << "' fuses with the next one";
        EXPECT_GT(lo, previousMax + 0.1f) << "no gap before glyph '" << text[k] << "'";
        previousMax = hi;
    }
    delete mesh;
    freeAlphabet(table);
}

// tools/make_letters.cpp: writes the demo's 29 letter meshes as Wavefront OBJ files from a 5 x 7 block font.
//
// Usage: make_letters DIR
// Each lit cell of a glyph becomes a block 0.1 x 0.1 x 0.1; faces between two lit cells are left out.
// Orientation, as the text meshes expect: reading direction +x, top of the letter toward -z (rows go
// from z = -0.7 at the top to z = 0 at the bottom), front face toward +y.
#include "WholeFiles.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace
{

struct Glyph
{
    const char* file;  // file name without ".obj"
    const char* rows[7];
};

// Capital shapes: the demo's texts are written in capitals and read through the lowercase table.
const Glyph Glyphs[] = {
    {"a", {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {"b", {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {"c", {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {"d", {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {"e", {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {"f", {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {"g", {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {"h", {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {"i", {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"}},
    {"j", {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {"k", {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {"l", {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {"m", {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {"n", {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
    {"o", {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {"p", {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {"q", {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {"r", {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {"s", {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {"t", {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {"u", {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {"v", {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {"w", {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "##.##", "#...#"}},
    {"x", {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {"y", {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {"z", {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {"less", {"...#.", "..#..", ".#...", "#....", ".#...", "..#..", "...#."}},
    {"3", {"####.", "....#", "....#", ".###.", "....#", "....#", "####."}},
    {"!", {"..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."}},
};

const float Cell = 0.1f;
const float HalfDepth = 0.05f;

struct ObjWriter
{
    std::vector<std::string> vertices, faces;
    int numVerts = 0;

    // One quad as two triangles; corners counter-clockwise seen from the side the normal points to.
    void quad(const float c[4][3], int normal)
    {
        static const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        char buf[256];
        for (int i = 0; i < 4; i++)
        {
            snprintf(buf, sizeof(buf), "v %g %g %g\nvt %g %g\n", c[i][0], c[i][1], c[i][2], uv[i][0], uv[i][1]);
            vertices.push_back(buf);
        }
        int b = numVerts + 1;
        snprintf(buf, sizeof(buf), "f %d/%d/%d %d/%d/%d %d/%d/%d\nf %d/%d/%d %d/%d/%d %d/%d/%d\n",
                 b, b, normal, b + 1, b + 1, normal, b + 2, b + 2, normal,
                 b, b, normal, b + 2, b + 2, normal, b + 3, b + 3, normal);
        faces.push_back(buf);
        numVerts += 4;
    }
};

bool lit(const Glyph& g, int row, int col)
{
    return row >= 0 && row < 7 && col >= 0 && col < 5 && g.rows[row][col] == '#';
}

// The text meshes move every glyph 0.8 to the left of its column, after scaling it by 4.5, except the letter i: its
// blocks are drawn that much further left here, so that it sits in its column like every other letter.
float glyphShift(const Glyph& g)
{
    return (std::string(g.file) == "i") ? -0.8f / 4.5f : 0.0f;
}

std::string glyphObj(const Glyph& g)
{
    ObjWriter w;
    const float shift = glyphShift(g);
    // Normals: 1 +y (front), 2 -y (back), 3 +x, 4 -x, 5 -z (top), 6 +z (bottom).
    for (int row = 0; row < 7; row++)
        for (int col = 0; col < 5; col++)
        {
            if (!lit(g, row, col))
                continue;
            float x0 = col * Cell + shift, x1 = x0 + Cell;
            float z0 = (row - 7) * Cell, z1 = z0 + Cell; // row 0 is the top, nearest -z
            float y0 = -HalfDepth, y1 = HalfDepth;
            const float front[4][3] = {{x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}, {x0, y1, z0}};
            const float back[4][3]  = {{x1, y0, z1}, {x0, y0, z1}, {x0, y0, z0}, {x1, y0, z0}};
            w.quad(front, 1);
            w.quad(back, 2);
            if (!lit(g, row, col + 1))
            {
                const float q[4][3] = {{x1, y1, z1}, {x1, y0, z1}, {x1, y0, z0}, {x1, y1, z0}};
                w.quad(q, 3);
            }
            if (!lit(g, row, col - 1))
            {
                const float q[4][3] = {{x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}, {x0, y0, z0}};
                w.quad(q, 4);
            }
            if (!lit(g, row - 1, col))
            {
                const float q[4][3] = {{x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}, {x0, y0, z0}};
                w.quad(q, 5);
            }
            if (!lit(g, row + 1, col))
            {
                const float q[4][3] = {{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
                w.quad(q, 6);
            }
        }

    std::string obj = std::string("# Block letter \"") + g.file + "\", made by tools/make_letters\n";
    for (const std::string& v : w.vertices)
        obj += v;
    obj += "vn 0 1 0\nvn 0 -1 0\nvn 1 0 0\nvn -1 0 0\nvn 0 0 -1\nvn 0 0 1\n";
    for (const std::string& face : w.faces)
        obj += face;
    return obj;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    // One set: a stopped run leaves all the letters as they were.
    std::vector<tools::WholeFile> files;
    for (const Glyph& g : Glyphs)
        files.push_back({std::string(argv[1]) + "/" + g.file + ".obj", glyphObj(g)});
    if (!tools::writeWholeFiles("make_letters", files))
        return 1;
    printf("make_letters: wrote %d letters to %s\n", (int)(sizeof(Glyphs) / sizeof(Glyphs[0])), argv[1]);
    return 0;
}

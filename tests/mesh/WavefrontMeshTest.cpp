// mesh/WavefrontMeshTest.cpp: OBJ faces, indices and materials, MTL keywords and texture options, the writer's
// round trip, and damaged input.
#include "mesh/WavefrontMesh.hpp"

#include "base/Error.hpp"
#include "base/Memory.hpp"
#include "base/Stream.hpp"
#include "image/ImageFile.hpp"
#include "io/SaveFaults.hpp"
#include "io/IoTestUtil.hpp"
#include "mesh/MeshTestUtil.hpp"
#include "platform/FileSystem.hpp"
#include "support/HugeFile.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using namespace FW;

namespace
{

// Feeds OBJ and MTL text to the reader and meshes to the writer, then checks triangles, vertices,
// materials and the pending error. Text that needs no other file is read from memory; text that
// names libraries or images goes through a temporary directory and importMesh. Hooks on the raw
// file calls measure bytes read and heap held, and later tests cut saves short or read pipes,
// damaged text and huge files. The pending error outlives a single import, so tests clear it
// before they rely on hasError or getError.
std::unique_ptr<Mesh<ObjVertex>> readObj(const std::string& text, const String& fileName = "mem.obj")
{
    MemoryInputStream mem(text.data(), (S32)text.size());
    BufferedInputStream in(mem, 65536);
    return std::unique_ptr<Mesh<ObjVertex>>(importWavefrontMesh(in, fileName));
}

std::unique_ptr<Mesh<ObjVertex>> readObjFile(const TempDir& dir, const std::string& text)
{
    dir.write("m.obj", text);
    // Importing by file name lets the mtllib names in the text resolve to files the test wrote
    // into the same directory.
    MeshBase* m = importMesh(dir.fwPath("m.obj"));
    // A function that returns a value can't use ASSERT_NE, so a null result is only recorded here
    // and handed on to the caller.
    EXPECT_NE(nullptr, m);
    // The cast holds because the name ends in .obj, whose reader makes a Mesh<ObjVertex>. The same
    // cast on a mesh with another vertex type would be wrong.
    return std::unique_ptr<Mesh<ObjVertex>>((Mesh<ObjVertex>*)m);
}

void writePng(const TempDir& dir, const std::string& name, U32 abgr)
{
    // The image is 2 x 2 so that the tests can read texel (1, 1).
    Image image(Vec2i(2, 2), ImageFormat(ImageFormat::ABGR_8888));
    image.clear(abgr);
    exportImage(dir.fwPath(name), &image);
}

// n triangles of their own vertices in one submesh.
Mesh<MeshVertex> triangles(S32 n)
{
    Mesh<MeshVertex> mesh;
    for (S32 i = 0; i < 3 * n; i++)
    {
        // The empty braces zero the members that are not set here. Vertex i sits at x = i, so no
        // two positions are equal.
        MeshVertex v = {};
        v.p = Vec3f((F32)i, (F32)(i % 3), 0.0f);
        mesh.addVertex(v);
    }
    mesh.resizeSubmeshes(1);
    for (S32 i = 0; i < n; i++)
        mesh.mutableIndices(0).add(Vec3i(3 * i, 3 * i + 1, 3 * i + 2));
    return mesh;
}

// Each of the six quads has a normal of its own, so no index triple occurs twice: 6 * 4 = 24
// different corners over only 8 positions.
const char* const s_cube =
    "# cube\n"
    "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
    "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
    "vn 0 0 -1\nvn 0 0 1\nvn 0 -1 0\nvn 0 1 0\nvn -1 0 0\nvn 1 0 0\n"
    "g cube\ns off\n"
    "f 1/1/1 4/4/1 3/3/1 2/2/1\nf 5/1/2 6/2/2 7/3/2 8/4/2\nf 1/1/3 2/2/3 6/3/3 5/4/3\n"
    "f 4/1/4 8/2/4 7/3/4 3/4/4\nf 1/1/5 5/2/5 8/3/5 4/4/5\nf 2/1/6 3/2/6 7/3/6 6/4/6\n";

} // namespace

TEST(WavefrontMesh, CubeGivesOneVertexPerIndexTriple)
{
    clearError();
    auto m = readObj(s_cube);
    ASSERT_EQ(1, m->numSubmeshes());
    EXPECT_EQ(12, m->numTriangles());
    EXPECT_EQ(24, m->numVertices());
    EXPECT_FALSE(hasError());
    // Face 2, corner 7/3/2: position 7, texture (1, 1 - 1), normal +z.
    const ObjVertex& v = m->vertex(m->indices(0)[2].z);
    // Face 1 gives triangles 0 and 1, so triangle 2 is the first of face 2 and its z corner is the
    // third reference. The texture v is flipped on reading, which turns 1 into 0.
    EXPECT_EQ(Vec3f(1, 1, 1), v.p);
    EXPECT_EQ(Vec2f(1, 0), v.t);
    EXPECT_EQ(Vec3f(0, 0, 1), v.n);
    // No material was named, so the faces carry the reader's default grey.
    EXPECT_EQ(Vec4f(0.75f, 0.75f, 0.75f, 1.0f), m->material(0).diffuse);
}

TEST(WavefrontMesh, FaceReferencesAndCoordinateLines)
{
    // The triangle list must match in full, while pos and tex are checked only as far as they are
    // filled in; an empty list means that the case doesn't look at them.
    struct Case { const char* text; std::vector<Vec3i> tris; std::vector<Vec3f> pos; std::vector<Vec2f> tex; };
    Case cases[] = {
        // a fan
        { "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 2 0\nf 1 2 3 4 5\n",
          { Vec3i(0, 1, 2), Vec3i(0, 2, 3), Vec3i(0, 3, 4) }, {}, {} },
        // relative indices after three positions
        { "v 9 9 9\nv 1 0 0\nv 2 0 0\nv 3 0 0\nf -3 -2 -1\n",
          { Vec3i(0, 1, 2) }, { Vec3f(1, 0, 0), Vec3f(2, 0, 0), Vec3f(3, 0, 0) }, {} },
        // texture index 0 and an empty middle field
        { "v 1 2 3\nvt 0.25 0.75\nvn 0 0 1\nf 1/0 1/1 1//1\n",
          { Vec3i(0, 1, 2) }, {}, { Vec2f(0, 0), Vec2f(0.25f, 0.25f), Vec2f(0, 0) } },
        // a w and r g b colours after x y z are ignored, the position kept
        { "v 5 5 5 1\nv 1 0 0 0.5 0.25 1\nv 2 0 0 1 0 0 1\nv 3 0 0\nf 1 2 3 4\n",
          { Vec3i(0, 1, 2), Vec3i(0, 2, 3) },
          { Vec3f(5, 5, 5), Vec3f(1, 0, 0), Vec3f(2, 0, 0), Vec3f(3, 0, 0) }, {} },
        // out-of-range and overflowing indices read as missing; a broken reference drops the face
        { "v 1 1 1\nf 99999999999999999999 -5 1\nf 1 2 x\nf 1 1\n",
          { Vec3i(0, 0, 1) }, { Vec3f(0.0f), Vec3f(1.0f) }, {} },
        // vt with extra numbers, broken v/vt/vn lines and unknown keywords are skipped
        { "vt 0.5 0.5 9 9\nvt 1\nv 1 2\nvn 1 2 3 4\nv 7 8 9 junk\nl 1 2\no x\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1/1 2/1 3/1\n",
          { Vec3i(0, 1, 2) }, { Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 0, 1) }, { Vec2f(0.5f, 0.5f) } },
        // tabs, backslash continuation and leading blanks
        { "\tv 1 0 0\nv 0 1\\\n 0\n  v 0 0 1\nf\t1 2 \\\n3\n",
          { Vec3i(0, 1, 2) }, { Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 0, 1) }, {} },
    };
    // Vertices are numbered by first use, not by their line. In the second case four positions are
    // read, so -3 means index 4 - 3 = 1, the position (1, 0, 0), and it becomes vertex 0. A
    // skipped v line must not use up an index either: in the case with broken lines, f 1/1 2/1 3/1
    // has to find the three good positions after them.
    for (const Case& c : cases)
    {
        clearError();
        auto m = readObj(c.text);
        EXPECT_FALSE(hasError()) << c.text;
        // A wrong count ends the test here, since the loop below would index past the triangles
        // read.
        ASSERT_EQ((S32)c.tris.size(), m->numTriangles()) << c.text;
        for (size_t i = 0; i < c.tris.size(); i++)
            EXPECT_EQ(c.tris[i], m->indices(0)[(S32)i]) << c.text;
        for (size_t i = 0; i < c.pos.size(); i++)
            EXPECT_EQ(c.pos[i], m->vertex((S32)i).p) << c.text << " vertex " << i;
        for (size_t i = 0; i < c.tex.size(); i++)
            EXPECT_EQ(c.tex[i], m->vertex((S32)i).t) << c.text << " vertex " << i;
    }
}

TEST(WavefrontMesh, MaterialsGroupFacesIntoSubmeshes)
{
    TempDir dir;
    dir.write("m.mtl",
        "Kd 9 9 9\n"                      // before any newmtl: ignored
        "newmtl A\nKd 1 0 0\nKs 0.1 0.2 0.3\nd 0.5\nNs 0\n"
        "newmtl B\nKd 0 1\nKa 5 5 5\nKd spectral 1.0\nillum 2\nNs 12\n"
        "newmtl A\nKs 0.9 0.9 0.9\n");    // a repeated name edits the first definition
    auto m = readObjFile(dir,
        "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
        "f 1 2 3\nusemtl nothing\nf 1 2 3\n"
        "usemtl A\nf 1 2 3\nusemtl B\nf 1 2 3\nf 1 2 3\nusemtl A\nf 3 2 1\n");
    EXPECT_FALSE(hasError());
    // Submeshes are numbered by the first face that uses them. The face before any usemtl and the
    // one after the unknown name share submesh 0, A becomes 1 and B becomes 2. Going back to A
    // adds to submesh 1 and opens no fourth.
    ASSERT_EQ(3, m->numSubmeshes());
    EXPECT_EQ(2, m->indices(0).getSize()) << "default submesh";
    EXPECT_EQ(Vec4f(0.75f, 0.75f, 0.75f, 1.0f), m->material(0).diffuse);
    ASSERT_EQ(2, m->indices(1).getSize()) << "A";
    EXPECT_EQ(Vec3i(2, 1, 0), m->indices(1)[1]);
    // The d value ends up in the w of the diffuse colour.
    EXPECT_EQ(Vec4f(1, 0, 0, 0.5f), m->material(1).diffuse);
    EXPECT_EQ(1.0f, m->material(1).glossiness);
    EXPECT_NEAR(0.9f, m->material(1).specular.y, 1e-6f) << "Ns 0 blackened it, the repeated newmtl set it again";
    EXPECT_EQ(2, m->indices(2).getSize()) << "B";
    // Kd with two numbers sets just those two, so blue stays at the default 0.75; the spectral
    // form changes nothing.
    EXPECT_EQ(Vec4f(0, 1, 0.75f, 1), m->material(2).diffuse);
    EXPECT_EQ(12.0f, m->material(2).glossiness);
}

namespace
{

S64 s_bytesRead = 0;
// Passes the call on unchanged and adds up what reads return. Results of zero or below are left
// out, so the end of a file or a failed read doesn't disturb the sum.
S64 countingIo(bool isWrite, int fd, void* buf, S64 n, S64 ofs)
{
    S64 got = platform::fileRawIo(isWrite, fd, buf, n, ofs);
    if (!isWrite && got > 0)
        s_bytesRead += got;
    return got;
}

// The most counted heap bytes seen at any file read, above those held when counting started.
S64 s_heapBase = 0;
S64 s_heapPeak = 0;
// Samples the heap just before each raw file call, so memory taken and given back between two
// calls is not seen. The difference from s_heapBase removes what the test itself already holds,
// such as its own strings.
S64 peakIo(bool isWrite, int fd, void* buf, S64 n, S64 ofs)
{
    s_heapPeak = std::max(s_heapPeak, getTrackedBytes() - s_heapBase);
    return platform::fileRawIo(isWrite, fd, buf, n, ofs);
}

// The file imported, with s_heapPeak set to the most counted bytes it held above those before.
std::unique_ptr<MeshBase> importWithPeak(const TempDir& dir, const char* name)
{
    clearError();
    s_heapBase = getTrackedBytes();
    s_heapPeak = 0;
    // The hook is in place for the import alone. It is removed before the checks, so that file
    // access by later code is not measured or sent through it.
    platform::setFileIoHook(peakIo);
    std::unique_ptr<MeshBase> m(importMesh(dir.fwPath(name)));
    platform::setFileIoHook(nullptr);
    EXPECT_FALSE(hasError()) << getError().getPtr();
    return m;
}

// The file written as name and imported, with the bytes its import read from files.
std::unique_ptr<MeshBase> importCounted(const TempDir& dir, const char* name, const std::string& text, S64& bytesRead)
{
    dir.write(name, text);
    clearError();
    // The counter is shared by the tests and has to start from zero for each import.
    s_bytesRead = 0;
    platform::setFileIoHook(countingIo);
    std::unique_ptr<MeshBase> m(importMesh(dir.fwPath(name)));
    platform::setFileIoHook(nullptr);
    bytesRead = s_bytesRead;
    EXPECT_FALSE(hasError()) << getError().getPtr();
    return m;
}

} // namespace

// A library named on many lines, under several names (a symbolic link, "./"), is read once; its materials are as if
// each line read it again, so a library named again sets its values on top of those named in between.
TEST(WavefrontMesh, LibrariesNamedOnManyLinesAreReadOnce)
{
    TempDir dir;
    // The long comment line makes the library some 20 KB, larger than the whole OBJ text of 13.5
    // KB, so that even one needless second read stands out against the bound.
    const std::string lib = "newmtl A\nKd 1 0 0\nnewmtl B\nKd 0 0 1\n" + std::string(20000, '#') + "\n";
    dir.write("l.mtl", lib);
    dir.write("l2.mtl", "newmtl A\nKd 0 1 0\nd 0.5\nnewmtl C\nNs 7\n");
    // The link's target is relative to the directory that holds the link, so it needs no path.
    std::filesystem::create_symlink("l.mtl", dir.path("alias.mtl"));
    std::string obj;
    for (int i = 0; i < 300; i++)
        obj += "mtllib l.mtl\nmtllib ./l.mtl\nmtllib alias.mtl\n";
    obj += "v 0 0 0\nusemtl B\nf 1 1 1\n";
    S64 bytesRead = 0;
    std::unique_ptr<MeshBase> m = importCounted(dir, "many.obj", obj, bytesRead);
    // The bound has no slack: it is the OBJ text once plus the library once.
    EXPECT_LE(bytesRead, (S64)(obj.size() + lib.size())) << "the library once, not 900 times";
    ASSERT_EQ(1, m->numSubmeshes());
    EXPECT_EQ(Vec4f(0, 0, 1, 1), m->material(0).diffuse);

    struct Case { const char* lines; Vec4f diffuse; };
    const Case cases[] = {
        { "mtllib l.mtl\nmtllib l2.mtl\nmtllib l.mtl\nusemtl A\n", Vec4f(1, 0, 0, 0.5f) },      // l's Kd on top, l2's d stays
        { "mtllib l.mtl\nmtllib l2.mtl\nmtllib l2.mtl\nusemtl A\n", Vec4f(0, 1, 0, 0.5f) },
        { "mtllib l2.mtl\nmtllib l.mtl\nmtllib alias.mtl\nusemtl A\n", Vec4f(1, 0, 0, 0.5f) },
        { "mtllib l.mtl\nusemtl A\nmtllib l2.mtl\nusemtl A\n", Vec4f(1, 0, 0, 1) },          // fixed at its first use
    };
    // The table tells values that are merged from values that are replaced: l2 sets Kd and d, but
    // l sets only Kd, so naming l again brings red back and leaves the alpha at 0.5. In the last
    // case usemtl alone settles the material, before a face has used it, so l2 comes too late.
    for (const Case& c : cases)
    {
        clearError();
        auto mesh = readObjFile(dir, std::string(c.lines) + "v 0 0 0\nf 1 1 1\n");
        ASSERT_EQ(1, mesh->numSubmeshes()) << c.lines;
        EXPECT_EQ(c.diffuse, mesh->material(0).diffuse) << c.lines;
    }
    clearError();
}

// A slot that names two images in turn lets go of each before it takes the other: the reader must not read the
// image files again for each line, however the lines spell them.
TEST(WavefrontMesh, ImagesNamedOnManyLinesAreReadOnce)
{
    TempDir dir;
    writePng(dir, "a.png", 0xFF0000FF);
    writePng(dir, "b.png", 0xFF00FF00);
    std::filesystem::create_symlink("b.png", dir.path("alias.png"));
    // The sizes are taken from the files as written, because the length of a PNG depends on its
    // encoder.
    S64 imageBytes = (S64)(std::filesystem::file_size(dir.path("a.png")) + std::filesystem::file_size(dir.path("b.png")));
    std::string lib = "newmtl A\n";
    // Each slot swaps between the two images, so the one it names next has just been let go. With
    // the links and "./" spellings each file is named 600 times in all.
    for (int i = 0; i < 300; i++)
        lib += "map_Kd a.png\nmap_Kd b.png\nbump ./a.png\nbump alias.png\n";
    dir.write("t.mtl", lib);
    const std::string obj = "mtllib t.mtl\nv 0 0 0\nusemtl A\nf 1 1 1\n";
    S64 bytesRead = 0;
    std::unique_ptr<MeshBase> m = importCounted(dir, "t.obj", obj, bytesRead);
    EXPECT_LE(bytesRead, (S64)(obj.size() + lib.size()) + imageBytes) << "each image once, not 600 times";
    ASSERT_EQ(1, m->numSubmeshes());
    ASSERT_NE(nullptr, m->material(0).textures[TextureType_Diffuse].getImage());
    // The last line for each slot names b.png, directly or through the link, so both end up green.
    EXPECT_EQ(0xFF00FF00u, m->material(0).textures[TextureType_Diffuse].getImage()->getABGR(Vec2i(1, 1)));
    ASSERT_NE(nullptr, m->material(0).textures[TextureType_Normal].getImage());
    EXPECT_EQ(0xFF00FF00u, m->material(0).textures[TextureType_Normal].getImage()->getABGR(Vec2i(1, 1)));
}

// Many materials, each used by one face: what the reader holds on the way grows with the lines (some 14 times their
// bytes here), by no growth quantum of an array per material or per submesh (24 times).
TEST(WavefrontMesh, ManySmallSubmeshesCostTheirLines)
{
    TempDir dir;
    std::string lib, obj = "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n";
    // Each material gets one face over the same three positions, so the vertices stay few and the
    // cost per material and submesh dominates.
    for (int i = 0; i < 20000; i++)
    {
        lib += "newmtl m" + std::to_string(i) + "\nKd 1 0 0\n";
        obj += "usemtl m" + std::to_string(i) + "\nf 1 2 3\n";
    }
    dir.write("m.mtl", lib);
    dir.write("many.obj", obj);
    std::unique_ptr<MeshBase> m = importWithPeak(dir, "many.obj");
    ASSERT_EQ(20000, m->numSubmeshes());
    EXPECT_EQ(1, m->indices(19999).getSize());
    // The factor 20 lies between the 14 that the reader needs and the 24 that a growth quantum per
    // array would cost.
    EXPECT_LE(s_heapPeak, 20 * (S64)(lib.size() + obj.size())) << "bytes held for " << lib.size() + obj.size() << " read";
}

// A library of many names that no face uses, or that set nothing, holds little more than the names until the end
// (a whole material for each held some 20 times their bytes); a name without values still makes its submesh.
TEST(WavefrontMesh, ManyUnusedMaterialsCostLittleMoreThanTheirNames)
{
    TempDir dir;
    std::string lib;
    // Numbers from 1000000 to 1199999 keep each name at seven digits, so a line is 15 bytes and
    // the library about 3 MB.
    for (int i = 0; i < 200000; i++)
        lib += "newmtl " + std::to_string(1000000 + i) + "\n";
    // The first name of the list comes back at the very end with a value, so the reader must still
    // find it among 200000 others.
    lib += "newmtl last\nKd 0 1 0\nnewmtl 1000000\nNs 5\n";
    dir.write("m.mtl", lib);
    const std::string obj = "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl 1199999\nf 1 2 3\nusemtl last\nf 1 2 3\n"
                            "usemtl 1000000\nf 1 2 3\nusemtl 999\nf 1 2 3\n";
    dir.write("m.obj", obj);
    std::unique_ptr<MeshBase> m = importWithPeak(dir, "m.obj");
    // Submeshes follow the order of use: 1199999 is 0, last is 1, 1000000 is 2. The unknown 999
    // falls back to the default, which is submesh 3 here because nothing used it earlier.
    ASSERT_EQ(4, m->numSubmeshes()) << "three names, then the default submesh for the unknown one";
    EXPECT_EQ(Vec4f(0.75f, 0.75f, 0.75f, 1.0f), m->material(0).diffuse);
    EXPECT_EQ(1, m->indices(3).getSize());
    EXPECT_EQ(Vec4f(0, 1, 0, 1), m->material(1).diffuse);
    EXPECT_EQ(5.0f, m->material(2).glossiness);
    EXPECT_LE(s_heapPeak, 8 * (S64)(lib.size() + obj.size())) << "bytes held for " << lib.size() + obj.size() << " read";
}

TEST(WavefrontMesh, TextureStatementsAndOptions)
{
    TempDir dir;
    writePng(dir, "my tex.png", 0xFF0000FF);
    writePng(dir, "d.png", 0xFF00FF00);
    clearError();
    dir.write("m.mtl",
        "newmtl A\n"
        "map_Kd -o 1 2 3 -bm 0.5 -blendu on -clamp off -type cube_top my tex.png  \n"
        "disp -mm 0.1 2 d.png\n"
        "bump -texres 512 /d.png\n"
        "map_Ks missing.png\n"
        "newmtl B\n"
        "map_Kd -zz d.png\n"
        "disp d.png\n"
        "refl -type sphere -s 1 1 d.png\n"
        "map_d -mm 1 d.png\n"
        "map_opacity -clamp maybe d.png\n");
    // The file name in a texture statement is what remains after the options. It may hold a space,
    // as in "my tex.png", and blanks at its end are dropped.
    auto m = readObjFile(dir, "mtllib m.mtl\nv 0 0 0\nusemtl A\nf 1 1 1\nusemtl B\nf 1 1 1\n");
    EXPECT_FALSE(hasError()) << getError().getPtr();
    ASSERT_EQ(2, m->numSubmeshes());

    const Material& a = m->material(0);
    ASSERT_NE(nullptr, a.textures[TextureType_Diffuse].getImage());
    EXPECT_EQ(0xFF0000FFu, a.textures[TextureType_Diffuse].getImage()->getABGR(Vec2i(1, 1)));
    // The two numbers of -mm are base and gain. The gain 2 becomes the coefficient, and the bias
    // is their product, 0.1 * 2 = 0.2.
    EXPECT_EQ(2.0f, a.displacementCoef);
    EXPECT_FLOAT_EQ(0.2f, a.displacementBias);
    EXPECT_NE(nullptr, a.textures[TextureType_Displacement].getImage());
    // The name "/d.png" is looked up beside the library in spite of its slash, so both statements
    // reach the same file.
    EXPECT_EQ(a.textures[TextureType_Displacement], a.textures[TextureType_Normal]) << "one file, one cached texture";
    EXPECT_TRUE(a.textures[TextureType_Specular].exists());
    EXPECT_EQ(nullptr, a.textures[TextureType_Specular].getImage()) << "a missing image leaves a texture without one";

    const Material& b = m->material(1);
    EXPECT_FALSE(b.textures[TextureType_Diffuse].exists()) << "an undefined option clears the slot";
    // Without -mm the base is 0 and the gain 1, which gives coefficient 1 and bias 0.
    EXPECT_EQ(1.0f, b.displacementCoef);
    EXPECT_EQ(0.0f, b.displacementBias);
    EXPECT_NE(nullptr, b.textures[TextureType_Environment].getImage());
    EXPECT_FALSE(b.textures[TextureType_Alpha].exists()) << "map_opacity with a bad -clamp replaced map_d's texture";
}

TEST(WavefrontMesh, ParseTextureMapRejectsMalformedOptions)
{
    // The list covers too few numbers, an unknown type, options without their value, options after
    // the file name and a lone dash.
    const char* bad[] = { "-mm 1", "-o 1", "-type box x.png", "-texres", "-blendv", "a.png -x", "a.png -bm 1 b.png", "-" };
    for (const char* text : bad)
    {
        clearError();
        TextureSpec map;
        // The parser takes the pointer by reference and may move it, so it works on a copy and
        // text stays whole for the messages.
        const char* p = text;
        EXPECT_FALSE(parseTextureMap(p, map, ".")) << text;
        EXPECT_FALSE(map.texture.exists()) << text;
    }
    TextureSpec map;
    const char* p = "-mm 0.5 3";
    // A statement with options and no file name is accepted; it stores the numbers and leaves the
    // texture empty.
    EXPECT_TRUE(parseTextureMap(p, map, "."));
    EXPECT_EQ(0.5f, map.base);
    EXPECT_EQ(3.0f, map.gain);
    EXPECT_FALSE(map.texture.exists());

    F32 f[3] = { 7, 7, 7 };
    p = "1 2 x";
    // A failed parse must change neither the output nor the pointer. That is why f[0] is still 7,
    // and why the next call can read 1 and 2 from the same place and stop before the x.
    EXPECT_FALSE(parseFloats(p, f, 3));
    EXPECT_EQ(7.0f, f[0]);
    EXPECT_TRUE(parseFloats(p, f, 2));
    EXPECT_STREQ(" x", p);
}

TEST(WavefrontMesh, MissingLibraryAndPendingErrors)
{
    TempDir dir;
    clearError();
    // The bare mtllib without a name is passed over like the library that doesn't exist, and the
    // face after them is still read.
    auto m = readObjFile(dir, "mtllib nowhere.mtl\nmtllib\nv 0 0 0\nf 1 1 1\n");
    EXPECT_FALSE(hasError()) << "a missing MTL never fails the import";
    EXPECT_EQ(1, m->numTriangles());

    // A pending error stops at line 256.
    std::string text = "v 0 0 0\n";
    for (S32 i = 0; i < 400; i++)
        text += "f 1 1 1\n";
    setError("earlier");
    m = readObj(text);
    EXPECT_EQ(254, m->numTriangles());
    EXPECT_EQ(String("earlier"), getError());
    clearError();

    // A file that does not open gives an empty mesh with the error pending.
    m.reset((Mesh<ObjVertex>*)importMesh(dir.fwPath("absent.obj")));
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(0, m->numVertices());
    EXPECT_TRUE(hasError());
    clearError();
}

TEST(WavefrontMesh, ExportThenImportRoundTrips)
{
    TempDir dir;
    Mesh<MeshVertex> src;
    for (S32 i = 0; i < 5; i++)
    {
        MeshVertex v = {};
        v.p = Vec3f(i * 0.5f, i * 1.25f, -i * 1e-3f);
        v.n = normalize(Vec3f(1, (F32)i, 2));
        v.t = Vec2f(i * 0.125f, 1.0f - i * 0.25f);
        src.addVertex(v);
    }
    src.resizeSubmeshes(2);
    // The faces first touch the vertices in the order 0 to 4. The reader numbers vertices by first
    // use, so the indices read back can be compared directly with these; another order here would
    // break that.
    src.mutableIndices(0).add(Vec3i(0, 1, 2));
    src.mutableIndices(1).add(Vec3i(2, 3, 4));
    src.mutableIndices(1).add(Vec3i(4, 3, 1));
    // The odd size 3 x 2 identifies this image when it is read back.
    Image* red = new Image(Vec2i(3, 2), ImageFormat(ImageFormat::ABGR_8888));
    red->clear(0xFF0000FF);
    Texture tex(red, "textures/-brick.jpg");
    Material& m0 = src.material(0);
    m0.diffuse = Vec4f(0.1f, 0.2f, 0.3f, 0.9f);
    m0.specular = Vec3f(0.4f, 0.5f, 0.6f);
    m0.glossiness = 17.0f;
    m0.textures[TextureType_Diffuse] = tex;
    m0.textures[TextureType_Specular] = tex;
    Material& m1 = src.material(1);
    m1.displacementCoef = 0.0f;     // a zero gain still reads back
    m1.displacementBias = 0.0f;
    m1.textures[TextureType_Displacement] = tex;
    m1.textures[TextureType_Normal] = Texture(new Image(Vec2i(1, 1)), "");

    clearError();
    exportMesh(dir.fwPath("out.obj"), &src);
    EXPECT_FALSE(hasError()) << getError().getPtr();
    std::string mtl = dir.read("out.mtl");
    // The name "textures/-brick.jpg" loses its directory, gets the extension of the format
    // written, and has its leading dash replaced, since a dash would read as an option. Both slots
    // share one texture and so name one file.
    EXPECT_NE(std::string::npos, mtl.find("newmtl 0\nKa 0 0 0\nKd 0.1 0.2 0.3\nd 0.9\nKs 0.4 0.5 0.6\nNs 17\nmap_Kd _brick.png\nmap_Ks _brick.png\n"));
    EXPECT_NE(std::string::npos, mtl.find("disp -mm 0 0 _brick.png\nbump tex1.png\n"));
    // A find result of 0 means that the file begins with this text.
    EXPECT_EQ(0u, dir.read("out.obj").find("mtllib out.mtl\n\nv 0 0 0\nv 0.5 1.25 -0.001\n"));

    std::unique_ptr<Mesh<ObjVertex>> back((Mesh<ObjVertex>*)importMesh(dir.fwPath("out.obj")));
    ASSERT_NE(nullptr, back);
    ASSERT_EQ(2, back->numSubmeshes());
    ASSERT_EQ(5, back->numVertices());
    for (S32 i = 0; i < 5; i++)
    {
        EXPECT_NEAR(src.vertex(i).p.y, back->vertex(i).p.y, 1e-5f);
        EXPECT_NEAR(src.vertex(i).n.y, back->vertex(i).n.y, 1e-5f);
        // The reader flips v, so equal values show that the writer flips it the other way.
        EXPECT_NEAR(src.vertex(i).t.y, back->vertex(i).t.y, 1e-5f);
    }
    EXPECT_EQ(Vec3i(4, 3, 1), back->indices(1)[1]);
    EXPECT_NEAR(0.9f, back->material(0).diffuse.w, 1e-6f);
    EXPECT_EQ(17.0f, back->material(0).glossiness);
    ASSERT_NE(nullptr, back->material(0).textures[TextureType_Diffuse].getImage());
    EXPECT_EQ(Vec2i(3, 2), back->material(0).textures[TextureType_Diffuse].getSize());
    EXPECT_EQ(0.0f, back->material(1).displacementCoef);
    EXPECT_TRUE(back->material(1).textures[TextureType_Displacement].exists());
    EXPECT_EQ(Vec2i(1, 1), back->material(1).textures[TextureType_Normal].getSize());
}

TEST(WavefrontMesh, AModelWithHundredsOfTexturesExportsWithinTheDescriptorLimit)
{
    // 300 textures, one a submesh, exported by a child that may hold only 256 descriptors.
    const S32 count = 300;
    TempDir dir;
    Mesh<MeshVertex> mesh = triangles(count);
    mesh.resizeSubmeshes(count);
    for (S32 i = 0; i < count; i++)
    {
        // triangles() puts its whole list into submesh 0, which has to be emptied before it gets
        // its single triangle.
        mesh.mutableIndices(i).clear();
        mesh.mutableIndices(i).add(Vec3i(3 * i, 3 * i + 1, 3 * i + 2));
        Image* image = new Image(Vec2i(1, 1), ImageFormat(ImageFormat::ABGR_8888));
        // The index goes into the low colour bits, so no two of the 300 images are alike.
        image->clear(0xFF000000u | (U32)i);
        mesh.material(i).textures[TextureType_Diffuse] = Texture(image, String().setFormat("t%d.png", i));
    }
    // The lambda runs in the child, whose pending error doesn't reach this process, so it is
    // passed back as the result.
    int result = test::withFileLimit(256, [&] {
        clearError();
        exportMesh(dir.fwPath("out.obj"), &mesh);
        return hasError() ? 1 : 0;
    });
    ASSERT_EQ(0, result) << "1: the export set an error";
    // The count is 300 textures plus the .obj and the .mtl; a texture left out or a temporary left
    // behind would change it.
    EXPECT_EQ((size_t)count + 2, test::listDir(dir.dir()).size()) << "expected the .obj, the .mtl and every texture";
    std::unique_ptr<MeshBase> back(importMesh(dir.fwPath("out.obj")));
    ASSERT_NE(nullptr, back);
    ASSERT_EQ(count, back->numSubmeshes());
    EXPECT_EQ(Vec2i(1, 1), back->material(count - 1).textures[TextureType_Diffuse].getSize());
}

TEST(WavefrontMesh, ExportReplacesTheOldFilesWholeOrNotAtAll)
{
    TempDir dir;
    Mesh<MeshVertex> before = triangles(1), after = triangles(50);
    String name = dir.fwPath("out.obj");
    clearError();
    exportMesh(name, &before);
    ASSERT_FALSE(hasError()) << getError().getPtr();
    const std::string obj = dir.read("out.obj"), mtl = dir.read("out.mtl");
    const std::vector<std::string> files = { "out.mtl", "out.obj" };

    // Sixteen bytes of room are far less than 50 triangles need, so this export has to fail part
    // of the way.
    test::withFullDisk(16, [&] { exportMesh(name, &after); });
    EXPECT_TRUE(getError().startsWith(String("WriteFile() failed on '") + dir.dir().c_str() + "/out.")) << getError().getPtr();
    clearError();
    EXPECT_EQ(obj, dir.read("out.obj")) << "expected the old mesh after a full disk";
    EXPECT_EQ(mtl, dir.read("out.mtl"));
    // A save that fails but goes on running must also remove its temporaries.
    EXPECT_EQ(files, test::listDir(dir.dir()));

    // A killed save can't tidy up after itself, so only the contents are compared here. The
    // listing is checked after the next export, which has to clear away what was left.
    ASSERT_TRUE(test::killedMidSave([&] { exportMesh(name, &after); }));
    EXPECT_EQ(obj, dir.read("out.obj")) << "expected the old mesh after a killed save";
    EXPECT_EQ(mtl, dir.read("out.mtl"));

    exportMesh(name, &after);
    EXPECT_FALSE(hasError()) << getError().getPtr();
    EXPECT_EQ(files, test::listDir(dir.dir())) << "expected the dead save's temporaries gone";
    std::unique_ptr<MeshBase> back(importMesh(name));
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(50, back->numTriangles());
}

TEST(WavefrontMesh, AFailedExportKeepsTheEarlierObjMtlAndTexturesTogether)
{
    // The same model in two colours: a failed save of the second must leave the first whole, never its geometry
    // with the other's materials or texture.
    auto model = [](S32 n, Vec4f colour, U32 texel)
    {
        Mesh<MeshVertex> mesh = triangles(n);
        mesh.material(0).diffuse = colour;
        Image* image = new Image(Vec2i(4, 4), ImageFormat(ImageFormat::ABGR_8888));
        image->clear(texel);
        mesh.material(0).textures[TextureType_Diffuse] = Texture(image, "skin.png");
        return mesh;
    };
    // The models differ in triangle count, diffuse colour and texel, so an exchange of even one of
    // the three files would show.
    Mesh<MeshVertex> red = model(300, Vec4f(1, 0, 0, 1), 0xFF0000FF), blue = model(301, Vec4f(0, 0, 1, 1), 0xFFFF0000);
    const std::vector<std::string> files = { "out.mtl", "out.obj", "skin.png" };

    // What the blue export writes in all.
    TempDir sizing;
    // This export without a limit gives the sizes from which the rooms below are derived, and the
    // contents that the final export must match.
    clearError();
    exportMesh(sizing.fwPath("out.obj"), &blue);
    ASSERT_FALSE(hasError()) << getError().getPtr();
    ASSERT_EQ(files, test::listDir(sizing.dir()));
    S64 mtlSize = (S64)sizing.read("out.mtl").size(), pngSize = (S64)sizing.read("skin.png").size();
    S64 total = mtlSize + pngSize + (S64)sizing.read("out.obj").size();

    TempDir dir;
    String name = dir.fwPath("out.obj");
    exportMesh(name, &red);
    ASSERT_FALSE(hasError()) << getError().getPtr();
    std::vector<std::string> before;
    for (const std::string& f : files)
        before.push_back(dir.read(f));

    // These rooms sit at and one byte below sums of the file sizes, where one file is complete and
    // another isn't; total - 1 lacks just the last byte.
    std::vector<S64> rooms = { 0, mtlSize - 1, mtlSize, mtlSize + pngSize, total - 1 };
    // The walk adds evenly spaced rooms. It relies on total being at least 37, as the step would
    // otherwise be zero and the loop endless; the text of 301 triangles is far above that.
    for (S64 room = 1; room < total; room += total / 37)
        rooms.push_back(room);
    // Each room is smaller than total, so each export must fail, and the red files must survive
    // for the next round to compare with.
    for (S64 room : rooms)
    {
        test::withFullDisk(room, [&] { exportMesh(name, &blue); });
        EXPECT_TRUE(getError().startsWith("WriteFile() failed on '")) << room << ": " << getError().getPtr();
        clearError();
        for (size_t i = 0; i < files.size(); i++)
            EXPECT_EQ(before[i], dir.read(files[i])) << "room for " << room << " of " << total << " bytes: expected the earlier " << files[i];
        EXPECT_EQ(files, test::listDir(dir.dir())) << room;
    }

    // With no limit the same export goes through, and its files must equal the earlier ones byte
    // for byte, so the writer's output may depend only on the mesh.
    exportMesh(name, &blue);
    EXPECT_FALSE(hasError()) << getError().getPtr();
    for (const std::string& f : files)
        EXPECT_EQ(sizing.read(f), dir.read(f)) << f;
}

TEST(WavefrontMesh, PipesAreRefusedWithoutBlocking)
{
    TempDir dir;
    // A mesh from elsewhere may name a pipe as its texture; it loads without it.
    test::makeFifo(dir.path("tex.png"));
    dir.write("m.mtl", "newmtl a\nmap_Kd tex.png\n");
    clearError();
    auto m = readObjFile(dir, "mtllib m.mtl\nusemtl a\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    EXPECT_FALSE(hasError()) << getError().getPtr();
    EXPECT_EQ(1, m->numTriangles());
    EXPECT_EQ(nullptr, m->material(m->numSubmeshes() - 1).textures[TextureType_Diffuse].getImage());

    // The two extensions send the pipe to two different readers, and both must refuse it with the
    // same message.
    for (const char* leaf : { "pipe.obj", "pipe.bin" })
    {
        std::string path = test::makeFifo(dir.path(leaf));
        clearError();
        std::unique_ptr<MeshBase> mesh(importMesh(path.c_str()));
        EXPECT_EQ(String("Cannot open file '") + path.c_str() + "' for read!", getError());
        // A refused file may give either no mesh or an empty one.
        EXPECT_TRUE(!mesh || mesh->numVertices() == 0) << leaf;
    }
    // This cancels an alarm that is still pending; its signal would by default end the process
    // during a later test.
    alarm(0);
    clearError();
}

TEST(WavefrontMesh, DamagedInputNeverBreaksTheReader)
{
    // Every cut of a valid file, and every single-byte corruption of its first lines.
    std::string text = std::string(s_cube) + "usemtl x\nf 1/1/1 2/2/2 3/3/3 4/4/4 5/5/5\nf -1/-1/-1 -2//-2 -3\n";
    // The lengths run from the empty text to the whole one, both included. The whole text gives 12
    // + 3 + 1 = 16 triangles, so the bound of 17 is just above it.
    for (size_t len = 0; len <= text.size(); len++)
    {
        clearError();
        auto m = readObj(text.substr(0, len));
        EXPECT_LE(m->numTriangles(), 17);
        // Whatever the cut leaves of a reference, each index kept must point at an existing
        // vertex.
        for (S32 s = 0; s < m->numSubmeshes(); s++)
            for (S32 i = 0; i < m->indices(s).getSize(); i++)
                for (S32 k = 0; k < 3; k++)
                    ASSERT_LT(m->indices(s)[i][k], m->numVertices());
    }
    // Every cut of a library: the materials lose what was cut, the import never fails.
    TempDir dir;
    const std::string mtl = "newmtl A\nKd 0.5 0.5 0.5\nmap_Kd -o 1 2 3 -mm 0.1 2 t.png\ndisp -mm 1 2 d.png\nNs 10\nnewmtl B\nd 0.25\n";
    for (size_t len = 0; len <= mtl.size(); len++)
    {
        dir.write("m.mtl", mtl.substr(0, len));
        clearError();
        auto m = readObjFile(dir, "mtllib m.mtl\nv 0 0 0\nusemtl A\nf 1 1 1\nusemtl B\nf 1 1 1\n");
        EXPECT_FALSE(hasError());
        // Both faces stay even when the cut removes B or A from the library, because a face with
        // an unknown material goes to the default submesh.
        EXPECT_EQ(2, m->numTriangles());
    }
    const char junk[] = { '/', '-', ' ', '\\', '\n', '\0', '9', 'e', '#', 'f' };
    // The first 200 bytes hold the comment, the coordinate lines, the g and s lines and the start
    // of the first face, so each kind of line is hit.
    for (size_t pos = 0; pos < 200; pos++)
        for (char c : junk)
        {
            // A fresh copy keeps the damage to one byte at a time. The zero byte among the junk
            // reaches the reader because readObj passes the length along with the data.
            std::string t = text;
            t[pos] = c;
            clearError();
            auto m = readObj(t);
            // The faces have 24 + 5 + 3 = 32 corners in all, so 40 leaves a little room above one
            // vertex per corner.
            EXPECT_LE(m->numVertices(), 40);
        }
    clearError();
}

// A face of 300000 corners is a long line a mesh may need; a line past 16 MiB ends the reading with an error that
// names the file and the line, keeping what came before, and the line buffer stops there.
TEST(WavefrontMesh, LinesPastTheBoundEndTheReadingWithAnError)
{
    std::string face = "f";
    for (int i = 0; i < 300000; i++)
        face += " 1/1/1";
    clearError();
    auto m = readObj("v 0 0 0\nvt 0 0\nvn 0 0 1\n" + face + "\n");
    EXPECT_FALSE(hasError()) << getError().getPtr();
    // A fan over 300000 corners gives two triangles fewer than corners.
    EXPECT_EQ(299998, m->numTriangles());

    test::FillerInputStream filler("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", 'x');
    BufferedInputStream in(filler, 65536);
    clearError();
    // The reader is called directly and not through readObj, because the stream has to be looked
    // at afterwards.
    std::unique_ptr<Mesh<ObjVertex>> cut(importWavefrontMesh(in, "dir/long.obj"));
    EXPECT_EQ(String("Line 5 of 'dir/long.obj' is longer than 16777216 bytes!"), getError());
    EXPECT_EQ(1, cut->numTriangles());
    // The bound is 20 MiB: the 16 MiB that a line may take and 4 MiB on top.
    EXPECT_LE(filler.m_peak, (S64)20 << 20);
    EXPECT_EQ(0, in.getMaxLineBytes()) << "the caller's stream gets its own bound back";
    clearError();
}

// 2.5 GiB files of a valid start and then zeros without a line break: the OBJ answers with its error, the library
// ends where its endless line begins (the material keeps what came before), under a 1 GiB memory limit.
TEST(WavefrontMesh, HugeFilesAnswerUnderAMemoryLimit)
{
    TempDir dir;
    // The files are sparse, so their 2.5 GiB of zeros take up hardly any disk space.
    makeSparseFile(dir.path("huge.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    makeSparseFile(dir.path("huge.mtl"), "newmtl A\nKd 1 0.5 0.25\n");
    dir.write("lib.obj", "mtllib huge.mtl\nusemtl A\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    // The findings are gathered into one string, since the caller sees only the exit code and the
    // output of the limited run.
    LimitedRun run = runUnderMemoryLimit([&]
    {
        clearError();
        std::unique_ptr<MeshBase> m(importMesh(dir.fwPath("huge.obj")));
        // clearError returns the text that it clears. Taking it here also lets the second import
        // start without an error, so the empty quotes expected below show that the library raised
        // none.
        std::string out = std::string(clearError().getPtr()) + " " + std::to_string(m->numTriangles());
        std::unique_ptr<MeshBase> lib(importMesh(dir.fwPath("lib.obj")));
        const Vec4f& d = lib->material(0).diffuse;
        char text[128];
        snprintf(text, sizeof(text), "; '%s' %d %g %g %g", clearError().getPtr(), lib->numTriangles(), d.x, d.y, d.z);
        return out + text;
    });
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ("Line 5 of '" + dir.path("huge.obj") + "' is longer than 16777216 bytes! 1; '' 1 1 0.5 0.25", run.output);
}

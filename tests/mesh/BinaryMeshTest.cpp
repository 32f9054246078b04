// mesh/BinaryMeshTest.cpp: "BinMesh " files: the written layout, textures, older versions, and damaged files.
#include "mesh/BinaryMesh.hpp"

#include "base/Error.hpp"
#include "base/Stream.hpp"
#include "image/ImageFile.hpp"
#include "mesh/MeshTestUtil.hpp"
#include "support/HugeFile.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace FW;

namespace
{

// Checks the binary mesh format from both sides: meshes built in memory are exported and imported
// again, while byte sequences built by hand supply older versions and damaged fields. writeMesh
// and readMesh wrap the exporter and importer around memory streams. For the handmade files,
// header must come before submesh, since both append to one Writer in the order the importer
// reads. The last two tests go through files on disk and importMesh instead. The error state
// outlives a call, so tests clear it before an import whose error they check.
std::vector<U8> writeMesh(const MeshBase& mesh)
{
    MemoryOutputStream out;
    exportBinaryMesh(out, &mesh);
    return std::vector<U8>(out.getPtr(), out.getPtr() + out.getSize());
}

// The importer hands over a raw pointer that the caller must free, so it is wrapped at once; a
// failed import gives an empty pointer.
std::unique_ptr<MeshBase> readMesh(const std::vector<U8>& bytes)
{
    MemoryInputStream in(bytes.data(), (S32)bytes.size());
    return std::unique_ptr<MeshBase>(importBinaryMesh(in));
}

// A little-endian file built field by field.
struct Writer
{
    std::vector<U8> bytes;
    Writer& raw(const void* p, size_t n) { for (size_t i = 0; i < n; i++) bytes.push_back(((const U8*)p)[i]); return *this; }
    // Copies the value as it lies in memory, so the file is little-endian only on a little-endian
    // host. Returning the Writer lets calls chain in file order.
    Writer& s32(S32 v) { return raw(&v, 4); }
    Writer& f32(F32 v) { return raw(&v, 4); }
};

// Header and one F32 position attribute with three vertices; the caller adds the rest.
Writer header(S32 version, S32 numSubmeshes, S32 numTextures)
{
    Writer w;
    // After the magic come the version, one attribute, three vertices and the submesh count.
    // Version 1 has no texture count, so numTextures is ignored for it.
    w.raw("BinMesh ", 8).s32(version).s32(1).s32(3).s32(numSubmeshes);
    if (version >= 2)
        w.s32(numTextures);
    w.s32(AttribType_Position).s32(AttribFormat_F32).s32(3);
    // Vertex k gets the values 3k, 3k+1 and 3k+2, so vertex 1 is (3, 4, 5), which
    // OlderVersionsKeepDefaultsForMissingFields looks for.
    for (S32 i = 0; i < 9; i++)
        w.f32((F32)i);
    return w;
}

// Appends one submesh: material values, texture indices, then triangles. texIndices must hold as
// many entries as the version stores (0, 2, 3 and 5 for versions 1 to 4); a wrong number would
// shift the fields after it.
Writer& submesh(Writer& w, S32 version, const std::vector<S32>& texIndices, const std::vector<Vec3i>& tris)
{
    for (S32 i = 0; i < 3; i++) w.f32(0.0f);
    w.f32(0.1f).f32(0.2f).f32(0.3f).f32(0.4f);
    w.f32(0.5f).f32(0.6f).f32(0.7f);
    w.f32(8.0f);
    // Displacement coefficient and bias exist from version 3 on. Both values differ from the
    // defaults 1 and 0, so a reader that skipped them would be noticed.
    if (version >= 3)
        w.f32(2.0f).f32(-1.0f);
    for (S32 t : texIndices)
        w.s32(t);
    // The triangle count precedes the triangles, three vertex indices each; an empty list still
    // writes its 0.
    w.s32((S32)tris.size());
    for (const Vec3i& t : tris)
        w.s32(t.x).s32(t.y).s32(t.z);
    return w;
}

Texture makeTexture(const char* id, U32 abgr)
{
    Image* image = new Image(Vec2i(2, 1), ImageFormat(ImageFormat::ABGR_8888));
    image->clear(abgr);
    return Texture(image, id);
}

} // namespace

TEST(BinaryMesh, WritesVersionFourAndReadsItBack)
{
    Mesh<MeshVertex> src;
    src.resizeVertices(4);
    // Each vertex gets its own x, so the byte comparison after the round trip would catch swapped
    // or repeated vertices.
    for (S32 i = 0; i < 4; i++)
        src.mutableVertex(i).c = Vec3f((F32)i, 0.5f, 0.25f);
    src.resizeSubmeshes(2);
    src.mutableIndices(0).add(Vec3i(0, 1, 2));
    src.mutableIndices(1).add(Vec3i(1, 2, 3));
    // Used by two submeshes in different slots, yet the header must count it once.
    Texture shared = makeTexture("bin_shared", 0xFF00FF00);
    src.material(0).textures[TextureType_Diffuse] = shared;
    src.material(1).textures[TextureType_Environment] = shared;
    // This slot is not written, so its texture must not raise the count in the header either.
    src.material(1).textures[TextureType_Specular] = makeTexture("bin_spec", 0xFFFFFFFF);
    src.material(1).glossiness = 3.0f;
    src.material(1).displacementBias = 0.25f;

    std::vector<U8> bytes = writeMesh(src);
    const U8 head[] = { 'B', 'i', 'n', 'M', 'e', 's', 'h', ' ', 4, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0 };
    // Must stop the test when it fails, since the memcmp below reads 28 bytes: 8 of magic and five
    // 4-byte fields.
    ASSERT_GE(bytes.size(), sizeof(head));
    EXPECT_EQ(0, memcmp(head, bytes.data(), sizeof(head))) << "magic, version 4, 4 attributes, 4 vertices, 2 submeshes, 1 texture";

    clearError();
    auto back = readMesh(bytes);
    ASSERT_NE(nullptr, back) << getError().getPtr();
    EXPECT_TRUE(back->hasSameAttribs(src));
    // Four vertices of 44 bytes each, compared bit for bit.
    EXPECT_EQ(0, memcmp(src.getVertexPtr(), back->getVertexPtr(), 4 * 44));
    EXPECT_EQ(Vec3i(1, 2, 3), back->indices(1)[0]);
    EXPECT_EQ(shared, back->material(0).textures[TextureType_Diffuse]) << "the cached texture of that id is reused";
    EXPECT_EQ(shared, back->material(1).textures[TextureType_Environment]);
    EXPECT_FALSE(back->material(1).textures[TextureType_Specular].exists()) << "the specular slot is not stored";
    EXPECT_EQ(3.0f, back->material(1).glossiness);
    EXPECT_EQ(0.25f, back->material(1).displacementBias);
}

TEST(BinaryMesh, SharedImageIsStoredOnceAndReadIntoOneTexture)
{
    Mesh<ObjVertex>* src = makeQuad();
    src->addSubmesh();
    Texture anon = makeTexture("", 0xFF123456);
    src->material(0).textures[TextureType_Alpha] = anon;
    src->material(1).textures[TextureType_Normal] = anon;
    std::vector<U8> bytes = writeMesh(*src);
    delete src;
    clearError();
    auto back = readMesh(bytes);
    ASSERT_NE(nullptr, back);
    // The two slots are compared with each other: one stored image has to become one texture, not
    // two equal ones.
    const Texture& a = back->material(0).textures[TextureType_Alpha];
    ASSERT_NE(nullptr, a.getImage());
    EXPECT_EQ(0xFF123456u, a.getImage()->getABGR(Vec2i(1, 0)));
    EXPECT_EQ(a, back->material(1).textures[TextureType_Normal]);
}

TEST(BinaryMesh, OlderVersionsKeepDefaultsForMissingFields)
{
    for (S32 version = 1; version <= 4; version++)
    {
        // Texture slots per version, indexed by the version itself; entry 0 is only filler. All
        // indices are -1, no texture, because the header declares none.
        static const S32 slots[] = { 0, 0, 2, 3, 5 };
        Writer w = header(version, 1, 0);
        submesh(w, version, std::vector<S32>(slots[version], -1), { Vec3i(0, 1, 2) });
        clearError();
        auto m = readMesh(w.bytes);
        ASSERT_NE(nullptr, m) << "version " << version << ": " << getError().getPtr();
        EXPECT_EQ(Vec4f(0.1f, 0.2f, 0.3f, 0.4f), m->material(0).diffuse);
        EXPECT_EQ(8.0f, m->material(0).glossiness);
        EXPECT_EQ(version >= 3 ? 2.0f : 1.0f, m->material(0).displacementCoef);
        EXPECT_EQ(version >= 3 ? -1.0f : 0.0f, m->material(0).displacementBias);
        // Vertex 1 of the only attribute. It has three components, so the fourth is filled with 1.
        EXPECT_EQ(Vec4f(3, 4, 5, 1), m->getVertexAttrib(1, 0));
    }
}

TEST(BinaryMesh, DamagedFilesGiveNullAndTheirError)
{
    // The exact message is part of each case, so a file that is refused for another reason than
    // the intended one fails the test.
    struct Case { const char* what; Writer file; const char* error; };
    Writer bad[13];
    bad[0].raw("BinMesx ", 8).s32(4);
    bad[1] = header(5, 0, 0);
    bad[2] = header(4, 1, 0); submesh(bad[2], 4, { -2, -1, -1, -1, -1 }, {});
    // -1 is the lowest valid texture index, and with no textures in the file even 0, in the next
    // case, is one too high.
    bad[3] = header(4, 1, 0); submesh(bad[3], 4, { 0, -1, -1, -1, -1 }, {});
    bad[4] = header(4, 1, 0); submesh(bad[4], 4, { -1, -1, -1, -1, -1 }, { Vec3i(0, 1, 3) });
    // Three vertices allow indices 0 to 2, so 3 is the first past the end.
    bad[5] = header(4, 1, 0); submesh(bad[5], 4, { -1, -1, -1, -1, -1 }, { Vec3i(-1, 1, 2) });
    bad[6].raw("BinMesh ", 8).s32(4).s32(1).s32(0).s32(0).s32(0).s32(0).s32(0).s32(0);     // length 0
    // The handmade headers continue after the four counts with type, format and length of the
    // attribute. There are no vertices here, so only the attribute can be at fault.
    bad[7].raw("BinMesh ", 8).s32(4).s32(1).s32(0).s32(0).s32(0).s32(0).s32(3).s32(1);     // format 3
    bad[8].raw("BinMesh ", 8).s32(4).s32(-1).s32(0).s32(0).s32(0).s32(0);
    bad[9].raw("BinMesh ", 8).s32(4).s32(1).s32(0x7FFFFFFF).s32(0).s32(0).s32(0).s32(2).s32(4); // 16 GB of vertices
    // 100,000,000 vertices of 16 bytes make 1,600,000,000, which still fits an S32. The size check
    // passes, and the import must fail on the missing data instead.
    bad[10].raw("BinMesh ", 8).s32(4).s32(1).s32(100000000).s32(0).s32(0).s32(0).s32(2).s32(4); // 1.6 GB, not backed
    bad[11] = header(4, 1, 0x7FFFFFFF);
    // With no attributes a vertex takes 0 bytes, so the stream would never run out however large
    // the count; the combination has to be refused by itself.
    bad[12].raw("BinMesh ", 8).s32(4).s32(0).s32(0x7FFFFFFF).s32(0).s32(0);   // vertices of no bytes
    Case cases[] = {
        { "magic", bad[0], "Not a binary mesh file!" },
        { "version 5", bad[1], "Unsupported binary mesh version!" },
        { "texture -2", bad[2], "Corrupt binary mesh data!" },
        { "texture = numTextures", bad[3], "Corrupt binary mesh data!" },
        { "vertex index = numVertices", bad[4], "Corrupt binary mesh data!" },
        { "negative vertex index", bad[5], "Corrupt binary mesh data!" },
        { "attribute length 0", bad[6], "Corrupt binary mesh data!" },
        { "attribute format 3", bad[7], "Corrupt binary mesh data!" },
        { "negative count", bad[8], "Corrupt binary mesh data!" },
        { "size past 2 GB", bad[9], "Corrupt binary mesh data!" },
        { "count the stream cannot back", bad[10], "Unexpected end of stream!" },
        { "huge texture count", bad[11], "Unexpected end of stream!" },
        { "vertices without attributes", bad[12], "Corrupt binary mesh data!" },
    };
    for (const Case& c : cases)
    {
        clearError();
        auto m = readMesh(c.file.bytes);
        EXPECT_EQ(nullptr, m) << c.what;
        EXPECT_EQ(String(c.error), getError()) << c.what;
    }
    clearError();
}

TEST(BinaryMesh, EveryCutOfAValidFileFails)
{
    Mesh<MeshVertex> src;
    src.resizeVertices(3);
    src.addSubmesh();
    src.mutableIndices(0).add(Vec3i(0, 1, 2));
    // Includes a texture so that cuts also fall inside the stored image, not just in mesh fields.
    src.material(0).textures[TextureType_Diffuse] = makeTexture("bin_cut", 0xFF0000FF);
    std::vector<U8> bytes = writeMesh(src);
    // Stops one short of the full size. The complete file is read after the loop and must load,
    // which shows that the cuts caused the failures.
    for (size_t len = 0; len < bytes.size(); len++)
    {
        clearError();
        auto m = readMesh(std::vector<U8>(bytes.begin(), bytes.begin() + len));
        EXPECT_EQ(nullptr, m) << "cut at " << len;
        EXPECT_TRUE(hasError()) << "cut at " << len;
    }
    clearError();
    EXPECT_NE(nullptr, readMesh(bytes));
}

TEST(BinaryMesh, FileRoundTripThroughTheDispatch)
{
    TempDir dir;
    Mesh<ObjVertex>* src = makeQuad();
    clearError();
    // The upper-case extension must still select the binary format, for writing and for reading.
    exportMesh(dir.fwPath("q.BIN"), src);
    EXPECT_FALSE(hasError());
    std::unique_ptr<MeshBase> back(importMesh(dir.fwPath("q.BIN")));
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(4, back->numVertices());
    EXPECT_EQ(0, memcmp(src->getVertexPtr(), back->getVertexPtr(), 4 * 32));
    delete src;
}

// 2.5 GiB of zeros, alone or behind headers that claim the most of everything, answer with their error under a
// 1 GiB memory limit: the reader grows only as data arrives and stops at the first damaged field.
TEST(BinaryMesh, HugeFilesAnswerUnderAMemoryLimit)
{
    TempDir dir;
    // Hides the header function above within this test: it takes all four counts, always writes
    // version 4 and adds no attribute or vertex data.
    auto header = [](S32 numAttribs, S32 numVertices, S32 numSubmeshes, S32 numTextures)
    {
        std::string h = "BinMesh ";
        for (S32 v : { 4, numAttribs, numVertices, numSubmeshes, numTextures })
            h.append((const char*)&v, 4);
        return h;
    };
    const char* names[] = { "zeros.bin", "submeshes.bin", "textures.bin", "vertices.bin" };
    makeSparseFile(dir.path(names[0]), "");
    makeSparseFile(dir.path(names[1]), header(0, 0, 0x7FFFFFFF, 0));
    // The zeros begin where the first image should, so the import must fail there instead of
    // reserving room for 2,147,483,647 textures.
    makeSparseFile(dir.path(names[2]), header(0, 0, 0, 0x7FFFFFFF));
    const S32 attrib[3] = { 0, 2, 1 };     // 4 bytes a vertex
    // 2,147,483,647 vertices of 4 bytes need 8,589,934,588 bytes, so the size is refused before
    // any vertex is read.
    makeSparseFile(dir.path(names[3]), header(1, 0x7FFFFFFF, 0, 0) + std::string((const char*)attrib, 12));
    LimitedRun run = runUnderMemoryLimit([&]
    {
        std::string out;
        for (const char* name : names)
        {
            clearError();
            std::unique_ptr<MeshBase> m(importMesh(dir.fwPath(name)));
            // clearError returns the message and resets the state for the next file. The returned
            // String lives until the end of the statement, so its pointer is valid while it is
            // appended.
            out += std::string(name) + (m ? " mesh " : " null ") + clearError().getPtr() + "\n";
        }
        return out;
    });
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ("zeros.bin null Not a binary mesh file!\n"
              "submeshes.bin null Corrupt binary mesh data!\n"      // texture index 0 of no texture
              "textures.bin null Not a binary image file!\n"
              "vertices.bin null Corrupt binary mesh data!\n", run.output);  // more vertex bytes than an S32
}

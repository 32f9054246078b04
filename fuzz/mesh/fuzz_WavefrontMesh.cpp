// fuzz/mesh/fuzz_WavefrontMesh.cpp: feeds arbitrary bytes to the OBJ reader, and the same bytes as its MTL library,
// named before and after them; checks the readers' memory rule.
#include "base/Error.hpp"
#include "base/Stream.hpp"
#include "mesh/WavefrontMesh.hpp"
#include "ReaderMemoryCheck.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    using namespace FW;
    static std::string dir;
    if (dir.empty())
        dir = "/tmp/fuzz_wavefront_" + std::to_string((int)getpid());
    std::string mtl = dir + "_lib.mtl";
    FILE* f = fopen(mtl.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);

    std::string line = "mtllib " + mtl.substr(mtl.rfind('/') + 1) + "\n";
    std::string text = line;
    text.append((const char*)data, size);
    text += "\n" + line;   // named again: read once, its values brought back on top
    clearError();
    MemoryInputStream mem(text.data(), (S32)text.size());
    String objName((dir + ".obj").c_str());
    ReaderMemoryCheck memory(text.size() + size);   // the library is read from its file as well
    BufferedInputStream in(mem, 65536);
    Mesh<ObjVertex>* mesh = importWavefrontMesh(in, objName);
    S64 decoded = (S64)mesh->numVertices() * mesh->vertexStride();
    for (S32 s = 0; s < mesh->numSubmeshes(); s++)
        decoded += (S64)mesh->indices(s).getNumBytes() + (S64)sizeof(Submesh);
    memory.check(decoded, false);
    for (S32 s = 0; s < mesh->numSubmeshes(); s++)
        for (S32 i = 0; i < mesh->indices(s).getSize(); i++)
            for (S32 k = 0; k < 3; k++)
                if (mesh->indices(s)[i][k] < 0 || mesh->indices(s)[i][k] >= mesh->numVertices())
                    abort();
    delete mesh;
    clearError();
    return 0;
}

// fuzz/mesh/fuzz_BinaryMesh.cpp: feeds arbitrary bytes to the binary mesh reader, checks the readers' memory rule and
// walks what it returns.
#include "base/Error.hpp"
#include "base/Stream.hpp"
#include "mesh/BinaryMesh.hpp"
#include "ReaderMemoryCheck.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    using namespace FW;
    clearError();
    MemoryInputStream in(data, (S32)size);
    ReaderMemoryCheck memory(size);
    MeshBase* mesh = importBinaryMesh(in);
    S64 decoded = mesh ? (S64)mesh->numVertices() * mesh->vertexStride() : 0;
    for (S32 s = 0; mesh && s < mesh->numSubmeshes(); s++)
        decoded += (S64)mesh->indices(s).getNumBytes() + (S64)sizeof(Submesh);
    memory.check(decoded, mesh == nullptr);
    if (mesh)
    {
        // Every triangle index must address a vertex of the mesh.
        for (S32 s = 0; s < mesh->numSubmeshes(); s++)
            for (S32 i = 0; i < mesh->indices(s).getSize(); i++)
                for (S32 k = 0; k < 3; k++)
                    if (mesh->indices(s)[i][k] < 0 || mesh->indices(s)[i][k] >= mesh->numVertices())
                        abort();
        for (S32 v = 0; v < mesh->numVertices() && v < 64; v++)
            for (S32 a = 0; a < mesh->numAttribs(); a++)
                mesh->getVertexAttrib(v, a);
        MemoryOutputStream out;
        exportBinaryMesh(out, mesh);
        delete mesh;
    }
    clearError();
    return 0;
}

// scenes/compute/PrefixSum.cpp: drives the scan and block-add programs over a value buffer and its block sums.
#include "scenes/compute/PrefixSum.hpp"
#include "base/Error.hpp"
#include "gpu/GLContext.hpp"
#include "gpu/Readback.hpp"
#include "scenes/core/SceneUniforms.hpp"
#include "scenes/core/ShaderLoader.hpp"


namespace FW
{
namespace
{

// Keys rather than pointers: a later build under the same key replaces (and deletes) the cached program.
std::string s_scanKey;
std::string s_blockAddKey;

// Everything the next pass, a draw or a mapping may read from what the last dispatch wrote.
const GLbitfield ScanBarrierBits = GL_SHADER_STORAGE_BARRIER_BIT | GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT;

} // namespace

void initGpuPrefixSum(GLContext* gl, const std::string& scanFile, const std::string& blockAddFile)
{
    loadComputeProgram(gl, scanFile, scanFile);
    loadComputeProgram(gl, blockAddFile, blockAddFile);
    s_scanKey = scanFile;
    s_blockAddKey = blockAddFile;
    GLContext::checkErrors();
}

void reloadGpuPrefixSum(GLContext* gl)
{
    if (s_scanKey.empty())
        return;
    loadComputeProgram(gl, s_scanKey, s_scanKey);
    loadComputeProgram(gl, s_blockAddKey, s_blockAddKey);
    GLContext::checkErrors();
}

void gpuPrefixSum(GLContext* gl, GLuint values, GLuint sums, S32 n)
{
    (void)gl;
    GLContext::Program* scan = s_scanKey.empty() ? nullptr : GLContext::getProgram(s_scanKey.c_str());
    GLContext::Program* blockAdd = s_blockAddKey.empty() ? nullptr : GLContext::getProgram(s_blockAddKey.c_str());
    FW_ASSERT(scan && blockAdd && "gpuPrefixSum: initGpuPrefixSum has not built the programs");
    if (n < 0 || n > GpuPrefixSumMaxValues)
    {
        setError("gpuPrefixSum(): %d values do not fit in 1024 blocks of 1024!", n);
        return;
    }

    // 1. Each block scanned, its total stored in sums.
    scan->use();
    setUniform1i(scan, "numValues", n);
    setUniform1i(scan, "storeLastValues", 1);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, values);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, sums);
    glDispatchCompute((GLuint)((n + GpuPrefixSumBlockSize - 1) / GpuPrefixSumBlockSize), 1, 1);
    glMemoryBarrier(ScanBarrierBits);

    // 2. The block totals scanned in place.
    setUniform1i(scan, "numValues", GpuPrefixSumNumBlockSums);
    setUniform1i(scan, "storeLastValues", 0);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, sums);
    glDispatchCompute(1, 1, 1);
    glMemoryBarrier(ScanBarrierBits);

    // 3. Each block's offset added to its values, a work group per block after the first; numValues keeps the add
    // inside the n values.
    blockAdd->use();
    setUniform1i(blockAdd, "numBlocks", GpuPrefixSumNumBlockSums);
    setUniform1i(blockAdd, "numValues", n);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, values);
    const GLuint blocks = (GLuint)((n + GpuPrefixSumBlockSize - 1) / GpuPrefixSumBlockSize);
    if (blocks > 1)
        glDispatchCompute(blocks - 1, 1, 1);
    glMemoryBarrier(ScanBarrierBits);

    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, 0);
}

S32 readGpuPrefixSumTotal(GLContext* gl, GLuint sums)
{
    (void)gl;
    const GLintptr offset = 256 * sizeof(U32);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, sums);
    GLint size = 0;
    if (sums != 0)
        glGetBufferParameteriv(GL_SHADER_STORAGE_BUFFER, GL_BUFFER_SIZE, &size);
    if (size < (GLint)(offset + sizeof(S32)))
    {
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        setError("readGpuPrefixSumTotal(): block-sum buffer %u holds %d bytes, needs 1028!", (U32)sums, size);
        return 0;
    }
    S32 total = 0;
    if (!readStorageS32(sums, offset, total))
        setError("readGpuPrefixSumTotal(): could not map block-sum buffer %u!", (U32)sums);
    return total;
}

} // namespace FW

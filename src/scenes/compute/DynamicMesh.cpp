// scenes/compute/DynamicMesh.cpp: the count, scan and emit passes of the dynamic mesh, and drawing its vertex buffer.
#include "scenes/compute/DynamicMesh.hpp"
#include "base/Error.hpp"
#include "gpu/Readback.hpp"
#include "scenes/compute/PrefixSum.hpp"
#include "scenes/core/SceneUniforms.hpp"
#include "scenes/core/ShaderLoader.hpp"

#include <algorithm>
#include <vector>

namespace FW
{
namespace
{

// The count buffer holds the scanned counts, then each grid corner's distance and each cube's centre distance
// (marchCornerSlot and marchCentreSlot in shaders/tetrahedra_march/march_grid.glsl).
static_assert((S64)DynamicMesh::ScannedCounts + (DynamicMesh::GridSize + 1) * (DynamicMesh::GridSize + 1) * (DynamicMesh::GridSize + 1)
              + DynamicMesh::GridSize * DynamicMesh::GridSize * DynamicMesh::GridSize <= DynamicMesh::CountBufferBytes / 4,
              "the count buffer must hold the counts and the distances the count pass leaves for the emit");

// The emit pass's vertices are drawn (and may be read back); the counts are read by the next pass.
const GLbitfield EmitBarrierBits = GL_SHADER_STORAGE_BARRIER_BIT | GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT;

void makeStorageBuffer(GLuint& buffer, S64 bytes, const void* data)
{
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    glBufferData(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr)bytes, data, GL_STATIC_DRAW);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}

} // namespace

DynamicMesh::DynamicMesh(GLContext* gl, const Vec4f& cubeInfo, const std::string& sceneFile)
:   m_cubeInfo      (cubeInfo),
    m_marchFile     ("shaders/tetrahedra_march/march.glsl"),
    m_sceneFile     (sceneFile),
    m_countProgram  (sceneFile + CountProgramSuffix),
    m_renderProgram ("dmt_render")
{
    for (Vec4f& s : m_sync)
        s = Vec4f(0.0f);
    loadShaders(gl);

    std::vector<U8> zeros((size_t)CountBufferBytes, 0);
    makeStorageBuffer(m_countBuffer, CountBufferBytes, zeros.data());
    makeStorageBuffer(m_blockSumBuffer, BlockSumBufferBytes, zeros.data());
    // A quarter first, grown as the totals ask: the driver zeroes new storage page by page, which at start-up costs
    // more than the rest of the mesh's set-up.
    makeStorageBuffer(m_vertexBuffer, InitialVertexBufferBytes, nullptr);
    m_vertexCapacity = InitialVertexBufferBytes;
    makeStorageBuffer(m_groupBuffer, GroupBufferBytes, zeros.data());

    initGpuPrefixSum(gl, "shaders/compute/prefix_scan.glsl", "shaders/compute/prefix_block_add.glsl");
}

DynamicMesh::~DynamicMesh(void)
{
}

void DynamicMesh::loadShaders(GLContext* gl)
{
    loadComputeProgram(gl, ShaderFiles{ "shaders/raymarch/decl.glsl", "shaders/raymarch/hg_sdf.glsl",
        "shaders/raymarch/noise.glsl", m_sceneFile, "shaders/tetrahedra_march/march_grid.glsl", m_marchFile }, m_sceneFile);
    loadComputeProgram(gl, ShaderFiles{ "shaders/raymarch/decl.glsl", "shaders/raymarch/hg_sdf.glsl",
        "shaders/raymarch/noise.glsl", m_sceneFile, "shaders/tetrahedra_march/march_grid.glsl",
        "shaders/tetrahedra_march/march_count.glsl" }, m_countProgram);
    loadShaderProgram(gl,
        ShaderFiles{ "shaders/raymarch/decl.glsl", "shaders/raymarch/hg_sdf.glsl", "shaders/raymarch/noise.glsl",
            "shaders/tetrahedra_march/dynamic_vertex_transform.glsl" },
        ShaderFiles{ "shaders/raymarch/decl.glsl", "shaders/raymarch/hg_sdf.glsl", "shaders/raymarch/noise.glsl",
            "shaders/shading_comparison/forward_fragment.glsl" },
        m_renderProgram);
    GLContext::checkErrors();
}

void DynamicMesh::reloadShaders(GLContext* gl)
{
    loadShaders(gl);
    reloadGpuPrefixSum(gl);
}

S32 DynamicMesh::update(GLContext* gl)
{
    GLContext::Program* program = GLContext::getProgram(m_sceneFile.c_str());
    FW_ASSERT(program && "DynamicMesh::update: the marching program is missing (the constructor builds it)");
    const GLuint groups = (GLuint)((GridSize + GroupSize - 1) / GroupSize);

    // Count pass, in its own program when there is one; both programs take the same uniforms.
    GLContext::Program* counter = GLContext::getProgram(m_countProgram.c_str());
    static const char* const syncNames[4] = { "sync1", "sync2", "sync3", "sync4" };
    auto setUniforms = [&](GLContext::Program* p, S32 counting)
    {
        p->use();
        setUniform4f(p, "cubeInfo", m_cubeInfo);
        setUniform1i(p, "isPrefixSumPass", counting);
        setUniform3i(p, "numCubes", Vec3i(GridSize));
        for (int i = 0; i < 4; i++)
            setUniform4f(p, syncNames[i], m_sync[i]);
        setUniform1i(p, "maxTetrahedras", 6);
        setUniform1i(p, "useGroupList", counter != nullptr);
    };
    setUniforms(counter ? counter : program, 1);
    static const GLuint noGroups[3] = { 0, 1, 1 };
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_groupBuffer);
    glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof(noGroups), noGroups);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, m_countBuffer);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, m_groupBuffer);
    const GLuint countGroups = counter ? (GLuint)((GridSize + CountGroupSize - 1) / CountGroupSize) : groups;
    glDispatchCompute(countGroups, countGroups, countGroups);
    glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);

    gpuPrefixSum(gl, m_countBuffer, m_blockSumBuffer, ScannedCounts);
    // The total is known before the emit, so that the vertex buffer holds every vertex the emit may write.
    S32 total = readGpuPrefixSumTotal(gl, m_blockSumBuffer);
    total = clamp(total, 0, MaxVertices);
    reserveVertices(total);
    S32 listed = counter ? clamp(readListedGroups(), 0, NumGroups) : 0;

    // Emit pass; binding 2 now holds each cube's offset.
    if (counter)
        setUniforms(program, 0);
    else
    {
        program->use();
        setUniform1i(program, "isPrefixSumPass", 0);
    }
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, m_vertexBuffer);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, m_countBuffer);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, m_groupBuffer);
    if (counter)
    {
        // Only the listed groups; the one-program form (no count program) lists none and runs over the grid.
        if (listed > 0)
            glDispatchCompute((GLuint)listed, 1, 1);
    }
    else
        glDispatchCompute(groups, groups, groups);
    glMemoryBarrier(EmitBarrierBits);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, 0);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, 0);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, 0);

    // The shader writes whole triangles inside the buffer only; the count drawn must not reach past them.
    m_numVertices = total - total % 3;
    return m_numVertices;
}

S32 DynamicMesh::readListedGroups(void)
{
    S32 listed = 0;
    if (!readStorageS32(m_groupBuffer, 0, listed))
        setError("DynamicMesh::update(): could not map group buffer %u!", (U32)m_groupBuffer);
    return listed;
}

void DynamicMesh::reserveVertices(S32 count)
{
    S64 need = (S64)count * VertexBytes;
    if (need <= m_vertexCapacity)
        return;
    S64 bytes = std::max(m_vertexCapacity, InitialVertexBufferBytes);
    while (bytes < need)
        bytes *= 2;
    bytes = std::min(bytes, VertexBufferBytes);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_vertexBuffer);
    glBufferData(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr)bytes, nullptr, GL_STATIC_DRAW);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    m_vertexCapacity = bytes;
}

void DynamicMesh::draw(GLContext* gl, GLContext::Program* program)
{
    (void)gl;
    drawVertices(program, true);
}

void DynamicMesh::drawDepth(GLContext* gl, GLContext::Program* program)
{
    (void)gl;
    drawVertices(program, false);
}

void DynamicMesh::drawVertices(GLContext::Program* program, bool withMaterial)
{
    FW_ASSERT(program && "DynamicMesh::draw: the caller passed no program to draw with");
    program->use();
    S32 normalLoc = program->getAttribLoc("normalAttrib");
    if (normalLoc >= 0)
        glVertexAttrib3f((GLuint)normalLoc, 0.0f, 0.0f, 0.0f);
    S32 texCoordLoc = program->getAttribLoc("texCoordAttrib");
    if (texCoordLoc >= 0)
        glVertexAttrib2f((GLuint)texCoordLoc, 0.0f, 0.0f);

    if (withMaterial)
    {
        setUniform4f(program, "diffuseUniform", Vec4f(0.6f, 0.6f, 0.7f, 0.9f));
        setUniform3f(program, "specularUniform", Vec3f(0.5f, 0.3f, 0.6f));
        setUniform1f(program, "glossiness", 10.0f);
        setUniform1i(program, "useDiffuseTexture", 0);
        setUniform1i(program, "useNormalMap", 0);
        setUniform1i(program, "useSpecularMap", 0);
        setUniform1f(program, "ssaoMask", 0.0f);
    }

    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, VertexBytes, (const void*)0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, VertexBytes, (const void*)32);
    S32 count = clamp(m_numVertices, 0, MaxVertices);
    if (count > 0)
        glDrawArrays(GL_TRIANGLES, 0, count);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Left enabled, these arrays would feed the next program's attributes 0 and 1 from this buffer.
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
}

} // namespace FW

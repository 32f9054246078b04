// scenes/RayMarchScene.cpp: the ray-march frame, the slab-by-slab GPU march with its read-backs, and the grouped export.
#include "scenes/RayMarchScene.hpp"
#include "base/Error.hpp"
#include "base/Print.hpp"
#include "gpu/GLContext.hpp"
#include "gui/CommonControls.hpp"
#include "gui/Window.hpp"
#include "scenes/ProceduralTextureScene.hpp"
#include "scenes/core/ObjLines.hpp"
#include "scenes/core/ObjText.hpp"
#include "scenes/core/SceneUniforms.hpp"
#include "scenes/core/ShaderLoader.hpp"
#include "scenes/core/TextureFile.hpp"
#include "scenes/passes/ScreenQuad.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace FW
{

// Ray-marches a distance-function scene to the screen and can turn the same scene into a textured
// OBJ mesh. A frame first renders the connected procedural textures, then binds them with the two
// fixed textures and draws one quad. An export walks the volume in slabs four cells high:
// countSlab finds how many vertices each cell gives and where they go, emitSlab writes vertices
// and normals, and readSlab appends them to the result. formatObj then groups the triangles by
// material. The slabs reuse one count buffer and one vertex buffer, so each slab must be read back
// before the next starts.
static_assert(sizeof(RayMarchScene::Vertex) == 48, "the shaders' std430 record");

// Handed to the "Show volume sliders" toggle in addSceneControls, the switch that decides whether
// addTrailingControls adds its sliders.
bool  g_sceneGuiDirty = false;

static const F32 s_knobRangeTable[10][2] = {{-40, 40}, {0, 1}, {-1, 1}, {0, 1}, {-10, 10}, {0, 10}, {0, 10}, {0, 10}, {0, 1}, {0, 1}};

RayMarchScene::RayMarchScene(const std::string& name, GLContext* gl)
:   KnobScene(s_knobRangeTable),
    m_name(name),
    m_programKey(name + "_raymarch"),
    m_tetrahedraKey(name + "_tetrahedra_cs"),
    m_normalsKey(name + "_tetrahedra_normal_cs")
{
    m_knobs[0] = Vec4f(1.0f);
    m_knobs[1] = Vec4f(0.5f);
    m_knobs[2] = Vec4f(0.0f, -1.0f, 0.0f, 0.0f);
    m_knobs[3] = Vec4f(0.5f);
    m_knobs[4] = Vec4f(0.2f);
    // Only the names are made here; marchTetrahedra gives them storage slab by slab. loadShaders
    // does not touch them, so they live through a reload.
    glGenBuffers(1, &m_vertexBuffer);
    glGenBuffers(1, &m_countBuffer);
    loadShaders(gl);
    loadTextures();
}

void RayMarchScene::loadShaders(GLContext* gl)
{
    const std::string dir = "shaders/raymarch/";
    loadShaderProgram(gl, ShaderFiles{dir + "quad.vertex"},
        ShaderFiles{dir + "decl.glsl", dir + "hg_sdf.glsl", dir + "knobs.glsl", dir + "noise.glsl", m_name,
                    dir + "raymarch.glsl", dir + "test.pixel"},
        m_programKey);
    ShaderFiles compute = {dir + "decl.glsl", dir + "hg_sdf.glsl", dir + "knobs.glsl", dir + "raymarch.glsl",
                           dir + "noise.glsl", m_name};
    // Both compute programs start from the same list, which includes the scene file m_name, so
    // positions and normals are computed from one distance function.
    ShaderFiles march = compute;
    march.push_back("shaders/compute/tetrahedra_march.glsl");
    ShaderFiles normals = compute;
    normals.push_back("shaders/compute/tetrahedra_march_normals.glsl");
    loadComputeProgram(gl, march, m_tetrahedraKey);
    loadComputeProgram(gl, normals, m_normalsKey);
}

void RayMarchScene::loadTextures(void)
{
    m_hullTexture = loadTexture("assets/metal.png");
    m_brokenGlassTexture = loadTexture("assets/broken_glass.png");
    // Empties the ten input slots without deleting what they pointed to. renderFrame and
    // setUniforms skip null slots.
    for (ProceduralTextureScene*& p : m_procTextures)
        p = nullptr;
}

void RayMarchScene::procTextureUnits(ProceduralTextureScene* const inputs[10], S32 units[10])
{
    // Units 0 and 1 belong to the hull and broken glass textures. With inputs 0 and 3 connected,
    // units becomes 2 for input 0, 3 for input 3 and -1 for the rest; ten inputs end at unit 11.
    S32 next = 2;
    for (S32 i = 0; i < 10; i++)
        units[i] = inputs[i] ? next++ : -1;
}

void RayMarchScene::setUniforms(const Vec2i& windowSize, const CameraControls& camera)
{
    GLContext::Program* prog = GLContext::getProgram(m_programKey.c_str());
    FW_ASSERT(prog && "RayMarchScene: the ray-march program is missing (the constructor builds it)");
    prog->use();
    setCameraUniforms(prog, windowSize, camera);
    setKnobUniforms(prog, m_knobs);
    // The fourth components carry extra values: the cube length here, and in volumeSize a 1 while
    // the volume sliders are shown. volumeSize itself is sent as a length, cells times cube
    // length.
    setUniform4f(prog, "volumeStart", Vec4f(m_volumeStart, m_cubeLength));
    setUniform4f(prog, "volumeSize", Vec4f(Vec3f(m_volumeSize) * m_cubeLength, m_showVolumeSliders ? 1.0f : 0.0f));
    setSampler(prog, "hullSampler", 0, m_hullTexture);
    setSampler(prog, "brokenGlass", 1, m_brokenGlassTexture);

    S32 units[10];
    procTextureUnits(m_procTextures, units);
    S32 connected = 0;
    for (S32 i = 0; i < 10; i++)
        if (units[i] >= 0)
        {
            setSampler(prog, String().setFormat("procTex[%u]", (unsigned)i).getPtr(), units[i], m_procTextures[i]->m_targetTexture);
            // One bit per connected input: inputs 0 and 3 give 1 + 8 = 9.
            connected |= 1 << i;
        }
    // The shader samples only these: an unset sampler would read unit 0, the metal.
    setUniform1i(prog, "procTexMask", connected);
    // Goes back to unit 0, so that later texture calls that do not choose a unit do not change one
    // of the inputs.
    glActiveTexture(GL_TEXTURE0);
    GLContext::checkErrors();
}

void RayMarchScene::render(Window& window, const CameraControls& camera)
{
    renderFrame(window.getGL(), window.getSize(), camera);
}

void RayMarchScene::renderFrame(GLContext* gl, const Vec2i& windowSize, const CameraControls& camera)
{
    // The inputs leave framebuffer 0 bound; the scene itself goes where the caller pointed it.
    GLint target = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
    for (ProceduralTextureScene* input : m_procTextures)
        if (input)
            input->renderToTexture(gl);
    glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)target);

    // Comes after the inputs have drawn, because each of them runs its own program and sets its
    // own state.
    setUniforms(windowSize, camera);
    GLContext::Program* prog = GLContext::getProgram(m_programKey.c_str());
    prog->use();
    drawScreenQuad(gl, prog->getAttribLoc("posAttrib"), prog->getAttribLoc("texAttrib"), QuadV::Down);
}

//------------------------------------------------------------------------

RayMarchScene::SlabPlan RayMarchScene::planSlabs(const Vec3i& volumeSize, F32 cubeLength)
{
    // slabStep is the height of four cells. The zero slab count set here is also the answer for an
    // empty volume, and makes the loop in marchTetrahedra do nothing.
    SlabPlan plan = {Vec2i(0, 0), 0, 0, 4.0f * cubeLength};
    if (volumeSize.x <= 0 || volumeSize.y <= 0 || volumeSize.z <= 0)
        return plan;
    // The second component counts groups along z, not y. A volume of 10 x 9 x 6 cells gives 3 x 2
    // groups, 3 * 2 * 64 = 384 counters (one for each of the 4 x 4 x 4 cells of a group) and (9 -
    // 1) / 4 + 1 = 3 slabs.
    plan.groups = Vec2i((volumeSize.x + 3) / 4, (volumeSize.z + 3) / 4);
    plan.counters = (S64)plan.groups.x * plan.groups.y * 64;
    plan.slabs = (volumeSize.y - 1) / 4 + 1;
    return plan;
}

// Replaces each count by the sum of those before it, in place, and returns the total: 3, 0, 2
// becomes 0, 3, 3 with 5 returned. The stored offsets wrap at 32 bits but the returned sum does
// not, which is how countSlab notices a slab that is too big.
U64 RayMarchScene::exclusivePrefixSum(U32* values, S64 n)
{
    U64 sum = 0;
    for (S64 i = 0; i < n; i++)
    {
        U32 v = values[i];
        values[i] = (U32)sum;
        sum += v;
    }
    return sum;
}

S32 RayMarchScene::normalsGroups(U64 numVertices)
{
    // Integer cube root of ceil(t / 64), rounded up: no float step can come out one short.
    U64 cells = (numVertices + 63) / 64;
    // The float root is only a first guess, and the two loops correct it in either direction. 1000
    // vertices make 16 cells and a guess of 2; 8 is less than 16, so n becomes 3, and 27 groups of
    // 64 cover 1728 vertices. No vertices give 0.
    U64 n = (U64)std::cbrt((double)cells);
    while (n > 0 && (n - 1) * (n - 1) * (n - 1) >= cells)
        n--;
    while (n * n * n < cells)
        n++;
    return (S32)n;
}

F32 RayMarchScene::triangleMaterial(F32 first, F32 second, F32 third)
{
    // Takes the value at least two corners share, or the first when all three differ: (1, 2, 2)
    // gives 2, (1, 1, 2) gives 1 and (1, 2, 3) gives 1. If the last two differ, any pair must
    // include the first corner, so one comparison is enough.
    return (second == third) ? second : first;
}

S32 RayMarchScene::materialIndex(F32 id)
{
    // Only NaN differs from itself. It has to be caught before the clamp, which would pass it on
    // to a conversion to int that has no defined result.
    if (!(id == id))
        return 0;
    // The limits lie inside the range of S32, so the conversion is defined for infinities too. It
    // cuts towards zero: 2.9 becomes 2.
    return (S32)std::clamp(id, -1e9f, 1e9f);
}

namespace
{

// Maps the whole buffer bound to GL_SHADER_STORAGE_BUFFER; null (error set, GL errors cleared) when it cannot.
void* mapStorage(S64 bytes, GLbitfield access, const char* what)
{
    void* ptr = glMapBufferRange(GL_SHADER_STORAGE_BUFFER, 0, (GLsizeiptr)bytes, access);
    if (!ptr)
    {
        while (glGetError() != GL_NO_ERROR)
            ;
        setError("RayMarchScene::marchTetrahedra(): expected to map %lld bytes of the %s, got null", (long long)bytes, what);
    }
    return ptr;
}

// Gives the bound storage buffer bytes without data; false (error set) when the GL cannot.
bool allocateStorage(S64 bytes, const char* what)
{
    // Clears the way for the test below: an older error is reported here and not mistaken for a
    // failed allocation.
    GLContext::checkErrors();
    glBufferData(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr)bytes, nullptr, GL_DYNAMIC_COPY);
    if (glGetError() == GL_NO_ERROR)
        return true;
    while (glGetError() != GL_NO_ERROR)
        ;
    setError("RayMarchScene::marchTetrahedra(): expected a %s of %lld bytes, got none", what, (long long)bytes);
    return false;
}

// What a pass has written, made visible to the next pass and to the mapping after it.
const GLbitfield SlabFence = GL_SHADER_STORAGE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT;

// What the passes of every slab share.
struct SlabPasses
{
    GLContext::Program*             march;
    GLContext::Program*             normals;
    const Vec4f*                    knobs;
    GLuint                          countBuffer;
    GLuint                          vertexBuffer;
    // Held by reference, so the plan must outlive this struct; in marchTetrahedra both are locals
    // of the same call.
    const RayMarchScene::SlabPlan&  plan;
};

// Counting pass and the offsets it gives: leaves the emitting pass's offsets in the count buffer and their sum in
// total. False with the error set when the buffer cannot be made or mapped, or the sum is past 32 bits.
bool countSlab(const SlabPasses& p, const Vec4f& cubeInfo, const Vec3i& cellLimit, U64& total)
{
    // Every counter of the slab is written, zeros too.
    p.march->use();
    setKnobUniforms(p.march, p.knobs);
    setUniform4f(p.march, "cubeInfo", cubeInfo);
    setUniform3i(p.march, "cellLimit", cellLimit);
    // The same program does both passes: 1 makes it write counts to binding 2, and emitSlab sets 0
    // to make it write vertices.
    setUniform1i(p.march, "isPrefixSumPass", 1);
    S64 countBytes = p.plan.counters * 4;
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, p.countBuffer);
    bool ok = allocateStorage(countBytes, "count buffer");
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    if (!ok)
        return false;
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, p.countBuffer);
    // One group high, because a slab is four cells tall; groups.y is the number of groups along z.
    glDispatchCompute((GLuint)p.plan.groups.x, 1, (GLuint)p.plan.groups.y);
    glMemoryBarrier(SlabFence);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, 0);

    // Offsets on the CPU.
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, p.countBuffer);
    // Mapped for reading and writing, because the sum overwrites the counts in place and the
    // emitting pass then reads the offsets from the same buffer.
    U32* counts = (U32*)mapStorage(countBytes, GL_MAP_READ_BIT | GL_MAP_WRITE_BIT, "count buffer");
    if (!counts)
    {
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        return false;
    }
    total = RayMarchScene::exclusivePrefixSum(counts, p.plan.counters);
    // glUnmapBuffer may return false when the storage was lost while mapped. The offsets would
    // then be undefined, and the emitting pass would put vertices in wrong places.
    bool unmapped = (glUnmapBuffer(GL_SHADER_STORAGE_BUFFER) == GL_TRUE);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    if (!unmapped)
    {
        setError("RayMarchScene::marchTetrahedra(): expected the offsets to reach the GPU, got a lost mapping");
        return false;
    }
    // Offsets and numVertices are 32-bit in the shaders, so a larger slab cannot be addressed.
    if (total > 0xFFFFFFFFull)
    {
        setError("RayMarchScene::marchTetrahedra(): expected at most 4294967295 vertices in a slab, got %llu", (unsigned long long)total);
        return false;
    }
    return true;
}

// The vertices of the slab and their normals into the vertex buffer; false with the error set when it cannot be made.
bool emitSlab(const SlabPasses& p, const Vec4f& cubeInfo, U64 total)
{
    // Emitting pass into a buffer of exactly the slab's vertices.
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, p.vertexBuffer);
    bool ok = allocateStorage((S64)total * (S64)sizeof(RayMarchScene::Vertex), "vertex buffer");
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    if (!ok)
        return false;
    p.march->use();
    // The knobs, cubeInfo and cellLimit are still those countSlab set on this program. This pass
    // must therefore follow the counting pass of the same slab, or the vertices would not match
    // the offsets.
    setUniform1i(p.march, "isPrefixSumPass", 0);
    setUniform1ui(p.march, "numVertices", (U32)total);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, p.vertexBuffer);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, p.countBuffer);
    glDispatchCompute((GLuint)p.plan.groups.x, 1, (GLuint)p.plan.groups.y);
    glMemoryBarrier(SlabFence);
    // Only the count buffer is released; the vertex buffer stays at binding 1, where the normals
    // pass needs it. The barrier above lets that pass see the new positions.
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, 0);

    // Normals pass over the same function.
    p.normals->use();
    setKnobUniforms(p.normals, p.knobs);
    setUniform4f(p.normals, "cubeInfo", cubeInfo);
    setUniform1ui(p.normals, "numVertices", (U32)total);
    // The cube of groups usually covers more than total vertices, so numVertices is passed along
    // as the true end. Spreading the groups over three axes keeps each axis count small.
    S32 n = RayMarchScene::normalsGroups(total);
    glDispatchCompute((GLuint)n, (GLuint)n, (GLuint)n);
    glMemoryBarrier(SlabFence);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, 0);
    return true;
}

// Appends the slab's vertices to result; false with the error set when the buffer cannot be mapped.
bool readSlab(const SlabPasses& p, U64 total, std::vector<RayMarchScene::Vertex>& result)
{
    S64 vertexBytes = (S64)total * (S64)sizeof(RayMarchScene::Vertex);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, p.vertexBuffer);
    const void* mapped = mapStorage(vertexBytes, GL_MAP_READ_BIT, "vertex buffer");
    if (!mapped)
    {
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        return false;
    }
    size_t at = result.size();
    // The vector may move its data when it grows, so the target address is taken only after the
    // resize.
    result.resize(at + (size_t)total);
    std::memcpy(result.data() + at, mapped, (size_t)vertexBytes);
    glUnmapBuffer(GL_SHADER_STORAGE_BUFFER);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    return true;
}

} // namespace

// Marches the volume from bottom to top and returns the vertices of all its slabs, three per
// triangle. If a slab fails, the loop stops with the error set and the slabs read so far are
// returned, so a result that is not empty does not prove success.
std::vector<RayMarchScene::Vertex> RayMarchScene::marchTetrahedra(GLContext* gl)
{
    (void)gl;
    std::vector<Vertex> result;
    GLContext::Program* march = GLContext::getProgram(m_tetrahedraKey.c_str());
    GLContext::Program* normals = GLContext::getProgram(m_normalsKey.c_str());
    FW_ASSERT(march && normals && "RayMarchScene::marchTetrahedra: a marching program is missing (the constructor builds them)");
    SlabPlan plan = planSlabs(m_volumeSize, m_cubeLength);
    const SlabPasses passes{ march, normals, m_knobs, m_countBuffer, m_vertexBuffer, plan };

    // The compute pass puts a slab's top corners at its y + 4 cube lengths, one rounded sum; starting the next slab
    // at that same sum makes both sides of every seam the same floats, so the exported mesh closes there.
    F32 y = m_volumeStart.y;
    for (S32 slab = 0; slab < plan.slabs; slab++, y += plan.slabStep)
    {
        Vec4f cubeInfo(m_volumeStart.x, y, m_volumeStart.z, m_cubeLength);
        // The last slab may be thinner: a volume 9 cells high is marched with limits of 4, 4 and
        // 1.
        Vec3i cellLimit(m_volumeSize.x, min(4, m_volumeSize.y - 4 * slab), m_volumeSize.z);
        U64 total = 0;
        if (!countSlab(passes, cubeInfo, cellLimit, total))
            break;
        // A slab without surface has nothing to emit, and mapping zero bytes is an error in GL.
        if (total == 0)
            continue;
        if (!emitSlab(passes, cubeInfo, total) || !readSlab(passes, total, result))
            break;
    }
    GLContext::checkErrors();
    logPrintf("done %llu\n", (unsigned long long)result.size());
    return result;
}

//------------------------------------------------------------------------

std::string RayMarchScene::formatObj(const std::vector<Vertex>& vertices)
{
    // Keeps the three corners together while sorting, so that a triangle moves as a whole and
    // keeps its winding.
    struct Triangle
    {
        Vertex  v[3];
        S32     material;
    };
    // The division drops a trailing one or two vertices that make no triangle.
    size_t numTris = vertices.size() / 3;
    std::vector<Triangle> tris(numTris);
    for (size_t k = 0; k < numTris; k++)
    {
        Triangle& t = tris[k];
        for (S32 j = 0; j < 3; j++)
            t.v[j] = vertices[3 * k + j];
        t.v[0].material = triangleMaterial(t.v[0].material, t.v[1].material, t.v[2].material);
        t.material = materialIndex(t.v[0].material);
    }
    // Stable, so triangles of one material stay in march order and the same mesh always gives the
    // same text.
    std::stable_sort(tris.begin(), tris.end(), [](const Triangle& a, const Triangle& b) { return a.material < b.material; });

    std::string out;
    // A size estimate only; the string grows if the numbers come out longer.
    out.reserve(numTris * 3 * 110 + 32);
    out += "mtllib kalvoria.mtl\n";
    for (const Triangle& t : tris)
        for (const Vertex& v : t.v)
            appendObjVector(out, "v", &v.pos.x, 3);
    for (const Triangle& t : tris)
        for (const Vertex& v : t.v)
            appendObjVector(out, "vn", &v.normal.x, 3);
    for (const Triangle& t : tris)
        for (const Vertex& v : t.v)
            appendObjVector(out, "vt", &v.uv.x, 2);
    S32 previous = -1;
    for (size_t k = 0; k < numTris; k++)
    {
        // Sorting has made each material one run, so a line is needed only where the value
        // changes: materials 2, 0, 2 are written as 0, 2, 2 with two usemtl lines.
        if (tris[k].material != previous)
        {
            out += "usemtl kalvoria";
            appendObjInt(out, tris[k].material);
            out += '\n';
            previous = tris[k].material;
        }
        // OBJ indices start at 1, so triangle k begins at 3k + 1. Positions, normals and texture
        // coordinates are written in the same corner order, so one index serves all three. The
        // height map's export passes false, as it writes no texture coordinates.
        appendObjFace(out, 3 * (S64)k + 1, true);
    }
    return out;
}

bool RayMarchScene::exportObj(const std::vector<Vertex>& vertices, const std::string& fileName)
{
    return writeObjFile(fileName, formatObj(vertices));
}

//------------------------------------------------------------------------

void RayMarchScene::sceneAction(Action& action, Window& window)
{
    // Marching, reading back and writing the file all finish before this returns.
    if (action == Action_MarchTetrahedra)
        exportObj(marchTetrahedra(window.getGL()), "out.obj");
}

void RayMarchScene::addSceneControls(CommonControls& controls)
{
    controls.addToggle(&m_showVolumeSliders, "", "Show volume sliders", &g_sceneGuiDirty);
    controls.addButton(&g_sceneAction, Action_MarchTetrahedra, "", "March ");
}

void RayMarchScene::addTrailingControls(CommonControls& controls)
{
    // m_volumeStart, m_cubeLength and m_volumeSize keep their values while their sliders are
    // hidden, and marchTetrahedra still uses them.
    if (!m_showVolumeSliders)
        return;
    controls.beginSliderStack();
    controls.addSlider(&m_volumeStart.x, -30.0f, 30.0f, false, "", "", "Vol.x = %f", 0.25f);
    controls.addSlider(&m_volumeStart.y, -30.0f, 30.0f, false, "", "", "Vol.y = %f", 0.25f);
    controls.addSlider(&m_volumeStart.z, -30.0f, 30.0f, false, "", "", "Vol.z = %f", 0.25f);
    controls.addSlider(&m_cubeLength, 0.0f, 1.0f, false, "", "", "Cube length = %f", 0.25f);
    controls.endSliderStack();
    controls.beginSliderStack();
    // A size of 0 on any axis is allowed: planSlabs then plans no slabs and the mesh is empty.
    controls.addSlider(&m_volumeSize.x, 0, 500, false, "", "", "Vol size.x = %d", 0.0f);
    controls.addSlider(&m_volumeSize.y, 0, 500, false, "", "", "Vol size.y = %d", 0.0f);
    controls.addSlider(&m_volumeSize.z, 0, 500, false, "", "", "Vol size.z = %d", 0.0f);
    controls.endSliderStack();
}

void RayMarchScene::removeSceneControls(CommonControls& controls)
{
    // Controls are removed by the address they were added with, so a control added in either
    // function above needs its line here.
    controls.removeControl(&m_volumeStart.x);
    controls.removeControl(&m_volumeStart.y);
    controls.removeControl(&m_volumeStart.z);
    controls.removeControl(&m_cubeLength);
    controls.removeControl(&m_volumeSize.x);
    controls.removeControl(&m_volumeSize.y);
    controls.removeControl(&m_volumeSize.z);
    controls.removeControl(&m_showVolumeSliders);
    controls.removeControl(&g_sceneAction);
}

} // namespace FW

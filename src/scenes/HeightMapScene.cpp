// scenes/HeightMapScene.cpp: the terrain's programs, its frame, the compute triangulation and the OBJ export.
#include "scenes/HeightMapScene.hpp"
#include "base/Error.hpp"
#include "gpu/GLContext.hpp"
#include "gui/CommonControls.hpp"
#include "gui/Window.hpp"
#include "scenes/core/ObjLines.hpp"
#include "scenes/core/ObjText.hpp"
#include "scenes/core/SceneUniforms.hpp"
#include "scenes/core/ShaderLoader.hpp"
#include "scenes/core/TextureFile.hpp"
#include "scenes/passes/ScreenQuad.hpp"

#include <cstring>

namespace FW
{

// Draws a height-map terrain by ray-marching it over the whole window, and on request samples it
// on a grid in a compute shader and writes the triangles as OBJ text. Both programs are built from
// the same common sources and stored under separate keys, and later calls look them up by key. A
// frame goes through setUniforms, which feeds both programs, and then draws the screen quad. An
// export goes from sceneAction through triangulate and formatObj to the file. The two paths share
// the knobs, the height map on texture unit 0 and the grid size.
static_assert(sizeof(HeightMapScene::Vertex) == 32, "the shader's std430 record");

static const F32 s_knobRangeTable[10][2] = {{0, 100}, {0, 1}, {-1, 1}, {0, 1}, {0, 10}, {0, 10}, {0, 10}, {0, 10}, {0, 1}, {0, 1}};

HeightMapScene::HeightMapScene(const std::string& name, const std::string& heightMapPath, GLContext* gl)
:   KnobScene(s_knobRangeTable),
    m_name(name),
    m_programKey(name),
    m_triangulateKey(name + "_triangulate_cs")
{
    loadShaders(gl);
    m_heightMapTexture = loadTexture(heightMapPath);
}

// Runs from the constructor and again on a reload. m_name is both the key of the ray-march program
// and the path of the scene's own shader file, which is compiled into both programs, so the
// picture and the exported mesh come from the same source.
void HeightMapScene::loadShaders(GLContext* gl)
{
    ShaderFiles common = {"shaders/raymarch/decl.glsl", "shaders/raymarch/noise.glsl", "shaders/raymarch/hg_sdf.glsl",
                          "shaders/raymarch/knobs.glsl", "shaders/raymarch/raymarch.glsl", m_name};
    ShaderFiles fragment = common;
    fragment.push_back("shaders/raymarch/terrain_march_pixel.glsl");
    ShaderFiles compute = common;
    compute.push_back("shaders/compute/heightmap_triangulate.glsl");
    loadShaderProgram(gl, ShaderFiles{"shaders/raymarch/quad.vertex"}, fragment, m_programKey);
    loadComputeProgram(gl, compute, m_triangulateKey);

    // A reload replaces the buffer; the old one would hold its last triangulation for ever.
    if (m_vertexBuffer != 0)
        glDeleteBuffers(1, &m_vertexBuffer);
    m_vertexBuffer = 0;
    glGenBuffers(1, &m_vertexBuffer);
}

void HeightMapScene::setTriangulateUniforms(void)
{
    GLContext::Program* prog = GLContext::getProgram(m_triangulateKey.c_str());
    FW_ASSERT(prog && "HeightMapScene: the triangulation program is missing (the constructor builds it)");
    prog->use();
    // The sampler is only pointed at unit 0 here; triangulate binds the height map there itself
    // before it dispatches.
    setUniform1i(prog, "terrainSampler", 0);
    setKnobUniforms(prog, m_knobs);
    // The product is taken in 64 bits before it is narrowed: the default 400 x 400 grid gives
    // 160000.
    setUniform1ui(prog, "numThreads", (U32)((S64)m_gridSize.x * m_gridSize.y));
    setUniform2i(prog, "gridSize", m_gridSize);
    setUniform2f(prog, "planeStart", Vec2f(1.0f, 1.0f));
    // Size of one cell in terrain units: 500 / 400 = 1.25 per axis with the defaults.
    setUniform2f(prog, "planeStep", Vec2f(m_terrainSize.x / (F32)m_gridSize.x, m_terrainSize.y / (F32)m_gridSize.y));
}

void HeightMapScene::setUniforms(const Vec2i& windowSize, const CameraControls& camera)
{
    GLContext::Program* prog = GLContext::getProgram(m_programKey.c_str());
    FW_ASSERT(prog && "HeightMapScene: the ray-march program is missing (the constructor builds it)");
    prog->use();
    setCameraUniforms(prog, windowSize, camera);
    setKnobUniforms(prog, m_knobs);
    setSampler(prog, "terrainSampler", 0, m_heightMapTexture);
    GLContext::checkErrors();
    // This leaves the triangulation program current, which is why renderFrame has to select the
    // ray-march program again before it draws.
    setTriangulateUniforms();
    GLContext::checkErrors();
}

void HeightMapScene::render(Window& window, const CameraControls& camera)
{
    renderFrame(window.getGL(), window.getSize(), camera);
}

void HeightMapScene::renderFrame(GLContext* gl, const Vec2i& windowSize, const CameraControls& camera)
{
    setUniforms(windowSize, camera);
    GLContext::Program* prog = GLContext::getProgram(m_programKey.c_str());
    prog->use();
    drawScreenQuad(gl, prog->getAttribLoc("posAttrib"), prog->getAttribLoc("texAttrib"), QuadV::Down);
}

Vec2i HeightMapScene::triangulateGroups(const Vec2i& gridSize)
{
    // The sum is made in 64 bits so that adding 7 cannot overflow, and a negative size counts as
    // 0. 400 cells give 407 / 8 = 50 groups, 401 give 408 / 8 = 51.
    return Vec2i((S32)(((S64)max(gridSize.x, 0) + 7) / 8), (S32)(((S64)max(gridSize.y, 0) + 7) / 8));
}

std::vector<HeightMapScene::Vertex> HeightMapScene::triangulate(GLContext* gl)
{
    (void)gl;
    std::vector<Vertex> result;
    // An empty grid is no failure: the result is empty and no error is set.
    if (m_gridSize.x <= 0 || m_gridSize.y <= 0)
        return result;

    // The uniforms of this moment, so that a triangulation before the first frame still covers the grid.
    setTriangulateUniforms();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m_heightMapTexture);

    // Two triangles per cell make six vertices: 400 * 400 * 6 = 960000 vertices, or 30720000 bytes
    // at 32 bytes each.
    S64 n = (S64)m_gridSize.x * m_gridSize.y * 6;
    S64 bytes = n * (S64)sizeof(Vertex);
    GLContext::checkErrors();       // so that the next error is the allocation's own
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_vertexBuffer);
    glBufferData(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr)bytes, nullptr, GL_DYNAMIC_COPY);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    if (glGetError() != GL_NO_ERROR)
    {
        setError("HeightMapScene::triangulate(): expected a buffer of %lld bytes, got none", (long long)bytes);
        return result;
    }
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, m_vertexBuffer);
    Vec2i groups = triangulateGroups(m_gridSize);
    glDispatchCompute((GLuint)groups.x, (GLuint)groups.y, 1);
    // The storage bit covers later shader access, and the buffer update bit makes the shader's
    // writes visible to the mapping below. Without the latter the copy could read old contents.
    glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, 0);

    glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_vertexBuffer);
    const void* mapped = glMapBufferRange(GL_SHADER_STORAGE_BUFFER, 0, (GLsizeiptr)bytes, GL_MAP_READ_BIT);
    if (!mapped)
    {
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        // Drains the errors of the failed mapping, so that the next checkErrors does not die of a
        // failure already reported through setError.
        while (glGetError() != GL_NO_ERROR)
            ;
        setError("HeightMapScene::triangulate(): expected to map %lld bytes, got null", (long long)bytes);
        return result;
    }
    result.resize((size_t)n);
    std::memcpy(result.data(), mapped, (size_t)bytes);
    glUnmapBuffer(GL_SHADER_STORAGE_BUFFER);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    return result;
}

std::string HeightMapScene::formatObj(const std::vector<Vertex>& vertices)
{
    std::string out;
    // 84 characters per vertex is only an estimate that saves reallocations; longer text still
    // fits because the string grows.
    out.reserve(vertices.size() * 84);
    for (const Vertex& v : vertices)
        appendObjVector(out, "v", &v.pos.x, 3);
    for (const Vertex& v : vertices)
        appendObjVector(out, "vn", &v.normal.x, 3);
    // Whole triangles only: a trailing one or two vertices get no face.
    for (S64 k = 1; k + 2 <= (S64)vertices.size(); k += 3)
        appendObjFace(out, k, false);
    return out;
}

bool HeightMapScene::exportObj(const std::vector<Vertex>& vertices, const std::string& fileName)
{
    return writeObjFile(fileName, formatObj(vertices));
}

void HeightMapScene::sceneAction(Action& action, Window& window)
{
    // Everything happens inside this call: the dispatch, the read-back and the file write are
    // finished when it returns.
    if (action == Action_Triangulate)
        exportObj(triangulate(window.getGL()), "terrain.obj");
}

void HeightMapScene::addSceneControls(CommonControls& controls)
{
    controls.addButton(&g_sceneAction, Action_Triangulate, "", "Triangulate ");
}

void HeightMapScene::removeSceneControls(CommonControls& controls)
{
    // The button is identified by the address it was added with, so this must name the same
    // variable as addSceneControls.
    controls.removeControl(&g_sceneAction);
}

} // namespace FW

// scenes/compute/SnakeEffect.cpp: the particle's buffer, its compute step and its point draw.
#include "scenes/compute/SnakeEffect.hpp"
#include "base/Imports.hpp"
#include "gpu/GLContext.hpp"
#include "gui/CameraControls.hpp"
#include "scenes/core/Scene.hpp"
#include "scenes/core/SceneUniforms.hpp"
#include "scenes/core/ShaderLoader.hpp"

using namespace FW;

// One GPU buffer with a single record serves both as storage for the compute step and as the
// vertex source of the draw, so the particle's current state lives on the GPU and is not copied
// back here. The constructor fills that buffer once from the start values; changing
// m_startPosition or m_startVector later does not move the particle. update and draw look their
// programs up by key on each call, and update ends with a barrier so that a following draw sees
// the moved record.
SnakeEffect::SnakeEffect(GLContext* gl, const GpuBvhBuffers& bvh, const Vec3f& startPosition, const Vec3f& startVector)
:   m_bvh(bvh),
    m_startPosition(startPosition),
    m_startVector(startVector)
{
    SnakeParticle record;
    record.position = Vec4f(startPosition, 0.0f);
    record.vector = Vec4f(startVector, 0.0f);
    glGenBuffers(1, &m_particleBuffer);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_particleBuffer);
    glBufferData(GL_SHADER_STORAGE_BUFFER, sizeof(record), &record, GL_STATIC_DRAW);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);

    loadComputeProgram(gl, ShaderFiles{"shaders/raymarch/decl.glsl", "shaders/raymarch/knobs.glsl", "shaders/raymarch/noise.glsl",
                                       "shaders/bvh/bvh.glsl", "shaders/snake/move_particles.glsl"},
                       m_computeKey);
    loadShaderProgram(gl, std::string("shaders/snake/vert.glsl"), std::string("shaders/snake/frag.glsl"), m_drawKey);
    GLContext::checkErrors();
}

SnakeEffect::~SnakeEffect(void)
{
    glDeleteBuffers(1, &m_particleBuffer);
}

void SnakeEffect::update(GLContext* gl)
{
    (void)gl;
    GLContext::Program* prog = GLContext::getProgram(m_computeKey.c_str());
    FW_ASSERT(prog && "SnakeEffect::update: the step program is missing (the constructor builds it)");
    prog->use();
    setUniform1f(prog, "time", g_demoTimer.getElapsed());
    // The points of the particle systems: 10 triangles, 11 triangle indices, 12 nodes.
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, m_particleBuffer);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 10, m_bvh.triangles);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 11, m_bvh.triangleIndices);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 12, m_bvh.nodes);
    // One work group is dispatched because there is just one record to move.
    glDispatchCompute(1, 1, 1);
    // The record is next read by the draw (as a vertex) or read back.
    glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);
    // Clears the same four binding points that were set above, so later compute passes do not
    // inherit these buffers.
    const GLuint points[4] = {0, 10, 11, 12};
    for (GLuint p : points)
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, p, 0);
}

void SnakeEffect::draw(GLContext* gl, void* spare, const CameraControls& camera)
{
    (void)gl;
    (void)spare;
    GLContext::Program* prog = GLContext::getProgram(m_drawKey.c_str());
    FW_ASSERT(prog && "SnakeEffect::draw: the point program is missing (the constructor builds it)");
    prog->use();
    // The camera transform applies first and the projection second, so the product takes world
    // positions straight to clip space.
    setUniformMat4(prog, "posToClip", makePerspective(camera.m_fov, camera.m_near, camera.m_far) * camera.getWorldToCamera());

    // Later point draws (the particle systems) must not inherit the smoothing, the size or the 32-byte array.
    GLboolean smooth = glIsEnabled(GL_POINT_SMOOTH);
    GLfloat pointSize = 1.0f;
    glGetFloatv(GL_POINT_SIZE, &pointSize);
    GLint arrayBuffer = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);

    glEnable(GL_POINT_SMOOTH);
    glPointSize(6.0f);
    glBindBuffer(GL_ARRAY_BUFFER, m_particleBuffer);
    glEnableVertexAttribArray(0);
    // The null pointer means byte offset 0 in the bound buffer. Three floats are fetched from
    // position, so the stored w = 0 is not used; OpenGL supplies w = 1 to a four-component input.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, (GLsizei)sizeof(SnakeParticle), nullptr);
    glDrawArrays(GL_POINTS, 0, 1);
    glDisableVertexAttribArray(0);

    // Attribute 0 took its buffer at glVertexAttribPointer, so this binding could be restored any
    // time after that call.
    glBindBuffer(GL_ARRAY_BUFFER, (GLuint)arrayBuffer);
    glPointSize(pointSize);
    if (!smooth)
        glDisable(GL_POINT_SMOOTH);
}

// geometry/SimpleObject.cpp: ownership, deep copies and the draw of a mesh object.
#include "geometry/SimpleObject.hpp"

#include "mesh/MeshDraw.hpp"

#include <utility>

namespace FW
{

SimpleObject::SimpleObject(MeshBase* mesh)
:   m_mesh(mesh)
{
}

SimpleObject::SimpleObject(const SimpleObject& other)
:   m_mesh(other.m_mesh ? new MeshBase(*other.m_mesh) : nullptr)
{
}

SimpleObject::SimpleObject(SimpleObject&& other) noexcept
:   m_mesh(std::exchange(other.m_mesh, nullptr))
{
}

SimpleObject& SimpleObject::operator=(const SimpleObject& other)
{
    // Copy before deleting: with self-assignment the mesh to copy is the own one.
    if (this != &other)
    {
        MeshBase* copy = other.m_mesh ? new MeshBase(*other.m_mesh) : nullptr;
        delete m_mesh;
        m_mesh = copy;
    }
    return *this;
}

SimpleObject& SimpleObject::operator=(SimpleObject&& other) noexcept
{
    if (this != &other)
    {
        delete m_mesh;
        m_mesh = std::exchange(other.m_mesh, nullptr);
    }
    return *this;
}

SimpleObject::~SimpleObject(void)
{
    delete m_mesh;
}

void SimpleObject::draw(GLContext* gl, GLContext::Program* program, const Mat4f& parentToWorld)
{
    (void)parentToWorld;
    FW_ASSERT(program && "null program passed to SimpleObject::draw");
    if (!m_mesh)
        return;
    program->use();
    drawMeshDiffuseNormal(gl, m_mesh, program);
    glBindBuffer(GL_ARRAY_BUFFER, 0);   // the mesh's attributes bound its buffer
}

} // namespace FW

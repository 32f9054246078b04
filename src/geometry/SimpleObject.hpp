// geometry/SimpleObject.hpp: an owned mesh drawn with its materials.
#pragma once

#include "geometry/Object.hpp"
#include "mesh/Mesh.hpp"

namespace FW
{

class SimpleObject : public Object
{
public:
    // Takes ownership of the mesh (null: an object that draws nothing).
    explicit        SimpleObject    (MeshBase* mesh);
    // A deep copy of the other's mesh, with the identity transform.
                    SimpleObject    (const SimpleObject& other);
    // Takes the other's mesh (the other then draws nothing), with the identity transform.
                    SimpleObject    (SimpleObject&& other) noexcept;
    // Replace the own mesh by a deep copy of / by the other's; the transform stays. Self-assignment changes nothing.
    SimpleObject&   operator=       (const SimpleObject& other);
    SimpleObject&   operator=       (SimpleObject&& other) noexcept;
    // Deletes the mesh (its GL buffer needs the context current).
                    ~SimpleObject   (void) override;

    // Uses the program and draws the mesh as drawMeshDiffuseNormal does; neither transform is sent. Nothing without a mesh.
    void            draw            (GLContext* gl, GLContext::Program* program, const Mat4f& parentToWorld) override;

    MeshBase*       getMesh         (void) const    { return m_mesh; }

private:
    MeshBase*       m_mesh = nullptr;   // owned; null only after its content was moved away
};

} // namespace FW

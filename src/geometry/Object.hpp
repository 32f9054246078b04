// geometry/Object.hpp: the interface of a drawable thing with a model transform.
#pragma once

#include "gpu/GLContext.hpp"

namespace FW
{

// Vertex-array objects belong to the context that made them (they are not shared through the head context): make,
// draw and destroy an object with the same context current.
class Object
{
public:
    Mat4f           transform;      // object to parent; the identity after construction

    virtual         ~Object         (void) {}
    // Draws with the program (made current here) under the parent's transform; the GL context must be current.
    // Leaves no vertex array, buffer, enabled attribute array or line width behind for the next draw.
    virtual void    draw            (GLContext* gl, GLContext::Program* program, const Mat4f& parentToWorld) = 0;

protected:
    // Sets "toWorldUniform" = toWorld and "normalToWorldUniform" = its inverse transpose, each only when the
    // program has it (the program must be current).
    static void     setWorldUniforms(GLContext::Program* program, const Mat4f& toWorld);
};

} // namespace FW

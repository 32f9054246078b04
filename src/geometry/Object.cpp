// geometry/Object.cpp: the transform uniforms that the drawable objects share.
#include "geometry/Object.hpp"

namespace FW
{

void Object::setWorldUniforms(GLContext::Program* program, const Mat4f& toWorld)
{
    S32 loc = program->getUniformLoc("toWorldUniform");
    if (loc != -1)
        glUniformMatrix4fv(loc, 1, GL_FALSE, toWorld.getPtr());
    loc = program->getUniformLoc("normalToWorldUniform");
    if (loc != -1)
    {
        Mat4f normalToWorld = toWorld.inverted().transposed();
        glUniformMatrix4fv(loc, 1, GL_FALSE, normalToWorld.getPtr());
    }
}

} // namespace FW

// scenes/PassTestSupport.hpp: textures with known contents and a scratch working directory for the pass tests.
#pragma once

#include "base/Math.hpp"
#include "support/TempDir.hpp"

#include <GL/gl.h>

#include <string>
#include <vector>

namespace FW
{

// A GL_RGBA32F texture of the size holding the texels (row 0 first); linear filtering, clamped edges.
GLuint uploadFloatTexture(const Vec2i& size, const Vec4f* texels);
// The same with texel (x, y) = fn(x, y).
template <class F> GLuint makeFloatTexture(const Vec2i& size, F fn)
{
    std::vector<Vec4f> texels((size_t)size.x * size.y);
    for (S32 y = 0; y < size.y; y++)
        for (S32 x = 0; x < size.x; x++)
            texels[(size_t)y * size.x + x] = fn(x, y);
    return uploadFloatTexture(size, texels.data());
}

// Level 0 of a texture as floats, row 0 first.
std::vector<Vec4f> readFloatTexture(GLuint texture, const Vec2i& size);

// The name bound to an indexed binding point (GL_IMAGE_BINDING_NAME, GL_SHADER_STORAGE_BUFFER_BINDING ...).
GLint indexedBinding(GLenum target, GLuint index);
// Whether the generic vertex attribute array is enabled.
bool attribArrayEnabled(GLuint index);
// Works in a fresh temporary directory for the object's life (files that passes write into the working
// directory land there), then goes back to the repository root and removes the directory.
class ScratchDirectory
{
public:
                ScratchDirectory    (void);
                ~ScratchDirectory   (void);
    // The path of a file in the directory.
    std::string file                (const std::string& name) const { return m_dir.path(name); }

private:
    TempDir     m_dir;
    std::string m_previous;
};

} // namespace FW

// scenes/core/TextureFile.hpp: textures from and to image files for the scenes: a checked import and a bounded save.
#pragma once

#include "base/Math.hpp"
#include "base/Imports.hpp"     // for GLuint

#include <string>

namespace FW
{

// Imports the image file and returns a new mipmapped GL texture of it (owned by the caller). A file that cannot be
// imported gives 0, prints "Could not load texture '<path>': <error>\n" and leaves the thread's error as it was.
GLuint loadTexture(const std::string& path);

// Reads level 0 of texture as 8-bit RGBA (image row 0 = the texture's first row, no flip) and exports it to
// fileName (format by extension). Returns false with an error set, writing nothing, when texture is 0 or no
// texture, or its level 0 is empty or not of the given size; returns false with the writer's error pending when
// the export fails. Leaves texture 0 bound to GL_TEXTURE_2D and the pack state as it found it.
bool saveTexture(GLuint texture, const Vec2i& size, const std::string& fileName);

} // namespace FW

// mesh/TexturePixels.hpp: whether a material's texture has pixels, for the mesh drawers and the OBJ export.
#pragma once

#include "gpu/Texture.hpp"

namespace FW
{

// True when the texture holds an image of at least 1 x 1 pixels; false for the empty handle and a failed import.
inline bool hasPixels(const Texture& tex)
{
    const Image* image = tex.getImage();
    return image && image->getSize().x >= 1 && image->getSize().y >= 1;
}

} // namespace FW

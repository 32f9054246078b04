// scenes/core/TextureFile.cpp: the one texture-to-file path of every scene and pass, and the scenes' texture import.
#include "scenes/core/TextureFile.hpp"
#include "base/Error.hpp"
#include "base/Print.hpp"
#include "base/String.hpp"
#include "gpu/Readback.hpp"
#include "image/Image.hpp"
#include "image/ImageFile.hpp"

#include <memory>

namespace FW
{

GLuint loadTexture(const std::string& path)
{
    String old = clearError();
    std::unique_ptr<Image> image(importImage(path.c_str()));
    GLuint tex = 0;
    if (image)
        tex = image->createGLTexture(ImageFormat::ID_Max, true);
    else
        logPrintf("Could not load texture '%s': %s\n", path.c_str(), hasError() ? getError().getPtr() : "unknown error");
    restoreError(old);
    return tex;
}

bool saveTexture(GLuint texture, const Vec2i& size, const std::string& fileName)
{
    if (texture == 0 || !glIsTexture(texture))
    {
        setError("saveTexture(): expected a texture name, got %u", (unsigned)texture);
        return false;
    }

    glBindTexture(GL_TEXTURE_2D, texture);
    GLint w = 0, h = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    if (w <= 0 || h <= 0 || w != size.x || h != size.y)
    {
        glBindTexture(GL_TEXTURE_2D, 0);
        setError("saveTexture(): expected level 0 of texture %u to be %dx%d, got %dx%d",
            (unsigned)texture, size.x, size.y, (int)w, (int)h);
        return false;
    }

    std::unique_ptr<Image> image(new Image(size, ImageFormat(ImageFormat::R8_G8_B8_A8)));
    FW_ASSERT_CMP(image->getStride(), ==, (S64)w * 4, "saveTexture: the read-back image must be packed");

    // The read lands in client memory of exactly w * h * 4 bytes: no pack buffer, rows packed.
    {
        PixelStoreGuard pack(PixelStoreGuard::Pack);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, image->getMutablePtr());
    }
    glBindTexture(GL_TEXTURE_2D, 0);

    // Judge this export alone; an error that was pending before stays the thread's first.
    String old = clearError();
    exportImage(fileName.c_str(), image.get());
    bool ok = !hasError();
    if (!old.isEmpty())
        restoreError(old);
    return ok;
}

} // namespace FW

// gpu/Texture.hpp: a reference-counted texture handle shared by name, with a lazily made GL texture and mip chain.
#pragma once

#include "base/Defs.hpp"
#include "base/Imports.hpp"     // for GLuint, CUarray
#include "base/Math.hpp"
#include "base/String.hpp"
#include "image/Image.hpp"

namespace FW
{

// Records with a non-empty id are shared through one process-wide name cache; the cache holds no
// reference, so a record dies with its last handle. Handles may be copied and released on any thread.
class Texture
{
public:
                    Texture         (void) : m_data(NULL) {}                           // the empty handle
                    Texture         (const Texture& other);                            // adds a reference
                    Texture         (Image* image, const String& id = String());       // new record owning image (may be null); a non-empty id takes over its cache entry
                    ~Texture        (void)                      { if (m_data) release(m_data); }

    static Texture  find            (const String& id);        // the cached record, or the empty handle
    static Texture  import          (const String& fileName);  // cached record, or a new one read by importImage; a failed read gives a record with a null image and leaves the error pending

    bool            exists          (void) const                { return (m_data != NULL); }
    const String&   getID           (void) const;              // "" for the empty handle
    const Image*    getImage        (void) const;              // null for the empty handle or a failed import
    Vec2i           getSize         (void) const;              // (0, 0) without an image

    // First request makes the texture (needs a GL context); later ones return it whatever the arguments. 0 without an image.
    GLuint          getGLTexture    (ImageFormat::ID desiredFormat = ImageFormat::ID_Max, bool generateMipmaps = true) const;
    // Built without CUDA: an image's CUDA array is a fatal failure; 0 without an image.
    CUarray         getCudaArray    (ImageFormat::ID desiredFormat = ImageFormat::ID_Max) const;

    Texture         getMipLevel     (int level) const;         // level n (halved n times, built once), or the last level that could be made

    void            clear           (void)                      { if (m_data) release(m_data); m_data = NULL; }
    Texture&        operator=       (const Texture& other);    // self-assignment safe
    bool            operator==      (const Texture& other) const { return (m_data == other.m_data); }
    bool            operator!=      (const Texture& other) const { return (m_data != other.m_data); }

    static S32      getNumCached    (void);                    // entries in the name cache (0 when it does not exist)

private:
    struct Data;

                    Texture         (Data* data) : m_data(data) {}     // adopts one reference
    static Data*    findData        (const String& id);        // adds a reference; null when not cached
    static Data*    createData      (const String& id);        // count 1; named records enter the cache
    static void     release         (Data* data);              // drops one reference; the last one frees everything

private:
    Data*           m_data;
};

} // namespace FW

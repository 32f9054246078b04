// gpu/Texture.cpp: the shared texture records, their name cache, lazy GL textures and mip chains.
#include "gpu/Texture.hpp"
#include "base/CudaImports.hpp"
#include "base/Error.hpp"
#include "cuda/CudaModule.hpp"
#include "gpu/GLContext.hpp"
#include "image/ImageFile.hpp"

#include <mutex>
#include <string>
#include <unordered_map>

namespace FW
{

// One record per texture. Its count and the name cache are guarded by one process-wide lock, so that
// a lookup on one thread can never revive a record whose last release is under way on another.
struct Texture::Data
{
    S32         refCount    = 1;
    String      id;                 // cache key, exactly as given; empty for anonymous records
    bool        inCache     = false;
    Image*      image       = NULL; // owned; null after a failed import
    GLuint      glTexture   = 0;    // made on first request
    CUarray     cudaArray   = NULL;
    Texture*    nextMip     = NULL; // owned handle to the half-size level, made on demand
};

namespace
{

std::mutex& lock(void)
{
    static std::mutex* m = new std::mutex;     // never destroyed: textures may die in static destructors
    return *m;
}

typedef std::unordered_map<std::string, void*> Cache;
Cache* s_cache = NULL;     // created with the first named record, deleted with its last entry

std::string key(const String& id) { return std::string(id.getPtr(), (size_t)id.getLength()); }

} // namespace

//------------------------------------------------------------------------

Texture::Texture(const Texture& other)
:   m_data(other.m_data)
{
    if (m_data)
    {
        std::lock_guard<std::mutex> g(lock());
        m_data->refCount++;
    }
}

Texture::Texture(Image* image, const String& id)
:   m_data(createData(id))
{
    m_data->image = image;
}

Texture& Texture::operator=(const Texture& other)
{
    // Take the new reference first, so that self-assignment is safe.
    Data* old = m_data;
    if (other.m_data)
    {
        std::lock_guard<std::mutex> g(lock());
        other.m_data->refCount++;
    }
    m_data = other.m_data;
    if (old)
        release(old);
    return *this;
}

Texture Texture::find(const String& id)
{
    return Texture(findData(id));
}

Texture Texture::import(const String& fileName)
{
    Data* data = findData(fileName);
    if (data)
        return Texture(data);
    Texture tex(importImage(fileName), fileName);
    return tex;
}

const String& Texture::getID(void) const
{
    static const String empty;
    return (m_data) ? m_data->id : empty;
}

const Image* Texture::getImage(void) const
{
    return (m_data) ? m_data->image : NULL;
}

Vec2i Texture::getSize(void) const
{
    return (m_data && m_data->image) ? m_data->image->getSize() : Vec2i(0, 0);
}

GLuint Texture::getGLTexture(ImageFormat::ID desiredFormat, bool generateMipmaps) const
{
    if (!m_data || !m_data->image)
        return 0;
    if (!m_data->glTexture)
        m_data->glTexture = m_data->image->createGLTexture(desiredFormat, generateMipmaps);
    return m_data->glTexture;
}

CUarray Texture::getCudaArray(ImageFormat::ID desiredFormat) const
{
    if (!m_data || !m_data->image)
        return NULL;
    if (!m_data->cudaArray)
        m_data->cudaArray = m_data->image->createCudaArray(desiredFormat);
    return m_data->cudaArray;
}

Texture Texture::getMipLevel(int level) const
{
    Data* cur = m_data;
    for (int i = 0; i < level; i++)
    {
        if (!cur || !cur->image || cur->image->getSize().x <= 0 || cur->image->getSize().y <= 0)
            break;
        if (!cur->nextMip)
        {
            Image* half = cur->image->downscale2x();
            if (!half)
                break;
            cur->nextMip = new Texture(half);
        }
        cur = cur->nextMip->m_data;
    }

    if (cur)
    {
        std::lock_guard<std::mutex> g(lock());
        cur->refCount++;
    }
    return Texture(cur);
}

S32 Texture::getNumCached(void)
{
    std::lock_guard<std::mutex> g(lock());
    return (s_cache) ? (S32)s_cache->size() : 0;
}

//------------------------------------------------------------------------

Texture::Data* Texture::findData(const String& id)
{
    std::lock_guard<std::mutex> g(lock());
    if (!s_cache)
        return NULL;
    Cache::iterator it = s_cache->find(key(id));
    if (it == s_cache->end())
        return NULL;
    Data* data = (Data*)it->second;
    data->refCount++;
    return data;
}

Texture::Data* Texture::createData(const String& id)
{
    Data* data = new Data;
    data->id = id;
    if (id.getLength() == 0)
        return data;

    std::lock_guard<std::mutex> g(lock());
    if (!s_cache)
        s_cache = new Cache;
    Cache::iterator it = s_cache->find(key(id));
    if (it != s_cache->end())
    {
        // The older record lives on for its handles, outside the cache.
        ((Data*)it->second)->inCache = false;
        it->second = data;
    }
    else
        s_cache->emplace(key(id), data);
    data->inCache = true;
    return data;
}

void Texture::release(Data* data)
{
    FW_ASSERT(data && "Texture::release of a null handle");
    {
        std::lock_guard<std::mutex> g(lock());
        if (--data->refCount != 0)
            return;
        if (data->inCache && s_cache)
        {
            s_cache->erase(key(data->id));
            if (s_cache->empty())
            {
                delete s_cache;
                s_cache = NULL;
            }
        }
    }

    // Nothing of GL after its tear-down, and no CUDA call for an array that was never made.
    if (data->glTexture && GLContext::isStaticInitialized())
    {
        glDeleteTextures(1, &data->glTexture);
        GLContext::checkErrors();
    }
    if (data->cudaArray)
        CudaModule::checkError("cuArrayDestroy", cuArrayDestroy(data->cudaArray));
    delete data->image;
    delete data->nextMip;
    delete data;
}

} // namespace FW

// geometry/ObjectVertexArray.hpp: the vertex-array object and vertex buffer that a drawable object owns.
#pragma once

#include "gpu/GLContext.hpp"

#include <initializer_list>

namespace FW
{

// Owns one vertex-array object and its buffer: never copied, and a moved-from one holds no names and draws nothing.
// Every attribute is a non-normalised float array in the buffer; they are enabled only between bind and unbind, so a
// draw leaves no enabled array behind.
class ObjectVertexArray
{
public:
    struct Attrib
    {
        S32     location;
        S32     size;           // floats
        S32     offset;         // bytes from the start of a vertex
    };
    static const S32 MaxAttribs = 4;

                        ObjectVertexArray   (void) = default;
                        ~ObjectVertexArray  (void)                          { release(); }
                        ObjectVertexArray   (ObjectVertexArray&& other) noexcept;
    ObjectVertexArray&  operator=           (ObjectVertexArray&& other) noexcept;  // self-assignment keeps the names
                        ObjectVertexArray   (const ObjectVertexArray&) = delete;
    ObjectVertexArray&  operator=           (const ObjectVertexArray&) = delete;

    // Makes the names, uploads the bytes (GL_STATIC_DRAW) and records the attribute layout in the vertex array;
    // nothing is bound afterwards. Any names held before are deleted first.
    void                create              (const void* data, S64 bytes, S32 stride, std::initializer_list<Attrib> attribs);
    // Binds the vertex array and the buffer and enables the attribute arrays; false (nothing bound) when empty.
    bool                bind                (void) const;
    // Disables the attribute arrays and unbinds the buffer and the vertex array.
    void                unbind              (void) const;

    bool                isEmpty             (void) const    { return m_vertexArray == 0; }
    GLuint              getVertexArray      (void) const    { return m_vertexArray; }
    GLuint              getVertexBuffer     (void) const    { return m_vertexBuffer; }

private:
    void                release             (void);

private:
    GLuint              m_vertexArray   = 0;
    GLuint              m_vertexBuffer  = 0;
    S32                 m_numAttribs    = 0;
    S32                 m_locations[MaxAttribs] = {};
};

} // namespace FW

// geometry/ObjectVertexArray.cpp: creation, binding and release of an object's vertex array and buffer.
#include "geometry/ObjectVertexArray.hpp"

#include <cstdint>
#include <utility>

namespace FW
{

// Holds one vertex array and one buffer by their GL names, where name 0 means nothing is held.
// Creation records the layout and attribute locations; bind and unbind then walk those same
// locations around a draw. Creation, move assignment and destruction all delete through release.
ObjectVertexArray::ObjectVertexArray(ObjectVertexArray&& other) noexcept
{
    *this = std::move(other);
}

ObjectVertexArray& ObjectVertexArray::operator=(ObjectVertexArray&& other) noexcept
{
    // Without this test, release would delete the object's own names and the exchanges would then
    // store zeros.
    if (this == &other)
        return *this;
    release();
    // Zeroing the source as its names are taken leaves its destructor nothing to delete.
    m_vertexArray = std::exchange(other.m_vertexArray, 0);
    m_vertexBuffer = std::exchange(other.m_vertexBuffer, 0);
    m_numAttribs = std::exchange(other.m_numAttribs, 0);
    for (S32 i = 0; i < MaxAttribs; i++)
        m_locations[i] = other.m_locations[i];
    return *this;
}

void ObjectVertexArray::create(const void* data, S64 bytes, S32 stride, std::initializer_list<Attrib> attribs)
{
    FW_ASSERT(attribs.size() <= (size_t)MaxAttribs && "too many attributes passed to ObjectVertexArray::create");
    FW_ASSERT(bytes >= 0 && "negative size passed to ObjectVertexArray::create");
    release();
    glGenVertexArrays(1, &m_vertexArray);
    glBindVertexArray(m_vertexArray);
    glGenBuffers(1, &m_vertexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)bytes, data, GL_STATIC_DRAW);
    m_numAttribs = 0;
    for (const Attrib& a : attribs)
    {
        // The call stores whichever buffer is bound to GL_ARRAY_BUFFER in the bound vertex array,
        // so both binds come first.
        glVertexAttribPointer((GLuint)a.location, a.size, GL_FLOAT, GL_FALSE, stride, (const void*)(uintptr_t)a.offset);
        m_locations[m_numAttribs++] = a.location;
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
}

bool ObjectVertexArray::bind(void) const
{
    if (m_vertexArray == 0)
        return false;
    glBindVertexArray(m_vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    for (S32 i = 0; i < m_numAttribs; i++)
        glEnableVertexAttribArray((GLuint)m_locations[i]);
    return true;
}

void ObjectVertexArray::unbind(void) const
{
    // Enable flags belong to the bound vertex array, so they are cleared before it is unbound.
    for (S32 i = 0; i < m_numAttribs; i++)
        glDisableVertexAttribArray((GLuint)m_locations[i]);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
}

void ObjectVertexArray::release(void)
{
    if (m_vertexArray != 0)
        glDeleteVertexArrays(1, &m_vertexArray);
    if (m_vertexBuffer != 0)
        glDeleteBuffers(1, &m_vertexBuffer);
    // Zeros make a repeated release delete nothing.
    m_vertexArray = 0;
    m_vertexBuffer = 0;
    m_numAttribs = 0;
}

} // namespace FW

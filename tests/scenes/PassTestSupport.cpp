// scenes/PassTestSupport.cpp: float textures and the scratch directory of the pass tests.
#include "PassTestSupport.hpp"
#include "base/Imports.hpp"

#include <EGL/egl.h>

#include <filesystem>

#include <unistd.h>

namespace FW
{

GLuint uploadFloatTexture(const Vec2i& size, const Vec4f* texels)
{
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, size.x, size.y, 0, GL_RGBA, GL_FLOAT, texels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    return tex;
}

std::vector<Vec4f> readFloatTexture(GLuint texture, const Vec2i& size)
{
    std::vector<Vec4f> texels((size_t)size.x * size.y);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return texels;
}

GLint indexedBinding(GLenum target, GLuint index)
{
    typedef void (*GetIntegeri)(GLenum, GLuint, GLint*);
    static GetIntegeri get = (GetIntegeri)eglGetProcAddress("glGetIntegeri_v");
    GLint name = -1;
    get(target, index, &name);
    return name;
}

bool isAttribArrayEnabled(GLuint index)
{
    typedef void (*GetVertexAttribiv)(GLuint, GLenum, GLint*);
    static GetVertexAttribiv get = (GetVertexAttribiv)eglGetProcAddress("glGetVertexAttribiv");
    GLint enabled = 0;
    get(index, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    return enabled != 0;
}

ScratchDirectory::ScratchDirectory(void)
{
    m_previous = std::filesystem::current_path().string();
    std::string tmpl = (std::filesystem::temp_directory_path() / "fw_pass_XXXXXX").string();
    char* dir = mkdtemp(tmpl.data());
    m_dir = dir ? dir : m_previous;
    if (chdir(m_dir.c_str()) != 0)
        m_dir = m_previous;
}

ScratchDirectory::~ScratchDirectory(void)
{
    if (chdir(m_previous.c_str()) == 0 && m_dir != m_previous)
    {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
}

} // namespace FW

// gpu/Program.cpp: GLContext::Program, GLSL programs compiled and linked from source strings.
#include "gpu/GLContext.hpp"
#include "base/Error.hpp"

#include <cstdio>

namespace FW
{

namespace
{

// Core geometry shaders (GL 3.2) take their primitive types from the source's layout qualifiers.
bool hasCoreGeometryShaders(void)
{
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    while (glGetError() != GL_NO_ERROR) {}     // GL 2.x knows neither query
    return major * 10 + minor >= 32;
}

String readInfoLog(GLuint object, bool isProgram)
{
    GLint length = 0;
    if (isProgram)
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    String log;
    if (length <= 0)
        return log;
    Array<char> buf;
    buf.reset(length + 1);
    GLsizei written = 0;
    if (isProgram)
        glGetProgramInfoLog(object, length, &written, buf.getPtr());
    else
        glGetShaderInfoLog(object, length, &written, buf.getPtr());
    if (written < 0 || written > length)
        written = 0;
    buf[written] = '\0';
    log.set(buf.getPtr());
    return log;
}

} // namespace

//------------------------------------------------------------------------

GLContext::Program::Program(const String& vertexSource, const String& fragmentSource, bool throwOnError)
{
    init(vertexSource, "", "", 0, 0, 0, "", fragmentSource, throwOnError);
}

GLContext::Program::Program(const char* vertexSource, const char* fragmentSource, bool throwOnError)
{
    init(vertexSource, "", "", 0, 0, 0, "", fragmentSource, throwOnError);
}

GLContext::Program::Program(const String& vertexSource, const String& tessControlSource, const String& tessEvalSource,
    const String& fragmentSource, bool throwOnError)
{
    init(vertexSource, tessControlSource, tessEvalSource, 0, 0, 0, "", fragmentSource, throwOnError);
}

GLContext::Program::Program(const String& vertexSource, GLenum geomInputType, GLenum geomOutputType, S32 geomVerticesOut,
    const String& geometrySource, const String& fragmentSource, bool throwOnError)
{
    init(vertexSource, "", "", geomInputType, geomOutputType, geomVerticesOut, geometrySource, fragmentSource, throwOnError);
}

GLContext::Program::Program(const String& computeSource, bool throwOnError)
{
    initCompute(computeSource, throwOnError);
}

//------------------------------------------------------------------------

GLContext::Program::~Program(void)
{
    release();
}

//------------------------------------------------------------------------

void GLContext::Program::release(void)
{
    // After the GL tear-down there is nothing left to delete them in.
    if (GLContext::isStaticInitialized())
    {
        if (m_glProgram)
            glDeleteProgram(m_glProgram);
        const GLuint shaders[] = { m_glVertexShader, m_glTessCtrlShader, m_glTessEvalShader, m_glGeometryShader, m_glFragmentShader };
        for (GLuint shader : shaders)
            if (shader)
                glDeleteShader(shader);
    }
    m_glVertexShader = m_glTessCtrlShader = m_glTessEvalShader = m_glGeometryShader = m_glFragmentShader = m_glProgram = 0;
}

//------------------------------------------------------------------------

S32 GLContext::Program::getAttribLoc(const String& name) const
{
    return glGetAttribLocation(m_glProgram, name.getPtr());
}

//------------------------------------------------------------------------

S32 GLContext::Program::getUniformLoc(const String& name) const
{
    return glGetUniformLocation(m_glProgram, name.getPtr());
}

//------------------------------------------------------------------------

void GLContext::Program::use(void)
{
    glUseProgram(m_glProgram);
}

//------------------------------------------------------------------------

GLuint GLContext::Program::createGLShader(GLenum type, const String& typeStr, const String& source, bool throwOnError)
{
    GLuint shader = glCreateShader(type);
    const GLchar* text = source.getPtr();
    GLint length = source.getLength();
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);

    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status)
    {
        checkErrors();
        return shader;
    }

    String log = readInfoLog(shader, false);
    String msg;
    if (log.getLength())
        msg.setFormat("glCompileShader(%s) failed!\n\n%s", typeStr.getPtr(), log.getPtr());
    else
        msg.setFormat("glCompileShader(%s) failed!", typeStr.getPtr());

    if (throwOnError)
    {
        glDeleteShader(shader);
        throw ShaderCompilationException(msg);
    }
    fail("%s", msg.getPtr());
    return shader;
}

//------------------------------------------------------------------------

void GLContext::Program::linkGLProgram(GLuint prog, bool throwOnError)
{
    glLinkProgram(prog);
    GLint status = 0;
    glGetProgramiv(prog, GL_LINK_STATUS, &status);
    if (status)
    {
        checkErrors();
        return;
    }

    String log = readInfoLog(prog, true);
    String msg;
    if (log.getLength())
        msg.setFormat("glLinkProgram() failed!\n\n%s", log.getPtr());
    else
        msg.set("glLinkProgram() failed!");

    if (throwOnError)
        throw ShaderCompilationException(msg);
    fail("%s", msg.getPtr());
    checkErrors();
}

//------------------------------------------------------------------------

void GLContext::Program::init(const String& vertexSource, const String& tessControlSource, const String& tessEvalSource,
    GLenum geomInputType, GLenum geomOutputType, S32 geomVerticesOut,
    const String& geometrySource, const String& fragmentSource, bool throwOnError)
{
    GLContext::staticInit();
    m_glProgram = glCreateProgram();

    // A failed build deletes what it made before the exception leaves, so reloads leak nothing.
    try
    {
        m_glVertexShader = createGLShader(GL_VERTEX_SHADER, "GL_VERTEX_SHADER", vertexSource, throwOnError);
        glAttachShader(m_glProgram, m_glVertexShader);

        if (tessControlSource.getLength())
        {
            m_glTessCtrlShader = createGLShader(GL_TESS_CONTROL_SHADER, "GL_TESS_CONTROL_SHADER", tessControlSource, throwOnError);
            glAttachShader(m_glProgram, m_glTessCtrlShader);
        }
        if (tessEvalSource.getLength())
        {
            m_glTessEvalShader = createGLShader(GL_TESS_EVALUATION_SHADER, "GL_TESS_EVALUATION_SHADER", tessEvalSource, throwOnError);
            glAttachShader(m_glProgram, m_glTessEvalShader);
        }

        if (geometrySource.getLength())
        {
            m_glGeometryShader = createGLShader(GL_GEOMETRY_SHADER_ARB, "GL_GEOMETRY_SHADER_ARB", geometrySource, throwOnError);
            glAttachShader(m_glProgram, m_glGeometryShader);
            if (isAvailable_glProgramParameteriARB())
            {
                glProgramParameteriARB(m_glProgram, GL_GEOMETRY_INPUT_TYPE_ARB, (GLint)geomInputType);
                glProgramParameteriARB(m_glProgram, GL_GEOMETRY_OUTPUT_TYPE_ARB, (GLint)geomOutputType);
                glProgramParameteriARB(m_glProgram, GL_GEOMETRY_VERTICES_OUT_ARB, geomVerticesOut);
            }
            else if (!hasCoreGeometryShaders())
                fail("glProgramParameteriARB() not available!");
        }

        m_glFragmentShader = createGLShader(GL_FRAGMENT_SHADER, "GL_FRAGMENT_SHADER", fragmentSource, throwOnError);
        glAttachShader(m_glProgram, m_glFragmentShader);

        linkGLProgram(m_glProgram, throwOnError);
    }
    catch (...)
    {
        release();
        throw;
    }
}

//------------------------------------------------------------------------

void GLContext::Program::initCompute(const String& computeSource, bool throwOnError)
{
    GLContext::staticInit();
    m_glProgram = glCreateProgram();
    try
    {
        m_glVertexShader = createGLShader(GL_COMPUTE_SHADER, "GL_COMPUTE_SHADER", computeSource, throwOnError);
        glAttachShader(m_glProgram, m_glVertexShader);
        linkGLProgram(m_glProgram, throwOnError);
    }
    catch (...)
    {
        release();
        throw;
    }
}

//------------------------------------------------------------------------

} // namespace FW

// gpu/Program.cpp: GLContext::Program, GLSL programs compiled and linked from source strings.
#include "gpu/GLContext.hpp"
#include "base/Error.hpp"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace FW
{

namespace
{

// Core geometry shaders (GL 3.2) take their primitive types and vertex count from layout declarations.
bool hasCoreGeometryShaders(void)
{
    // Both values start at 0 so that a context which rejects the queries leaves them there, and
    // the test below then answers false. A GL context must be current.
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    // The rejected queries leave an error pending. It is drained here so that a later
    // checkErrors() doesn't report it against an unrelated call.
    while (glGetError() != GL_NO_ERROR) {}     // GL 2.x knows neither query
    // Packs the version into one number, so 3.2 gives 32 and passes, 3.1 gives 31 and doesn't, and
    // 4.0 gives 40 and passes.
    return major * 10 + minor >= 32;
}

// GLSL layout names of the primitive types a geometry stage takes and makes; null for any other type.
const char* geometryInputName(GLenum type)
{
    // These are assembled primitives, not draw modes: a strip or fan drawn by the caller still
    // reaches the geometry stage as separate triangles, so GL_TRIANGLE_STRIP has no entry here.
    switch (type)
    {
    case GL_POINTS:                 return "points";
    case GL_LINES:                  return "lines";
    case GL_LINES_ADJACENCY:        return "lines_adjacency";
    case GL_TRIANGLES:              return "triangles";
    case GL_TRIANGLES_ADJACENCY:    return "triangles_adjacency";
    default:                        return nullptr;
    }
}

// A geometry stage emits strips only, so separate lines and triangles are absent; a single
// triangle is a strip of three vertices.
const char* geometryOutputName(GLenum type)
{
    switch (type)
    {
    case GL_POINTS:                 return "points";
    case GL_LINE_STRIP:             return "line_strip";
    case GL_TRIANGLE_STRIP:         return "triangle_strip";
    default:                        return nullptr;
    }
}

// Whether the directive that starts at p (just past '#') is the given word.
bool isDirective(const char* p, const char* end, const char* word)
{
    // GLSL allows blanks between '#' and the directive name, so "#  version" has to match too.
    while (p < end && (*p == ' ' || *p == '\t'))
        p++;
    size_t n = strlen(word);
    // The length is tested first so that memcmp stays inside the line. The character after the
    // word must not continue an identifier: "version 150" matches "version", while "versions" or
    // "version_x" doesn't.
    return (size_t)(end - p) >= n && memcmp(p, word, n) == 0 && (p + n == end || (!isalnum((unsigned char)p[n]) && p[n] != '_'));
}

// Declarations must follow #version and every #extension, so they go after the last of those among the source's
// leading comments and directives.
String withGeometryLayout(const String& source, GLenum inputType, GLenum outputType, S32 verticesOut)
{
    const char* s = source.getPtr();
    const char* end = s + source.getLength();
    // Stays at the very start, with nextLine at 1, when the source has no #version or #extension
    // line.
    const char* insert = s;         // where the declarations go
    S32 nextLine = 1;               // the source's number of the line that follows them
    // Lives outside the line loop because a block comment can span lines; a '#' inside one must
    // not count as a directive.
    bool inComment = false;
    S32 line = 1;
    for (const char* p = s; p < end; line++)
    {
        const char* eol = (const char*)memchr(p, '\n', end - p);
        if (!eol)
            eol = end;
        bool code = false;
        bool header = false;        // a #version or #extension line
        // Classifies the line by its first character that is neither blank nor comment, then
        // leaves. A line with none keeps both flags false and is passed over.
        for (const char* q = p; q < eol;)
        {
            if (inComment)
            {
                if (q + 1 < eol && q[0] == '*' && q[1] == '/')
                {
                    inComment = false;
                    // Scanning goes on after the closing mark, so a directive or code behind a
                    // comment on the same line is still seen.
                    q += 2;
                }
                else
                    q++;
            }
            else if (*q == ' ' || *q == '\t' || *q == '\r')
                q++;
            else if (q + 1 < eol && q[0] == '/' && q[1] == '/')
                break;
            else if (q + 1 < eol && q[0] == '/' && q[1] == '*')
            {
                inComment = true;
                q += 2;
            }
            else
            {
                // Other directives, such as #define or #if, set neither flag: they don't move the
                // insertion point, but they don't end the search either.
                if (*q == '#')
                    header = isDirective(q + 1, eol, "version") || isDirective(q + 1, eol, "extension");
                else
                    code = true;
                break;
            }
        }
        if (code)
            break;
        // Steps past the newline, or to the end when the last line has none, which also ends the
        // loop.
        p = (eol < end) ? eol + 1 : end;
        if (header)
        {
            // Overwritten by each later header line, so the last one wins. Line numbers start at
            // 1, hence line + 1 for the text after the header.
            insert = p;
            nextLine = line + 1;
        }
    }

    String decl;
    // A header line that ends the source without a newline would otherwise run into the first
    // declaration.
    if (insert > s && insert[-1] != '\n')
        decl.append("\n");
    // Both types must be ones the name functions know, since their result goes straight to %s. The
    // #line directive makes up for the added lines, so compiler messages keep referring to the
    // caller's own numbering.
    decl.appendFormat("layout(%s) in;\nlayout(%s, max_vertices = %d) out;\n#line %d\n",
        geometryInputName(inputType), geometryOutputName(outputType), verticesOut, nextLine);
    String out;
    out.append(s, insert);
    out.append(decl);
    out.append(insert);
    return out;
}

// Shaders and programs have separate query functions in GL, hence the flag. Returns an empty
// string when the driver has no log, which callers use to choose a shorter message.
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
    // GL's length already counts the terminator. The extra element keeps buf[written] in range
    // even when written equals length.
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

// Gives code outside this file access to the local helper. It doesn't check the types, so callers
// must pass ones that have layout names, as init() asserts before its own call.
String GLContext::Program::declareGeometryLayout(const String& source, GLenum inputType, GLenum outputType, S32 verticesOut)
{
    return withGeometryLayout(source, inputType, outputType, verticesOut);
}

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
    // The zero geometry values are never read, because init() looks at them only when there is
    // geometry source.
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
        // Zero marks a handle that was never created, so this also works on a partly built
        // program. Shaders still attached when deleted are only flagged by GL and go once no
        // program holds them.
        if (m_glProgram)
            glDeleteProgram(m_glProgram);
        const GLuint shaders[] = { m_glVertexShader, m_glTessCtrlShader, m_glTessEvalShader, m_glGeometryShader, m_glFragmentShader };
        for (GLuint shader : shaders)
            if (shader)
                glDeleteShader(shader);
    }
    // Cleared even when GL is already gone, so a second release() finds nothing to delete.
    m_glVertexShader = m_glTessCtrlShader = m_glTessEvalShader = m_glGeometryShader = m_glFragmentShader = m_glProgram = 0;
}

//------------------------------------------------------------------------

S32 GLContext::Program::getAttribLoc(const String& name) const
{
    // Gives -1 when the linked program has no active attribute of that name, which includes one
    // the GLSL compiler removed as unused.
    return glGetAttribLocation(m_glProgram, name.getPtr());
}

//------------------------------------------------------------------------

S32 GLContext::Program::getUniformLoc(const String& name) const
{
    // Gives -1 for a name that isn't an active uniform; the glUniform calls silently ignore that
    // location.
    return glGetUniformLocation(m_glProgram, name.getPtr());
}

//------------------------------------------------------------------------

void GLContext::Program::use(void)
{
    // The program stays current in the GL context until another one replaces it.
    glUseProgram(m_glProgram);
}

//------------------------------------------------------------------------

GLuint GLContext::Program::createGLShader(GLenum type, const String& typeStr, const String& source, bool throwOnError)
{
    GLuint shader = glCreateShader(type);
    const GLchar* text = source.getPtr();
    // With an explicit length GL doesn't look for a terminator in the source.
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
        // The caller hasn't received the handle yet, so its release() couldn't delete this shader;
        // it has to go before the throw.
        glDeleteShader(shader);
        throw ShaderCompilationException(msg);
    }
    // The message is passed as an argument, not as the format, because a driver log may contain
    // percent signs.
    fail("%s", msg.getPtr());
    return shader;
}

//------------------------------------------------------------------------

void GLContext::Program::linkGLProgram(GLuint prog, bool throwOnError)
{
    // The shaders must already be attached, and any geometry parameters set, since linking is what
    // makes them take effect.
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

    // The program is not deleted here: the caller owns it, and the catch blocks in init() and
    // initCompute() free it through release().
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
    // Must come before the first GL call below. release() tests the matching state before it
    // deletes anything.
    GLContext::staticInit();
    m_glProgram = glCreateProgram();

    // A failed build deletes what it made before the exception leaves, so reloads leak nothing.
    try
    {
        // Each handle goes into its member before the next step that can throw, so release() can
        // find everything built so far.
        m_glVertexShader = createGLShader(GL_VERTEX_SHADER, "GL_VERTEX_SHADER", vertexSource, throwOnError);
        glAttachShader(m_glProgram, m_glVertexShader);

        // Optional stages are chosen by source length: with no text the shader isn't created and
        // the program links without it.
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
            // Without the extension call, core geometry shaders read the three values from declarations in the source.
            bool parameters = isAvailable_glProgramParameteriARB();
            // Three cases: with the extension call the source is used as it is and the values are
            // set on the program; without it, a 3.2 or later context gets declarations; with
            // neither, the last branch fails.
            bool declare = !parameters && hasCoreGeometryShaders();
            if (declare)
            {
                // A type without a layout name would put a null pointer into the formatted
                // declarations. Only this path needs the check, as the extension path hands the
                // enums to GL.
                FW_ASSERT(geometryInputName(geomInputType) && "GLContext::Program: geometry input type must be GL_POINTS, GL_LINES, GL_LINES_ADJACENCY, GL_TRIANGLES or GL_TRIANGLES_ADJACENCY");
                FW_ASSERT(geometryOutputName(geomOutputType) && "GLContext::Program: geometry output type must be GL_POINTS, GL_LINE_STRIP or GL_TRIANGLE_STRIP");
                FW_ASSERT(geomVerticesOut >= 0 && "GLContext::Program: negative geometry vertex count");
            }
            // The conditional produces a temporary in both cases, and binding it to a const
            // reference keeps it alive to the end of this block.
            const String& source = declare ? withGeometryLayout(geometrySource, geomInputType, geomOutputType, geomVerticesOut) : geometrySource;
            // The ARB enum has the same value as the core GL_GEOMETRY_SHADER, so one call serves
            // both paths.
            m_glGeometryShader = createGLShader(GL_GEOMETRY_SHADER_ARB, "GL_GEOMETRY_SHADER_ARB", source, throwOnError);
            glAttachShader(m_glProgram, m_glGeometryShader);
            if (parameters)
            {
                // These values are read at link time, so they have to be set before
                // linkGLProgram() below.
                glProgramParameteriARB(m_glProgram, GL_GEOMETRY_INPUT_TYPE_ARB, (GLint)geomInputType);
                glProgramParameteriARB(m_glProgram, GL_GEOMETRY_OUTPUT_TYPE_ARB, (GLint)geomOutputType);
                glProgramParameteriARB(m_glProgram, GL_GEOMETRY_VERTICES_OUT_ARB, geomVerticesOut);
            }
            else if (!declare)
                fail("glProgramParameteriARB() not available!");
        }

        m_glFragmentShader = createGLShader(GL_FRAGMENT_SHADER, "GL_FRAGMENT_SHADER", fragmentSource, throwOnError);
        glAttachShader(m_glProgram, m_glFragmentShader);

        linkGLProgram(m_glProgram, throwOnError);
    }
    catch (...)
    {
        // When this exception leaves a constructor the destructor doesn't run, so cleanup has to
        // happen here.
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
        // Kept in the vertex shader member, since a compute program has no other stage; release()
        // then deletes it without a case of its own.
        m_glVertexShader = createGLShader(GL_COMPUTE_SHADER, "GL_COMPUTE_SHADER", computeSource, throwOnError);
        glAttachShader(m_glProgram, m_glVertexShader);
        linkGLProgram(m_glProgram, throwOnError);
    }
    catch (...)
    {
        // Same rule as in init(): the object never finishes construction, so its handles are freed
        // before the exception goes on.
        release();
        throw;
    }
}

//------------------------------------------------------------------------

} // namespace FW

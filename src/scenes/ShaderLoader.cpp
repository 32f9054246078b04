// scenes/ShaderLoader.cpp: joining shader files per stage and storing the built program under its key.
#include "scenes/ShaderLoader.hpp"
#include "base/Error.hpp"
#include "base/Print.hpp"
#include "gpu/GLContext.hpp"
#include "io/File.hpp"

#include <functional>

namespace FW
{
namespace
{

// Turns lists of shader source files into linked programs, stored under a key for
// GLContext::getProgram to find. Each load function that takes lists joins the files of a stage
// into one text, in list order, then hands a constructor call to buildAndStore, which runs it and
// stores the result. The overloads that take single file names wrap each name in a one-element
// list and forward. A file that yields no text adds nothing to its stage, so the trouble shows up
// when the program is built.
String joinFiles(const ShaderFiles& files)
{
    // Nothing is put between two files: without a final newline, the last line of one runs into
    // the first line of the next.
    String text;
    for (const std::string& file : files)
        text.append(readTextFile(file));
    return text;
}

// Builds through make() with throwing on, and stores the result; a failed build ends the process.
void buildAndStore(const std::string& key, const std::function<GLContext::Program*()>& make)
{
    try
    {
        // The build comes before the store, so a build that throws never reaches setProgram. Only
        // ShaderCompilationException is caught here; other exceptions pass on to the caller.
        GLContext::Program* program = make();
        GLContext::setProgram(String(key.c_str()), program);
    }
    catch (const GLContext::Program::ShaderCompilationException& e)
    {
        // The log comes before fail, whose message holds neither the key nor the compiler's text.
        logPrintf("Could not compile shader %s:\n%s\n", key.c_str(), e.msg.getPtr());
        fail("Fatal, need a shader to draw!");
    }
}

} // namespace

String readTextFile(const std::string& path)
{
    File file(String(path.c_str()), File::ModeRead);
    S64 size = file.getSize();
    if (hasError() || size <= 0)
        return String();
    // Shader text beyond 2 GB is not shader text; the S32 reads stop there.
    if (size > 0x7FFFFFFE)
    {
        setError("File '%s' is too large to read as text!", path.c_str());
        return String();
    }
    std::string bytes((size_t)size, '\0');
    S32 got = file.readFully(bytes.data(), (S32)size);
    // Cuts the buffer to what was really read: 60 bytes got out of 100 leave 60, and a negative
    // result leaves none.
    bytes.resize((size_t)(got > 0 ? got : 0));
    // A NUL inside the file ends the text there, as the C string it becomes.
    return String(bytes.c_str());
}

void loadShaderProgram(GLContext* gl, const ShaderFiles& vertex, const ShaderFiles& fragment, const std::string& key)
{
    (void)gl;
    String vs = joinFiles(vertex);
    String fs = joinFiles(fragment);
    // The lambda holds the texts by reference, which works because buildAndStore calls it before
    // returning.
    buildAndStore(key, [&] { return new GLContext::Program(vs, fs, true); });
}

void loadShaderProgram(GLContext* gl, const std::string& vertex, const std::string& fragment, const std::string& key)
{
    // The explicit ShaderFiles select the list overload; plain strings would make this function
    // call itself.
    loadShaderProgram(gl, ShaderFiles{vertex}, ShaderFiles{fragment}, key);
}

void loadComputeProgram(GLContext* gl, const ShaderFiles& files, const std::string& key)
{
    (void)gl;
    String cs = joinFiles(files);
    buildAndStore(key, [&] { return new GLContext::Program(cs, true); });
}

void loadComputeProgram(GLContext* gl, const std::string& file, const std::string& key)
{
    loadComputeProgram(gl, ShaderFiles{file}, key);
}

void loadTessellationProgram(GLContext* gl, const ShaderFiles& vertex, const ShaderFiles& tessControl,
                             const ShaderFiles& tessEval, const ShaderFiles& fragment, const std::string& key)
{
    (void)gl;
    String vs = joinFiles(vertex);
    String tcs = joinFiles(tessControl);
    String tes = joinFiles(tessEval);
    String fs = joinFiles(fragment);
    buildAndStore(key, [&] { return new GLContext::Program(vs, tcs, tes, fs, true); });
}

void loadTessellationProgram(GLContext* gl, const std::string& vertex, const std::string& tessControl,
                             const std::string& tessEval, const std::string& fragment, const std::string& key)
{
    loadTessellationProgram(gl, ShaderFiles{vertex}, ShaderFiles{tessControl}, ShaderFiles{tessEval}, ShaderFiles{fragment}, key);
}

// Callers pass the fragment files before the geometry files, while the Program constructor takes
// geometry first. Points in and triangle strips out are fixed here, so the geometry shader must
// fit them.
void loadGeometryProgram(GLContext* gl, const ShaderFiles& vertex, const ShaderFiles& fragment,
                         const ShaderFiles& geometry, const std::string& key)
{
    (void)gl;
    String vs = joinFiles(vertex);
    String gs = joinFiles(geometry);
    String fs = joinFiles(fragment);
    buildAndStore(key, [&] { return new GLContext::Program(vs, GL_POINTS, GL_TRIANGLE_STRIP, 36, gs, fs, true); });
}

void loadGeometryProgram(GLContext* gl, const std::string& vertex, const std::string& fragment,
                         const std::string& geometry, const std::string& key)
{
    loadGeometryProgram(gl, ShaderFiles{vertex}, ShaderFiles{fragment}, ShaderFiles{geometry}, key);
}

} // namespace FW

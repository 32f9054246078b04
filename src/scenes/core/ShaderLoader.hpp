// scenes/core/ShaderLoader.hpp: builds GLSL programs from shader files into the program cache; a failed build is fatal,
// except while a ShaderReload lives.
#pragma once

#include "base/String.hpp"

#include <string>
#include <vector>

namespace FW
{

class GLContext;

typedef std::vector<std::string> ShaderFiles;

// Each loader joins the files of each stage in list order with no separator, builds the program and stores it in
// the program cache under key (deleting the one it replaces). A compile or link failure prints
// "Could not compile shader <key>:\n<log>\n", with the compiler's line numbers given as "<file>:<line>" of the
// stage's own files, then the build's own error when there is one (a file that could not be opened), and fails with
// "Fatal, need a shader to draw!". A file that cannot be opened leaves its error pending and adds no text.
// While a ShaderReload lives, neither is fatal: see there. An error already pending when a loader is called is
// no failure of its build: it is still pending afterwards, and wins over the build's own (the first error wins).
void    loadShaderProgram       (GLContext* gl, const ShaderFiles& vertex, const ShaderFiles& fragment, const std::string& key);
void    loadShaderProgram       (GLContext* gl, const std::string& vertex, const std::string& fragment, const std::string& key);
void    loadComputeProgram      (GLContext* gl, const ShaderFiles& files, const std::string& key);
void    loadComputeProgram      (GLContext* gl, const std::string& file, const std::string& key);
void    loadTessellationProgram (GLContext* gl, const ShaderFiles& vertex, const ShaderFiles& tessControl,
                                 const ShaderFiles& tessEval, const ShaderFiles& fragment, const std::string& key);
void    loadTessellationProgram (GLContext* gl, const std::string& vertex, const std::string& tessControl,
                                 const std::string& tessEval, const std::string& fragment, const std::string& key);
// Geometry stage with input GL_POINTS, output GL_TRIANGLE_STRIP and 36 vertices; note fragment before geometry.
void    loadGeometryProgram     (GLContext* gl, const ShaderFiles& vertex, const ShaderFiles& fragment,
                                 const ShaderFiles& geometry, const std::string& key);
void    loadGeometryProgram     (GLContext* gl, const std::string& vertex, const std::string& fragment,
                                 const std::string& geometry, const std::string& key);

// The compiler's log of a stage made of these files, joined in order, with its line numbers (Mesa's "0:12(5):",
// NVIDIA's "0(12) :") given as "<file>:<line>(5):" of the files. The files are read again.
std::string mapShaderLog            (const ShaderFiles& files, const std::string& log);

// A reload of programs that are running: while one lives (on the main thread), a program that does not compile or
// link, or one of whose files cannot be read, is not stored and the one its key holds stays in use. Each such
// failure prints "Could not compile shader <key>:\n<text>\n" (the compiler's log, or the file's error) and is
// kept as that text, with no error left pending. Reloads nest; each keeps the failures made while it is the newest.
class ShaderReload
{
public:
                    ShaderReload    (void);
                    ~ShaderReload   (void);
                    ShaderReload    (const ShaderReload&) = delete;
    ShaderReload&   operator=       (const ShaderReload&) = delete;

    // The failures so far, in order, each "Could not compile shader <key>:\n<text>".
    const std::vector<std::string>& getFailures(void) const { return m_failures; }
    void            addFailure      (const std::string& text)   { m_failures.push_back(text); }

private:
    ShaderReload*   m_outer;
    std::vector<std::string> m_failures;
};

// Returns the whole file as a string, up to its first NUL (the rest is not read); a file that cannot be read gives ""
// with the file's error pending, and so does one of more than 16 MiB, with an error naming it and its size.
String  readTextFile            (const std::string& path);

} // namespace FW

// scenes/core/ShaderLoader.cpp: joining shader files per stage and storing the built program under its key.
#include "scenes/core/ShaderLoader.hpp"
#include "base/Error.hpp"
#include "base/Print.hpp"
#include "gpu/GLContext.hpp"
#include "io/File.hpp"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace FW
{
namespace
{

ShaderReload* s_reload = nullptr;

// One stage's text, joined from its files, and where in it each file begins, so that the compiler's line
// numbers (counted in the joined text) can be turned back into lines of the files.
struct StageText
{
    String              text;
    std::vector<S32>    firstLines;     // the joined line on which each file's text begins (from 1)
    ShaderFiles         files;
};

StageText joinFiles(const ShaderFiles& files)
{
    StageText stage;
    stage.files = files;
    S32 line = 1;
    for (const std::string& file : files)
    {
        String text = readTextFile(file);
        stage.firstLines.push_back(line);
        for (S32 i = 0; i < text.getLength(); i++)
            line += (text[i] == '\n');
        stage.text.append(text);
    }
    return stage;
}

// "file:line" for a line of the joined text: the last file that begins on or before it.
std::string fileAndLine(const StageText& stage, S32 line)
{
    for (size_t i = stage.firstLines.size(); i-- > 0;)
        if (stage.firstLines[i] <= line)
            return stage.files[i] + ":" + std::to_string(line - stage.firstLines[i] + 1);
    return std::to_string(line);
}

// Rewrites the compiler's "0:12(5):" (Mesa) and "0(12) :" (NVIDIA) line prefixes into "file:line(5):".
std::string mapLog(const StageText& stage, const std::string& log)
{
    std::string out;
    size_t pos = 0;
    while (pos < log.size())
    {
        size_t end = log.find('\n', pos);
        std::string line = log.substr(pos, end == std::string::npos ? std::string::npos : end - pos + 1);
        pos = (end == std::string::npos) ? log.size() : end + 1;

        const char* p = line.c_str();
        const char* q = p;
        while (*q >= '0' && *q <= '9')
            q++;
        if (q > p && (*q == ':' || *q == '(') && q[1] >= '0' && q[1] <= '9')
        {
            char open = *q;
            char* after = nullptr;
            long number = strtol(q + 1, &after, 10);
            if (number > 0 && number < 0x7FFFFFFF && (open == ':' ? *after == '(' || *after == ':' : *after == ')'))
            {
                if (open == '(')
                    after++; // past ')'
                out += fileAndLine(stage, (S32)number);
                out += after;
                continue;
            }
        }
        out += line;
    }
    return out;
}

// The files of each stage of a program, named as the compiler's failure names the stage.
typedef std::vector<std::pair<const char*, ShaderFiles>> StageFileList;

// The stage that a compile failure names ("glCompileShader(GL_FRAGMENT_SHADER) failed!"), or null.
const StageText* failedStage(const String& msg, const StageFileList& stageFiles, const std::vector<StageText>& stages)
{
    for (size_t i = 0; i < stageFiles.size(); i++)
        if (strstr(msg.getPtr(), (std::string("glCompileShader(") + stageFiles[i].first + ")").c_str()))
            return &stages[i];
    return nullptr;
}

// Joins each stage's files, builds through make() with throwing on, and stores the result; a failed build ends the
// process, or in a reload keeps the program the key has. A compile failure names the files and their lines; a file
// that could not be read is named by its error. Only this build's own errors count: one left pending by earlier
// work is neither taken for a file that could not be read nor cleared.
void buildAndStore(const std::string& key, const StageFileList& stageFiles,
                   const std::function<GLContext::Program*(const std::vector<StageText>&)>& make)
{
    String earlier = clearError();
    std::vector<StageText> stages;
    for (const auto& s : stageFiles)
        stages.push_back(joinFiles(s.second));

    // A reload with a file missing (an editor half-way through saving it) would build a program without its text.
    if (s_reload && hasError())
    {
        String err = clearError();
        logPrintf("Could not compile shader %s:\n%s\n", key.c_str(), err.getPtr());
        s_reload->addFailure(std::string("Could not compile shader ") + key + ":\n" + err.getPtr());
    }
    else
    {
        try
        {
            GLContext::Program* program = make(stages);
            GLContext::setProgram(String(key.c_str()), program);
        }
        catch (const GLContext::Program::ShaderCompilationException& e)
        {
            const StageText* stage = failedStage(e.msg, stageFiles, stages);
            std::string msg = stage ? mapLog(*stage, e.msg.getPtr()) : std::string(e.msg.getPtr());
            logPrintf("Could not compile shader %s:\n%s\n", key.c_str(), msg.c_str());
            if (s_reload)
                s_reload->addFailure(std::string("Could not compile shader ") + key + ":\n" + msg);
            else
            {
                if (hasError())
                    logPrintf("%s\n", getError().getPtr());
                fail("Fatal, need a shader to draw!");
            }
        }
    }
    // The earlier error comes first, as it would have had it never been cleared.
    if (earlier.getLength())
        restoreError(earlier);
}

} // namespace

std::string mapShaderLog(const ShaderFiles& files, const std::string& log)
{
    return mapLog(joinFiles(files), log);
}

ShaderReload::ShaderReload(void)
:   m_outer(s_reload)
{
    s_reload = this;
}

ShaderReload::~ShaderReload(void)
{
    s_reload = m_outer;
}

String readTextFile(const std::string& path)
{
    File file(String(path.c_str()), File::ModeRead);
    S64 size = file.getSize();
    if (hasError() || size <= 0)
        return String();
    // Hundreds of times our largest shader: a larger file is no shader text, and is refused before it is read.
    const S64 maxBytes = (S64)16 << 20;
    if (size > maxBytes)
    {
        setError("File '%s' is %lld bytes, more than the %lld a shader text may have!", path.c_str(), (long long)size, (long long)maxBytes);
        return String();
    }
    // Read in blocks into the text itself; a NUL ends the text there, as the C string it becomes, and the rest
    // of the file is not read.
    String text;
    char block[65536];
    for (;;)
    {
        S32 got = file.read(block, (S32)sizeof(block));
        if (got <= 0)
            break;
        const char* nul = (const char*)memchr(block, 0, (size_t)got);
        text.append(block, nul ? nul : block + got);
        if (nul)
            break;
    }
    return text;
}

void loadShaderProgram(GLContext* gl, const ShaderFiles& vertex, const ShaderFiles& fragment, const std::string& key)
{
    (void)gl;
    buildAndStore(key, { { "GL_VERTEX_SHADER", vertex }, { "GL_FRAGMENT_SHADER", fragment } },
                  [](const std::vector<StageText>& s) { return new GLContext::Program(s[0].text, s[1].text, true); });
}

void loadShaderProgram(GLContext* gl, const std::string& vertex, const std::string& fragment, const std::string& key)
{
    loadShaderProgram(gl, ShaderFiles{vertex}, ShaderFiles{fragment}, key);
}

void loadComputeProgram(GLContext* gl, const ShaderFiles& files, const std::string& key)
{
    (void)gl;
    buildAndStore(key, { { "GL_COMPUTE_SHADER", files } },
                  [](const std::vector<StageText>& s) { return new GLContext::Program(s[0].text, true); });
}

void loadComputeProgram(GLContext* gl, const std::string& file, const std::string& key)
{
    loadComputeProgram(gl, ShaderFiles{file}, key);
}

void loadTessellationProgram(GLContext* gl, const ShaderFiles& vertex, const ShaderFiles& tessControl,
                             const ShaderFiles& tessEval, const ShaderFiles& fragment, const std::string& key)
{
    (void)gl;
    buildAndStore(key, { { "GL_VERTEX_SHADER", vertex }, { "GL_TESS_CONTROL_SHADER", tessControl },
                         { "GL_TESS_EVALUATION_SHADER", tessEval }, { "GL_FRAGMENT_SHADER", fragment } },
                  [](const std::vector<StageText>& s)
                  { return new GLContext::Program(s[0].text, s[1].text, s[2].text, s[3].text, true); });
}

void loadTessellationProgram(GLContext* gl, const std::string& vertex, const std::string& tessControl,
                             const std::string& tessEval, const std::string& fragment, const std::string& key)
{
    loadTessellationProgram(gl, ShaderFiles{vertex}, ShaderFiles{tessControl}, ShaderFiles{tessEval}, ShaderFiles{fragment}, key);
}

void loadGeometryProgram(GLContext* gl, const ShaderFiles& vertex, const ShaderFiles& fragment,
                         const ShaderFiles& geometry, const std::string& key)
{
    (void)gl;
    buildAndStore(key, { { "GL_VERTEX_SHADER", vertex }, { "GL_GEOMETRY_SHADER_ARB", geometry },
                         { "GL_FRAGMENT_SHADER", fragment } },
                  [](const std::vector<StageText>& s)
                  { return new GLContext::Program(s[0].text, GL_POINTS, GL_TRIANGLE_STRIP, 36, s[1].text, s[2].text, true); });
}

void loadGeometryProgram(GLContext* gl, const std::string& vertex, const std::string& fragment,
                         const std::string& geometry, const std::string& key)
{
    loadGeometryProgram(gl, ShaderFiles{vertex}, ShaderFiles{fragment}, ShaderFiles{geometry}, key);
}

} // namespace FW

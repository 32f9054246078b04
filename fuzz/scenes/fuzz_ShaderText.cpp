// fuzz/scenes/fuzz_ShaderText.cpp: feeds arbitrary bytes to the shader loader's text reading: the bytes, cut at form
// feeds, are up to four shader files and a compiler log; each file is read back, the geometry layout is declared in
// their joined text, and the log's line numbers are mapped to the files; all under the readers' memory rule.
#include "base/Error.hpp"
#include "gpu/GLContext.hpp"
#include "scenes/core/ShaderLoader.hpp"
#include "ReaderMemoryCheck.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    using namespace FW;
    if (size < 1)
        return 0;
    static const GLenum inputs[] = { GL_POINTS, GL_LINES, GL_LINES_ADJACENCY, GL_TRIANGLES, GL_TRIANGLES_ADJACENCY };
    static const GLenum outputs[] = { GL_POINTS, GL_LINE_STRIP, GL_TRIANGLE_STRIP };
    const U8 control = data[0];
    const size_t numFiles = 1 + (control & 3);
    const char* p = (const char*)data + 1;
    const char* end = (const char*)data + size;

    static const std::string prefix = "/tmp/fuzz_shadertext_" + std::to_string((int)getpid()) + "_";
    ReaderMemoryCheck memory(2 * size);   // the bytes are read as files, the log as text
    ShaderFiles files;
    String joined;
    for (size_t i = 0; i < numFiles; i++)
    {
        const char* cut = (const char*)memchr(p, '\f', (size_t)(end - p));
        const char* stop = cut ? cut : end;
        std::string path = prefix + std::to_string(i) + ".glsl";
        FILE* f = fopen(path.c_str(), "wb");
        if (!f)
            return 0;
        fwrite(p, 1, (size_t)(stop - p), f);
        fclose(f);
        files.push_back(path);

        // The text is the file up to its first NUL.
        clearError();
        String text = readTextFile(path);
        const char* nul = (const char*)memchr(p, 0, (size_t)(stop - p));
        size_t want = (size_t)((nul ? nul : stop) - p);
        if (hasError() || (size_t)text.getLength() != want || memcmp(text.getPtr(), p, want) != 0)
            abort();
        joined.append(text);
        p = cut ? cut + 1 : end;
    }
    std::string log(p, end);

    String declared = GLContext::Program::declareGeometryLayout(joined, inputs[(control >> 2) % 5], outputs[(control >> 5) % 3], 36);
    if (declared.getLength() <= joined.getLength() || !strstr(declared.getPtr(), "max_vertices = 36) out;\n#line "))
        abort();

    std::string mapped = mapShaderLog(files, log);
    if (log.empty() != mapped.empty())
        abort();
    memory.check(declared.getLength() + (long long)mapped.size(), false);
    clearError();
    return 0;
}

// scenes/ShaderLoaderTest.cpp: programs built from joined shader files into the program cache.
#include "scenes/core/ShaderLoader.hpp"
#include "base/Error.hpp"
#include "base/Imports.hpp"
#include "gpu/GLContext.hpp"
#include "support/GLTestContext.hpp"
#include "support/HugeFile.hpp"
#include "support/Output.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace FW;

namespace
{

class ShaderLoaderTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
    }
    std::string write(const char* name, const char* text) { return m_tmp.write(name, text); }
    TempDir m_tmp{"shaderloader"};
};

const char* VertexHead = "#version 430\nlayout(location = 0) in vec4 positionAttrib;\n";
const char* VertexBody = "void main() { gl_Position = positionAttrib; }\n";
const char* Fragment = "#version 430\nlayout(location = 0) out vec4 color;\nvoid main() { color = vec4(1.0); }\n";

} // namespace

TEST_F(ShaderLoaderTest, JoinsFilesWithoutSeparator)
{
    std::string a = write("a.glsl", "first\n");
    std::string b = write("b.glsl", "second");
    std::string c = write("c.glsl", "third\n");
    EXPECT_EQ(std::string(readTextFile(a).getPtr()), "first\n");
    String joined = readTextFile(a);
    joined.append(readTextFile(b)).append(readTextFile(c));
    EXPECT_STREQ(joined.getPtr(), "first\nsecondthird\n");

    // Split in two files, the vertex stage still compiles: the second file follows the first directly.
    std::string head = write("head.glsl", VertexHead);
    std::string body = write("body.glsl", VertexBody);
    std::string frag = write("frag.glsl", Fragment);
    loadShaderProgram(nullptr, ShaderFiles{head, body}, ShaderFiles{frag}, "loader_test_two_files");
    EXPECT_NE(GLContext::getProgram("loader_test_two_files"), nullptr);
}

TEST_F(ShaderLoaderTest, ASecondProgramReplacesTheFirst)
{
    std::string head = write("head.glsl", VertexHead);
    std::string body = write("body.glsl", VertexBody);
    std::string frag = write("frag.glsl", Fragment);
    loadShaderProgram(nullptr, ShaderFiles{head, body}, ShaderFiles{frag}, "loader_test_replace");
    GLContext::Program* first = GLContext::getProgram("loader_test_replace");
    ASSERT_NE(first, nullptr);
    GLuint firstHandle = first->getHandle();
    loadShaderProgram(nullptr, ShaderFiles{head, body}, ShaderFiles{frag}, "loader_test_replace");
    GLContext::Program* second = GLContext::getProgram("loader_test_replace");
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->getHandle(), firstHandle);
    // A deleted program name is no longer a program: asking about it is GL_INVALID_VALUE.
    while (glGetError() != GL_NO_ERROR) {}
    GLint status = 0;
    glGetProgramiv(firstHandle, GL_LINK_STATUS, &status);
    EXPECT_EQ(glGetError(), (GLenum)GL_INVALID_VALUE) << "the replaced program must be deleted";
}

TEST_F(ShaderLoaderTest, ComputeFromOneFile)
{
    std::string cs = write("c.glsl", "#version 430\nlayout(local_size_x = 64) in;\nvoid main() {}\n");
    loadComputeProgram(nullptr, cs, "loader_test_compute");
    EXPECT_NE(GLContext::getProgram("loader_test_compute"), nullptr);
}

TEST_F(ShaderLoaderTest, MissingFileLeavesItsError)
{
    clearError();
    EXPECT_STREQ(readTextFile(m_tmp.path("missing.glsl").c_str()).getPtr(), "");
    EXPECT_TRUE(hasError());
    clearError();
}

TEST_F(ShaderLoaderTest, CompileFailureIsFatalWithTheKey)
{
    std::string bad = write("bad.glsl", "#version 430\nvoid main() { this is not glsl }\n");
    std::string frag = write("frag.glsl", Fragment);
    EXPECT_EXIT({
        // The message goes to standard output; the death test reads standard error.
        stdoutToStderr();
        loadShaderProgram(nullptr, bad, frag, "broken_key");
    }, testing::ExitedWithCode(1), "Could not compile shader broken_key:(.|\n)*Fatal, need a shader to draw!");
}

TEST_F(ShaderLoaderTest, CompileFailureNamesTheFileAndItsOwnLine)
{
    // The error is on line 2 of the second file, which is line 4 of the joined vertex text.
    std::string head = write("head.glsl", VertexHead);
    std::string body = write("body.glsl", "void main() {\n    this is not glsl;\n}\n");
    std::string frag = write("frag.glsl", Fragment);
    EXPECT_EXIT({
        stdoutToStderr();
        loadShaderProgram(nullptr, ShaderFiles{head, body}, ShaderFiles{frag}, "broken_body");
    }, testing::ExitedWithCode(1), "Could not compile shader broken_body:(.|\n)*body\\.glsl:2\\b(.|\n)*Fatal, need a shader to draw!");

    // In the fragment stage, the file of that stage is named, not one of the vertex stage.
    std::string badFrag = write("badfrag.glsl", "#version 430\nout vec4 c;\nvoid main() { c = nothing; }\n");
    EXPECT_EXIT({
        stdoutToStderr();
        loadShaderProgram(nullptr, ShaderFiles{head, write("okbody.glsl", VertexBody)}, ShaderFiles{badFrag}, "broken_frag");
    }, testing::ExitedWithCode(1), "badfrag\\.glsl:3\\b");
}

TEST_F(ShaderLoaderTest, MissingFileIsNamedWhenTheBuildFails)
{
    std::string missing = m_tmp.path("missing.glsl");
    std::string frag = write("frag.glsl", Fragment);
    EXPECT_EXIT({
        stdoutToStderr();
        clearError();
        loadShaderProgram(nullptr, missing, frag, "missing_vertex");
    }, testing::ExitedWithCode(1), "Cannot open file '[^']*missing\\.glsl' for read!(.|\n)*Fatal, need a shader to draw!");
}

// The geometry stage's files declare no layout: the loaders' points in, triangle strip out and 36 vertices are the
// program's, through either form, and a point becomes the strip's triangles.
TEST_F(ShaderLoaderTest, GeometryProgramTakesPointsInAndTriangleStripsOut)
{
    const char* vertex = "#version 430\nlayout(location = 0) in vec4 positionAttrib;\nvoid main() { gl_Position = positionAttrib; }\n";
    const char* geometryHead = "#version 430\n";
    const char* geometryBody =
        "void main()\n"
        "{\n"
        "    for (int i = 0; i < 4; i++)\n"
        "    {\n"
        "        gl_Position = vec4(float(i & 1) * 2.0 - 1.0, float(i >> 1) * 2.0 - 1.0, 0.0, 1.0);\n"
        "        EmitVertex();\n"
        "    }\n"
        "    EndPrimitive();\n"
        "}\n";
    const char* fragment = "#version 430\nlayout(location = 0) out vec4 color;\nvoid main() { color = vec4(0.0, 1.0, 0.0, 1.0); }\n";
    std::string vs = write("geom_vs.glsl", vertex);
    std::string fs = write("geom_fs.glsl", fragment);
    loadGeometryProgram(nullptr, ShaderFiles{vs}, ShaderFiles{fs},
                        ShaderFiles{write("geom_head.glsl", geometryHead), write("geom_body.glsl", geometryBody)}, "loader_test_geometry_list");
    loadGeometryProgram(nullptr, vs, fs, write("geom.glsl", (std::string(geometryHead) + geometryBody).c_str()), "loader_test_geometry_file");

    GLTestContext::bindFramebuffer(8, 8);
    for (const char* key : { "loader_test_geometry_list", "loader_test_geometry_file" })
    {
        GLContext::Program* prog = GLContext::getProgram(key);
        ASSERT_NE(prog, nullptr) << key;
        GLint in = 0, out = 0, count = 0;
        glGetProgramiv(prog->getHandle(), GL_GEOMETRY_INPUT_TYPE, &in);
        glGetProgramiv(prog->getHandle(), GL_GEOMETRY_OUTPUT_TYPE, &out);
        glGetProgramiv(prog->getHandle(), GL_GEOMETRY_VERTICES_OUT, &count);
        EXPECT_EQ(in, (GLint)GL_POINTS) << key;
        EXPECT_EQ(out, (GLint)GL_TRIANGLE_STRIP) << key;
        EXPECT_EQ(count, 36) << key;

        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        prog->use();
        glVertexAttrib4f(0, 0.0f, 0.0f, 0.0f, 1.0f);
        glDrawArrays(GL_POINTS, 0, 1);
        glUseProgram(0);
        U8 px[4] = {};
        glReadPixels(1, 6, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        EXPECT_EQ(px[1], 255) << "expected the strip to cover the corner pixel for " << key << ", got green " << (int)px[1];
    }
}

// A failure in a geometry file names that file and its own line, below the declarations put in after #version.
TEST_F(ShaderLoaderTest, GeometryCompileFailureNamesTheFileAndItsOwnLine)
{
    std::string vs = write("geom_vs.glsl", "#version 430\nlayout(location = 0) in vec4 positionAttrib;\nvoid main() { gl_Position = positionAttrib; }\n");
    std::string fs = write("geom_fs.glsl", "#version 430\nlayout(location = 0) out vec4 color;\nvoid main() { color = vec4(1.0); }\n");
    std::string head = write("geom_head.glsl", "#version 430\n\n");
    std::string body = write("geom_badbody.glsl", "void main()\n{\n    not glsl;\n}\n");
    EXPECT_EXIT({
        stdoutToStderr();
        loadGeometryProgram(nullptr, ShaderFiles{vs}, ShaderFiles{fs}, ShaderFiles{head, body}, "broken_geometry");
    }, testing::ExitedWithCode(1), "Could not compile shader broken_geometry:(.|\n)*geom_badbody\\.glsl:3\\b(.|\n)*Fatal, need a shader to draw!");
}

// Shader text past 16 MiB is refused from its size; below, the first NUL ends the text and the rest of the file is
// not read. Under a 1 GiB memory limit, with sparse files of 2000 MiB (within an S32) and of 16 MiB.
TEST_F(ShaderLoaderTest, HugeFilesAreRefusedAndANulEndsTheText)
{
    makeSparseFile(m_tmp.path("huge.glsl"), "void main() {}\n", (S64)2000 << 20);
    makeSparseFile(m_tmp.path("padded.glsl"), "void main() {}\n", (S64)16 << 20);
    LimitedRun run = runUnderMemoryLimit([&]
    {
        std::string out;
        for (const char* name : { "huge.glsl", "padded.glsl" })
        {
            clearError();
            String text = readTextFile(m_tmp.path(name));
            out += "'" + std::string(text.getPtr()) + "' " + clearError().getPtr() + "\n";
        }
        return out;
    });
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ("'' File '" + m_tmp.path("huge.glsl") + "' is 2097152000 bytes, more than the 16777216 a shader text may have!\n"
              "'void main() {}\n' \n", run.output);
}

// An error that earlier work left pending is no failure of a build: a reload neither blames the build for it (as a
// file that could not be read) nor clears it, whether the build works, misses a file or does not compile.
TEST_F(ShaderLoaderTest, AnEarlierErrorIsNeitherTakenForTheBuildsOwnNorCleared)
{
    std::string vert = write("vert.glsl", (std::string(VertexHead) + VertexBody).c_str());
    std::string frag = write("frag.glsl", Fragment);
    std::string bad = write("bad.glsl", "#version 430\nout vec4 c;\nvoid main() { c = nothing; }\n");
    struct Case { const char* name; bool reload; std::string fragment; const char* failure; };
    const Case cases[] = {
        { "reloaded",       true,  frag,                         nullptr },
        { "built",          false, frag,                         nullptr },
        { "file missing",   true,  m_tmp.path("missing.glsl"),   "Cannot open file '" },
        { "not compiling",  true,  bad,                          "bad.glsl:3" },
    };
    loadShaderProgram(nullptr, vert, frag, "loader_test_earlier");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GLContext::Program* before = GLContext::getProgram("loader_test_earlier");
        ASSERT_NE(nullptr, before);
        clearError();
        setError("unrelated earlier error");
        std::vector<std::string> failures;
        {
            std::unique_ptr<ShaderReload> reload(c.reload ? new ShaderReload : nullptr);
            loadShaderProgram(nullptr, vert, c.fragment, "loader_test_earlier");
            if (reload)
                failures = reload->getFailures();
        }
        EXPECT_STREQ("unrelated earlier error", getError().getPtr()) << "expected the earlier error kept";
        clearError();
        if (!c.failure)
        {
            EXPECT_TRUE(failures.empty()) << failures[0];
            EXPECT_NE(before, GLContext::getProgram("loader_test_earlier")) << "expected the program built anew";
            continue;
        }
        EXPECT_EQ(before, GLContext::getProgram("loader_test_earlier")) << "expected the running program kept";
        ASSERT_EQ(1u, failures.size());
        EXPECT_EQ(0u, failures[0].find("Could not compile shader loader_test_earlier:\n")) << failures[0];
        EXPECT_NE(std::string::npos, failures[0].find(c.failure)) << failures[0];
        EXPECT_EQ(std::string::npos, failures[0].find("unrelated")) << failures[0];
    }
    GLContext::setProgram("loader_test_earlier", nullptr);
}

// gpu/ProgramTest.cpp: tests of shader programs (compile, link, failure modes) and the program cache.
#include "gpu/GLContext.hpp"
#include "platform/GLLoader.hpp"
#include "support/GLTestContext.hpp"
#include "support/Output.hpp"

#include <cstring>
#include <string>
#include <vector>


namespace FW
{

namespace
{

// Builds small shader programs with GLContext::Program and checks them by drawing, by reading a
// buffer back and by querying GL, then tests the program cache behind getProgram and setProgram.
// The last constructor argument chooses what a failed build does: true throws, false ends the
// process. The cache owns what it is given, so tests hand it programs made with new and never
// delete them. Tests that use a program call glUseProgram(0) before it goes out of scope, because
// GL keeps a deleted program alive while it is current.
const char* const s_vs = "#version 120\nattribute vec2 pos;\nvoid main() { gl_Position = vec4(pos, 0.0, 1.0); }\n";
const char* const s_fs = "#version 120\nuniform vec4 color;\nvoid main() { gl_FragColor = color; }\n";
// The local size is 1, so the number of work groups dispatched is the number of elements written.
// The length of v comes from the bound buffer.
const char* const s_cs = "#version 430\nlayout(local_size_x = 1) in;\nlayout(std430, binding = 0) buffer B { uint v[]; };\nvoid main() { v[gl_GlobalInvocationID.x] = gl_GlobalInvocationID.x * 3u + 1u; }\n";
const char* const s_tes = "#version 400\nlayout(triangles) in;\nvoid main() { gl_Position = gl_in[0].gl_Position; }\n";
const char* const s_tesVs = "#version 400\nin vec2 pos;\nvoid main() { gl_Position = vec4(pos, 0.0, 1.0); }\n";
const char* const s_tesFs = "#version 400\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";

// Not in the import table; looked up through the fixture's loader.
GLboolean glIsProgram(GLuint name)
{
    // Looked up once, at the first call, so the fixture must have set up the loader by then.
    static auto f = (PFNGLISPROGRAMPROC)platform::getGLProcLoader()("glIsProgram");
    return f(name);
}

GLboolean glIsShader(GLuint name)
{
    static auto f = (PFNGLISSHADERPROC)platform::getGLProcLoader()("glIsShader");
    return f(name);
}

PFNGLDELETEQUERIESPROC glDeleteQueriesProc(void)
{
    // Returns the function pointer itself, so a call needs two pairs of parentheses.
    static auto f = (PFNGLDELETEQUERIESPROC)platform::getGLProcLoader()("glDeleteQueries");
    return f;
}

// A geometry stage without a layout of its own: four vertices per input primitive, one primitive.
const char* const s_gsVs = "#version 430\nlayout(location = 0) in vec2 pos;\nvoid main() { gl_Position = vec4(pos, 0.0, 1.0); }\n";
// Has no #version line, so every user puts a header in front. The odd vertices are raised by 0.1,
// giving offsets (0, 0), (0.1, 0.1), (0.2, 0) and (0.3, 0.1), so that a strip made of them has
// triangles with an area.
const char* const s_gsBody =
    "void main()\n"
    "{\n"
    "    for (int i = 0; i < 4; i++)\n"
    "    {\n"
    "        gl_Position = gl_in[0].gl_Position + vec4(0.1 * float(i), 0.1 * float(i & 1), 0.0, 0.0);\n"
    "        EmitVertex();\n"
    "    }\n"
    "    EndPrimitive();\n"
    "}\n";
const char* const s_gsFs = "#version 430\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(1.0); }\n";

// Live GL program and shader objects among the first names; the names of a failed build are among them.
int countLiveObjects(void)
{
    // Programs and shaders share one set of names in GL, so a name adds at most one. Asking about
    // an unused name returns false and raises no error.
    int n = 0;
    for (GLuint name = 1; name < 2000; name++)
        n += (glIsProgram(name) ? 1 : 0) + (glIsShader(name) ? 1 : 0);
    return n;
}

} // namespace

class ProgramTest : public GLTest {};

TEST_F(ProgramTest, BuildsAndRendersWithUniform)
{
    GLContext::Program prog(s_vs, s_fs, true);
    ASSERT_NE(0u, prog.getHandle());
    EXPECT_NE(0u, prog.getVertexShader());
    EXPECT_NE(0u, prog.getFragmentShader());
    EXPECT_EQ(0u, prog.getGeometryShader());
    EXPECT_GE(prog.getAttribLoc("pos"), 0);
    EXPECT_GE(prog.getUniformLoc("color"), 0);
    // A name the program does not have gives -1 and is no error.
    EXPECT_EQ(-1, prog.getUniformLoc("missing"));

    GLTestContext::bindFramebuffer(8, 8);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    prog.use();
    glUniform4f(prog.getUniformLoc("color"), 1.0f, 0.0f, 1.0f, 1.0f);
    // One triangle that reaches out to 3 covers the whole clip square from -1 to 1, so any pixel
    // can be sampled.
    static const float quad[] = { -1, -1, 3, -1, -1, 3 };
    S32 loc = prog.getAttribLoc("pos");
    // With no array buffer bound, the last argument of glVertexAttribPointer is a host address;
    // with one bound it would be an offset into that buffer.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(loc);
    glVertexAttribPointer(loc, 2, GL_FLOAT, GL_FALSE, 0, quad);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glDisableVertexAttribArray(loc);
    glUseProgram(0);
    U8 px[4] = {};
    glReadPixels(4, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    EXPECT_EQ(255, px[0]);
    EXPECT_EQ(0, px[1]);
    EXPECT_EQ(255, px[2]);
}

TEST_F(ProgramTest, FailuresThrowTheFullMessageAndLeakNothing)
{
    GLContext::staticInit();
    struct Case { const char* vs; const char* fs; const char* prefix; };
    // One failure for each step: vertex compile, fragment compile and link. The last fragment
    // shader compiles because helper is declared, and fails only at the link because it has no
    // body.
    const Case cases[] =
    {
        { "#version 120\nvoid main() { gl_Position = undefinedThing; }\n", s_fs, "glCompileShader(GL_VERTEX_SHADER) failed!\n\n" },
        { s_vs, "#version 120\nvoid main() { gl_FragColor = nope; }\n", "glCompileShader(GL_FRAGMENT_SHADER) failed!\n\n" },
        { s_vs, "#version 120\nvoid helper();\nvoid main() { helper(); gl_FragColor = vec4(1.0); }\n", "glLinkProgram() failed!\n\n" },
    };
    for (const Case& c : cases)
    {
        // Taken anew for each case, so programs that other tests left in the cache do not matter.
        int before = countLiveObjects();
        try
        {
            GLContext::Program prog(c.vs, c.fs, true);
            ADD_FAILURE() << "expected an exception for " << c.prefix;
        }
        catch (const GLContext::Program::ShaderCompilationException& e)
        {
            std::string msg = e.msg.getPtr();
            // Position 0 means the message starts with the prefix; a prefix found later or not at
            // all fails.
            EXPECT_EQ(0u, msg.find(c.prefix)) << "expected a message starting with \"" << c.prefix << "\", got \"" << msg << "\"";
            EXPECT_GT(msg.size(), strlen(c.prefix)) << "expected the info log after the prefix";
        }
        // A constructor that throws never gets its destructor run, so it has to delete its shaders
        // and program before throwing.
        EXPECT_EQ(before, countLiveObjects()) << "a failed build left GL objects behind: " << c.prefix;
    }
}

TEST_F(ProgramTest, FailureWithoutThrowIsFatal)
{
    // Runs in a child process, where false as the last argument must lead to exit code 1 in place
    // of an exception.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            GLContext::Program prog("#version 120\nvoid main() { gl_Position = broken; }\n", s_fs, false);
        },
        testing::ExitedWithCode(1), "glCompileShader\\(GL_VERTEX_SHADER\\) failed!");
}

TEST_F(ProgramTest, ComputeShaderSitsInTheVertexSlot)
{
    GLContext::Program prog(String(s_cs), true);
    EXPECT_NE(0u, prog.getVertexShader());
    EXPECT_EQ(0u, prog.getFragmentShader());

    GLuint buf = 0;
    glGenBuffers(1, &buf);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buf);
    glBufferData(GL_SHADER_STORAGE_BUFFER, 16 * sizeof(U32), nullptr, GL_DYNAMIC_COPY);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buf);
    prog.use();
    // Sixteen groups of one invocation each, with ids 0 to 15, fill the sixteen elements.
    glDispatchCompute(16, 1, 1);
    // Shader writes to a storage buffer are not ordered with later buffer reads by themselves.
    // Without this barrier glGetBufferSubData could return old bytes.
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    U32 out[16] = {};
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof(out), out);
    // Element 5, for example, must hold 5 * 3 + 1 = 16.
    for (U32 i = 0; i < 16; i++)
        EXPECT_EQ(i * 3 + 1, out[i]) << "element " << i;
    glUseProgram(0);
    glDeleteBuffers(1, &buf);
}

TEST_F(ProgramTest, EmptyTessControlSourceBuildsOnlyTheEvaluationStage)
{
    // The sources go in as vertex, control, evaluation, fragment. GL allows an evaluation stage
    // without a control stage, so the empty string has to mean no shader, not an empty one to
    // compile.
    GLContext::Program prog(s_tesVs, "", s_tes, s_tesFs, true);
    EXPECT_EQ(0u, prog.getTessControlShader());
    EXPECT_NE(0u, prog.getTessEvalShader());
}

// The primitive types and vertex count asked for are the program's, whatever header the source has, and the
// stage emits primitives of the asked type: four vertices make two triangles, three lines or four points.
TEST_F(ProgramTest, GeometryStageTakesTheAskedPrimitivesAndCount)
{
    // drawMode and vertices describe the draw call, in, out and count are asked of the program,
    // and primitives is the total expected from the whole draw.
    struct Case { const char* header; GLenum drawMode; GLenum in; GLenum out; S32 count; S32 vertices; S32 primitives; };
    // Each input primitive emits four vertices. Three points give 3 x 2 = 6 triangles, one
    // triangle gives 3 lines, four vertices drawn as lines are two primitives and give 2 x 4 = 8
    // points, and one line with adjacency gives 4 points.
    const Case cases[] =
    {
        { "#version 430\n",                                                     GL_POINTS,    GL_POINTS,    GL_TRIANGLE_STRIP, 36, 3, 6 },
        { "// comment\n#version 430 core\n/* a\nb */\n#extension GL_ARB_gpu_shader5 : enable\n\n#define N 4\n",
                                                                                GL_TRIANGLES, GL_TRIANGLES, GL_LINE_STRIP,     4,  3, 3 },
        { "#version 150\n#extension GL_ARB_separate_shader_objects : enable\n",   GL_LINES,     GL_LINES,     GL_POINTS,         4,  4, 8 },
        { "#version 430\n",                                                     GL_LINES_ADJACENCY, GL_LINES_ADJACENCY, GL_POINTS, 5, 4, 4 },
    };
    static const float verts[] = { -0.5f, -0.5f, 0.5f, -0.5f, 0.0f, 0.5f, 0.2f, 0.2f };
    GLTestContext::bindFramebuffer(8, 8);
    for (const Case& c : cases)
    {
        // The header comes first because only comments and white space may stand before #version.
        std::string gs = std::string(c.header) + s_gsBody;
        GLContext::Program prog(s_gsVs, c.in, c.out, c.count, gs.c_str(), s_gsFs, true);
        ASSERT_NE(0u, prog.getGeometryShader());
        GLint in = 0, out = 0, count = 0;
        // Read back from the linked program, so these are the values in force and not just those
        // passed in.
        glGetProgramiv(prog.getHandle(), GL_GEOMETRY_INPUT_TYPE, &in);
        glGetProgramiv(prog.getHandle(), GL_GEOMETRY_OUTPUT_TYPE, &out);
        glGetProgramiv(prog.getHandle(), GL_GEOMETRY_VERTICES_OUT, &count);
        EXPECT_EQ((GLint)c.in, in) << c.header;
        EXPECT_EQ((GLint)c.out, out) << c.header;
        EXPECT_EQ(c.count, count) << c.header;

        GLuint query = 0;
        glGenQueries(1, &query);
        prog.use();
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        // Location 0 is fixed by the layout in s_gsVs, so no lookup by name is needed.
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, verts);
        // Counts what the geometry stage emits, whether or not it reaches a pixel, so the
        // framebuffer need not be read.
        glBeginQuery(GL_PRIMITIVES_GENERATED, query);
        glDrawArrays(c.drawMode, 0, c.vertices);
        glEndQuery(GL_PRIMITIVES_GENERATED);
        glDisableVertexAttribArray(0);
        glUseProgram(0);
        GLint primitives = -1;
        // Asking for GL_QUERY_RESULT waits until the draw has finished, so no polling is needed.
        glGetQueryObjectiv(query, GL_QUERY_RESULT, &primitives);
        glDeleteQueriesProc()(1, &query);
        EXPECT_EQ(c.primitives, primitives) << "expected " << c.primitives << " primitives emitted, got " << primitives << " for " << c.header;
        // Reading the error also clears it, so a failure is reported with the case that caused it
        // and not with the next one.
        EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError()) << c.header;
    }
}

// The declarations leave the compiler's line numbers those of the source; a source that declares other values
// than those asked for does not build.
TEST_F(ProgramTest, GeometryStageKeepsLineNumbersAndRefusesOtherDeclarations)
{
    struct Case { std::string gs; const char* expected; };
    const Case cases[] =
    {
        { "#version 430\n\nvoid main()\n{\n    nothing();\n}\n", "0:5(" },
        { "#version 430\nlayout(line_strip, max_vertices = 4) out;\n" + std::string(s_gsBody), "glCompileShader(GL_GEOMETRY_SHADER_ARB) failed!" },
    };
    for (const Case& c : cases)
    {
        try
        {
            GLContext::Program prog(s_gsVs, GL_POINTS, GL_TRIANGLE_STRIP, 36, c.gs.c_str(), s_gsFs, true);
            ADD_FAILURE() << "expected an exception for " << c.gs;
        }
        catch (const GLContext::Program::ShaderCompilationException& e)
        {
            EXPECT_NE(nullptr, strstr(e.msg.getPtr(), c.expected)) << "expected \"" << c.expected << "\" in \"" << e.msg.getPtr() << "\"";
        }
    }
    // The same values declared again build.
    GLContext::Program same(s_gsVs, GL_POINTS, GL_TRIANGLE_STRIP, 36,
        ("#version 430\nlayout(points) in;\nlayout(triangle_strip, max_vertices = 36) out;\n" + std::string(s_gsBody)).c_str(), s_gsFs, true);
    // GLSL accepts a repeated layout as long as its values agree, so a source with its own
    // matching header still builds.
    EXPECT_NE(0u, same.getGeometryShader());
}

TEST_F(ProgramTest, CacheOwnsItsPrograms)
{
    const String id = "ProgramTest::cache";
    EXPECT_EQ(nullptr, GLContext::getProgram(id));

    GLContext::Program* a = new GLContext::Program(s_vs, s_fs, true);
    // Kept apart from the object, because the cache deletes the program below and the pointer can
    // then no longer be asked.
    GLuint aHandle = a->getHandle();
    GLContext::setProgram(id, a);
    EXPECT_EQ(a, GLContext::getProgram(id));

    // Storing the same pointer again keeps it.
    GLContext::setProgram(id, a);
    // If the cache deleted its old entry without comparing pointers, it would now hold a destroyed
    // program.
    EXPECT_TRUE(glIsProgram(aHandle));

    // A replacement deletes the old program at once.
    GLContext::Program* b = new GLContext::Program(s_vs, s_fs, true);
    GLuint bHandle = b->getHandle();
    GLContext::setProgram(id, b);
    EXPECT_FALSE(glIsProgram(aHandle));
    EXPECT_EQ(b, GLContext::getProgram(id));
    // Asked with a literal as well as with the String, so neither form of lookup may still answer
    // with the replaced program.
    EXPECT_EQ(b, GLContext::getProgram("ProgramTest::cache"));
    // Same length and the same first and last eight bytes, another id.
    EXPECT_EQ(nullptr, GLContext::getProgram("ProgramTXXt::cache"));

    // Null drops the entry and deletes the program.
    GLContext::setProgram(id, nullptr);
    EXPECT_FALSE(glIsProgram(bHandle));
    EXPECT_EQ(nullptr, GLContext::getProgram(id));
    // Both forms are asked again after the removal; a remembered answer in either would be a
    // pointer to a deleted program.
    EXPECT_EQ(nullptr, GLContext::getProgram("ProgramTest::cache"));
}

// Ids of every length class the lookup reads differently (none, bytes, two 4-byte and two 8-byte words, a middle):
// each is found under its own id in both forms, and no id that differs from it in one byte finds it.
TEST_F(ProgramTest, CacheTellsApartIdsThatDifferInOneByte)
{
    // The lengths lie on and around 4, 8 and 16, where the way of reading changes. All are
    // different, so no two ids can be equal.
    const int lengths[] = { 0, 1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 24, 25, 33 };
    std::vector<std::string> ids;
    // Plain pointers for comparison only; the cache owns the programs and deletes them in the
    // clean-up loop at the end.
    std::vector<GLContext::Program*> progs;
    for (int len : lengths)
    {
        std::string id;
        // Steps of 7 through the alphabet, shifted by the length, keep neighbouring letters
        // different; length 3 gives "dkr".
        for (int i = 0; i < len; i++)
            id += (char)('a' + (i * 7 + len) % 26);
        ids.push_back(id);
        progs.push_back(new GLContext::Program(s_vs, s_fs, true));
        GLContext::setProgram(id.c_str(), progs.back());
    }
    for (int round = 0; round < 2; round++) // the second round is answered by the memo
        for (size_t k = 0; k < ids.size(); k++)
        {
            EXPECT_EQ(progs[k], GLContext::getProgram(String(ids[k].c_str()))) << "expected id of length " << ids[k].size() << " to be found";
            EXPECT_EQ(progs[k], GLContext::getProgram(ids[k].c_str())) << "expected id of length " << ids[k].size() << " to be found";
            for (size_t pos = 0; pos < ids[k].size(); pos++)
            {
                std::string other = ids[k];
                // The ids hold only lower case letters, so a capital Z differs at every position
                // and the changed id cannot match another stored one. The empty id has no position
                // to change.
                other[pos] = 'Z';
                EXPECT_EQ(nullptr, GLContext::getProgram(other.c_str())) << "expected nothing for \"" << other << "\", got the program of \"" << ids[k] << "\"";
            }
        }
    // The cache outlives the test, so its entries are dropped here. From this loop on the pointers
    // in progs are dangling and must not be used.
    for (const std::string& id : ids)
        GLContext::setProgram(id.c_str(), nullptr);
    for (const std::string& id : ids)
        EXPECT_EQ(nullptr, GLContext::getProgram(id.c_str()));
}

} // namespace FW

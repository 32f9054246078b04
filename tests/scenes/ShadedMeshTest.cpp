// scenes/ShadedMeshTest.cpp: the tessellated mesh's program, built from its files and the shared shader files.
#include "scenes/passes/ShadedMesh.hpp"
#include "gpu/GLContext.hpp"
#include "support/GLTestContext.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

using namespace FW;

class ShadedMeshTest : public GLTest {};

TEST_F(ShadedMeshTest, BuildsFourStagesWithDeclNoiseAndKnobs)
{
    TempDir dir("shadedmesh");
    auto write = [&](const char* name, const char* text) { return dir.write(name, text); };
    std::string vs = write("v.glsl", "#version 430\nlayout(location = 0) in vec3 positionAttrib;\nvoid main() { gl_Position = vec4(positionAttrib, 1.0); }\n");
    std::string tcs = write("tc.glsl", "#version 430\nlayout(vertices = 3) out;\nvoid main() {\n"
        "  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;\n"
        "  gl_TessLevelOuter[0] = gl_TessLevelOuter[1] = gl_TessLevelOuter[2] = 2.0; gl_TessLevelInner[0] = 2.0; }\n");
    // The evaluation file follows decl, noise and knobs, so it may use knob1 without declaring it.
    std::string tes = write("te.glsl", "layout(triangles) in;\nuniform vec3 dispUniform;\nvoid main() {\n"
        "  gl_Position = gl_TessCoord.x * gl_in[0].gl_Position + gl_TessCoord.y * gl_in[1].gl_Position\n"
        "              + gl_TessCoord.z * gl_in[2].gl_Position + knob1 + vec4(dispUniform, 0.0); }\n");
    std::string fs = write("f.glsl", "#version 430\nlayout(location = 0) out vec4 diffuse;\nvoid main() { diffuse = vec4(1.0); }\n");

    ShadedMesh mesh(nullptr, nullptr, vs, tcs, tes, fs, "shaded_mesh_test");
    GLContext::Program* prog = GLContext::getProgram("shaded_mesh_test");
    ASSERT_NE(prog, nullptr);
    EXPECT_GE(prog->getUniformLoc("knob1"), 0);
    EXPECT_GE(prog->getUniformLoc("dispUniform"), 0);
}

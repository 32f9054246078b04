// scenes/ToneMapper.cpp: the look-up-table pass, its display, and the screen quad offered beside it.
#include "scenes/ToneMapper.hpp"
#include "base/Imports.hpp"
#include "gpu/GLContext.hpp"
#include "scenes/core/SceneUniforms.hpp"
#include "scenes/core/TextureFile.hpp"
#include "scenes/passes/PostPass.hpp"

namespace FW
{
namespace
{

// Draws an input texture through a second look-up texture into an output texture, then shows that
// output. Construction builds the programs first, then the framebuffer, then loads the table; each
// frame finds its program by m_name, binds the input to unit 0 and the table to unit 1, and ends
// with the display. The quad functions share no state with the pass: they keep two process-wide
// names, zero until first asked for, which the caller hands back to have them drawn.
GLuint s_screenQuadArray = 0;
GLuint s_screenQuadBuffer = 0;

} // namespace

static const F32 s_knobRangeTable[10][2] = {{0, 1}, {0, 1}, {-1, 1}, {0, 1}, {0, 10}, {0, 10}, {0, 10}, {0, 10}, {0, 10}, {0, 10}};

std::pair<GLuint, GLuint> getScreenQuad(void)
{
    // GL never generates the name 0, so 0 marks a quad not yet made.
    if (s_screenQuadArray == 0)
    {
        static const Vec2f corners[6] = {{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}};
        // Six corners of two 4-byte floats are 48 bytes; the stride 0 given below means tightly
        // packed, so padding would misplace the corners.
        static_assert(sizeof(corners) == 48, "the screen quad is six tightly packed Vec2f");
        glGenVertexArrays(1, &s_screenQuadArray);
        glBindVertexArray(s_screenQuadArray);
        glGenBuffers(1, &s_screenQuadBuffer);
        glBindBuffer(GL_ARRAY_BUFFER, s_screenQuadBuffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof(corners), corners, GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindVertexArray(0);
    }
    return std::make_pair(s_screenQuadArray, s_screenQuadBuffer);
}

void drawScreenQuad(GLuint vertexArray, GLuint vertexBuffer)
{
    glBindVertexArray(vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    // The enable flag belongs to the vertex array and is cleared after each draw, so it is set
    // again here.
    glEnableVertexAttribArray(0);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glDisableVertexAttribArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
}

ToneMapper::ToneMapper(GLContext* gl, const Vec2i& size)
:   TexturePassScene("tonemapper", size, s_knobRangeTable)
{
    loadShaders(gl);
    makePassFramebuffer(size, m_framebuffer, m_renderbuffer);
    loadFilmLut();
}

bool ToneMapper::loadFilmLut(void)
{
    m_filmLutTexture = loadTexture(m_filmLutFile);
    return m_filmLutTexture != 0;
}

void ToneMapper::loadShaders(GLContext* gl)
{
    loadFilterPrograms(gl, "shaders/postprocess/tonemapper.glsl", m_name);
}

bool ToneMapper::renderFrame(GLContext* gl)
{
    if (!checkPassTextures("ToneMapper", m_inputTexture, m_outputTexture))
        return false;
    setUniforms();
    GLContext::Program* map = GLContext::getProgram(m_name.c_str());
    setSampler(map, "inImage", 0, m_inputTexture);
    setSampler(map, "filmLutImage", 1, m_filmLutTexture);
    glActiveTexture(GL_TEXTURE0);
    drawIntoTexture(gl, map->getHandle(), m_framebuffer, m_outputTexture);
    displayTexture(gl, m_displayKey, m_outputTexture);
    return true;
}

} // namespace FW

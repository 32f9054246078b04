// scenes/BloomFilter.cpp: the compute dispatch over the four images, its fence, and the integer knob sliders.
#include "scenes/BloomFilter.hpp"
#include "base/Error.hpp"
#include "base/Imports.hpp"
#include "gpu/GLContext.hpp"
#include "gui/CommonControls.hpp"
#include "scenes/core/SceneUniforms.hpp"
#include "scenes/core/ShaderLoader.hpp"
#include "scenes/passes/PostPass.hpp"

#include <cmath>

namespace FW
{

// Runs one compute program over four bound images and shows the output image through a display
// program. The constructor builds both programs, and the host must set the remaining textures
// before renderFrame(), which checks them, uploads the uniforms, dispatches, fences, unbinds and
// displays in that order. The integer knob reaches the shader through setUniforms() and is edited
// in place by sliders that take the place of knob 9's usual ones.
static const F32 s_knobRangeTable[10][2] = {{0, 10}, {0, 1}, {-1, 1}, {0, 1}, {0, 10}, {0, 10}, {0, 10}, {0, 10}, {0, 10}, {0, 10}};

Vec2i bloomGroupCount(const Vec2i& size)
{
    // Rounding up lets a partial group cover the edge: 16 pixels need 1 group, 17 give 1.0625 and
    // so 2. The last group can therefore reach past the image.
    auto groups = [](S32 n) { return (n <= 0) ? 0 : (S32)std::ceil((F32)n * 0.0625f); };
    return Vec2i(groups(size.x), groups(size.y));
}

BloomFilter::BloomFilter(GLContext* gl, const Vec2i& size, GLuint texture)
:   TexturePassScene("bloom_filter", size, s_knobRangeTable),
    m_texture(texture)
{
    // During construction the virtual call resolves to this class's own version.
    loadShaders(gl);
}

void BloomFilter::loadShaders(GLContext* gl)
{
    loadComputeProgram(gl, ShaderFiles{"shaders/raymarch/decl.glsl", "shaders/raymarch/knobs.glsl", "shaders/postprocess/gaussian_cs.glsl"},
                       m_name);
    loadDisplayProgram(gl);
}

void BloomFilter::setUniforms(void)
{
    GLContext::Program* prog = GLContext::getProgram(m_name.c_str());
    FW_ASSERT(prog && "BloomFilter::setUniforms: the compute program is missing (the constructor builds it)");
    // Stays current after the return, and the dispatch in renderFrame() relies on that.
    prog->use();
    // Knob 9's sliders edit the integer knob, so neither knob 9 nor knob 10 goes up.
    setKnobUniforms(prog, m_knobs, 8);
    setUniform4i(prog, "intKnob", m_intKnob);
    setUniform2i(prog, "screenSize", m_size);
}

bool BloomFilter::renderFrame(GLContext* gl)
{
    // The index is the image unit, so this order must agree with the access table below and with
    // the units in the shader.
    const GLuint images[4] = {m_sourceTexture, m_texture, m_scratchTexture, m_outputTexture};
    for (S32 i = 0; i < 4; i++)
    {
        if (images[i] == 0)
        {
            setError("BloomFilter: expected a texture on image unit %d, got texture 0", i);
            return false;
        }
        // Compares with the earlier units alone, so each pair is tested once; equal textures on
        // units 0 and 2 are reported as "0 and 2".
        for (S32 j = 0; j < i; j++)
            if (images[i] == images[j])
            {
                setError("BloomFilter: expected four different textures, got texture %u on image units %d and %d",
                         (unsigned)images[i], j, i);
                return false;
            }
    }

    setUniforms();
    const GLenum access[4] = {GL_READ_ONLY, GL_READ_WRITE, GL_WRITE_ONLY, GL_WRITE_ONLY};
    for (S32 i = 0; i < 4; i++)
        glBindImageTexture((GLuint)i, images[i], 0, GL_FALSE, 0, access[i], GL_RGBA32F);
    Vec2i groups = bloomGroupCount(m_size);
    // An empty size skips just the dispatch; the barrier, unbinding and display still run, and the
    // result is true.
    if (groups.x > 0 && groups.y > 0)
        glDispatchCompute((GLuint)groups.x, (GLuint)groups.y, 1);
    // The images are sampled by the display pass, may be read back, attached, or loaded by the next dispatch.
    glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT |
                    GL_TEXTURE_UPDATE_BARRIER_BIT | GL_FRAMEBUFFER_BARRIER_BIT | GL_PIXEL_BUFFER_BARRIER_BIT);
    for (S32 i = 0; i < 4; i++)
        glBindImageTexture((GLuint)i, 0, 0, GL_FALSE, 0, access[i], GL_RGBA32F);

    displayTexture(gl, m_displayKey, m_outputTexture);
    return true;
}

void BloomFilter::addKnobControls(CommonControls& controls)
{
    // The selection counts from 0, so 8 is knob 9.
    if (g_selectedKnob != 8)
    {
        KnobScene::addKnobControls(controls);
        return;
    }
    static const char components[4] = {'x', 'y', 'z', 'w'};
    static const S32 maxima[4] = {10, 120, 10, 10};
    controls.beginSliderStack();
    for (S32 c = 0; c < 4; c++)
    {
        // The doubled percent sign survives this formatting, leaving "Knob9.x = %d" for the slider
        // to fill with its value.
        String caption = String().setFormat("Knob%u.%c = %%d", 9u, components[c]);
        controls.addSlider(&m_intKnob[c], 0, maxima[c], false, "", "", caption, 0.0f, nullptr);
    }
    controls.endSliderStack();
}

void BloomFilter::removeSceneControls(CommonControls& controls)
{
    TexturePassScene::removeSceneControls(controls);
    // Controls are identified by the address they edit, so these pointers must match those given
    // to addSlider().
    for (S32 c = 0; c < 4; c++)
        controls.removeControl(&m_intKnob[c]);
}

} // namespace FW

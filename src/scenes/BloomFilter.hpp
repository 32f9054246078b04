// scenes/BloomFilter.hpp: a compute bloom over four image units, shown with "display_image"; knob 9 edits its
// integer knob.
#pragma once

#include "base/Math.hpp"
#include "scenes/passes/TexturePassScene.hpp"

#include <GL/gl.h>

#include <string>

namespace FW
{

class GLContext;

// Work groups of 16 x 16 over the size: the single-precision products with 0.0625 rounded up (800 x 600 gives
// 50 x 38); 0 for an empty or negative extent.
Vec2i bloomGroupCount(const Vec2i& size);

class BloomFilter : public TexturePassScene
{
public:
    // Needs a current context; builds "bloom_filter" and "display_image" (a failed build is fatal). texture is the
    // read-write image; the host sets the three others.
                    BloomFilter         (GLContext* gl, const Vec2i& size, GLuint texture);

    // Runs the compute program over m_size with the four images bound, fenced for the fetches, image loads and
    // read-backs that follow, unbinds them, then shows the output flipped in the framebuffer in use. Refuses
    // (false, error set, nothing run) when a texture is 0 or two of the four are the same.
    bool            renderFrame         (GLContext* gl) override;
    void            loadShaders         (GLContext* gl) override;
    // Uses the compute program; uploads knobs 1 to 8, "intKnob" and "screenSize" (each only when present).
    void            setUniforms         (void) override;
    // The read-write image: "Save texture" writes "bloom_filter.png".
    GLuint          savedTexture        (void) const override    { return m_texture; }

    // Public data (the host sets the three further GL_RGBA32F textures of m_size)
    std::string     m_displayKey        = "display_image";
    GLuint          m_texture           = 0;    // image unit 1, read and written
    GLuint          m_outputTexture     = 0;    // image unit 3, written, shown
    GLuint          m_scratchTexture    = 0;    // image unit 2, written
    GLuint          m_sourceTexture     = 0;    // image unit 0, read
    Vec4i           m_intKnob           = Vec4i(3, 3, 0, 0);    // "intKnob"

protected:
    // For knob 9, four integer sliders on m_intKnob; otherwise the four float sliders of the selected knob.
    void            addKnobControls     (CommonControls& controls) override;
    void            removeSceneControls (CommonControls& controls) override;
};

} // namespace FW

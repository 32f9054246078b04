// scenes/passes/ParticlePass.hpp: a frame's particle draws: their colours and sorted points first, then the draws, by
// compute where the point splat can promise the plain draw's bytes.
#pragma once

#include "base/Math.hpp"
#include "gpu/GLContext.hpp"
#include "scenes/passes/PointSplat.hpp"

#include <functional>
#include <vector>

namespace FW
{

class ParticleSystem;

// One draw of a frame: a system's particles seen through clip, into a framebuffer under a viewport (the depth range
// is the one in effect). The labels are handed to the pass's hook before the draw's work (a scene times its passes
// by them).
struct ParticleDraw
{
    ParticleSystem* system          = nullptr;  // not owned; alive until the frame's draws are drawn
    Mat4f           clip;
    GLuint          framebuffer     = 0;        // the draw's target; 0 is never drawn by compute
    Vec4i           viewport;                   // x, y, width, height
    S32             prepareLabel    = -1;
    S32             drawLabel       = -1;
    bool            depthWritten    = true;     // drawn under a depth test that writes depth (its sort is made so)
};

// llvmpipe makes each compute dispatch wait for all drawing before it, and sorts a splat's points on the CPU: so a
// frame makes every draw's colours and arrangement before anything is drawn, and draws the particles into a target
// last, after what needs no particles, while the sorts run. A system's points are known by its buffer and a
// generation: its version when it owns its buffer; over a buffer someone else owns (the dynamic mesh's vertices) a
// new one every frame, since the owner may change it unseen (the owner must not change it between prepare and the
// frame's draws). A system made in place of a destroyed one may get its buffer name and version: such a system is
// drawn through a new pass, or kept arrangements of the old one could be drawn for it.
class ParticlePass
{
public:
    // Called with a draw's label before its work.
    using Hook = std::function<void(S32 label)>;

    // Builds the splat's programs (a failed build is fatal) and keeps keptArrangements sorted draws from frame to
    // frame (at least 1; the draws of a frame, so that a view that has not moved is not sorted again); needs a
    // current GL 4.3 context.
                    ParticlePass        (GLContext* gl, S32 keptArrangements);
                    ParticlePass        (const ParticlePass&) = delete;
    ParticlePass&   operator=           (const ParticlePass&) = delete;
    // Builds the splat's programs again, as PointSplat::reloadShaders does.
    void            reloadShaders       (GLContext* gl) { m_splat.reloadShaders(gl); }

    // Forgets the last frame's draws and starts a new frame (a foreign buffer counts as changed from here).
    void            beginFrame          (void);
    // Adds a draw to the frame; tell them in the order they are drawn, as the sorts run in that order.
    void            addDraw             (const ParticleDraw& draw);
    // Makes the colours of every enabled, non-empty system of the frame's draws and, with m_drawByCompute, every
    // draw's sorted points (under its viewport), in the order told. Leaves the viewport as it was.
    void            prepare             (const Hook& hook = Hook());
    // Draws the frame's draws into framebuffer, in the order told (nothing for a disabled or empty system): by
    // compute where the splat can promise the plain draw's bytes, else by ParticleSystem::drawPoints. A system
    // stepped since prepare is coloured and sorted anew. Leaves framebuffer bound, the viewport as it was and
    // blending off.
    void            drawInto            (GLuint framebuffer, const Hook& hook = Hook());
    // Whether the frame's last draw of the system went through the compute path (false when it drew nothing).
    bool            drewByCompute       (const ParticleSystem* system) const;

    // Public data
    bool            m_drawByCompute     = true;     // false: every draw one plain draw (the same bytes)

private:
    // The generation the splat knows the system's points by in this frame.
    U32             generation          (const ParticleSystem& system) const;
    // The system's colours for count particles, made at most once a frame unless it was stepped; their buffer.
    GLuint          colorsFor           (ParticleSystem& system, U32 count);

    struct FrameDraw
    {
        ParticleDraw    draw;
        bool            drewByCompute   = false;
    };

    PointSplat                      m_splat;
    std::vector<FrameDraw>          m_draws;
    std::vector<const ParticleSystem*> m_colored;   // systems coloured in this frame's prepare
    U32                             m_frame     = 0;
};

} // namespace FW

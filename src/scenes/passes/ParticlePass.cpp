// scenes/passes/ParticlePass.cpp: a frame's particle draws, prepared together and drawn target by target.
#include "scenes/passes/ParticlePass.hpp"
#include "scenes/compute/ParticleSystem.hpp"

#include <algorithm>

namespace FW
{
namespace
{

// Restores the viewport on leaving the scope.
class KeepViewport
{
public:
    KeepViewport(void)  { glGetIntegerv(GL_VIEWPORT, m_viewport); }
    ~KeepViewport()     { glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]); }
private:
    GLint m_viewport[4];
};

void setViewport(const Vec4i& v)
{
    glViewport(v.x, v.y, v.z, v.w);
}

} // namespace

ParticlePass::ParticlePass(GLContext* gl, S32 keptArrangements)
:   m_splat(gl, keptArrangements)
{
}

void ParticlePass::beginFrame(void)
{
    m_draws.clear();
    m_colored.clear();
    m_frame++;
}

void ParticlePass::addDraw(const ParticleDraw& draw)
{
    FW_ASSERT(draw.system && "ParticlePass::addDraw: a draw without a particle system");
    m_draws.push_back(FrameDraw{ draw, false });
}

U32 ParticlePass::generation(const ParticleSystem& system) const
{
    // Over a foreign buffer: the version and the frame both only grow, so their sum is new in every frame and
    // after every step.
    return system.ownsBuffer() ? system.version() : system.version() + m_frame;
}

GLuint ParticlePass::colorsFor(ParticleSystem& system, U32 count)
{
    // A foreign buffer is coloured anew at its first draw of a frame; after that only a step or reset remakes them.
    bool first = std::find(m_colored.begin(), m_colored.end(), &system) == m_colored.end();
    if (first)
        m_colored.push_back(&system);
    return system.makeColors(count, first && !system.ownsBuffer());
}

void ParticlePass::prepare(const Hook& hook)
{
    KeepViewport keep;
    m_splat.holdSorts();
    for (FrameDraw& f : m_draws)
    {
        const ParticleDraw& d = f.draw;
        if (hook)
            hook(d.prepareLabel);
        ParticleSystem& system = *d.system;
        U32 count = system.m_enabled ? system.usableCount() : 0;
        if (count == 0)
            continue;
        colorsFor(system, count);
        if (!m_drawByCompute)
            continue;
        setViewport(d.viewport);
        m_splat.arrange(count, system.m_particleBuffer, d.clip, system.m_pointSize, generation(system), d.depthWritten);
    }
    m_splat.releaseSorts();
}

void ParticlePass::drawInto(GLuint framebuffer, const Hook& hook)
{
    KeepViewport keep;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    for (FrameDraw& f : m_draws)
    {
        const ParticleDraw& d = f.draw;
        if (d.framebuffer != framebuffer)
            continue;
        if (hook)
            hook(d.drawLabel);
        f.drewByCompute = false;
        ParticleSystem& system = *d.system;
        U32 count = system.m_enabled ? system.usableCount() : 0;
        if (count == 0)
            continue;
        GLuint colors = colorsFor(system, count);
        setViewport(d.viewport);
        if (m_drawByCompute)
        {
            // The blend the plain draw uses: the splat follows the state it is given.
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE);
            f.drewByCompute = m_splat.draw(count, system.m_particleBuffer, colors, d.clip, system.m_pointSize, generation(system));
            glDisable(GL_BLEND);
        }
        if (!f.drewByCompute)
            system.drawPoints(d.clip, count);
    }
}

bool ParticlePass::drewByCompute(const ParticleSystem* system) const
{
    for (auto it = m_draws.rbegin(); it != m_draws.rend(); ++it)
        if (it->draw.system == system)
            return it->drewByCompute;
    return false;
}

} // namespace FW

// scenes/ParticlePassTest.cpp: a frame's particle draws by compute against the plain draws, byte for byte: targets,
// fallbacks, kept arrangements and several draws into two targets.
#include "scenes/passes/ParticlePass.hpp"
#include "FloatTarget.hpp"
#include "base/Random.hpp"
#include "scenes/compute/ParticleSystem.hpp"
#include "support/GLTestContext.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace FW;

namespace
{

const char* FieldUpdate = "shaders/shading_comparison/move_lights_vec_field.glsl";
const char* TextUpdate = "shaders/shading_comparison/move_lights.glsl";

// Points in clip space (x, y, 0.3 z, 1 + 0.5 z: below z = -2 behind the eye) over a viewport that starts off the
// tiles' grid: crowds on tile edges, a dense knot that buries most points, points whose sprites reach into the
// viewport from outside it, points behind the eye and behind the "mesh", and pairs at one place and depth, whose
// order decides which one shows.
std::vector<ParticleRecord> makeTestPoints(const GLint viewport[4])
{
    Random random(7);
    auto uniform = [&](F32 lo, F32 hi) { return lo + (hi - lo) * (F32)((F64)random.getU32() / 4294967296.0); };
    auto clipX = [&](F32 windowX, F32 w) { return ((windowX - (F32)viewport[0]) / (F32)viewport[2] * 2.0f - 1.0f) * w; };
    auto clipY = [&](F32 windowY, F32 w) { return ((windowY - (F32)viewport[1]) / (F32)viewport[3] * 2.0f - 1.0f) * w; };
    std::vector<ParticleRecord> data(40000);
    for (size_t i = 0; i < data.size(); i++)
    {
        F32 z = uniform(-3.0f, 0.9f);
        F32 w = 1.0f + 0.5f * z;
        F32 x, y;
        switch (i % 6)
        {
        case 0:     // on tile edges: every 8 pixels from the viewport's corner is one
            x = clipX((F32)viewport[0] + 8.0f * (F32)(int)uniform(0.0f, 32.0f) + uniform(-0.6f, 0.6f), w);
            y = clipY((F32)viewport[1] + 8.0f * (F32)(int)uniform(0.0f, 23.0f) + uniform(-0.6f, 0.6f), w);
            break;
        case 1:     // a knot of a few pixels
            x = clipX(120.0f + uniform(-3.0f, 3.0f), w);
            y = clipY(70.0f + uniform(-3.0f, 3.0f), w);
            break;
        case 2:     // just outside the viewport's edges
            x = (i % 12 == 2) ? clipX((F32)viewport[0] + uniform(-5.0f, 0.0f), w) : uniform(-1.0f, 1.0f) * w;
            y = (i % 12 == 2) ? uniform(-1.0f, 1.0f) * w : clipY((F32)(viewport[1] + viewport[3]) + uniform(0.0f, 5.0f), w);
            break;
        case 3:     // a pair: the same place and depth as the point before
            data[i] = data[i - 1];
            data[i].normal.w = 1.5f - data[i - 1].normal.w;
            continue;
        default:
            x = uniform(-1.2f, 1.2f) * w;
            y = uniform(-1.2f, 1.2f) * w;
            break;
        }
        data[i].position = data[i].start = Vec4f(x, y, z, 1.0f);
        // w of the normal picks the colour: resting white-blue or hot orange.
        data[i].normal = Vec4f(0.0f, 1.0f, 0.0f, (i % 5 == 0) ? 1.5f : 0.0f);
    }
    return data;
}

GLuint uploadPoints(const std::vector<ParticleRecord>& data, GLuint buffer = 0)
{
    if (buffer == 0)
        glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(data.size() * sizeof(ParticleRecord)), data.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return buffer;
}

Mat4f testClip(void)
{
    Mat4f clip;
    clip.set(2, 2, 0.3f);
    clip.set(3, 2, 0.5f);
    return clip;
}

// A system over points of the caller's, drawn without motion.
std::unique_ptr<ParticleSystem> makeField(GLuint buffer, U32 count)
{
    std::unique_ptr<ParticleSystem> ps(new ParticleSystem(nullptr, GpuBvhBuffers(), FieldUpdate, buffer));
    ps->m_numParticles = count;
    ps->setMotion(0.0f, 0.0f, 0.0f, true);
    return ps;
}

// The frame's draws, prepared and drawn target by target in the order of the targets given.
void runFrame(ParticlePass& pass, const std::vector<ParticleDraw>& draws, const std::vector<GLuint>& targets)
{
    pass.beginFrame();
    for (const ParticleDraw& d : draws)
        pass.addDraw(d);
    pass.prepare();
    for (GLuint target : targets)
        pass.drawInto(target);
}

} // namespace

class ParticlePassTest : public GLTest {};

// Drawn by compute the points leave exactly the bytes of the plain draw, colour (additive blending) and depth, into
// either kind of target, with and without the depth test and depth writes, the viewport off the tiles' grid.
TEST_F(ParticlePassTest, ComputeDrawLeavesThePlainDrawsBytes)
{
    const GLint viewport[4] = { 37, 11, 250, 180 };
    std::vector<ParticleRecord> data = makeTestPoints(viewport);
    GLuint buffer = uploadPoints(data);
    std::unique_ptr<ParticleSystem> ps = makeField(buffer, (U32)data.size());
    ParticlePass pass(nullptr, 1);

    struct Case { const char* what; GLenum format; bool depthTest, depthWrite; F32 pointSize; };
    const Case cases[] = {
        { "diffuse target, depth tested and written", GL_RGBA32F, true, true, 6.5f },
        { "shadow map target", GL_R32F, true, true, 6.5f },
        { "no depth test", GL_RGBA32F, false, true, 6.5f },
        { "depth tested, not written", GL_RGBA32F, true, false, 6.5f },
        { "larger points", GL_RGBA32F, true, true, 9.8f },
    };
    for (const Case& c : cases)
    {
        FloatTarget target(300, 200, c.format);
        ps->m_pointSize = c.pointSize;
        ParticleDraw draw{ ps.get(), testClip(), target.fbo, Vec4i(viewport[0], viewport[1], viewport[2], viewport[3]) };
        auto render = [&](bool compute)
        {
            target.clear();
            if (c.depthTest)
                glEnable(GL_DEPTH_TEST);
            glDepthMask(c.depthWrite ? GL_TRUE : GL_FALSE);
            pass.m_drawByCompute = compute;
            runFrame(pass, { draw }, { target.fbo });
            glDepthMask(GL_TRUE);
            glDisable(GL_DEPTH_TEST);
            return target.read();
        };
        std::vector<F32> plain = render(false);
        EXPECT_FALSE(pass.drewByCompute(ps.get())) << c.what;
        std::vector<F32> compute = render(true);
        EXPECT_TRUE(pass.drewByCompute(ps.get())) << c.what;
        GLint vp[4] = {};
        glGetIntegerv(GL_VIEWPORT, vp);
        EXPECT_TRUE(vp[0] == 0 && vp[1] == 0 && vp[2] == 300 && vp[3] == 200) << c.what << ": the viewport must stay as it was";
        size_t lit = 0;
        for (size_t i = 0; i < (size_t)target.width * target.height; i++)
            lit += (plain[i * 4] != 0.125f);
        EXPECT_GT(lit, (size_t)(viewport[2] * viewport[3] / 2)) << c.what << ": the points must cover most of the viewport";
        EXPECT_EQ(countDifferent(plain, compute), 0u) << c.what << ": expected the plain draw's bytes";
    }
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    glDeleteBuffers(1, &buffer);
}

// Where the splat cannot promise the plain draw's bytes (a caller's scissor, a depth function it does not follow, a
// disc wider than it draws, a point at w = 0) the plain draw runs instead; a plain draw after the compute draw
// depth-tests against the depth the points wrote.
TEST_F(ParticlePassTest, RefusedDrawsFallBackToThePlainDraw)
{
    const GLint viewport[4] = { 37, 11, 250, 180 };
    const Vec4i view(viewport[0], viewport[1], viewport[2], viewport[3]);
    std::vector<ParticleRecord> data = makeTestPoints(viewport);
    // The same points a little nearer and to the side, drawn second: they show only where they beat the first.
    std::vector<ParticleRecord> second = data;
    for (ParticleRecord& r : second)
        r.position = r.start = Vec4f(r.position.x + 0.01f, r.position.y, r.position.z - 0.02f, 1.0f);
    GLuint buffers[2] = { uploadPoints(data), uploadPoints(second) };
    std::unique_ptr<ParticleSystem> first = makeField(buffers[0], (U32)data.size());
    std::unique_ptr<ParticleSystem> later = makeField(buffers[1], (U32)data.size());
    FloatTarget target(300, 200, GL_RGBA32F);
    ParticlePass pass(nullptr, 1);

    enum Setting { Plain, Scissor, DepthLequal, WideDisc };
    auto render = [&](bool compute, Setting setting)
    {
        target.clear();
        glEnable(GL_DEPTH_TEST);
        glScissor(5, 6, 280, 170);
        if (setting == Scissor)
            glEnable(GL_SCISSOR_TEST);
        glDepthFunc((setting == DepthLequal) ? GL_LEQUAL : GL_LESS);
        first->m_pointSize = (setting == WideDisc) ? PointSplat::MaxPointSize + 8.0f : 6.5f;
        pass.m_drawByCompute = compute;
        runFrame(pass, { ParticleDraw{ first.get(), testClip(), target.fbo, view } }, { target.fbo });
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        later->draw(nullptr, testClip());
        glDepthFunc(GL_LESS);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_DEPTH_TEST);
        return target.read();
    };
    std::vector<F32> plain = render(false, Plain);
    EXPECT_EQ(countDifferent(plain, render(true, Plain)), 0u) << "expected the plain draws' bytes";
    EXPECT_TRUE(pass.drewByCompute(first.get()));

    struct Fallback { const char* what; Setting setting; };
    const Fallback fallbacks[] = { { "a scissor", Scissor }, { "GL_LEQUAL", DepthLequal }, { "a disc wider than the splat's", WideDisc } };
    for (const Fallback& f : fallbacks)
    {
        EXPECT_EQ(countDifferent(render(false, f.setting), render(true, f.setting)), 0u) << f.what;
        EXPECT_FALSE(pass.drewByCompute(first.get())) << f.what << ": expected the plain draw";
    }
    GLint scissor[4] = {};
    glGetIntegerv(GL_SCISSOR_BOX, scissor);
    EXPECT_TRUE(scissor[0] == 5 && scissor[1] == 6 && scissor[2] == 280 && scissor[3] == 170) << "the scissor box must stay";

    data[123].position = Vec4f(0.0f, 0.0f, -2.0f, 1.0f);    // w = 0
    uploadPoints(data, buffers[0]);
    EXPECT_EQ(countDifferent(render(false, Plain), render(true, Plain)), 0u) << "with a point at w = 0";
    EXPECT_FALSE(pass.drewByCompute(first.get())) << "a point at w = 0: expected the plain draw";
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    glDeleteBuffers(2, buffers);
}

// Kept arrangements are drawn again only while they hold: a system's own points after a step (between prepare and
// draw too) or a reset are sorted anew, and a foreign buffer's every frame, though its version never changed.
TEST_F(ParticlePassTest, KeptArrangementsFollowTheParticles)
{
    FloatTarget target(300, 200, GL_RGBA32F);
    const Vec4i view(0, 0, 300, 200);
    ParticleSystem text(nullptr, GpuBvhBuffers(), TextUpdate, 3000, Vec4f(0.1f, 0.1f, 0.0f, 1.0f));
    ParticlePass pass(nullptr, 2);
    // One frame; between prepare and draw a translate step when offset is not 0.
    auto render = [&](ParticleSystem& ps, bool compute, F32 offset)
    {
        target.clear();
        glEnable(GL_DEPTH_TEST);
        pass.m_drawByCompute = compute;
        pass.beginFrame();
        pass.addDraw({ &ps, Mat4f(), target.fbo, view });
        pass.prepare();
        if (offset != 0.0f)
        {
            ps.setMotion(offset, 0.0f, 0.0f, true);
            ps.update(nullptr);
            ps.setMotion(0.0f, 0.0f, 0.0f, true);
        }
        pass.drawInto(target.fbo);
        EXPECT_EQ(pass.drewByCompute(&ps), compute);
        glDisable(GL_DEPTH_TEST);
        return target.read();
    };
    auto lit = [&](const std::vector<F32>& frame)
    {
        size_t n = 0;
        for (size_t i = 0; i < (size_t)target.width * target.height; i++)
            n += (frame[i * 4] != 0.125f);
        return n;
    };
    text.setMotion(0.0f, 0.0f, 0.0f, true);
    std::vector<F32> plain = render(text, false, 0.0f);
    EXPECT_GT(lit(plain), 20u);
    EXPECT_EQ(countDifferent(plain, render(text, true, 0.0f)), 0u) << "the first frame";
    EXPECT_EQ(countDifferent(plain, render(text, true, 0.0f)), 0u) << "a frame where nothing moved";
    // Translate moves from the start: the step lands the points 86 pixels to the right.
    std::vector<F32> moved = render(text, false, -0.0524f);
    EXPECT_NE(countDifferent(plain, moved), 0u);
    text.reset(nullptr);
    EXPECT_EQ(countDifferent(moved, render(text, true, -0.0524f)), 0u) << "a step between prepare and draw";
    text.reset(nullptr);
    EXPECT_EQ(countDifferent(plain, render(text, true, 0.0f)), 0u) << "after a reset";

    // Over a foreign buffer its owner changes between frames (the dynamic mesh's vertices), unseen by the system.
    std::vector<ParticleRecord> data(3000);
    for (size_t i = 0; i < data.size(); i++)
    {
        F32 x = -0.8f + 1.6f * (F32)(i % 60) / 60.0f, y = -0.8f + 1.6f * (F32)(i / 60) / 50.0f;
        data[i].position = data[i].start = Vec4f(x, y, 0.1f * (F32)(i % 7), 1.0f);
        data[i].normal = Vec4f(0.0f, 1.0f, 0.0f, 0.0f);
    }
    GLuint buffer = uploadPoints(data);
    std::unique_ptr<ParticleSystem> field = makeField(buffer, (U32)data.size());
    // The system's own plain draw, which colours a foreign buffer anew at every draw.
    auto renderAlone = [&](ParticleSystem& ps)
    {
        target.clear();
        glEnable(GL_DEPTH_TEST);
        ps.draw(nullptr, Mat4f());
        glDisable(GL_DEPTH_TEST);
        return target.read();
    };
    for (S32 frame = 0; frame < 3; frame++)
    {
        for (ParticleRecord& r : data)
            r.position.x += 0.05f;
        uploadPoints(data, buffer);
        // The pass's frames first: the plain draw's colours would hide stale ones.
        std::vector<F32> byCompute = render(*field, true, 0.0f);
        std::vector<F32> expected = renderAlone(*field);
        EXPECT_EQ(countDifferent(expected, byCompute), 0u) << "frame " << frame << " over a foreign buffer";
    }
    glDeleteBuffers(1, &buffer);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// A frame as the scene has it: two systems each seen from two views into two targets, the sorts of all four made
// before anything is drawn, and the hook told each draw's labels in the order of the work. Fewer kept arrangements
// than draws sort again at the draws, with the same bytes.
TEST_F(ParticlePassTest, SeveralDrawsIntoTwoTargetsInOneFrame)
{
    const GLint viewport[4] = { 0, 0, 300, 200 };
    const Vec4i view(0, 0, 300, 200);
    std::vector<ParticleRecord> data = makeTestPoints(viewport);
    std::vector<ParticleRecord> second = data;
    for (ParticleRecord& r : second)
        r.position = r.start = Vec4f(-r.position.y, r.position.x, r.position.z - 0.05f, 1.0f);
    GLuint buffers[2] = { uploadPoints(data), uploadPoints(second) };
    std::unique_ptr<ParticleSystem> systems[2] = { makeField(buffers[0], (U32)data.size()), makeField(buffers[1], (U32)data.size()) };
    systems[1]->m_pointSize = 9.8f;
    FloatTarget shadow(300, 200, GL_R32F), gbuffer(300, 200, GL_RGBA32F);
    Mat4f light = testClip();
    light.set(0, 0, 0.7f);
    light.set(1, 0, 0.3f);
    std::vector<ParticleDraw> draws;
    for (S32 t = 0; t < 2; t++)
        for (S32 s = 0; s < 2; s++)
            draws.push_back({ systems[s].get(), t ? testClip() : light, t ? gbuffer.fbo : shadow.fbo, view, 10 + s, 20 + t * 2 + s });

    for (S32 kept : { 4, 1 })
    {
        ParticlePass pass(nullptr, kept);
        std::vector<S32> labels;
        ParticlePass::Hook hook = [&](S32 label) { labels.push_back(label); };
        auto render = [&](bool compute)
        {
            shadow.clear();
            gbuffer.clear();
            glEnable(GL_DEPTH_TEST);
            pass.m_drawByCompute = compute;
            labels.clear();
            pass.beginFrame();
            for (const ParticleDraw& d : draws)
                pass.addDraw(d);
            pass.prepare(hook);
            pass.drawInto(shadow.fbo, hook);
            pass.drawInto(gbuffer.fbo, hook);
            glDisable(GL_DEPTH_TEST);
            glBindFramebuffer(GL_FRAMEBUFFER, shadow.fbo);
            std::vector<F32> bytes = shadow.read();
            glBindFramebuffer(GL_FRAMEBUFFER, gbuffer.fbo);
            std::vector<F32> more = gbuffer.read();
            bytes.insert(bytes.end(), more.begin(), more.end());
            return bytes;
        };
        std::vector<F32> plain = render(false);
        for (S32 frame = 0; frame < 2; frame++)
        {
            EXPECT_EQ(countDifferent(plain, render(true)), 0u) << kept << " kept, frame " << frame << ": expected the plain draws' bytes";
            EXPECT_EQ(labels, (std::vector<S32>{ 10, 11, 10, 11, 20, 21, 22, 23 })) << "the prepares in the order told, then the draws target by target";
            for (const std::unique_ptr<ParticleSystem>& ps : systems)
                EXPECT_TRUE(pass.drewByCompute(ps.get()));
        }
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    glDeleteBuffers(2, buffers);
}

// scenes/SnakeEffectTest.cpp: the step leaves no storage binding and keeps the head inside the box; the point
// lands at the projected start and leaves no point or attribute state behind.
#include "scenes/compute/SnakeEffect.hpp"
#include "FrameCapture.hpp"
#include "PassTestSupport.hpp"
#include "base/Imports.hpp"
#include "geometry/BvhTriangle.hpp"
#include "geometry/SplitBvh.hpp"
#include "gpu/GLContext.hpp"
#include "gui/CameraControls.hpp"
#include "mesh/Mesh.hpp"
#include "support/GLTestContext.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace FW;

namespace
{

// Runs a snake effect inside a closed box uploaded as a BVH and reads its particle back from the
// GPU, then draws a fresh snake and checks pixels and GL state. The stepping test gives the effect
// a start and a velocity, calls update repeatedly and inspects the position and vector after each
// step. The drawing test takes no steps: it projects the start through the camera matrices and
// looks for the point at that pixel of the captured frame.
const F32 Half = 2.0f;

// A closed box from -2 to 2 on every axis, as a BVH on the GPU.
GpuBvhBuffers makeBoxBvh(void)
{
    // Static storage keeps its elements between calls, which is why the list is cleared before
    // each fill.
    static std::vector<BvhTriangle> triangles;
    Mesh<ColoredVertex> box;
    S32 s = box.addSubmesh();
    box.addBox(s, Vec3f(-Half), Vec3f(Half), Vec4f(1.0f));
    std::vector<const Material*> materials;
    triangles.clear();
    meshToTriangles(box, triangles, materials);
    SplitBvh bvh(&triangles, 16, 4);
    GpuBvh gpu(bvh);
    // The builder objects end with this call, so the returned buffer names are what remains; the
    // box test deletes the three of them itself.
    return gpu.upload();
}

// Copies the first SnakeParticle out of the effect's buffer into CPU memory. The array buffer
// binding ends at 0, so a binding the caller had there is lost.
SnakeParticle readParticle(const SnakeEffect& snake)
{
    SnakeParticle p;
    glBindBuffer(GL_ARRAY_BUFFER, snake.m_particleBuffer);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof(p), &p);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return p;
}

class SnakeEffectTest : public GLTest
{
protected:
    CameraControls m_camera = testCamera(Vec3f(0.0f, 0.0f, 6.0f), Vec3f(0.0f, 0.0f, -1.0f), 50.0f);
};

} // namespace

TEST_F(SnakeEffectTest, StepsUnbindTheBuffersAndBounceInsideTheBox)
{
    GLContext gl(Vec2i(16, 16));
    GpuBvhBuffers bvh = makeBoxBvh();
    const Vec3f start(0.0f, 0.5f, 0.0f);
    SnakeEffect snake(&gl, bvh, start, Vec3f(3.0f, 1.0f, 0.5f));
    SnakeParticle first = readParticle(snake);
    EXPECT_EQ(start.x, first.position.x);
    // The velocity is stored as given, not normalised: 3 goes in and 3 comes out.
    EXPECT_EQ(3.0f, first.vector.x);

    snake.update(&gl);
    for (GLuint point : {0u, 10u, 11u, 12u})
        EXPECT_EQ(0, indexedBinding(GL_SHADER_STORAGE_BUFFER_BINDING, point)) << "storage binding " << point << " stays bound";
    EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());

    // About 16 units of travel in a box 4 wide: it must have turned back at the walls.
    F32 maxAbs = 0.0f;
    // The vector is sqrt(9 + 1 + 0.25), about 3.2 long, so 16 units over 300 steps is about 1/60
    // of it per step.
    for (S32 i = 0; i < 300; i++)
    {
        snake.update(&gl);
        SnakeParticle p = readParticle(snake);
        for (S32 c = 0; c < 3; c++)
            maxAbs = std::fmax(maxAbs, std::fabs(p.position[c]));
        // maxAbs is the largest coordinate over all axes and steps so far, so the assertion stops
        // at the first step that leaves the box, with 0.01 allowed for rounding.
        ASSERT_LE(maxAbs, Half + 0.01f) << "step " << i << ": the head left the box";
    }
    SnakeParticle last = readParticle(snake);
    // A bounce may turn the vector but must not change its length, here about 3.2016.
    EXPECT_NEAR(std::sqrt(9.0f + 1.0f + 0.25f), std::sqrt(last.vector.x * last.vector.x + last.vector.y * last.vector.y + last.vector.z * last.vector.z), 1e-3f)
        << "the speed stays";
    // Without this, a head that never moved would pass the bound above, since its largest start
    // coordinate is just 0.5.
    EXPECT_GT(maxAbs, 1.5f) << "expected the head to reach the walls";
    GLuint names[3] = {bvh.nodes, bvh.triangles, bvh.triangleIndices};
    glDeleteBuffers(3, names);
}

TEST_F(SnakeEffectTest, NewSnakeDrawsAPointAtItsProjectedStartAndRestoresState)
{
    const S32 W = 64, H = 64;
    GLContext gl(Vec2i(W, H));
    const Vec3f start(0.8f, 0.5f, 0.0f);
    SnakeEffect snake(&gl, GpuBvhBuffers(), start, Vec3f(1.0f, 0.0f, 0.0f));
    GLTestContext::bindFramebuffer(W, H);
    glViewport(0, 0, W, H);

    Mat4f posToClip = makePerspective(m_camera.m_fov, m_camera.m_near, m_camera.m_far) * m_camera.getWorldToCamera();
    Vec4f clip = posToClip * Vec4f(start, 1.0f);
    // Maps clip space to pixels: divide by w, shift -1..1 to 0..1 and scale by the size. An x of
    // 0.25 after the divide gives 0.625 * 64, pixel 40. Rows count from the bottom, as in GL.
    S32 px = (S32)((clip.x / clip.w * 0.5f + 0.5f) * (F32)W);
    S32 py = (S32)((clip.y / clip.w * 0.5f + 0.5f) * (F32)H);
    ASSERT_TRUE(px > 4 && px < W - 4 && py > 4 && py < H - 4) << px << ", " << py;

    struct Case { bool smooth; F32 size; };
    // The first case equals the GL defaults, smoothing off and size 1. The second differs in both,
    // so a draw that resets to the defaults instead of restoring the caller's values fails.
    for (const Case& c : {Case{false, 1.0f}, Case{true, 3.0f}})
    {
        if (c.smooth)
            glEnable(GL_POINT_SMOOTH);
        else
            glDisable(GL_POINT_SMOOTH);
        glPointSize(c.size);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        snake.draw(&gl, nullptr, m_camera);
        EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());

        EXPECT_EQ(c.smooth, glIsEnabled(GL_POINT_SMOOTH) == GL_TRUE);
        GLfloat size = 0.0f;
        glGetFloatv(GL_POINT_SIZE, &size);
        EXPECT_EQ(c.size, size);
        EXPECT_FALSE(isAttribArrayEnabled(0)) << "attribute 0 stays enabled on the 32-byte buffer";
        GLint arrayBuffer = -1;
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
        EXPECT_EQ(0, arrayBuffer);

        CapturedFrame f = captureFrame(W, H);
        EXPECT_NE(abgr(0, 0, 0), f.at(px, py)) << "no point at the projected start " << px << ", " << py;
        // A pixel beside the point and the one mirrored through the centre must stay black, which
        // rules out a filled frame and a projection with flipped signs.
        EXPECT_EQ(abgr(0, 0, 0), f.at(px - 8, py));
        EXPECT_EQ(abgr(0, 0, 0), f.at(W - 1 - px, H - 1 - py));
        if (!c.smooth)
        {
            EXPECT_NE("", writeFramePng(f, "snake_effect"));
        }
    }
    // The next test gets the same context and TearDown does not touch point state, so the defaults
    // are put back here.
    glDisable(GL_POINT_SMOOTH);
    glPointSize(1.0f);
    GLTestContext::releaseFramebuffer();
}

// gui/CameraControlsTest.cpp: tests of the fly-through camera: movement, look limits, wheel, signatures, state.
#include "gui/CameraControls.hpp"
#include "base/Error.hpp"
#include "io/StateDump.hpp"
#include "mesh/Mesh.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace FW
{

namespace
{

// Without the stereo bit the camera never asks for a display.
const U32 s_noStereo = CameraControls::Feature_All & ~(U32)CameraControls::Feature_StereoControls;

// Builds the set of held keys that move() takes, so a test can steer the camera without sending
// window events.
Set<String> keys(std::initializer_list<const char*> names)
{
    Set<String> s;
    for (const char* n : names)
        s.add(String(n));
    return s;
}

// Compares component by component, so a failure shows which axis is off. A tolerance of 0 demands
// equal values.
void expectVec(const Vec3f& expected, const Vec3f& got, F32 tol, const char* what)
{
    EXPECT_NEAR(expected.x, got.x, tol) << what;
    EXPECT_NEAR(expected.y, got.y, tol) << what;
    EXPECT_NEAR(expected.z, got.z, tol) << what;
}

} // namespace

// A new camera stands at (0, 0, 1.5), looks down -z and has speed 0.2. One second of W therefore
// ends at 1.5 - 0.2 = 1.3, and with a boost of 5 at 1.5 - 1.0 = 0.5. Alt makes the arrow key move
// the camera instead of turning it.
TEST(CameraControls, KeysMoveAtTheSpeedTimesTheBoost)
{
    CommonControls cc;
    struct Case { const char* what; std::initializer_list<const char*> held; F32 boost; Vec3f expectedPos; };
    const Case cases[] = {
        { "W for one second", { "U+0057" }, 1.0f, Vec3f(0.0f, 0.0f, 1.3f) },
        { "W with the space boost", { "U+0057" }, 5.0f, Vec3f(0.0f, 0.0f, 0.5f) },
        { "Alt+Left moves left", { "Alt", "Left" }, 1.0f, Vec3f(-0.2f, 0.0f, 1.5f) },
        { "R moves up", { "U+0052" }, 1.0f, Vec3f(0.0f, 0.2f, 1.5f) },
        { "S and W cancel", { "U+0057", "U+0053" }, 1.0f, Vec3f(0.0f, 0.0f, 1.5f) },
    };
    for (const Case& c : cases)
    {
        // A new camera for each case, since move() adds to the position and the expected values
        // count from the start.
        CameraControls cam(&cc, s_noStereo);
        cam.move(keys(c.held), 1.0f, c.boost);
        expectVec(c.expectedPos, cam.m_position, 1e-5f, c.what);
    }

    // Left alone yaws left at one radian per second and does not move.
    CameraControls cam(&cc, s_noStereo);
    cam.move(keys({ "Left" }), 1.0f, 1.0f);
    expectVec(Vec3f(0.0f, 0.0f, 1.5f), cam.m_position, 1e-6f, "yaw keeps the position");
    expectVec(Vec3f(-std::sin(1.0f), 0.0f, -std::cos(1.0f)), cam.m_forward, 1e-5f, "yaw left");
}

// Forty steps of 0.1 s are 4 seconds of looking up. At the one radian per second of the yaw that
// would be 4 radians, far past the quarter turn to the up axis, so only a limit can keep the view
// short of it.
TEST(CameraControls, KeepAlignedStopsShortOfTheUpAxisAndIgnoresRoll)
{
    CommonControls cc;
    CameraControls cam(&cc, s_noStereo);
    cam.m_keepAligned = true;
    for (S32 i = 0; i < 40; i++)
        cam.move(keys({ "Up" }), 0.1f, 1.0f);
    // Rounding can push the dot product of two unit vectors just above 1, where acos gives NaN;
    // the clamp prevents that. 11.5 degrees is about 0.2 radians, so 0.19 leaves a little room.
    F32 angle = std::acos(clamp(dot(normalize(cam.m_forward), Vec3f(0.0f, 1.0f, 0.0f)), -1.0f, 1.0f));
    EXPECT_GT(angle, 0.19f) << "expected the view to stay about 11.5 degrees off the up axis";
    cam.move(keys({ "U+0051" }), 1.0f, 1.0f);
    expectVec(Vec3f(0.0f, 1.0f, 0.0f), cam.m_up, 0.0f, "Q does not roll a kept-aligned camera");

    // The same key without alignment, to show that the roll is held back by the flag and not
    // missing altogether: half a second tilts up.x to -sin(0.5), about -0.48.
    CameraControls free(&cc, s_noStereo);
    free.move(keys({ "U+0051" }), 0.5f, 1.0f);
    EXPECT_NEAR(-std::sin(0.5f), free.m_up.x, 1e-5f) << "Q rolls the camera";
}

// Wheel notches arrive as key-down events with no key-up. Two up and one down come to a net factor
// of 1.2, so the speed goes from 0.2 to 0.24.
TEST(CameraControls, WheelScalesTheSpeed)
{
    CommonControls cc;
    CameraControls cam(&cc, s_noStereo);
    Window::Event ev;
    ev.type = Window::EventType_KeyDown;
    for (const char* k : { "!WheelUp", "!WheelUp", "!WheelDown" })
    {
        ev.key = k;
        cam.handleEvent(ev);
    }
    EXPECT_NEAR(0.24f, cam.m_speed, 1e-6f);
}

TEST(CameraControls, BasisAndTransformsAgree)
{
    CommonControls cc;
    CameraControls cam(&cc, s_noStereo);
    cam.m_position = Vec3f(1.0f, 2.0f, 3.0f);
    cam.m_forward = Vec3f(1.0f, 0.0f, 0.0f);
    Mat4f c2w = cam.getCameraToWorld();
    Mat4f w2c = cam.getWorldToCamera();
    Mat4f id = c2w * w2c;
    // In a 4 x 4 matrix held as 16 elements the diagonal sits at 0, 5, 10 and 15, whether it is
    // stored by rows or by columns.
    for (S32 i = 0; i < 16; i++)
        EXPECT_NEAR((i % 5 == 0) ? 1.0f : 0.0f, id.m[i], 1e-5f) << "element " << i;
    expectVec(Vec3f(0.0f, 0.0f, 0.0f), w2c.transformPoint(cam.m_position), 1e-6f, "position maps to the origin");

    CameraControls other(&cc, s_noStereo);
    // Doubling all elements turns the translation into (2, 4, 6) with w = 2, which must still read
    // as (1, 2, 3). The doubled axes must come back at unit length.
    other.setCameraToWorld(c2w * 2.0f);    // w = 2 divides the translation
    expectVec(cam.m_position, other.m_position, 1e-5f, "position");
    expectVec(cam.m_forward, other.m_forward, 1e-5f, "forward");
    expectVec(Vec3f(0.0f, 1.0f, 0.0f), other.m_up, 1e-5f, "up");
}

// A point seen m_fov / 2 off the axis, up or sideways, lands as many pixels from the view's centre either way, on
// the edge of the view's shorter side.
TEST(CameraControls, CameraToClipKeepsRoundThingsRound)
{
    CommonControls cc;
    CameraControls cam(&cc, s_noStereo);
    cam.m_fov = 50.0f;
    // Half of the 50 degree field of view: at distance 1 in front of the camera, a point this far
    // off the axis is seen at 25 degrees.
    const F32 t = std::tan(25.0f * 3.14159265f / 180.0f);
    struct Case { Vec2i size; F32 edgePixels; };
    const Case cases[] = {
        { Vec2i(400, 400), 200.0f }, { Vec2i(400, 300), 150.0f }, { Vec2i(640, 360), 180.0f },
        { Vec2i(300, 400), 150.0f }, { Vec2i(0, 0), 0.0f },
    };
    for (const Case& c : cases)
    {
        Mat4f toClip = cam.getCameraToClip(c.size);
        Vec4f up = toClip * Vec4f(0.0f, t, -1.0f, 1.0f);
        Vec4f side = toClip * Vec4f(t, 0.0f, -1.0f, 1.0f);
        // An empty view has no aspect ratio to correct for, and the pixel sums below would be
        // meaningless, so this case is compared with the plain projection and left.
        if (c.size.x <= 0)
        {
            // No view: the square projection.
            Mat4f square = makePerspective(cam.m_fov, cam.m_near, cam.m_far);
            for (S32 i = 0; i < 16; i++)
                EXPECT_EQ(square.m[i], toClip.m[i]) << "element " << i;
            continue;
        }
        // Divide by w, then scale the -1 to 1 range by half the view in pixels. For 400 x 300, up
        // gives 1 * 150 and sideways 0.75 * 200, both 150.
        F32 upPixels = up.y / up.w * 0.5f * (F32)c.size.y;
        F32 sidePixels = side.x / side.w * 0.5f * (F32)c.size.x;
        EXPECT_NEAR(c.edgePixels, upPixels, 1e-3f) << "size " << c.size.x << "x" << c.size.y;
        EXPECT_NEAR(c.edgePixels, sidePixels, 1e-3f) << "size " << c.size.x << "x" << c.size.y;
        // The aspect correction may touch x and y only: a point on the far plane must still land
        // at depth 1.
        Vec4f far = toClip * Vec4f(0.0f, 0.0f, -cam.m_far, 1.0f);
        EXPECT_NEAR(1.0f, far.z / far.w, 1e-4f) << "the depth range stays the camera's";
    }
}

TEST(CameraControls, SignatureRoundTripsAndBadTextLeavesTheCamera)
{
    CommonControls cc;
    CameraControls cam(&cc, s_noStereo);
    // Mixed sizes and signs; the position is later compared with tolerance 0, so the text has to
    // carry these floats without loss.
    cam.m_position = Vec3f(0.25f, -3.0f, 1e5f);
    cam.m_forward = normalize(Vec3f(0.3f, -0.5f, -0.8f));
    cam.m_speed = 0.75f;
    cam.m_keepAligned = true;
    String sig = cam.encodeSignature();
    // The signature is a quoted string followed by a comma, and decoding expects those marks as
    // well.
    ASSERT_TRUE(sig.startsWith("\"") && sig.endsWith("\","));

    CameraControls copy(&cc, s_noStereo);
    // White space on either side is accepted; other trailing text is refused further down.
    copy.decodeSignature(String("  \n") + sig + " \n");
    EXPECT_FALSE(hasError()) << getError().getPtr();
    expectVec(cam.m_position, copy.m_position, 0.0f, "position");
    expectVec(cam.m_forward, copy.m_forward, 1e-6f, "forward");
    expectVec(cam.m_up, copy.m_up, 1e-6f, "up");
    EXPECT_EQ(cam.m_speed, copy.m_speed);
    EXPECT_TRUE(copy.m_keepAligned);

    // The initial camera round-trips too (axis-aligned directions use the short form).
    CameraControls init(&cc, s_noStereo), back(&cc, s_noStereo);
    // Moved off the default so that a decode which changed nothing would fail the check.
    back.m_speed = 9.0f;
    back.decodeSignature(init.encodeSignature());
    EXPECT_EQ(0.2f, back.m_speed);

    // A character that is no signature digit, no text at all, and a text that breaks off early.
    // The null ends the loop.
    const char* bad[] = { "\"!", "", "\"AAAAAA", nullptr };
    for (S32 i = 0; bad[i]; i++)
    {
        CameraControls c(&cc, s_noStereo);
        c.m_speed = 5.0f;
        c.decodeSignature(bad[i]);
        // clearError() hands back the pending message and clears it, so each round starts without
        // an error.
        EXPECT_EQ(String("CameraControls: Invalid signature!"), clearError()) << "for \"" << bad[i] << "\"";
        EXPECT_EQ(5.0f, c.m_speed);
    }
    CameraControls c(&cc, s_noStereo);
    // Everything before the x is valid, yet the position must stay at its default: fields may be
    // taken over only once the whole text has been accepted.
    String tail = sig + "x";
    c.decodeSignature(tail);
    EXPECT_TRUE(hasError()) << "trailing text";
    clearError();
    EXPECT_EQ(Vec3f(0.0f, 0.0f, 1.5f), c.m_position);
}

TEST(CameraControls, StateRoundTripsAndMissingEntriesKeepDefaults)
{
    CommonControls cc;
    CameraControls cam(&cc, s_noStereo);
    cam.m_position = Vec3f(4.0f, 5.0f, 6.0f);
    cam.m_fov = 33.0f;
    cam.m_keepAligned = true;
    StateDump d;
    cam.writeState(d);
    // The count is fixed here, so adding or dropping a saved field means changing this number too.
    EXPECT_EQ(11, d.getNumEntries());
    EXPECT_NE(nullptr, d.get("CameraControls::m_position"));

    CameraControls other(&cc, s_noStereo);
    // The dump holds the default 3.0, so 77 must be overwritten by the read.
    other.m_far = 77.0f;
    other.readState(d);
    EXPECT_EQ(cam.m_position, other.m_position);
    EXPECT_EQ(33.0f, other.m_fov);
    EXPECT_TRUE(other.m_keepAligned);
    EXPECT_EQ(3.0f, other.m_far);

    StateDump empty;
    // A missing entry brings back the default rather than keeping the present value: the field of
    // view goes from 33 to 70.
    other.readState(empty);
    EXPECT_EQ(Vec3f(0.0f, 0.0f, 1.5f), other.m_position);
    EXPECT_EQ(70.0f, other.m_fov);
}

TEST(CameraControls, GuiControlsFollowTheFeaturesAndAreRemovedTogether)
{
    CommonControls cc;
    CameraControls cam(&cc, s_noStereo);
    cam.addGUIControls();
    // These counts are for the features without the stereo bit, and the slider indices below
    // depend on the order in which the controls are added.
    EXPECT_EQ(3, cc.getToggles().getSize());
    EXPECT_EQ(4, cc.getSliders().getSize());
    EXPECT_FALSE(cc.getSliders()[1]->stackWithPrevious);    // FOV heads its stack
    EXPECT_TRUE(cc.getSliders()[2]->stackWithPrevious);
    cam.removeGUIControls();
    EXPECT_EQ(0, cc.getToggles().getSize());
    EXPECT_EQ(0, cc.getSliders().getSize());

    // Uses the same, now emptied, controls object, so the counts are this camera's alone.
    CameraControls few(&cc, CameraControls::Feature_SpeedSlider);
    few.addGUIControls();
    EXPECT_EQ(0, cc.getToggles().getSize());
    EXPECT_EQ(1, cc.getSliders().getSize());
}

// Each case presses a button, sends one mouse movement and checks the whole pose. Screen y grows
// downwards, so a delta of -100 looks up. At 0.005 per pixel, 100 pixels turn by 0.5 radians;
// panning also scales by the speed, so (10, 20) moves the camera by (-0.01, 0.02).
TEST(CameraControls, MouseDragsLookPanAndDolly)
{
    CommonControls cc;
    const F32 r = 0.005f;      // radians, or speed fractions, per pixel
    struct Case { const char* what; const char* button; Vec2i delta; Vec3f expectedPos; Vec3f expectedForward; Vec3f expectedUp; };
    const Case cases[] = {
        { "left drag right turns right", "!MouseLeft", Vec2i(100, 0), Vec3f(0.0f, 0.0f, 1.5f),
          Vec3f(std::sin(100 * r), 0.0f, -std::cos(100 * r)), Vec3f(0.0f, 1.0f, 0.0f) },
        { "left drag up looks up", "!MouseLeft", Vec2i(0, -100), Vec3f(0.0f, 0.0f, 1.5f),
          Vec3f(0.0f, std::sin(100 * r), -std::cos(100 * r)), Vec3f(0.0f, std::cos(100 * r), std::sin(100 * r)) },
        { "middle drag pans against the mouse", "!MouseMiddle", Vec2i(10, 20), Vec3f(-10 * 0.2f * r, 20 * 0.2f * r, 1.5f),
          Vec3f(0.0f, 0.0f, -1.0f), Vec3f(0.0f, 1.0f, 0.0f) },
        { "right drag down dollies in", "!MouseRight", Vec2i(5, 20), Vec3f(0.0f, 0.0f, 1.5f - 20 * 0.2f * r),
          Vec3f(0.0f, 0.0f, -1.0f), Vec3f(0.0f, 1.0f, 0.0f) },
        { "no button: nothing", nullptr, Vec2i(50, 50), Vec3f(0.0f, 0.0f, 1.5f),
          Vec3f(0.0f, 0.0f, -1.0f), Vec3f(0.0f, 1.0f, 0.0f) },
    };
    for (const Case& c : cases)
    {
        CameraControls cam(&cc, s_noStereo);
        Window::Event ev;
        if (c.button)
        {
            ev.type = Window::EventType_KeyDown;
            ev.key = c.button;
            cam.handleEvent(ev);
        }
        // Start from a blank event so that the button's key does not travel along with the
        // movement.
        ev = Window::Event();
        ev.type = Window::EventType_Mouse;
        ev.mouseKnown = true;
        ev.mouseDelta = c.delta;
        cam.handleEvent(ev);
        expectVec(c.expectedPos, cam.m_position, 1e-6f, c.what);
        expectVec(c.expectedForward, cam.m_forward, 1e-6f, c.what);
        expectVec(c.expectedUp, cam.m_up, 1e-6f, c.what);

        // Once the button is up, the same movement does nothing.
        if (c.button)
        {
            Window::Event up;
            up.type = Window::EventType_KeyUp;
            up.key = c.button;
            cam.handleEvent(up);
            Vec3f pos = cam.m_position, fwd = cam.m_forward;
            // The same movement event again; only the key-up in between can make it do nothing.
            cam.handleEvent(ev);
            EXPECT_EQ(pos, cam.m_position) << c.what << ": after the release";
            EXPECT_EQ(fwd, cam.m_forward) << c.what << ": after the release";
        }
    }
}

TEST(CameraControls, InitForMeshFramesTheBoxAndIgnoresEmptyOnes)
{
    // Makes a mesh of bare vertices without triangles, which is enough here because the framing is
    // tested on the positions alone.
    auto meshOf = [](std::initializer_list<Vec3f> points)
    {
        Mesh<MeshVertex> m;
        for (const Vec3f& p : points)
        {
            MeshVertex v = {};
            v.p = p;
            m.addVertex(v);
        }
        return m;
    };
    CommonControls cc;
    CameraControls cam(&cc, s_noStereo);
    // Turned away from the default view, so the checks below prove that framing resets the
    // direction.
    cam.m_forward = Vec3f(1.0f, 0.0f, 0.0f);
    cam.m_up = Vec3f(0.0f, 0.0f, 1.0f);
    Mesh<MeshVertex> box = meshOf({ Vec3f(-1.0f, 0.0f, 2.0f), Vec3f(3.0f, 1.0f, 4.0f), Vec3f(0.0f, 0.5f, 3.0f) });
    cam.initForMesh(&box);      // largest extent 4, centre (1, 0.5, 3)
    expectVec(Vec3f(1.0f, 0.5f, 6.0f), cam.m_position, 1e-6f, "three quarters of the extent in front of the centre");
    expectVec(Vec3f(0.0f, 0.0f, -1.0f), cam.m_forward, 0.0f, "forward");
    expectVec(Vec3f(0.0f, 1.0f, 0.0f), cam.m_up, 0.0f, "up");
    // These scale with the largest extent of 4: near is 0.0005 of it, speed 0.1, stereo separation
    // 0.002 and far 1.5.
    EXPECT_FLOAT_EQ(0.002f, cam.m_near);
    EXPECT_FLOAT_EQ(0.4f, cam.m_speed);
    EXPECT_FLOAT_EQ(0.008f, cam.m_stereoSeparation);
    EXPECT_FLOAT_EQ(6.0f, cam.m_far);
    EXPECT_EQ(70.0f, cam.m_fov) << "the field of view is the user's";

    // No mesh, no vertices, or a single point: the camera stays where it is.
    Mesh<MeshVertex> none = meshOf({});
    // Two equal vertices: the mesh is not empty but its extent is 0, which would scale the speed
    // and both clip distances to 0.
    Mesh<MeshVertex> point = meshOf({ Vec3f(5.0f, 5.0f, 5.0f), Vec3f(5.0f, 5.0f, 5.0f) });
    for (const MeshBase* m : { (const MeshBase*)nullptr, (const MeshBase*)&none, (const MeshBase*)&point })
    {
        CameraControls c(&cc, s_noStereo);
        c.m_position = Vec3f(7.0f, 8.0f, 9.0f);
        c.m_speed = 3.0f;
        c.initForMesh(m);
        EXPECT_EQ(Vec3f(7.0f, 8.0f, 9.0f), c.m_position) << (m == &point ? "a point" : m ? "no vertices" : "no mesh");
        EXPECT_EQ(3.0f, c.m_speed);
    }
}

} // namespace FW

// demo/CameraPathTest.cpp: the camera flight's file form, evaluation and editing.
#include "demo/CameraPath.hpp"
#include "base/Error.hpp"
#include "base/String.hpp"
#include "demo/DemoTimeline.hpp"
#include "demo/SyncTrack.hpp"
#include "geometry/Curve.hpp"
#include "gui/CameraControls.hpp"
#include "io/SaveFaults.hpp"
#include "support/HugeFile.hpp"
#include "support/Output.hpp"
#include "support/TempDir.hpp"
#include "support/Tools.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace FW;

namespace
{

std::string tempPath(const char* name)
{
    // The directory is made on the first call and shared by every test that calls this, so each
    // test needs a file name of its own, and nothing may create "missing.txt", which one test
    // expects to be absent.
    static TempDir dir("campath");
    return dir.path(name);
}

// A unit quaternion for a rotation about y.
Vec4f yRotation(F32 angle)
{
    // The order is (x, y, z, w), and the quaternion holds half the angle: a turn of 0.6 radians
    // gives (0, sin 0.3, 0, cos 0.3).
    return Vec4f(0.0f, std::sin(angle / 2.0f), 0.0f, std::cos(angle / 2.0f));
}

// Seven points make two cubic segments, 0 to 3 and 3 to 6, that share point 3. Point i stands at
// (i, i * i, 0), turned by 0.2 * i radians about y, so point 3 is (3, 9, 0) at 0.6 radians.
// Several tests rely on these numbers.
CameraPath twoSegments(void)
{
    CameraPath path;
    for (int i = 0; i < 7; i++)
    {
        path.m_positions.push_back(Vec3f((F32)i, (F32)(i * i), 0.0f));
        path.m_orientations.push_back(yRotation(0.2f * (F32)i));
    }
    return path;
}

void expectNear(const Vec3f& a, const Vec3f& b, F32 eps = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

// The rotation that evaluate builds from a unit quaternion, applied to a vector.
Vec3f rotate(const Vec4f& q, const Vec3f& v)
{
    Vec3f u(q.x, q.y, q.z);
    // Holds only for a unit quaternion. Negating q changes the sign of both u and q.w, which
    // cancels in each product, so q and -q give the same result.
    return v + cross(u, cross(u, v) + v * q.w) * 2.0f;
}

} // namespace

TEST(CameraPath, EvaluatesSegmentsAndClampsAtTheEnd)
{
    CameraPath path = twoSegments();
    Mat4f start = path.evaluate(0.0f);
    expectNear(start.getTranslation(), path.m_positions[0]);
    // The expected axis comes from the formula above and not from a matrix, so an error in how
    // evaluate builds its matrix cannot cancel out.
    expectNear(start.transformVector(Vec3f(1, 0, 0)), rotate(path.m_orientations[0], Vec3f(1, 0, 0)));

    Mat4f mid = path.evaluate(1.5f);
    const auto& p = path.m_positions;
    // The whole part of the parameter picks the segment and the rest is the place in it: 1.5 is
    // halfway through segment 1. Here x is (3 + 3 * 4 + 3 * 5 + 6) / 8 = 4.5 and y is (9 + 3 * 16
    // + 3 * 25 + 36) / 8 = 21.
    expectNear(mid.getTranslation(), bezierPoint(p[3], p[4], p[5], p[6], 0.5f));
    // Halfway between the rotations of points 3 and 6 (0.6 and 1.2 radians about y).
    expectNear(mid.transformVector(Vec3f(0, 0, 1)), rotate(yRotation(0.9f), Vec3f(0, 0, 1)));

    // 2.0 is the exact end of two segments. Converting 1e30 or infinity to an integer is undefined
    // in C++, so the limit has to be applied before a segment number is taken.
    for (F32 t : {2.0f, 5.0f, 1e30f, (F32)INFINITY})
    {
        Mat4f end = path.evaluate(t);
        expectNear(end.getTranslation(), p[6]);
        expectNear(end.transformVector(Vec3f(1, 0, 0)), rotate(path.m_orientations[6], Vec3f(1, 0, 0)));
    }
}

TEST(CameraPath, NegativeParametersExtendSegmentZero)
{
    CameraPath path = twoSegments();
    const auto& p = path.m_positions;
    // Below zero the cubic is continued, not clamped. At t = -7 the height is 3t + 6t * t = 273,
    // summed from terms in the thousands; floats near 273 lie about 3e-5 apart, hence the wider
    // tolerance.
    for (F32 t : {-0.5f, -1.5f, -7.0f})
        expectNear(path.evaluate(t).getTranslation(), bezierPoint(p[0], p[1], p[2], p[3], t), 1e-3f);
}

TEST(CameraPath, FourPointsStayInSegmentZero)
{
    CameraPath path = twoSegments();
    path.m_positions.resize(4);
    path.m_orientations.resize(4);
    const auto& p = path.m_positions;
    expectNear(path.evaluate(0.999f).getTranslation(), bezierPoint(p[0], p[1], p[2], p[3], 0.999f));
    // Rounding 1.0 down would name segment 1, which needs points 3 to 6, and this path ends at
    // point 3.
    expectNear(path.evaluate(1.0f).getTranslation(), p[3]);
}

TEST(CameraPath, OppositeAndEqualQuaternionsGiveOneRotation)
{
    CameraPath path = twoSegments();
    Vec4f q = yRotation(0.7f);
    path.m_orientations[0] = q;
    // The dot product of the two ends is now -1, and 1 in the equal case below. At both values a
    // spherical interpolation would divide by the sine of zero or pi, and a plain blend of q and
    // -q vanishes halfway.
    path.m_orientations[3] = -q;
    for (F32 f : {0.0f, 0.3f, 0.8f})
        expectNear(path.evaluate(f).transformVector(Vec3f(1, 0, 0)), rotate(q, Vec3f(1, 0, 0)));
    path.m_orientations[3] = q;
    for (F32 f : {0.25f, 0.5f})
        expectNear(path.evaluate(f).transformVector(Vec3f(0, 0, 1)), rotate(q, Vec3f(0, 0, 1)));
}

TEST(CameraPath, AddPointReproducesTheMatrix)
{
    // Rotations that reach each branch of the quaternion extraction.
    const struct { Vec3f axis; F32 angle; } rotations[] = {
        {Vec3f(0, 1, 0), 0.3f}, {Vec3f(1, 0, 0), 3.0f}, {Vec3f(0, 1, 0), 3.0f}, {Vec3f(0, 0, 1), 3.0f},
    };
    // At 0.3 radians the trace is 1 + 2 cos 0.3, about 2.9, and w is the largest component. At 3.0
    // radians it is about -0.98 and w only cos 1.5 = 0.07, so x, y or z leads, depending on the
    // axis.
    for (const auto& r : rotations)
    {
        Mat4f m = Mat4f::fromMat3(makeRotation(r.axis, r.angle));
        m.setCol(3, Vec4f(1.0f, 2.0f, 3.0f, 1.0f));
        CameraPath path;
        // The same pose goes in four times because evaluate needs a full segment. With equal
        // control points the curve stays at that point.
        for (int i = 0; i < 4; i++)
            path.addPoint(m);
        Mat4f back = path.evaluate(0.0f);
        for (int i = 0; i < 16; i++)
            EXPECT_NEAR(back.m[i], m.m[i], 1e-5f) << "element " << i << " of rotation by " << r.angle;
    }
}

TEST(CameraPath, SaveAndLoadKeepSixDigits)
{
    CameraPath path = twoSegments();
    // These values have more digits than the file keeps, and differ widely in size, so a fixed
    // number of decimals would lose the small one.
    path.m_positions[2] = Vec3f(1.2345678f, -0.000123456f, 98765.43f);
    std::string file = tempPath("roundtrip.txt");
    path.save(file);
    ASSERT_FALSE(hasError()) << getError().getPtr();

    CameraPath loaded(file);
    ASSERT_FALSE(hasError()) << getError().getPtr();
    ASSERT_EQ(loaded.getNumPoints(), 7);
    // The tolerance is relative: 98765.43 may return as 98765.4, while a coordinate of 0 must
    // return as exactly 0. Orientations are not compared here.
    for (int i = 0; i < 7; i++)
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(loaded.m_positions[i][c], path.m_positions[i][c], std::fabs(path.m_positions[i][c]) * 1e-5f);
    std::remove(file.c_str());
}

TEST(CameraPath, BadFilesLeaveAnEmptyPathAndAnError)
{
    std::string file = tempPath("bad.txt");
    // In order: nothing, no number, a count of two with one point, a count beyond 32 bits, and a
    // letter inside an orientation.
    const char* texts[] = {"", "abc", "2\n1 2 3\n0 0 0 1\n", "99999999999\n1 2 3\n", "4\n1 2 3\n0 0 0 x\n"};
    for (const char* text : texts)
    {
        // The unnamed stream closes at the end of the statement, so the text is on disk before the
        // path reads it.
        std::ofstream(file) << text;
        CameraPath path(file);
        EXPECT_TRUE(hasError()) << "text: " << text;
        EXPECT_EQ(path.getNumPoints(), 0);
        clearError();
    }
    CameraPath missing(tempPath("missing.txt"));
    EXPECT_TRUE(hasError());
    EXPECT_NE(String(getError()).indexOf("missing.txt"), -1) << getError().getPtr();
    clearError();

    // Every cut of a valid file either loads fully or reports.
    CameraPath good = twoSegments();
    good.save(file);
    std::ifstream in(file);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t len = 0; len < bytes.size(); len++)
    {
        std::ofstream(file) << bytes.substr(0, len);
        CameraPath cut(file);
        // A cut inside the last number can leave a shorter but valid one, so seven points are
        // allowed even for a cut file. A count in between would mean a partly loaded path got out.
        EXPECT_TRUE(cut.getNumPoints() == 0 || cut.getNumPoints() == 7) << "length " << len;
        EXPECT_EQ(hasError(), cut.getNumPoints() == 0) << "length " << len;
        clearError();
    }
    std::remove(file.c_str());
}

TEST(CameraPath, TooFewPointsEndTheProcess)
{
    CameraPath path = twoSegments();
    path.m_positions.resize(3);
    path.m_orientations.resize(3);
    // The call runs in a child process, since it exits instead of returning. The empty pattern
    // accepts any error text.
    EXPECT_EXIT(path.evaluate(0.0f), testing::ExitedWithCode(1), "");
}

TEST(CameraPath, SampleFollowsTheBezier)
{
    CameraPath path = twoSegments();
    std::vector<CurvePoint> curve = path.sample();
    ASSERT_FALSE(curve.empty());
    expectNear(curve.front().V, path.m_positions[0]);
    expectNear(curve.back().V, path.m_positions[6], 1e-4f);
}

TEST(CameraPath, TheDemoFlightLooksAtItsTargets)
{
    std::string file = tempPath("flight.txt");
    ASSERT_EQ(runTool("make_cam_path", {file}), 0);
    CameraPath path(file);
    ASSERT_FALSE(hasError()) << getError().getPtr();
    // A chain of cubic segments has 3k + 1 points: four for the first segment and three more for
    // each further one.
    ASSERT_EQ(path.getNumPoints() % 3, 1);
    ASSERT_GE(path.getNumPoints(), 4);

    // The first pose stands at (0, 28, 62) and looks at (8, 4, 0): the camera's -z points there, its x stays level.
    Mat4f start = path.evaluate(0.0f);
    expectNear(start.getTranslation(), Vec3f(0, 28, 62));
    Vec3f forward = -start.transformVector(Vec3f(0, 0, 1));
    // The direction before normalizing is (8, -24, -62): slightly right, down and ahead.
    expectNear(forward, normalize(Vec3f(8, 4, 0) - Vec3f(0, 28, 62)));
    EXPECT_NEAR(start.transformVector(Vec3f(1, 0, 0)).y, 0.0f, 1e-5f);
    std::remove(file.c_str());
}

// The demo's own camera flight and tracks (run from the repository root): while the last greeting is shown
// (86 to 95 s of music), the whole of it, "VELMORIKKA <3" from x = -0.8 to 31.7 at heights 2.7 to 5.85, is inside
// the frame the scene draws at 800x600.
TEST(DemoCameraFlight, LastGreetingStaysWholeInTheFrame)
{
    CameraPath path("assets/cam_path.txt");
    ASSERT_FALSE(hasError()) << "run scripts/content.sh first: " << clearError().getPtr();
    SyncDevice* device = createSyncDevice("tracks/sync");
    ASSERT_NE(device, nullptr);
    const SyncTrack* camTime = getSyncTrack(device, "cam_time");
    ASSERT_NE(camTime, nullptr);
    ASSERT_GT(camTime->numKeys, 0u) << "run scripts/content.sh first";

    CameraControls camera(nullptr, CameraControls::Feature_All & ~(U32)CameraControls::Feature_StereoControls);
    // These two settings match those the application gives its own camera; with others, the frame
    // computed here would not be the one shown.
    camera.m_keepAligned = true;
    camera.m_far = 200.0f;
    // A step of 0.25 is exact in binary, so the loop takes 37 samples and does reach 95.0.
    for (F64 seconds = 86.0; seconds <= 95.0; seconds += 0.25)
    {
        // The music time becomes a row, the row gives the track's value, and that value is the
        // path parameter.
        camera.setCameraToWorld(path.evaluate(getSyncValue(camTime, seconds * g_rowsPerSecond)));
        Mat4f toScreen = camera.getCameraToClip(Vec2i(800, 600)) * camera.getWorldToCamera();
        // The text lies inside this box, and a projection keeps a box within the hull of its
        // corners as long as every w is positive, so eight corners stand for all of it.
        for (F32 x : {-0.8f, 31.7f})
            for (F32 y : {2.7f, 5.85f})
                for (F32 z : {-0.25f, 0.25f})
                {
                    Vec4f c = toScreen * Vec4f(x, y, z, 1.0f);
                    // Must come before the division: a corner behind the camera could otherwise
                    // divide to coordinates that look inside the frame.
                    ASSERT_GT(c.w, 0.0f) << "at " << seconds << " s";
                    // The frame ends at 1, so 0.98 keeps 8 pixels free at each side of an 800
                    // pixel width, and 6 at top and bottom of 600.
                    EXPECT_LE(std::fabs(c.x / c.w), 0.98f) << "corner x " << x << " out of the frame at " << seconds << " s";
                    EXPECT_LE(std::fabs(c.y / c.w), 0.98f) << "corner y " << y << " out of the frame at " << seconds << " s";
                }
    }
    destroySyncDevice(device);
}

TEST(CameraPath, RemoveLastPrintsTheCountAndDropsOnePoint)
{
    CameraPath path = twoSegments();
    CameraPath kept = twoSegments();
    std::string printed;
    {
        CapturedStdout out;
        path.removeLast();
        path.removeLast();
        printed = out.finish();
    }
    // The count is printed before the point goes: 7, then 6, with 5 left.
    EXPECT_EQ(printed, "7\n6\n");
    ASSERT_EQ(path.getNumPoints(), 5);
    ASSERT_EQ(path.m_orientations.size(), 5u) << "expected the orientation removed with its position";
    for (int i = 0; i < 5; i++)
    {
        EXPECT_EQ(path.m_positions[i], kept.m_positions[i]) << "point " << i;
        EXPECT_EQ(path.m_orientations[i], kept.m_orientations[i]) << "point " << i;
    }

    // An empty path still says how many points it has, and stays empty.
    CameraPath empty;
    {
        CapturedStdout out;
        empty.removeLast();
        printed = out.finish();
    }
    EXPECT_EQ(printed, "0\n");
    EXPECT_EQ(empty.getNumPoints(), 0);
    EXPECT_TRUE(empty.m_orientations.empty());
}

TEST(CameraPath, APipeIsRefusedWithoutWaitingForAWriter)
{
    std::string pipe = test::makeFifo(tempPath("pipe.txt"));
    clearError();
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // does here.
    CameraPath path(pipe);
    // Cancels any alarm still pending, so that it cannot go off in a later test.
    alarm(0);
    EXPECT_EQ(path.getNumPoints(), 0);
    EXPECT_NE(String(getError()).indexOf("Cannot open camera path file '" + String(pipe.c_str()) + "'"), -1) << getError().getPtr();
    clearError();
    std::remove(pipe.c_str());
}

TEST(CameraPath, AFailedSaveKeepsTheOldFile)
{
    std::string file = tempPath("kept.txt");
    CameraPath old = twoSegments();
    old.save(file);
    ASSERT_FALSE(hasError()) << getError().getPtr();
    // Ten points against the old seven, so the count after loading tells which of the two files is
    // on disk.
    CameraPath longer = twoSegments();
    for (int i = 0; i < 3; i++)
    {
        longer.m_positions.push_back(Vec3f((F32)i, 1.0f, 2.0f));
        longer.m_orientations.push_back(yRotation(0.1f * (F32)i));
    }

    test::withFullDisk(40, [&] { longer.save(file); });
    EXPECT_NE(String(getError()).indexOf(file.c_str()), -1) << getError().getPtr();
    clearError();
    CameraPath loaded(file);
    EXPECT_FALSE(hasError()) << getError().getPtr();
    EXPECT_EQ(loaded.getNumPoints(), 7) << "expected the old path whole";
    // A failed save must not leave its temporary file beside the target either.
    EXPECT_FALSE(test::hasTempOf(std::filesystem::path(file).parent_path().string(), "kept.txt"));
    clearError();
    std::remove(file.c_str());
}

// A number with the white space before it may take 64 KiB; one byte more, in white space or in digits, is damage.
TEST(CameraPath, ANumberPastItsBoundIsDamage)
{
    std::string file = tempPath("long.txt");
    // The first position's x takes the LF before it, the blanks and its digit: 65536 bytes.
    for (size_t blanks : { 65534u, 65535u })
    {
        std::ofstream(file) << "1\n" << std::string(blanks, ' ') << "1 2 3\n0 0 0 1\n";
        clearError();
        CameraPath path(file);
        EXPECT_EQ(path.getNumPoints(), blanks == 65534u ? 1 : 0) << blanks;
        EXPECT_EQ(std::string(clearError().getPtr()),
                  blanks == 65534u ? "" : "Camera path file '" + file + "' has a number longer than 65536 bytes (with the white space before it)!");
    }
    // The bound also holds without long white space: the third coordinate alone has 100000 digits,
    // after two valid ones.
    std::ofstream(file) << "1\n1 2 " << std::string(100000, '7') << "\n0 0 0 1\n";
    CameraPath digits(file);
    EXPECT_EQ(digits.getNumPoints(), 0);
    EXPECT_NE(String(clearError()).indexOf("has a number longer than"), -1);
    std::remove(file.c_str());
}

// 2.5 GiB files answer under a 1 GiB memory limit: their zeros are no count, a count that the size allows meets
// zeros at its first point, and a valid point in front of them loads without the rest being read.
TEST(CameraPath, HugeFilesAnswerUnderAMemoryLimit)
{
    TempDir dir("campath_huge");
    const char* names[] = { "zeros.txt", "count.txt", "one.txt" };
    makeSparseFile(dir.path(names[0]), "");
    // A point takes at least 14 bytes of text, seven digits with a separator each, so 100000000
    // points would fit into the file. In memory they would take 28 bytes each, 2.8 GB, so storage
    // reserved from the count alone would break the limit.
    makeSparseFile(dir.path(names[1]), "100000000\n");
    makeSparseFile(dir.path(names[2]), "1\n1 2 3\n0 0 0 1\n");
    LimitedRun run = runUnderMemoryLimit([&]
    {
        std::string out;
        // Each file adds one line, its point count and its error text, and the lines are compared
        // as one string after the run. The last line ends in a blank because a successful load
        // leaves no error.
        for (const char* name : names)
        {
            clearError();
            CameraPath path(dir.path(name));
            out += std::to_string(path.getNumPoints()) + " " + clearError().getPtr() + "\n";
        }
        return out;
    });
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ("0 Camera path file '" + dir.path(names[0]) + "' has no valid point count!\n"
              "0 Camera path file '" + dir.path(names[1]) + "' ends before point 0 of 100000000!\n"
              "1 \n", run.output);
}

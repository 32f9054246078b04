// demo/DemoGreetingsTest.cpp: every greeting of the demo's flight can be read while it is shown: seen from the
// front, whole inside the frame and large enough, judged from the camera path, the tracks and the text meshes.
#include "base/Error.hpp"
#include "demo/CameraPath.hpp"
#include "demo/DemoTimeline.hpp"
#include "demo/SyncTrack.hpp"
#include "demo/TextMesh.hpp"
#include "gui/CameraControls.hpp"
#include "support/TempDir.hpp"
#include "support/Tools.hpp"
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>

using namespace FW;

namespace
{

// The smallest window the demo is watched in is 4:3; a wider one shows more at the sides.
const S32 FrameWidth = 800;
const S32 FrameHeight = 600;
// A line of text must be this many pixels high to be read, and the text must face the camera within this angle.
const F32 MinLinePixels = 16.0f;
const F32 MaxViewAngleDegrees = 60.0f;
// "Most of the rows": the share of a greeting's samples that must be readable.
const F32 MinReadableShare = 0.75f;

struct Verdict
{
    bool facing = false;
    bool inside = false;
    bool large = false;
    bool readable(void) const { return facing && inside && large; }
};

// The text's box (lo, hi; the letters face +z) seen by the camera in a FrameWidth x FrameHeight frame, projected as
// the scene projects it.
Verdict judge(const CameraControls& camera, const Vec3f& lo, const Vec3f& hi, S32 lines)
{
    Mat4f toClip = camera.getCameraToClip(Vec2i(FrameWidth, FrameHeight)) * camera.getWorldToCamera();
    Verdict v;
    Vec3f centre = (lo + hi) * 0.5f;
    Vec3f toEye = camera.getCameraToWorld().getTranslation() - centre;
    v.facing = toEye.z > 0.0f && toEye.z >= length(toEye) * std::cos(MaxViewAngleDegrees * 3.14159265f / 180.0f);

    v.inside = true;
    F32 top = -1e30f, bottom = 1e30f;
    for (S32 corner = 0; corner < 8; corner++)
    {
        Vec3f p((corner & 1) ? hi.x : lo.x, (corner & 2) ? hi.y : lo.y, (corner & 4) ? hi.z : lo.z);
        Vec4f c = toClip * Vec4f(p, 1.0f);
        if (c.w <= 0.0f || std::fabs(c.x / c.w) > 1.0f || std::fabs(c.y / c.w) > 1.0f)
        {
            v.inside = false;
            continue;
        }
        top = std::max(top, c.y / c.w);
        bottom = std::min(bottom, c.y / c.w);
    }
    v.large = v.inside && (top - bottom) * 0.5f * (F32)FrameHeight / (F32)lines >= MinLinePixels;
    return v;
}

} // namespace

// Samples the whole show a quarter row apart; a greeting counts as shown from its restart until it bursts.
TEST(DemoGreetings, EveryGreetingIsReadableForMostOfItsRows)
{
    TempDir dir;
    std::string pathFile = dir.path("cam_path.txt");
    ASSERT_EQ(runTool("make_cam_path", {pathFile}), 0);
    ASSERT_EQ(runTool("make_tracks", {"tracks/timeline.txt", dir.path("sync")}), 0);
    CameraPath path(pathFile);
    ASSERT_FALSE(hasError()) << clearError().getPtr();
    SyncDevice* device = createSyncDevice(dir.path("sync").c_str());
    ASSERT_NE(device, nullptr);
    const SyncTrack* tracks[Track_Count];
    for (S32 i = 0; i < Track_Count; i++)
        tracks[i] = getSyncTrack(device, getDemoTrackName(i));

    Alphabet alphabet;
    loadAlphabet(alphabet, "assets/alphabet");
    ASSERT_FALSE(hasError()) << "run scripts/content.sh first: " << clearError().getPtr();
    const std::vector<std::string>& texts = getGreetingTexts();
    std::vector<Vec3f> lo(texts.size()), hi(texts.size());
    std::vector<S32> lines(texts.size(), 1);
    for (size_t g = 0; g < texts.size(); g++)
    {
        Mesh<MeshVertex>* mesh = makeTextMesh(alphabet, texts[g]);
        mesh->getBBox(lo[g], hi[g]);
        delete mesh;
        for (char c : texts[g])
            lines[g] += (c == '\n');
    }
    freeAlphabet(alphabet);

    CameraControls camera(nullptr, CameraControls::Feature_All & ~(U32)CameraControls::Feature_StereoControls);
    camera.m_keepAligned = true;
    camera.m_far = 200.0f;
    std::vector<S32> shown(texts.size(), 0), readable(texts.size(), 0);
    std::vector<std::string> faults(texts.size());
    for (F64 row = 0.0; row < 234.0; row += 0.25)
    {
        SyncFrame f = sampleSyncFrame(tracks, row);
        if (!f.textOn || f.explode != 0.0f)
            continue;
        size_t g = (size_t)textIndexFor(f.textRestart) % texts.size();
        camera.setCameraToWorld(path.evaluate(f.camTime));
        // The sideways push moves the particles from their start.
        Vec3f shift(-11.0f * f.offset, 0.0f, 0.0f);
        Verdict v = judge(camera, lo[g] + shift, hi[g] + shift, lines[g]);
        shown[g]++;
        readable[g] += v.readable();
        if (!v.readable() && faults[g].size() < 400)
            faults[g] += " " + std::to_string(row) + (v.facing ? "" : " (from behind or edge-on)") +
                         (v.inside ? "" : " (cut by the frame)") + (v.inside && !v.large ? " (too small)" : "");
    }
    destroySyncDevice(device);

    for (size_t g = 0; g < texts.size(); g++)
    {
        ASSERT_GT(shown[g], 0) << "greeting " << g << " is never shown";
        EXPECT_GE((F32)readable[g], MinReadableShare * (F32)shown[g])
            << "greeting " << g << " (" << texts[g] << "): expected at least " << MinReadableShare * 100.0f
            << " % of its " << shown[g] << " samples readable, got " << readable[g] << "; unreadable at rows" << faults[g];
    }
}

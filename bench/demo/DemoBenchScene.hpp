// demo/DemoBenchScene.hpp: the demo's content as its start-up makes it, on the headless context, shared by the frame
// benchmarks of one process; and the scene set to a moment of the timeline as the demo's per-frame step sets it.
#pragma once
#include "demo/CameraPath.hpp"
#include "demo/DemoTimeline.hpp"
#include "demo/SyncTrack.hpp"
#include "demo/TextMesh.hpp"
#include "gpu/GLContext.hpp"
#include "gui/CameraControls.hpp"
#include "scenes/compute/DynamicMesh.hpp"
#include "scenes/ForwardShadingScene.hpp"
#include "scenes/compute/ParticleSystem.hpp"

#include <memory>
#include <string>
#include <vector>

namespace FW
{

struct DemoBenchScene
{
    bool                            ok = false;
    std::string                     error;
    std::unique_ptr<GLContext>      gl;
    ForwardShadingScene*            scene = nullptr;
    Alphabet                        alphabet{};
    std::vector<ParticleSystem*>    texts;
    DynamicMesh*                    mesh = nullptr;
    ParticleSystem*                 vectorField = nullptr;
    CameraPath                      path;
    SyncDevice*                     sync = nullptr;
    const SyncTrack*                tracks[Track_Count] = {};
};

// The content, made on the first call; ok is false (and error says why) without a headless context or content.
DemoBenchScene& demoBenchScene(void);
// The first bytes of a buffer (all of it when bytes < 0).
std::vector<U8> readBuffer(GLuint buffer, S64 bytes = -1);
// The scene at the row; its text's particles start from their seeded places (a reset seeds from the tick counter).
void setMoment(DemoBenchScene& d, CameraControls& camera, F64 row);
// Puts back particles read earlier by readBuffer.
void placeParticles(const ParticleSystem* particles, const std::vector<U8>& placed);

} // namespace FW

// demo/DemoTimeline.hpp: the demo's sync tracks, the greeting texts, and the per-frame values they give.
#pragma once

#include "base/Math.hpp"
#include "demo/SyncTrack.hpp"

#include <string>
#include <vector>

namespace FW
{

// Sync rows per second of music: 2.25 less 2^-24 (2.2499999403953552), which no float widens to.
extern const F64 g_rowsPerSecond;

// The 32 tracks, in the order they are requested at start-up.
enum DemoTrack
{
    Track_BallDisp1 = 0,        // ... Track_BallDisp1 + 15: the dynamic mesh's four sync vectors
    Track_ClothWind = 16,       // requested, never sampled
    Track_ClothYPos,
    Track_BallLightR,           // ... Track_BallLightB: requested, never sampled
    Track_BallLightG,
    Track_BallLightB,
    Track_TxtExplode,
    Track_TxtOffset,
    Track_TxtAbsorb,
    Track_TxtRestart,
    Track_TxtOn,
    Track_BTime,
    Track_BPeriod,
    Track_BScale,
    Track_PartSwitch,
    Track_CamTime,
    Track_BlurOut,
    Track_Count
};

// Track names in request order ("ball_disp.1" ... "blur_out"); "" for a track outside 0 .. Track_Count - 1.
const char* getDemoTrackName(S32 track);

// The greeting texts 0 to 7, made on first use.
const std::vector<std::string>& getGreetingTexts(void);

// Every value one frame reads from the tracks.
struct SyncFrame
{
    Vec4f   sync[4];            // "ball_disp.1".."16" as four vectors
    F32     clothYPos   = 0.0f;
    F32     absorb      = 0.0f;
    F32     explode     = 0.0f;
    F32     offset      = 0.0f;
    S32     textRestart = 0;    // "txt_restart" truncated (NaN: 0, clamped to the S32 range)
    S32     textOn      = 0;    // "txt_on" truncated the same way
    F32     bounceTime  = 0.0f;
    F32     bouncePeriod = 0.0f;
    F32     bounceScale = 0.0f;
    F32     partSwitch  = 0.0f;
    F32     camTime     = 0.0f;
    F32     blurOut     = 0.0f;
};

// Samples every track the frame uses at the row; a null track reads 0.
SyncFrame   sampleSyncFrame (const SyncTrack* const tracks[Track_Count], F64 row);
// The value truncated toward zero to S32: NaN gives 0, values beyond the range clamp to it.
S32         syncToInt       (F32 value);
// The greeting shown for a "txt_restart" value: the value as S64, modulo 8 as U64 (so -1 selects 7).
S32         textIndexFor    (S32 restart);
// Whether the timeline has ended: "blur_out", widened to double, is 0.99 or more.
bool        isTimelineOver  (F32 blurOut);
// Whether the music has played to its end (its position, frozen there, has reached its length): the demo then
// ends as at the end of its timeline, instead of showing its last frame for ever. A length of 0 (no music) never ends.
bool        isMusicOver     (F64 positionSeconds, F64 lengthSeconds);
// The music time a frame's particle step advances: the seconds from the last frame's row to this one's, at most
// MaxParticleStepSeconds (a stall or a jump must not throw the particles across the scene), 0 when the music has
// not moved on; a sixtieth of a second on the first frame (lastRow negative).
F32         particleStepSeconds(F64 lastRow, F64 row);
constexpr F32 MaxParticleStepSeconds = 0.25f;

} // namespace FW

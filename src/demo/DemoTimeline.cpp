// demo/DemoTimeline.cpp: track names, greeting texts and sampling the frame's values.
#include "demo/DemoTimeline.hpp"

#include <algorithm>

namespace FW
{

// Names the sync tracks, holds the greeting texts and turns a row into the values of one frame.
// sampleSyncFrame reads each track through sample and converts the two integer values with
// syncToInt; the remaining functions are stateless rules that the frame step applies to those
// values.
const F64 g_rowsPerSecond = 2.2499999403953552;

namespace
{

// Indexed by DemoTrack, so the order must match the enum: entry 17 is "cloth_y_pos" for
// Track_ClothYPos.
const char* const TrackNames[Track_Count] = {
    "ball_disp.1", "ball_disp.2", "ball_disp.3", "ball_disp.4", "ball_disp.5", "ball_disp.6", "ball_disp.7",
    "ball_disp.8", "ball_disp.9", "ball_disp.10", "ball_disp.11", "ball_disp.12", "ball_disp.13", "ball_disp.14",
    "ball_disp.15", "ball_disp.16",
    "cloth_wind", "cloth_y_pos", "ball_light.r", "ball_light.g", "ball_light.b",
    "txt_explode", "txt_offset", "txt_absorb", "txt_restart", "txt_on",
    "b_time", "b_period", "b_scale", "part_switch", "cam_time", "blur_out",
};

F32 sample(const SyncTrack* const tracks[Track_Count], S32 track, F64 row)
{
    return tracks[track] ? getSyncValue(tracks[track], row) : 0.0f;
}

} // namespace

const char* getDemoTrackName(S32 track)
{
    return (track >= 0 && track < Track_Count) ? TrackNames[track] : "";
}

const std::vector<std::string>& getGreetingTexts(void)
{
    // Group and person names of our own invention.
    static const std::vector<std::string> texts = {
        "GREETINGS!",
        "plinko",
        "nebu",
        "cobalt\nsyndrome",
        "ozm",
        "SPECIAL\nGREETINGS!",
        "ILVA\nTORMO\nSANNE",
        "VELMORIKKA <3",
    };
    return texts;
}

SyncFrame sampleSyncFrame(const SyncTrack* const tracks[Track_Count], F64 row)
{
    SyncFrame f;
    // Four consecutive tracks make one vector: sync[2][1] reads track 9, "ball_disp.10".
    for (S32 v = 0; v < 4; v++)
        for (S32 c = 0; c < 4; c++)
            f.sync[v][c] = sample(tracks, Track_BallDisp1 + v * 4 + c, row);
    f.clothYPos    = sample(tracks, Track_ClothYPos, row);
    f.absorb       = sample(tracks, Track_TxtAbsorb, row);
    f.explode      = sample(tracks, Track_TxtExplode, row);
    f.offset       = sample(tracks, Track_TxtOffset, row);
    f.textRestart  = syncToInt(sample(tracks, Track_TxtRestart, row));
    f.textOn       = syncToInt(sample(tracks, Track_TxtOn, row));
    f.bounceTime   = sample(tracks, Track_BTime, row);
    f.bouncePeriod = sample(tracks, Track_BPeriod, row);
    f.bounceScale  = sample(tracks, Track_BScale, row);
    f.partSwitch   = sample(tracks, Track_PartSwitch, row);
    f.camTime      = sample(tracks, Track_CamTime, row);
    f.blurOut      = sample(tracks, Track_BlurOut, row);
    return f;
}

S32 syncToInt(F32 value)
{
    // Only NaN differs from itself. It is handled first because converting NaN or an out-of-range
    // float to an integer is undefined.
    if (!(value == value))
        return 0;
    // As a float this constant rounds up to 2^31, so the test catches every float too large for
    // S32.
    if (value >= 2147483647.0f)
        return 0x7FFFFFFF;
    if (value <= -2147483648.0f)
        return (S32)0x80000000;
    return (S32)value;
}

S32 textIndexFor(S32 restart)
{
    // The unsigned modulo keeps negative values in 0 to 7: -3 gives 5, where a signed one would
    // give -3.
    return (S32)((U64)(S64)restart % 8u);
}

bool isTimelineOver(F32 blurOut)
{
    // The float nearest to 0.99 widens to slightly more than 0.99, so a key of exactly 0.99 ends
    // the timeline.
    return (F64)blurOut >= 0.99;
}

bool isMusicOver(F64 positionSeconds, F64 lengthSeconds)
{
    return lengthSeconds > 0.0 && positionSeconds >= lengthSeconds;
}

F32 particleStepSeconds(F64 lastRow, F64 row)
{
    if (lastRow < 0.0)
        return 1.0f / 60.0f;
    // From row 22.5 to row 25 is about 1.11 seconds, which the limit below cuts to 0.25.
    F64 seconds = (row - lastRow) / g_rowsPerSecond;
    // The negated test also turns a backward jump or a NaN into a step of 0.
    if (!(seconds > 0.0))
        return 0.0f;
    return (F32)std::min(seconds, (F64)MaxParticleStepSeconds);
}

} // namespace FW

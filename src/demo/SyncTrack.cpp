// demo/SyncTrack.cpp: the sync-track player (plain C-style heap blocks and stdio, little-endian files).
#include "demo/SyncTrack.hpp"
#include "io/ReplaceFile.hpp"
#include "platform/FileSystem.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using FW::F32;
using FW::F64;
using FW::S32;
using FW::U32;
using FW::U64;

namespace
{

// Loads keyed value tracks from disk, finds the keys around a row and interpolates between them.
// getSyncTrack is the entry point for reading: it looks a name up in the device, and on first
// request appends an empty track, builds its path in this shared buffer and loads the keys.
// getSyncValue then takes the key at or before the row and lets that key choose the curve to the
// next one. The binary search relies on keys stored in ascending row order, which loading does not
// check. The device owns its tracks, so track pointers end with destroySyncDevice.
char s_pathBuffer[260];

// Keys take 9 bytes each in the file; the read loop counts with a signed 32-bit index.
const U64 KeyBytes = 9;
const U64 MaxKeys  = 0x7FFFFFFFu;

// Assembles the value by shifts, so neither the host's byte order nor the pointer's alignment
// matters: bytes 01 02 00 00 give 513.
U32 readLe32(const unsigned char* p)
{
    return (U32)p[0] | ((U32)p[1] << 8) | ((U32)p[2] << 16) | ((U32)p[3] << 24);
}

// Writes the lowest byte first, the reverse of readLe32; bytes may be at most 8, the width of v.
void writeLe(unsigned char* p, U64 v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        p[i] = (unsigned char)(v >> (8 * i));
}

F64 keyFraction(const SyncTrack* track, int i, F64 row)
{
    const SyncKey& a = track->keys[i];
    const SyncKey& b = track->keys[i + 1];
    // Two keys on one row would divide by zero; the later key simply takes over.
    if (b.row == a.row)
        return 0.0;
    // The subtraction is done in F64 because the difference of two S32 rows can overflow. Between
    // rows 10 and 14, row 11 gives 0.25.
    return (row - a.row) / ((F64)b.row - a.row);
}

} // namespace

SyncDevice* createSyncDevice(const char* base)
{
    SyncDevice* device = (SyncDevice*)malloc(sizeof(SyncDevice));
    if (!device)
        return nullptr;
    device->base = strdup(base ? base : "");
    if (!device->base)
    {
        free(device);
        return nullptr;
    }
    device->tracks = nullptr;
    device->numTracks = 0;
    return device;
}

void destroySyncDevice(SyncDevice* device)
{
    if (!device)
        return;
    for (U64 i = 0; i < device->numTracks; i++)
    {
        free(device->tracks[i]->name);
        free(device->tracks[i]->keys);
        free(device->tracks[i]);
    }
    free(device->tracks);
    free(device->base);
    free(device);
}

int createSyncTrack(SyncDevice* device, const char* name)
{
    SyncTrack* track = (SyncTrack*)malloc(sizeof(SyncTrack));
    if (!track)
        return -1;
    track->name = strdup(name);
    track->keys = nullptr;
    track->numKeys = 0;
    SyncTrack** grown = (SyncTrack**)realloc(device->tracks, sizeof(SyncTrack*) * (device->numTracks + 1));
    if (!track->name || !grown)
    {
        free(track->name);
        free(track);
        return -1;
    }
    device->tracks = grown;
    device->tracks[device->numTracks] = track;
    return (int)device->numTracks++;
}

int findSyncTrack(const SyncDevice* device, const char* name)
{
    for (U64 i = 0; i < device->numTracks; i++)
        if (strcmp(device->tracks[i]->name, name) == 0)
            return (int)i;
    return -1;
}

const SyncTrack* getSyncTrack(SyncDevice* device, const char* name)
{
    int idx = findSyncTrack(device, name);
    // A repeated request returns the same track without reading the file again.
    if (idx >= 0)
        return device->tracks[idx];
    idx = createSyncTrack(device, name);
    if (idx < 0)
        return nullptr;
    // The result is ignored on purpose: a path that does not fit or a missing file leaves an empty
    // track, which samples as 0.
    loadSyncTrack(device->tracks[idx], getSyncTrackPath(device->base, name));
    return device->tracks[idx];
}

const char* getSyncTrackPath(const char* base, const char* name)
{
    int n = snprintf(s_pathBuffer, sizeof(s_pathBuffer), "%s_%s.track", base, name);
    // snprintf returns the length the whole path needs without its terminator, so 260 is already
    // one too many and 259 is the longest that fits.
    if (n < 0 || n >= (int)sizeof(s_pathBuffer))
    {
        s_pathBuffer[0] = '\0';
        return nullptr; // a cut path could name another track's file
    }
    return s_pathBuffer;
}

int loadSyncTrack(SyncTrack* track, const char* path)
{
    // A pipe named like a track would block the open for ever: only regular files are read.
    FILE* f = path ? FW::platform::openRegularFile(path) : nullptr;
    if (!f)
        return 1;

    // Trust the announced count only as far as the file holds complete keys.
    unsigned char header[8];
    U64 announced = 0;
    U64 available = 0;
    // If the header is short or the seek fails, both counts stay 0 and the track ends up empty.
    if (fread(header, 1, 8, f) == 8 && fseeko(f, 0, SEEK_END) == 0)
    {
        announced = (U64)readLe32(header) | ((U64)readLe32(header + 4) << 32);
        off_t size = ftello(f);
        // Integer division drops a trailing partial key: a 39-byte file holds (39 - 8) / 9 = 3
        // keys, even if it announces 10.
        available = size > 8 ? (U64)(size - 8) / KeyBytes : 0;
        fseeko(f, 8, SEEK_SET);
    }
    U64 count = announced < available ? announced : available;
    if (count > MaxKeys)
        count = MaxKeys;

    // Old keys are released first, so loading a track again replaces its keys instead of leaking
    // them.
    free(track->keys);
    track->keys = nullptr;
    track->numKeys = 0;
    if (count)
    {
        track->keys = (SyncKey*)malloc(sizeof(SyncKey) * count);
        if (!track->keys)
            count = 0;
    }
    // Keys come in blocks: one call per key would make a long track slow to load.
    unsigned char block[KeyBytes * 4096];
    while (track->numKeys < count)
    {
        U64 want = count - track->numKeys;
        if (want > sizeof(block) / KeyBytes)
            want = sizeof(block) / KeyBytes;
        // A read that stops inside a key counts only the whole keys before it.
        U64 got = fread(block, 1, (size_t)(want * KeyBytes), f) / KeyBytes;
        for (U64 i = 0; i < got; i++)
        {
            const unsigned char* rec = block + i * KeyBytes;
            SyncKey& key = track->keys[track->numKeys + i];
            key.row = (S32)readLe32(rec);
            U32 bits = readLe32(rec + 4);
            memcpy(&key.value, &bits, 4);
            key.interpolation = (signed char)rec[8];
        }
        // Grows only after the block is decoded, so numKeys never covers an unfilled key when a
        // short read ends the loop.
        track->numKeys += got;
        if (got < want)
            break;
    }
    fclose(f);
    return 0;
}

// Binary search over the half-open range [lo, hi). With keys on rows 0, 10 and 20, row 10 returns
// 1 and row 15 returns ~2, which is -3; the complement is negative even for insertion at 0.
int findSyncKey(const SyncTrack* track, S32 row)
{
    int lo = 0;
    int hi = (int)track->numKeys;
    while (lo < hi)
    {
        int mid = lo + (hi - lo) / 2;
        if (track->keys[mid].row < row)
            lo = mid + 1;
        else if (track->keys[mid].row > row)
            hi = mid;
        else
            return mid;
    }
    return ~lo;
}

int findSyncKeyFloor(const SyncTrack* track, S32 row)
{
    int idx = findSyncKey(track, row);
    // A miss gives the insertion index, and the key before it is the floor: for row 15 in keys 0,
    // 10, 20, ~(-3) - 1 = 1. Before the first key it is ~(-1) - 1 = -1.
    return idx < 0 ? ~idx - 1 : idx;
}

// With values 2 and 6, a quarter of the way gives 2 + 0.25 * 4 = 3.
F64 syncLerp(const SyncTrack* track, int i, F64 row)
{
    F64 t = keyFraction(track, i, row);
    F64 a = track->keys[i].value;
    return a + t * ((F64)track->keys[i + 1].value - a);
}

// The weight has zero slope at both keys, so the value eases in and out: values 2 and 6 at a
// quarter of the way give 2 + 0.15625 * 4 = 2.625.
F64 syncSmooth(const SyncTrack* track, int i, F64 row)
{
    F64 t = keyFraction(track, i, row);
    F64 a = track->keys[i].value;
    return a + t * t * (3.0 - 2.0 * t) * ((F64)track->keys[i + 1].value - a);
}

F64 syncRamp(const SyncTrack* track, int i, F64 row)
{
    F64 t = keyFraction(track, i, row);
    F64 a = track->keys[i].value;
    return a + pow(t, 2.0) * ((F64)track->keys[i + 1].value - a);
}

F32 getSyncValue(const SyncTrack* track, F64 row)
{
    if (!track || !track->numKeys)
        return 0.0f;
    // Rounding down, not toward zero, matters for negative rows: -0.5 becomes -1 and so stays
    // before a key on row 0.
    F64 fl = floor(row);
    // Rows outside the S32 range clamp to the first or last key instead of overflowing; NaN reads as the first.
    S32 r = !(fl >= -2147483648.0) ? (S32)0x80000000 : fl > 2147483647.0 ? 0x7FFFFFFF : (S32)fl;
    int i = findSyncKeyFloor(track, r);
    if (i < 0)
        return track->keys[0].value;
    // The last key has no successor, so its value holds. This also guarantees that key i + 1
    // exists for the interpolations below.
    if (i > (int)track->numKeys - 2)
        return track->keys[track->numKeys - 1].value;
    switch (track->keys[i].interpolation)
    {
    case SyncInterpolation_Step:   return track->keys[i].value;
    case SyncInterpolation_Linear: return (F32)syncLerp(track, i, row);
    case SyncInterpolation_Smooth: return (F32)syncSmooth(track, i, row);
    case SyncInterpolation_Ramp:   return (F32)syncRamp(track, i, row);
    default:                       return 0.0f;
    }
}

bool saveSyncTrack(const char* path, const SyncKey* keys, U64 numKeys)
{
    // Keeps the size computation below from wrapping around.
    if (!path || numKeys > (SIZE_MAX - 8) / KeyBytes)
        return false;
    // Built whole, then put in place in one step: a failed save keeps the old track.
    std::vector<unsigned char> bytes((size_t)(8 + numKeys * KeyBytes));
    writeLe(bytes.data(), numKeys, 8);
    for (U64 k = 0; k < numKeys; k++)
    {
        unsigned char* rec = bytes.data() + 8 + k * KeyBytes;
        U32 bits;
        // Copies the float's bit pattern, so loading gives back exactly the same value.
        memcpy(&bits, &keys[k].value, 4);
        writeLe(rec, (U32)keys[k].row, 4);
        writeLe(rec + 4, bits, 4);
        rec[8] = (unsigned char)(signed char)keys[k].interpolation;
    }
    return FW::ReplaceFile::writeAll(path, bytes.data(), (FW::S64)bytes.size());
}

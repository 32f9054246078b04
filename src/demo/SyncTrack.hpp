// demo/SyncTrack.hpp: the sync-track player; keyed value tracks read from disk and sampled at a fractional row.
#pragma once

#include "base/Defs.hpp"

// How a value runs from one key to the next; t is the fraction of the way between the two keys' rows.
enum SyncInterpolation
{
    SyncInterpolation_Step   = 0, // value(i)
    SyncInterpolation_Linear = 1, // value(i) + t (value(i+1) - value(i))
    SyncInterpolation_Smooth = 2, // value(i) + t^2 (3 - 2t) (value(i+1) - value(i))
    SyncInterpolation_Ramp   = 3, // value(i) + t^2 (value(i+1) - value(i))
};

struct SyncKey
{
    FW::S32 row;
    FW::F32 value;
    FW::S32 interpolation; // a SyncInterpolation, sign-extended from the file's byte; others give 0.0
};

struct SyncTrack
{
    char*    name;    // own copy
    SyncKey* keys;    // sorted by row ascending as stored; null while the track has no keys
    FW::U64  numKeys; // 0 for a track whose file was missing
};

struct SyncDevice
{
    char*       base; // base path of the track files, own copy
    SyncTrack** tracks;
    FW::U64     numTracks;
};

// Returns a new device reading tracks from base + "_" + name + ".track", or null when memory runs out.
SyncDevice* createSyncDevice(const char* base);
// Frees every track, the track array, the base path and the device; null does nothing.
void        destroySyncDevice(SyncDevice* device);
// Appends a new empty track and returns its index, or -1 when memory runs out.
int         createSyncTrack(SyncDevice* device, const char* name);
// Returns the index of the first track named exactly so (strcmp), or -1.
int         findSyncTrack(const SyncDevice* device, const char* name);
// Returns the track of that name, creating and loading it from its file on first request; null when memory runs out.
const SyncTrack* getSyncTrack(SyncDevice* device, const char* name);
// Returns base + "_" + name + ".track" in one shared 260-byte buffer that each call overwrites;
// null when the path does not fit.
const char* getSyncTrackPath(const char* base, const char* name);
// Reads the track's keys from the file: 0 when read, 1 when the path is null, or the file cannot be opened or is no
// regular file (a pipe is refused without waiting for a writer); the track then stays empty. Only as many keys as
// the file's size holds are trusted: a file that ends before its announced keys keeps the complete keys it holds,
// and when memory for them cannot be had the track stays empty (still 0).
int         loadSyncTrack(SyncTrack* track, const char* path);

// Returns the value at the fractional row: constant before the first key and after the last, 0.0 without keys.
FW::F32     getSyncValue(const SyncTrack* track, FW::F64 row);
// Returns the index of the key at exactly this row, or the one's complement of its insertion index.
int         findSyncKey(const SyncTrack* track, FW::S32 row);
// Returns the index of the key at or before the row; -1 before the first key or for an empty track.
int         findSyncKeyFloor(const SyncTrack* track, FW::S32 row);
// Interpolate from key i to key i + 1 at the row (callers pass i < numKeys - 1).
FW::F64     syncLerp(const SyncTrack* track, int i, FW::F64 row);
FW::F64     syncSmooth(const SyncTrack* track, int i, FW::F64 row);
FW::F64     syncRamp(const SyncTrack* track, int i, FW::F64 row);

// Writes keys in the track file format (the player only reads; the track tool writes), replacing the file only once
// complete. Returns false on an I/O error, with the error set naming the file; the old file then stays as it was.
// A null path, or more keys than memory can address, returns false and sets no error.
bool        saveSyncTrack(const char* path, const SyncKey* keys, FW::U64 numKeys);

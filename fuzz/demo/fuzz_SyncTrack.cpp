// fuzz/demo/fuzz_SyncTrack.cpp: feeds arbitrary bytes to the track loader, checks the readers' memory rule and
// samples the result.
#include "demo/SyncTrack.hpp"
#include "ReaderMemoryCheck.hpp"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    static char path[64];
    if (!path[0])
        snprintf(path, sizeof(path), "/tmp/fuzz_synctrack_%d.track", (int)getpid());
    FILE* f = fopen(path, "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);

    SyncTrack track{(char*)"fuzz", nullptr, 0};
    ReaderMemoryCheck memory(size);
    loadSyncTrack(&track, path);
    memory.check((long long)track.numKeys * (long long)sizeof(*track.keys), track.keys == nullptr);
    for (double row = -2.0; row < 40.0; row += 0.7)
        getSyncValue(&track, row);
    free(track.keys);
    return 0;
}

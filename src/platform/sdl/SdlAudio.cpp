// platform/sdl/SdlAudio.cpp: music playback on SDL2 audio, the music decoded whole into memory (OggMusic.hpp).
#include "platform/Audio.hpp"
#include "platform/sdl/OggMusic.hpp"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace FW
{
namespace platform
{
namespace
{

const S32 BytesPerFrame = 4; // stereo, signed 16-bit

typedef std::chrono::steady_clock Clock;

// What is heard runs behind what the callback has handed over: the buffer it fills is heard from the callback on, at
// the output's rate, and the one before has been heard whole. The position is carried forward from the last
// callback by the clock, up to the end of that buffer, so that it moves with the sound and not a buffer at a time.
struct Stream
{
    std::vector<S16>     samples; // interleaved stereo at the device rate
    std::atomic<U64>     frame{0}; // next frame to play; only the callback advances it while playing
    std::atomic<bool>    playing{false};
    U64                  heard = 0;    // frames heard whole by the last callback (the device's lock guards both)
    U64                  handed = 0;   // frames that callback handed over, heard from then on
    U64 numFrames() const { return samples.size() / 2; }
};

struct Output
{
    SDL_AudioDeviceID                    device = 0;
    S32                                  frequency = 0;
    bool                                 started = false;
    std::vector<std::unique_ptr<Stream>> streams; // handle = index + 1; only grows while the device is locked
    Clock::time_point                    lastCallback; // guarded by the device's lock

    // At process exit the mixing thread may still run: stop it before the streams it reads are freed.
    ~Output()
    {
        if (device)
            SDL_CloseAudioDevice(device);
        device = 0;
    }
};

Output s_output;

void SDLCALL mixCallback(void*, Uint8* out, int len)
{
    memset(out, 0, (size_t)len);
    S32 frames = len / BytesPerFrame;
    S16* dst = (S16*)out;
    s_output.lastCallback = Clock::now();
    for (auto& stream : s_output.streams)
    {
        stream->heard = stream->frame.load();
        stream->handed = 0;
        if (!stream->playing.load())
            continue;
        U64 start = stream->frame.load();
        U64 total = stream->numFrames();
        U64 n = start >= total ? 0 : SDL_min((U64)frames, total - start);
        const S16* src = stream->samples.data() + start * 2;
        for (U64 i = 0; i < n * 2; i++)
        {
            S32 v = dst[i] + src[i];
            dst[i] = (S16)SDL_clamp(v, -32768, 32767);
        }
        stream->frame.store(start + n);
        stream->handed = n;
        if (start + n >= total)
            stream->playing.store(false);
    }
}

Stream* findStream(U32 handle)
{
    if (handle == 0 || handle > s_output.streams.size())
        return nullptr;
    return s_output.streams[handle - 1].get();
}

bool openDevice(S32 frequency, int allowedChanges)
{
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = frequency;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = mixCallback;
    SDL_AudioSpec have;
    s_output.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, allowedChanges);
    s_output.frequency = s_output.device ? have.freq : 0;
    return s_output.device != 0;
}

// The rate that music whose first link has the given rate is converted to. The first stream, made before the output
// starts, opens the output again at its own rate: its frames then play as decoded, with no resampling here (a
// device that cannot take the rate gives its own, and the music is resampled to that, never by SDL). 0 when the
// output is lost.
S32 outputRateFor(S32 musicRate)
{
    if (musicRate == s_output.frequency || !s_output.streams.empty() || s_output.started)
        return s_output.frequency;
    const S32 old = s_output.frequency;
    SDL_CloseAudioDevice(s_output.device);
    if (!openDevice(musicRate, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE) && !openDevice(old, 0))
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return s_output.frequency;
}

} // namespace

bool audioInit(S32 frequency)
{
    if (s_output.device)
        return true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return false;
    if (!openDevice(frequency, 0))
    {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    return true;
}

void audioDeinit(void)
{
    if (!s_output.device)
        return;
    SDL_CloseAudioDevice(s_output.device);
    s_output.device = 0;
    s_output.started = false;
    s_output.streams.clear();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

U32 audioStreamCreateFile(const char* path)
{
    if (!s_output.device)
        return 0;
    DecodedMusic music;
    if (!decodeOggMusicFile(path, outputRateFor, music) || music.rate != s_output.frequency)
        return 0;
    auto stream = std::make_unique<Stream>();
    stream->samples = std::move(music.samples);

    SDL_LockAudioDevice(s_output.device);
    s_output.streams.push_back(std::move(stream));
    U32 handle = (U32)s_output.streams.size();
    SDL_UnlockAudioDevice(s_output.device);
    return handle;
}

bool audioStart(void)
{
    if (!s_output.device)
        return false;
    SDL_PauseAudioDevice(s_output.device, 0);
    s_output.started = true;
    return true;
}

bool audioChannelPlay(U32 handle, bool restart)
{
    Stream* stream = findStream(handle);
    if (!stream)
        return false;
    SDL_LockAudioDevice(s_output.device);
    if (restart)
    {
        stream->frame.store(0);
        stream->heard = 0;
        stream->handed = 0;
    }
    stream->playing.store(true);
    SDL_UnlockAudioDevice(s_output.device);
    return true;
}

U64 audioChannelGetPosition(U32 handle)
{
    Stream* stream = findStream(handle);
    if (!stream)
        return 0;
    SDL_LockAudioDevice(s_output.device);
    F64 since = std::chrono::duration<F64>(Clock::now() - s_output.lastCallback).count();
    F64 later = since > 0.0 ? since * s_output.frequency : 0.0;
    U64 played = stream->heard + (later < (F64)stream->handed ? (U64)later : stream->handed);
    SDL_UnlockAudioDevice(s_output.device);
    return played * BytesPerFrame;
}

F64 audioChannelBytes2Seconds(U32 handle, U64 bytes)
{
    if (!findStream(handle) || s_output.frequency <= 0)
        return 0.0;
    return (F64)(bytes / BytesPerFrame) / s_output.frequency;
}

F64 audioStreamLength(U32 handle)
{
    Stream* stream = findStream(handle);
    return stream && s_output.frequency > 0 ? (F64)stream->numFrames() / s_output.frequency : 0.0;
}

} // namespace platform
} // namespace FW

// platform/sdl/SdlAudio.cpp: music playback on SDL2 audio, files decoded with libvorbisfile.
#include "platform/Audio.hpp"
#include "platform/FileSystem.hpp"

#include <SDL.h>
#include <vorbis/vorbisfile.h>

#include <atomic>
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

struct Stream
{
    std::vector<S16>     samples; // interleaved stereo at the device rate
    std::atomic<U64>     frame{0}; // next frame to play; only the callback advances it while playing
    std::atomic<bool>    playing{false};
    U64 numFrames() const { return samples.size() / 2; }
};

struct Output
{
    SDL_AudioDeviceID                    device = 0;
    S32                                  frequency = 0;
    std::vector<std::unique_ptr<Stream>> streams; // handle = index + 1; only grows while the device is locked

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
    for (auto& stream : s_output.streams)
    {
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

// Decodes the whole file to interleaved S16 at its own rate and channel count.
bool decodeFile(const char* path, std::vector<S16>& pcm, S32& rate, S32& channels)
{
    // Only a regular file: a pipe named like the music would block the open for ever.
    FILE* file = path ? openRegularFile(path) : nullptr;
    if (!file)
        return false;
    OggVorbis_File vf;
    if (ov_open(file, &vf, nullptr, 0) != 0)
    {
        fclose(file);   // a failed ov_open leaves the file to its caller
        return false;
    }
    vorbis_info* info = ov_info(&vf, -1);
    if (!info || info->channels < 1 || info->channels > 8 || info->rate < 1000 || info->rate > 384000)
    {
        ov_clear(&vf);
        return false;
    }
    rate = (S32)info->rate;
    channels = info->channels;
    char buffer[16384];
    int section = 0;
    for (;;)
    {
        long got = ov_read(&vf, buffer, sizeof(buffer), 0, 2, 1, &section);
        if (got == 0)
            break;
        if (got < 0)
        {
            // A damaged packet: OV_HOLE is recoverable, anything else ends the stream.
            if (got == OV_HOLE)
                continue;
            ov_clear(&vf);
            return false;
        }
        size_t old = pcm.size();
        pcm.resize(old + (size_t)got / 2);
        memcpy(pcm.data() + old, buffer, (size_t)got);
    }
    ov_clear(&vf);
    return !pcm.empty();
}

} // namespace

bool audioInit(S32 frequency)
{
    if (s_output.device)
        return true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return false;
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = frequency;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = mixCallback;
    SDL_AudioSpec have;
    s_output.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!s_output.device)
    {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    s_output.frequency = have.freq;
    return true;
}

void audioDeinit(void)
{
    if (!s_output.device)
        return;
    SDL_CloseAudioDevice(s_output.device);
    s_output.device = 0;
    s_output.streams.clear();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

U32 audioStreamCreateFile(const char* path)
{
    if (!s_output.device)
        return 0;
    std::vector<S16> pcm;
    S32 rate = 0, channels = 0;
    if (!decodeFile(path, pcm, rate, channels))
        return 0;

    auto stream = std::make_unique<Stream>();
    SDL_AudioStream* convert = SDL_NewAudioStream(AUDIO_S16SYS, (Uint8)channels, rate, AUDIO_S16SYS, 2, s_output.frequency);
    if (!convert)
        return 0;
    bool ok = SDL_AudioStreamPut(convert, pcm.data(), (int)(pcm.size() * sizeof(S16))) == 0 && SDL_AudioStreamFlush(convert) == 0;
    if (ok)
    {
        stream->samples.resize((size_t)SDL_AudioStreamAvailable(convert) / sizeof(S16));
        int got = SDL_AudioStreamGet(convert, stream->samples.data(), (int)(stream->samples.size() * sizeof(S16)));
        ok = got >= 0;
        stream->samples.resize(ok ? (size_t)got / sizeof(S16) / 2 * 2 : 0);
    }
    SDL_FreeAudioStream(convert);
    if (!ok || stream->samples.empty())
        return 0;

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
    return true;
}

bool audioChannelPlay(U32 handle, bool restart)
{
    Stream* stream = findStream(handle);
    if (!stream)
        return false;
    SDL_LockAudioDevice(s_output.device);
    if (restart)
        stream->frame.store(0);
    stream->playing.store(true);
    SDL_UnlockAudioDevice(s_output.device);
    return true;
}

U64 audioChannelGetPosition(U32 handle)
{
    Stream* stream = findStream(handle);
    return stream ? stream->frame.load() * BytesPerFrame : 0;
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

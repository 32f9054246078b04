// bench/platform/MusicBench.cpp: music at 48 kHz made ready to play, through the output opened at the demo's 44100 Hz
// and through the decoder at either rate, against libvorbisfile alone and libvorbisfile with SDL's own resampler.
// The music is the demo's (assets/epic_dubstep.ogg, made by scripts/content.sh), resampled to 48 kHz and encoded
// again once per run.
#include "platform/Audio.hpp"
#include "platform/sdl/OggMusic.hpp"

#include "OggTones.hpp"

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace FW;

namespace
{

const char* const DemoMusic = "assets/epic_dubstep.ogg";

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The demo's music at 48 kHz: the file's path, empty when the demo's music is missing.
const std::string& music48k()
{
    static std::string path = [] {
        platform::DecodedMusic demo;
        if (!platform::decodeOggMusicFile(DemoMusic, nullptr, demo) || demo.rate != 44100)
            return std::string();
        std::vector<F32> in(demo.samples.size());
        src_short_to_float_array(demo.samples.data(), in.data(), (int)in.size());
        std::vector<F32> out(in.size() * 48000 / 44100 + 4096);
        SRC_DATA data = {};
        data.data_in = in.data();
        data.input_frames = (long)in.size() / 2;
        data.data_out = out.data();
        data.output_frames = (long)out.size() / 2;
        data.src_ratio = 48000.0 / 44100.0;
        if (src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 2) != 0)
            return std::string();
        std::string p = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/fw_music_bench_48k.ogg";
        bool ok = test::writeTones(p, {{48000, 2, data.output_frames_gen}},
                                   [&](S32 c, S64 i) { return (F64)out[(size_t)i * 2 + (size_t)c]; });
        return ok ? p : std::string();
    }();
    return path;
}

bool haveMusic(benchmark::State& state)
{
    if (music48k().empty())
        state.SkipWithError("no assets/epic_dubstep.ogg (scripts/content.sh makes it)");
    return !music48k().empty();
}

void setSeconds(benchmark::State& state, U64 frames, S32 rate)
{
    state.counters["music_s"] = (F64)frames / rate;
}

// What the demo does with its music: the output opened at 44100 Hz, then the stream made from the file; music at
// 48 kHz, and the demo's own at 44100 Hz, where nothing is resampled.
void BM_Output44100_Stream(benchmark::State& state, bool at48k)
{
    if (!haveMusic(state))
        return;
    const std::string path = at48k ? music48k() : std::string(DemoMusic);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    F64 seconds = 0.0;
    for (auto _ : state)
    {
        if (!platform::audioInit(44100))
        {
            state.SkipWithError("no audio output");
            return;
        }
        U32 stream = platform::audioStreamCreateFile(path.c_str());
        seconds = platform::audioStreamLength(stream);
        benchmark::DoNotOptimize(stream);
        platform::audioDeinit();
    }
    state.counters["music_s"] = seconds;
}
BENCHMARK_CAPTURE(BM_Output44100_Stream, music48k, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Output44100_Stream, demoMusic44k, false)->Unit(benchmark::kMillisecond);

// The output opened and closed alone: the share of the case above that is no decoding.
void BM_Output44100_OpenClose(benchmark::State& state)
{
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    for (auto _ : state)
    {
        if (!platform::audioInit(44100))
        {
            state.SkipWithError("no audio output");
            return;
        }
        platform::audioDeinit();
    }
}
BENCHMARK(BM_Output44100_OpenClose)->Unit(benchmark::kMillisecond);

// The decoder alone, resampling to 44100 Hz or keeping the file's rate.
void BM_Music48k_Decode(benchmark::State& state)
{
    if (!haveMusic(state))
        return;
    const std::string bytes = readAll(music48k());
    const S32 rate = (S32)state.range(0);
    platform::DecodedMusic music;
    for (auto _ : state)
    {
        platform::decodeOggMusicMemory(bytes.data(), bytes.size(), [rate](S32 r) { return rate ? rate : r; }, music);
        benchmark::DoNotOptimize(music.samples.data());
    }
    setSeconds(state, music.samples.size() / 2, music.rate);
}
BENCHMARK(BM_Music48k_Decode)->Arg(44100)->Arg(0)->ArgNames({"to"})->Unit(benchmark::kMillisecond);

// libvorbisfile alone, the file's rate kept.
void BM_Music48k_Vorbisfile(benchmark::State& state)
{
    if (!haveMusic(state))
        return;
    U64 frames = 0;
    for (auto _ : state)
    {
        std::vector<S16> pcm = test::decodeFile(music48k());
        frames = pcm.size() / 2;
        benchmark::DoNotOptimize(pcm.data());
    }
    setSeconds(state, frames, 48000);
}
BENCHMARK(BM_Music48k_Vorbisfile)->Unit(benchmark::kMillisecond);

// libvorbisfile, then SDL's own converter from 48000 to 44100 Hz.
void BM_Music48k_VorbisfileSdlResampler(benchmark::State& state)
{
    if (!haveMusic(state))
        return;
    U64 frames = 0;
    for (auto _ : state)
    {
        std::vector<S16> pcm = test::decodeFile(music48k());
        SDL_AudioStream* convert = SDL_NewAudioStream(AUDIO_S16SYS, 2, 48000, AUDIO_S16SYS, 2, 44100);
        std::vector<S16> out(pcm.size() * 44100 / 48000 + 8192);
        const size_t piece = 16384;
        size_t got = 0;
        for (size_t at = 0; at < pcm.size(); at += piece)
        {
            SDL_AudioStreamPut(convert, pcm.data() + at, (int)(SDL_min(piece, pcm.size() - at) * sizeof(S16)));
            got += (size_t)SDL_AudioStreamGet(convert, out.data() + got, (int)((out.size() - got) * sizeof(S16))) / sizeof(S16);
        }
        SDL_AudioStreamFlush(convert);
        got += (size_t)SDL_AudioStreamGet(convert, out.data() + got, (int)((out.size() - got) * sizeof(S16))) / sizeof(S16);
        SDL_FreeAudioStream(convert);
        frames = got / 2;
        benchmark::DoNotOptimize(out.data());
    }
    setSeconds(state, frames, 44100);
}
BENCHMARK(BM_Music48k_VorbisfileSdlResampler)->Unit(benchmark::kMillisecond);

} // namespace

// platform/sdl/SdlAudio.cpp: music playback on SDL2 audio, files decoded with libvorbisfile and resampled with libsamplerate.
#include "platform/Audio.hpp"
#include "platform/FileSystem.hpp"

#include <SDL.h>
#include <samplerate.h>
#include <vorbis/vorbisfile.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace FW
{
namespace platform
{
namespace
{

const S32 BytesPerFrame = 4; // stereo, signed 16-bit
// The longest music kept: it is decoded into memory at the output rate, half an hour is 318 MB at 44100 Hz.
const S32 MaxSeconds    = 30 * 60;
// The largest file read: more than half an hour of Vorbis at any rate the encoder gives.
const S64 MaxFileBytes  = (S64)1 << 30;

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

// Converts one link's decoded frames, at its own rate and channel count, to the output format, keeping every frame:
// the link lasts round(frames x output rate / its rate) output frames. Stereo or mono at the output rate is copied
// sample for sample; anything else is mixed down to stereo and resampled in pieces by libsamplerate.
class Converter
{
public:
    Converter() = default;
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    ~Converter() { close(); }

    bool matches(S32 rate, S32 channels) const { return m_rate == rate && m_channels == channels; }

    bool start(S32 rate, S32 channels, S32 outRate)
    {
        close();
        m_rate = rate;
        m_channels = channels;
        m_outRate = outRate;
        m_inFrames = m_outFrames = 0;
        setDownmix();
        if (rate == outRate)
            return true;
        int error = 0;
        m_resampler = src_is_valid_ratio(ratio()) ? src_new(SRC_SINC_FASTEST, 2, &error) : nullptr;
        return m_resampler != nullptr;
    }

    bool put(const S16* in, U64 frames, std::vector<S16>& out)
    {
        m_inFrames += frames;
        if (m_rate == m_outRate && m_channels <= 2)
        {
            size_t old = out.size();
            out.resize(old + (size_t)frames * 2);
            for (U64 i = 0; i < frames; i++)
            {
                out[old + i * 2] = in[i * m_channels];
                out[old + i * 2 + 1] = in[i * m_channels + m_channels - 1];
            }
            m_outFrames += frames;
            return true;
        }
        m_stereo.resize((size_t)frames * 2);
        for (U64 i = 0; i < frames; i++)
        {
            F32 left = 0.0f, right = 0.0f;
            for (S32 c = 0; c < m_channels; c++)
            {
                F32 v = in[i * m_channels + c] * (1.0f / 32768.0f);
                left += v * m_left[c];
                right += v * m_right[c];
            }
            m_stereo[i * 2] = left;
            m_stereo[i * 2 + 1] = right;
        }
        if (!m_resampler)
        {
            append(m_stereo.data(), frames, out);
            return true;
        }
        return resample(m_stereo.data(), frames, false, out);
    }

    // Appends what the resampler still holds and brings the link to its length; nothing when no link was started.
    bool finish(std::vector<S16>& out)
    {
        if (!m_rate)
            return true;
        // Given no input at all, libsamplerate drops the last frames it holds: an empty piece is not the same.
        static const F32 empty[2] = {};
        bool ok = !m_resampler || resample(empty, 0, true, out);
        U64 length = (m_inFrames * m_outRate + m_rate / 2) / m_rate;
        // libsamplerate rounds its own count: at most a frame or so to cut or to fill with silence.
        if (m_outFrames > length)
            out.resize(out.size() - (size_t)(m_outFrames - length) * 2);
        else
            out.resize(out.size() + (size_t)(length - m_outFrames) * 2, 0);
        close();
        return ok;
    }

private:
    F64 ratio() const { return (F64)m_outRate / m_rate; }

    // The share of each channel, in Vorbis order, in the left and the right output: the fronts and surrounds to
    // their side, the centres to both, the LFE nowhere; each side scaled so that it cannot clip.
    void setDownmix()
    {
        static const char* const layouts[9] = {"", "M", "LR", "LCR", "LRlr", "LCRlr", "LCRlrE", "LCRlrBE", "LCRlrlrE"};
        F32 sumLeft = 0.0f, sumRight = 0.0f;
        for (S32 c = 0; c < m_channels; c++)
        {
            F32 left = 0.0f, right = 0.0f;
            switch (layouts[m_channels][c])
            {
            case 'M': left = right = 1.0f; break;
            case 'L': left = 1.0f; break;
            case 'R': right = 1.0f; break;
            case 'C': left = right = 0.70710678f; break;
            case 'B': left = right = 0.5f; break;
            case 'l': left = 0.70710678f; break;
            case 'r': right = 0.70710678f; break;
            default:  break;
            }
            m_left[c] = left;
            m_right[c] = right;
            sumLeft += left;
            sumRight += right;
        }
        for (S32 c = 0; c < m_channels; c++)
        {
            m_left[c] /= SDL_max(sumLeft, 1.0f);
            m_right[c] /= SDL_max(sumRight, 1.0f);
        }
    }

    void append(const F32* stereo, U64 frames, std::vector<S16>& out)
    {
        size_t old = out.size();
        out.resize(old + (size_t)frames * 2);
        src_float_to_short_array(stereo, out.data() + old, (int)(frames * 2));
        m_outFrames += frames;
    }

    bool resample(const F32* in, U64 frames, bool last, std::vector<S16>& out)
    {
        SRC_DATA data;
        SDL_zero(data);
        data.src_ratio = ratio();
        data.end_of_input = last;
        m_resampled.resize(2 * 4096);
        do
        {
            data.data_in = in;
            data.input_frames = (long)frames;
            data.data_out = m_resampled.data();
            data.output_frames = (long)m_resampled.size() / 2;
            if (src_process(m_resampler, &data) != 0)
                return false;
            in += data.input_frames_used * 2;
            frames -= (U64)data.input_frames_used;
            append(m_resampled.data(), (U64)data.output_frames_gen, out);
        } while (frames > 0 || data.output_frames_gen > 0);
        return true;
    }

    void close()
    {
        if (m_resampler)
            src_delete(m_resampler);
        m_resampler = nullptr;
        m_rate = 0;
    }

    SRC_STATE*          m_resampler = nullptr;  // null at the output rate
    S32                 m_rate = 0;             // 0 before the first link
    S32                 m_channels = 0;
    S32                 m_outRate = 0;
    F32                 m_left[8] = {};         // the downmix
    F32                 m_right[8] = {};
    U64                 m_inFrames = 0;         // of this link, at its rate
    U64                 m_outFrames = 0;        // of this link, at the output rate
    std::vector<F32>    m_stereo;               // the piece mixed down, at the link's rate
    std::vector<F32>    m_resampled;            // the piece at the output rate
};

// Holds a link's first frames until its granule positions say how many of them are the file's. Some encoders put
// the first audio packet on the last header page and count their granule positions from the second packet: the
// frames of the first pair of packets then lead the file's own. A seekable opening never sees that packet; read as a
// stream it plays, unless the first granule position after it trims it (decoded frames minus that position).
class LeadIn
{
public:
    // The most frames held: a page holds at most 255 packets of at most 4096 frames each.
    static const U64 MaxHeld = (U64)1 << 20;

    // A link starts: frames read from now on are held until settled.
    void start(int section, S32 rate, S32 channels, S64 position)
    {
        m_section = section;
        m_rate = rate;
        m_channels = channels;
        m_frames = 0;
        m_expected = position;
        m_settled = false;
        m_held.clear();
    }

    bool started(int section) const { return m_section == section; }
    bool settled() const { return m_settled; }
    S32 rate() const { return m_rate; }
    S32 channels() const { return m_channels; }

    // Takes a read's frames and the decoder's position after it. A position that does not follow from the frames read
    // comes from a granule position: the frames read past it lead the link and are dropped.
    void put(const S16* in, U64 frames, S64 position)
    {
        m_frames += frames;
        m_held.insert(m_held.end(), in, in + frames * (U64)m_channels);
        bool granule = position != m_expected + (S64)frames;
        m_expected = position;
        if (!granule && m_frames < MaxHeld)
            return;
        S64 lead = granule ? (S64)m_frames - position : 0;
        if (lead > 0)
            m_held.erase(m_held.begin(), m_held.begin() + (ptrdiff_t)SDL_min((U64)lead, m_frames) * m_channels);
        m_settled = true;
    }

    // The frames held, once settled or when the link ends.
    std::vector<S16>& held() { return m_held; }
    void release() { m_settled = true; m_held.clear(); }

private:
    int                 m_section = -1;
    S32                 m_rate = 0;
    S32                 m_channels = 0;
    U64                 m_frames = 0;   // of this link, read so far
    S64                 m_expected = 0; // the decoder's position before the last read
    bool                m_settled = true;
    std::vector<S16>    m_held;
};

// Decodes the whole file into interleaved stereo S16 at the output rate; each link of a chained file keeps its own
// rate and channel count.
bool decodeFile(const char* path, S32 outRate, std::vector<S16>& out)
{
    // Only a regular file: a pipe named like the music would block the open for ever.
    FILE* file = path ? openRegularFile(path) : nullptr;
    struct stat st;
    if (!file || fstat(fileno(file), &st) != 0 || st.st_size > MaxFileBytes)
    {
        if (file)
            fclose(file);
        return false;
    }
    // Read as a stream: opened for seeking, libvorbisfile looks for the last page by stepping back from the end and
    // scanning to the end again at each step, hours on a file that ends in a long run of anything but pages.
    OggVorbis_File vf;
    if (ov_open_callbacks(file, &vf, nullptr, 0, OV_CALLBACKS_STREAMONLY) != 0)
    {
        fclose(file);   // a failed open leaves the file to its caller
        return false;
    }
    const U64 maxFrames = (U64)MaxSeconds * (U64)outRate;
    Converter convert;
    LeadIn lead;
    auto feed = [&](const S16* in, U64 frames, S32 rate, S32 channels)
    {
        if (!convert.matches(rate, channels) && !(convert.finish(out) && convert.start(rate, channels, outRate)))
            return false;
        return convert.put(in, frames, out) && out.size() / 2 <= maxFrames;
    };
    auto release = [&]()
    {
        bool fed = lead.held().empty() ||
                   feed(lead.held().data(), lead.held().size() / (U64)lead.channels(), lead.rate(), lead.channels());
        lead.release();
        return fed;
    };
    char buffer[16384];
    int section = 0;
    bool ok = true;
    while (ok)
    {
        long got = ov_read(&vf, buffer, sizeof(buffer), SDL_BYTEORDER == SDL_BIG_ENDIAN, 2, 1, &section);
        if (got == 0)
            break;
        // A damaged packet: OV_HOLE is recoverable, anything else ends the stream.
        if (got == OV_HOLE)
            continue;
        vorbis_info* info = got > 0 ? ov_info(&vf, -1) : nullptr;
        ok = info && info->channels >= 1 && info->channels <= 8 && info->rate >= 1000 && info->rate <= 384000;
        if (!ok)
            break;
        const S16* pcm = (const S16*)buffer;
        U64 frames = (U64)got / sizeof(S16) / (U64)info->channels;
        S64 position = ov_pcm_tell(&vf);
        if (!lead.started(section))
        {
            ok = release();
            lead.start(section, (S32)info->rate, info->channels, position - (S64)frames);
        }
        if (lead.settled())
        {
            ok = ok && feed(pcm, frames, (S32)info->rate, info->channels);
            continue;
        }
        lead.put(pcm, frames, position);
        if (lead.settled())
            ok = ok && release();
    }
    ov_clear(&vf);
    ok = ok && release() && convert.finish(out) && !out.empty() && out.size() / 2 <= maxFrames;
    out.shrink_to_fit();
    return ok;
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
    auto stream = std::make_unique<Stream>();
    if (!decodeFile(path, s_output.frequency, stream->samples))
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

// platform/sdl/OggMusic.cpp: music decoded with libvorbisfile, mixed down and resampled with libsamplerate.
#include "platform/sdl/OggMusic.hpp"
#include "platform/FileSystem.hpp"
#include "platform/sdl/OggHeaderGuard.hpp"

#include <SDL.h>
#include <samplerate.h>
#include <vorbis/vorbisfile.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace FW
{
namespace platform
{
namespace
{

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

// Decodes the opened stream whole; each link of a chained file keeps its own rate and channel count.
bool decode(OggVorbis_File& vf, const MusicRate& chooseRate, DecodedMusic& music)
{
    std::vector<S16>& out = music.samples;
    S32 outRate = 0;
    U64 maxFrames = 0;
    Converter convert;
    LeadIn lead;
    auto feed = [&](const S16* in, U64 frames, S32 rate, S32 channels)
    {
        if (!outRate)
        {
            outRate = chooseRate ? chooseRate(rate) : rate;
            if (outRate < 1000 || outRate > 384000)
                return false;
            maxFrames = (U64)MaxMusicSeconds * (U64)outRate;
        }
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
    music.rate = ok ? outRate : 0;
    if (!ok)
        out.clear();
    out.shrink_to_fit();
    return ok;
}

// What libvorbisfile reads: a file or bytes in memory, through the comment guard.
struct Source
{
    FILE*           file = nullptr;
    const U8*       data = nullptr;
    size_t          size = 0;
    size_t          offset = 0;
    OggHeaderGuard guard;
};

// libvorbisfile asks for bytes (size 1); a short count with errno clear is the end of the stream.
size_t readSource(void* ptr, size_t size, size_t count, void* from)
{
    Source& source = *(Source*)from;
    size_t n = 0;
    if (size != 1)
        return 0;
    if (source.file)
        n = fread(ptr, 1, count, source.file);
    else
    {
        n = SDL_min(count, source.size - source.offset);
        if (n)
            memcpy(ptr, source.data + source.offset, n);
        source.offset += n;
    }
    size_t passed = source.guard.pass(ptr, n);
    if (passed < n)
        errno = 0;
    return passed;
}

// Opened as a stream: opened for seeking, libvorbisfile looks for the last page by stepping back from the end and
// scanning to the end again at each step, hours on a file that ends in a long run of anything but pages.
bool decodeSource(Source& source, const MusicRate& chooseRate, DecodedMusic& music)
{
    const ov_callbacks callbacks = {readSource, nullptr, nullptr, nullptr};
    OggVorbis_File vf;
    if (ov_open_callbacks(&source, &vf, nullptr, 0, callbacks) != 0)
        return false;
    return decode(vf, chooseRate, music);
}


} // namespace

bool decodeOggMusicFile(const char* path, const MusicRate& chooseRate, DecodedMusic& music)
{
    music = DecodedMusic();
    // Only a regular file: a pipe named like the music would block the open for ever.
    FILE* file = path ? openRegularFile(path) : nullptr;
    struct stat st;
    bool ok = false;
    if (file && fstat(fileno(file), &st) == 0 && st.st_size <= MaxMusicFileBytes)
    {
        Source source;
        source.file = file;
        ok = decodeSource(source, chooseRate, music);
    }
    if (file)
        fclose(file);
    return ok;
}

bool decodeOggMusicMemory(const void* data, size_t size, const MusicRate& chooseRate, DecodedMusic& music)
{
    music = DecodedMusic();
    if (!data || (S64)size > MaxMusicFileBytes)
        return false;
    Source source;
    source.data = (const U8*)data;
    source.size = size;
    return decodeSource(source, chooseRate, music);
}

} // namespace platform
} // namespace FW

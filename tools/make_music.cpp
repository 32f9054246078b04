// tools/make_music.cpp: synthesises the demo's music and encodes it as Ogg Vorbis.
//
// Usage: make_music OUT.ogg
// 140 BPM, 60 bars (about 103 seconds): intro, first drop, breakdown, second drop, outro.
// Everything is computed from the score below with a fixed noise seed, so the file is the same every time.
#include "WholeFiles.hpp"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{

const int    Rate         = 44100;
const double Bpm          = 140.0;
const double BeatSeconds  = 60.0 / Bpm;
// At 140 BPM a beat lasts 60 / 140 = 0.4286 s and a bar 1.7143 s, or about 75600 samples at 44100
// Hz.
const double BarSeconds   = 4.0 * BeatSeconds;
const int    NumBars      = 60;
const double TwoPi        = 6.283185307179586;

// Sections, in bars: [start, end).
struct Section { int start, end; };
// The six sections follow one another without gap or overlap and add up to NumBars: 8 + 8 + 16 + 8
// + 16 + 4 = 60. When one end moves, the next start has to move with it.
const Section Intro     = {0, 8};
const Section Build     = {8, 16};
const Section Drop1     = {16, 32};
const Section Breakdown = {32, 40};
const Section Drop2     = {40, 56};
const Section Outro     = {56, 60};

bool in(const Section& s, int bar) { return bar >= s.start && bar < s.end; }

// A minor: i - VI - III - VII, one chord per bar.
const double ChordRoots[4] = {55.0, 43.65, 65.41, 49.0};           // A1 F1 C2 G1
// Used as an index partner of ChordRoots: both are read with bar % 4. The fifth is 7 semitones for
// every chord, so only the third is listed.
const int    ChordThirds[4] = {3, 4, 4, 4};                       // semitones above the root

double semis(double f, double s) { return f * std::pow(2.0, s / 12.0); }

// Xorshift generator giving values above -1 and up to 1. The state must start nonzero, because
// zero would shift and xor to zero for ever. compose() shares one instance among snares, hats and
// risers, so adding or removing a hit changes the noise of everything drawn after it.
struct Noise
{
    uint32_t state = 0x12345678u;
    double next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (state / 4294967295.0) * 2.0 - 1.0;
    }
};

// Resonant state-variable low-pass filter.
struct Svf
{
    double low = 0.0, band = 0.0;
    double process(double in, double cutoff, double q)
    {
        // The cutoff is held at a fifth of the sample rate, 8820 Hz, where f is about 1.18; a much
        // larger f would make this feedback loop unstable. q is the damping, so a smaller q
        // resonates more.
        double f = 2.0 * std::sin(3.14159265 * std::min(cutoff, Rate * 0.2) / Rate);
        low += f * band;
        // Uses the low value just updated above, while that update used the band value of the
        // previous sample. This order is part of the filter's stability.
        double high = in - low - q * band;
        band += f * high;
        return low;
    }
};

// Phase counts whole cycles, not radians, and may grow without wrapping, as only its distance to
// the nearest integer matters: 0 gives 0, 0.25 gives 0.5, and 0.5 jumps to -1.
double saw(double phase) { return 2.0 * (phase - std::floor(phase + 0.5)); }

// Stereo sum of all the instruments, both channels of equal length. Levels may exceed 1 here,
// since main() scales the finished mix.
struct Mixer
{
    std::vector<float> left, right;
    explicit Mixer(size_t n) : left(n), right(n) {}
    void add(size_t i, double l, double r)
    {
        // Samples past the end are dropped, which lets the instruments write their full tails and
        // lets a shortened run use the same score.
        if (i < left.size())
        {
            left[i] += (float)l;
            right[i] += (float)r;
        }
    }
};

void kick(Mixer& m, double at, double gain)
{
    size_t start = (size_t)(at * Rate);
    double phase = 0.0;
    for (int i = 0; i < Rate / 2; i++)
    {
        double t = (double)i / Rate;
        double freq = 45.0 + 110.0 * std::exp(-t * 30.0);
        // The pitch falls from 155 Hz towards 45 Hz, so the phase is summed sample by sample;
        // multiplying the current frequency by t would bend the sweep.
        phase += freq / Rate;
        double v = std::sin(TwoPi * phase) * std::exp(-t * 7.0) * gain;
        // The gain is applied before the saturation, so a louder kick is also a more distorted
        // one.
        v = std::tanh(v * 1.5);
        m.add(start + i, v, v);
    }
}

void snare(Mixer& m, Noise& noise, double at, double gain)
{
    size_t start = (size_t)(at * Rate);
    Svf tone;
    for (int i = 0; i < Rate / 3; i++)
    {
        double t = (double)i / Rate;
        double body = std::sin(TwoPi * 185.0 * t) * std::exp(-t * 25.0);
        double n = noise.next() * std::exp(-t * 14.0);
        // Noise minus its low-passed copy leaves the part above roughly 1500 Hz, the rattle over
        // the 185 Hz body.
        double v = (0.6 * body + 0.7 * (n - tone.process(n, 1500.0, 1.0))) * gain;
        m.add(start + i, v, v * 0.95);
    }
}

void hat(Mixer& m, Noise& noise, double at, double gain, double pan)
{
    size_t start = (size_t)(at * Rate);
    Svf lp;
    for (int i = 0; i < Rate / 20; i++)
    {
        double t = (double)i / Rate;
        double n = noise.next();
        double v = (n - lp.process(n, 7000.0, 1.2)) * std::exp(-t * 90.0) * gain;
        // A pan of -0.4 gives the left channel 1.4 times the level and the right 0.6 times; 0 is
        // the centre.
        m.add(start + i, v * (1.0 - pan), v * (1.0 + pan));
    }
}

// The wobble: a detuned saw pair through a low-pass whose cutoff follows an LFO locked to the beat.
void wobble(Mixer& m, int bar, double gain)
{
    // The filters keep their state from one call to the next, so the sound runs on across bar
    // lines. This relies on the bars being rendered in ascending order, and a second mix in the
    // same process would start from the state left by the first.
    static Svf filterL, filterR;
    int chord = bar % 4;
    double root = ChordRoots[chord];
    // Wobble rate per bar: quarter notes, eighths, triplets, then a sixteenth run.
    static const double rates[4] = {1.0, 2.0, 3.0, 4.0};
    // Each rate, in LFO cycles per beat, holds for two bars. Drop1 starts at bar 16, where 16 / 2
    // % 4 = 0 gives 1 cycle; bar 18 gives 2, bar 20 gives 3 and bar 22 gives 4.
    double rate = rates[(bar / 2) % 4];
    size_t start = (size_t)(bar * BarSeconds * Rate);
    size_t len = (size_t)(BarSeconds * Rate);
    double p1 = 0.0, p2 = 0.0;
    for (size_t i = 0; i < len; i++)
    {
        double t = (double)i / Rate;
        double beat = t / BeatSeconds;
        // The last beat of every second bar drops an octave for the fill.
        double freq = (bar % 2 == 1 && beat >= 3.0) ? root * 0.5 : root;
        // Running phases keep the waveform continuous when the frequency halves in the middle of a
        // bar.
        p1 += freq / Rate;
        p2 += freq * 1.007 / Rate;
        // The sine runs at half the phase of the first saw, one octave below it.
        double osc = 0.5 * (saw(p1) + saw(p2)) + 0.4 * std::sin(TwoPi * p1 * 0.5);
        double lfo = 0.5 - 0.5 * std::cos(TwoPi * beat * rate);
        // The LFO is 0 on each beat, so the filter opens from 120 Hz. Squaring keeps it low for
        // longer: half way up, 0.5 gives 770 Hz, and the top is 2720 Hz.
        double cutoff = 120.0 + 2600.0 * lfo * lfo;
        double l = filterL.process(osc, cutoff, 0.35);
        double r = filterR.process(osc, cutoff * 1.05, 0.35);
        // Ramps of 5 ms at both ends of the bar hide the jump when p1 and p2 restart at 0.
        double env = std::min(1.0, t * 200.0) * std::min(1.0, (BarSeconds - t) * 200.0);
        m.add(start + i, std::tanh(l * 1.8) * gain * env, std::tanh(r * 1.8) * gain * env);
    }
}

// Pads: minor or major triads from five detuned saws, softly filtered.
void pad(Mixer& m, int bar, double gain, double brightness)
{
    // These filters and the phases below carry over between calls. compose() calls pad() for every
    // bar, drops included, so the oscillators never restart.
    static Svf filterL, filterR;
    int chord = bar % 4;
    double root = ChordRoots[chord] * 4.0;
    double notes[3] = {root, semis(root, ChordThirds[chord]), semis(root, 7)};
    size_t start = (size_t)(bar * BarSeconds * Rate);
    size_t len = (size_t)(BarSeconds * Rate);
    static double phases[15];
    for (size_t i = 0; i < len; i++)
    {
        double t = (double)i / Rate;
        double l = 0.0, r = 0.0;
        for (int n = 0; n < 3; n++)
            for (int d = 0; d < 5; d++)
            {
                double& ph = phases[n * 5 + d];
                // The five saws of a note are spread from 0.992 to 1.008 times its frequency.
                ph += notes[n] * (1.0 + (d - 2) * 0.004) / Rate;
                double v = saw(ph);
                // Left favours the lower three saws and right the upper three, with the middle one
                // full in both, which gives the pad its width.
                l += v * (d <= 2 ? 1.0 : 0.4);
                r += v * (d >= 2 ? 1.0 : 0.4);
            }
        // The slow sweep takes its time from the start of the music, not of the bar, so its 13
        // second cycle passes smoothly over bar lines. At brightness 0.4 the cutoff moves between
        // 576 and 1280 Hz.
        double cutoff = 400.0 + 2200.0 * brightness * (0.6 + 0.4 * std::sin(TwoPi * (bar * BarSeconds + t) / 13.0));
        double env = std::min(1.0, t * 8.0) * std::min(1.0, (BarSeconds - t) * 20.0);
        m.add(start + i, filterL.process(l, cutoff, 0.7) * gain * env / 15.0, filterR.process(r, cutoff, 0.7) * gain * env / 15.0);
    }
}

// A plucked arpeggio over the chord, sixteenth notes.
void arp(Mixer& m, int bar, double gain)
{
    int chord = bar % 4;
    double root = ChordRoots[chord] * 8.0;
    // Semitones above the root; over the minor chord they are 0, 7, 12, 15, 19, 12, 7, 3. The
    // eight steps are played twice in a bar.
    const double steps[8] = {0, 7, 12, (double)ChordThirds[chord] + 12, 19, 12, 7, (double)ChordThirds[chord]};
    for (int s = 0; s < 16; s++)
    {
        double at = bar * BarSeconds + s * BeatSeconds / 4.0;
        double freq = semis(root, steps[s % 8]);
        size_t start = (size_t)(at * Rate);
        double pan = (s % 2) ? 0.3 : -0.3;
        // A note rings for 0.25 s while the next starts after 0.107 s, so neighbours overlap and
        // add up in the mixer.
        for (int i = 0; i < Rate / 4; i++)
        {
            double t = (double)i / Rate;
            double v = (saw(freq * t) * 0.4 + std::sin(TwoPi * freq * t)) * std::exp(-t * 14.0) * gain;
            m.add(start + i, v * (1.0 - pan), v * (1.0 + pan));
        }
    }
}

void riser(Mixer& m, Noise& noise, const Section& s, double gain)
{
    size_t start = (size_t)(s.start * BarSeconds * Rate);
    size_t len = (size_t)((s.end - s.start) * BarSeconds * Rate);
    Svf filter;
    for (size_t i = 0; i < len; i++)
    {
        double x = (double)i / len;
        double n = noise.next();
        // Both cutoff and level grow with the square of the position, so most of the rise falls
        // near the end of the section, where it stops abruptly.
        double v = filter.process(n, 200.0 + 6000.0 * x * x, 0.5) * x * x * gain;
        m.add(start + i, v, v);
    }
}

void compose(Mixer& m)
{
    Noise noise;
    for (int bar = 0; bar < NumBars; bar++)
    {
        double barStart = bar * BarSeconds;
        bool drop = in(Drop1, bar) || in(Drop2, bar);

        // Pads everywhere but the drops, fading in over the intro and out over the outro.
        if (!drop)
        {
            // The intro climbs from 1/8 in bar 0 to 1 in bar 7; the outro falls from 1 in bar 56
            // to 1/4 in bar 59. The divisors 8 and 4 are the section lengths and must change with
            // them.
            double fade = in(Intro, bar) ? (bar + 1) / 8.0 : in(Outro, bar) ? (Outro.end - bar) / 4.0 : 1.0;
            pad(m, bar, 0.5 * fade, in(Build, bar) ? (bar - Build.start + 1) / 8.0 : 0.4);
        }
        else
            pad(m, bar, 0.18, 0.3);

        if (in(Breakdown, bar) || in(Build, bar) || in(Drop2, bar))
            arp(m, bar, in(Drop2, bar) ? 0.06 : 0.1);
        if (drop)
            wobble(m, bar, in(Drop2, bar) ? 0.42 : 0.38);

        for (int beat = 0; beat < 4; beat++)
        {
            double at = barStart + beat * BeatSeconds;
            if (drop)
            {
                // Half time: kick on 1 (and the "and" of 2 every other bar), snare on 3.
                if (beat == 0)
                    kick(m, at, 0.9);
                if (beat == 1 && bar % 2 == 1)
                    kick(m, at + BeatSeconds / 2.0, 0.7);
                if (beat == 2)
                    snare(m, noise, at, 0.6);
            }
            else if (in(Build, bar) || in(Outro, bar))
            {
                kick(m, at, in(Outro, bar) ? 0.5 : 0.75);
                // Snare rolls tighten over the last two bars of the build.
                if (in(Build, bar) && bar >= Build.end - 2)
                    for (int k = 0; k < (bar == Build.end - 1 ? 4 : 2); k++)
                        snare(m, noise, at + k * BeatSeconds / (bar == Build.end - 1 ? 4.0 : 2.0), 0.25 + 0.05 * beat);
            }
            else if (in(Breakdown, bar) && beat == 0)
                kick(m, at, 0.45);

            // Hats are silent for the first four bars. The offbeat hat is the louder one and sits
            // to the right, the onbeat one to the left.
            if (!in(Intro, bar) || bar >= 4)
                for (int e = 0; e < 2; e++)
                    hat(m, noise, at + e * BeatSeconds / 2.0, e ? 0.16 : 0.1, e ? 0.4 : -0.4);
        }
    }
    riser(m, noise, Build, 0.25);
    riser(m, noise, {Breakdown.end - 2, Breakdown.end}, 0.25);
}

void appendPage(std::string& out, const ogg_page& og)
{
    out.append((const char*)og.header, (size_t)og.header_len);
    out.append((const char*)og.body, (size_t)og.body_len);
}

// The whole Ogg file in memory: it is put in place only once complete. The first call that libvorbis or libogg
// refuses ends the encoding with false; nothing of theirs is used after it but the clearing.
bool encode(const Mixer& m, std::string& out)
{
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, 2, Rate, 0.5f) != 0)
    {
        vorbis_info_clear(&vi);
        return false;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_comment_add_tag(&vc, "TITLE", "Halvorine");
    vorbis_comment_add_tag(&vc, "ARTIST", "Quenzo");

    vorbis_dsp_state vd;
    vorbis_block vb;
    ogg_stream_state os;
    // Each flag is true only if its own step and all the steps before it succeeded, so the
    // clearing at the end touches just what was set up.
    bool dspMade = vorbis_analysis_init(&vd, &vi) == 0;
    bool blockMade = dspMade && vorbis_block_init(&vd, &vb) == 0;
    // The stream serial number is a constant, so that repeated runs do not differ in it.
    bool streamMade = blockMade && ogg_stream_init(&os, 0x48616C76) == 0;
    bool ok = streamMade;

    ogg_packet header, headerComm, headerCode;
    ok = ok && vorbis_analysis_headerout(&vd, &vc, &header, &headerComm, &headerCode) == 0 &&
         ogg_stream_packetin(&os, &header) == 0 && ogg_stream_packetin(&os, &headerComm) == 0 &&
         ogg_stream_packetin(&os, &headerCode) == 0;
    ogg_page og;
    // Flushing forces out the three header packets even if a page is not full, because Vorbis
    // audio has to begin on a fresh page.
    while (ok && ogg_stream_flush(&os, &og))
        appendPage(out, og);

    const size_t chunk = 4096;
    size_t pos = 0;
    bool eos = false;
    while (ok && !eos)
    {
        size_t n = std::min(chunk, m.left.size() - pos);
        // Zero samples tell libvorbis that the input has ended. It then hands out the remaining
        // blocks, and the last page carries the end mark that stops the outer loop.
        if (n == 0)
            ok = vorbis_analysis_wrote(&vd, 0) == 0;
        else
        {
            float** buffer = vorbis_analysis_buffer(&vd, (int)n);
            ok = buffer != nullptr;
            for (size_t i = 0; ok && i < n; i++)
            {
                buffer[0][i] = m.left[pos + i];
                buffer[1][i] = m.right[pos + i];
            }
            ok = ok && vorbis_analysis_wrote(&vd, (int)n) == 0;
            pos += n;
        }
        int blocks = 0;
        // 1 means a block is ready, 0 that more input is needed, and a negative value an error;
        // the check after the loop therefore accepts only 0.
        while (ok && (blocks = vorbis_analysis_blockout(&vd, &vb)) == 1)
        {
            ok = vorbis_analysis(&vb, nullptr) == 0 && vorbis_bitrate_addblock(&vb) == 0;
            ogg_packet op;
            int flushed = 0;
            while (ok && (flushed = vorbis_bitrate_flushpacket(&vd, &op)) == 1)
            {
                ok = ogg_stream_packetin(&os, &op) == 0;
                while (ok && !eos && ogg_stream_pageout(&os, &og))
                {
                    appendPage(out, og);
                    eos = ogg_page_eos(&og) != 0;
                }
            }
            ok = ok && flushed == 0;
        }
        ok = ok && blocks == 0;
    }

    // Cleared in the reverse order of setup, on success and failure alike.
    if (streamMade)
        ogg_stream_clear(&os);
    if (blockMade)
        vorbis_block_clear(&vb);
    if (dspMade)
        vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    // An optional length cuts the music short (tests of a music that ends before the timeline, quick decodes).
    double seconds = NumBars * BarSeconds + 1.5;
    if (argc == 3)
    {
        char* end = nullptr;
        double cut = strtod(argv[2], &end);
        // Refuses text without a number, trailing characters, and lengths that are zero, negative
        // or too long. Written as !(cut > 0.0), the test also catches NaN.
        if (end == argv[2] || *end != '\0' || !(cut > 0.0) || cut > seconds)
        {
            fprintf(stderr, "make_music: expected a length in seconds up to %.1f, got '%s'\n", seconds, argv[2]);
            return 2;
        }
        seconds = cut;
    }
    if (argc != 2 && argc != 3)
    {
        fprintf(stderr, "usage: %s OUT.ogg [SECONDS]\n", argv[0]);
        return 2;
    }
    size_t frames = (size_t)(seconds * Rate);
    Mixer mix(frames);
    // Renders the whole score even for a shortened run; the mixer discards what lies past its end.
    compose(mix);

    // Normalise to -1 dBFS peak with a gentle soft clip.
    float peak = 1e-6f;
    for (size_t i = 0; i < frames; i++)
        peak = std::max(peak, std::max(std::fabs(mix.left[i]), std::fabs(mix.right[i])));
    float gain = 0.89f / peak;
    for (size_t i = 0; i < frames; i++)
    {
        // Dividing by the same 1.1 brings quiet samples back to nearly their scaled level, while
        // loud ones are rounded off; no output can exceed 1 / 1.1, about 0.91.
        mix.left[i] = std::tanh(mix.left[i] * gain * 1.1f) / 1.1f;
        mix.right[i] = std::tanh(mix.right[i] * gain * 1.1f) / 1.1f;
    }

    std::string ogg;
    if (!encode(mix, ogg))
    {
        fprintf(stderr, "make_music: cannot encode %s\n", argv[1]);
        return 1;
    }
    if (!tools::writeWholeFiles("make_music", {{argv[1], ogg}}))
        return 1;
    printf("make_music: wrote %s (%.1f s)\n", argv[1], (double)frames / Rate);
    return 0;
}

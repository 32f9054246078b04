// platform/OggTones.hpp: small Ogg Vorbis files of sine tones for the audio tests, and their own view of what they hold.
#pragma once

#include "base/Defs.hpp"

#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace FW
{
namespace test
{

// One link of a chained file: its rate, channel count and length in frames. A lead of n frames writes the link as
// some encoders do: the first audio packet on the last header page and every later granule position n frames short,
// so that the file holds frames - n frames, the first n decoded ones not among them; it needs more than one audio page.
struct ToneLink
{
    S32 rate;
    S32 channels;
    S64 frames;
    S64 lead = 0;
    S64 comments = 0;           // in the comment header, each of commentBytes 'c's
    S32 commentBytes = 0;
    S32 extraBookBits = 0;      // > 0: the setup header gains an unused codebook of 2^bits entries of that length
};

// A comment header of that many comments of that many bytes each.
inline std::string commentHeader(S64 comments, S32 bytes)
{
    std::string p("\x03vorbis", 7);
    auto le32 = [&](U32 v) { for (int i = 0; i < 4; i++) p += (char)(v >> (8 * i)); };
    le32(4);
    p += "test";
    le32((U32)comments);
    for (S64 i = 0; i < comments; i++)
    {
        le32((U32)bytes);
        p.append((size_t)bytes, 'c');
    }
    p += '\x01';
    return p;
}

// The tone of a channel: 441 Hz on the first, an octave up on each further one, at half scale.
inline F64 toneSample(S32 channel, S64 frame, S32 rate)
{
    return 0.5 * std::sin(6.283185307179586 * 441.0 * (channel + 1) * (F64)frame / rate);
}

// A link's sample of a channel at a frame, in [-1, 1]; the tone when none is given.
using SampleSource = std::function<F64(S32 channel, S64 frame)>;

// The bits of a lattice codebook's values per dimension: the largest v with v^dim <= entries.
inline long latticeValues(long entries, long dim)
{
    long v = (long)std::floor(std::pow((double)entries, 1.0 / (double)dim));
    while (v > 1 && std::pow((double)v, (double)dim) > (double)entries)
        v--;
    while (std::pow((double)(v + 1), (double)dim) <= (double)entries)
        v++;
    return v;
}

// The setup header with one more codebook after the encoder's: 2^bits entries, each of that many bits, in the few
// bits of the ordered form; the floors and residues name books by number, so it changes no other part.
inline std::vector<U8> setupWithExtraBook(const ogg_packet& setup, int bits)
{
    auto bitsOf = [](long v) { int n = 0; for (; v > 0; v >>= 1) n++; return n; };
    oggpack_buffer in;
    oggpack_readinit(&in, setup.packet, (int)setup.bytes);
    oggpack_buffer out;
    oggpack_writeinit(&out);
    auto copy = [&](long bitCount) {
        for (; bitCount > 0; bitCount -= 32)
        {
            int n = (int)std::min<long>(32, bitCount);
            oggpack_write(&out, (unsigned long)oggpack_read(&in, n), n);
        }
    };
    copy(56);
    long books = oggpack_read(&in, 8) + 1;
    oggpack_write(&out, (unsigned long)books, 8);
    oggpack_buffer scan = in;
    for (long k = 0; k < books; k++)
    {
        oggpack_read(&scan, 24);
        long dim = oggpack_read(&scan, 16), entries = oggpack_read(&scan, 24);
        if (oggpack_read(&scan, 1) == 0)
        {
            long sparse = oggpack_read(&scan, 1);
            for (long i = 0; i < entries; i++)
                if (!sparse || oggpack_read(&scan, 1))
                    oggpack_read(&scan, 5);
        }
        else
        {
            oggpack_read(&scan, 5);
            for (long i = 0; i < entries;)
                i += oggpack_read(&scan, bitsOf(entries - i));
        }
        long map = oggpack_read(&scan, 4);
        if (map == 1 || map == 2)
        {
            oggpack_read(&scan, 32);
            oggpack_read(&scan, 32);
            long quantBits = oggpack_read(&scan, 4) + 1;
            oggpack_read(&scan, 1);
            oggpack_adv(&scan, (map == 1 ? latticeValues(entries, dim) : entries * dim) * quantBits);
        }
    }
    copy(oggpack_bits(&scan) - oggpack_bits(&in));
    oggpack_write(&out, 0x564342, 24);
    oggpack_write(&out, 1, 16);
    oggpack_write(&out, 1ul << bits, 24);
    oggpack_write(&out, 1, 1);                          // ordered: every entry bits long
    oggpack_write(&out, (unsigned long)bits - 1, 5);
    oggpack_write(&out, 1ul << bits, bits + 1);
    oggpack_write(&out, 0, 4);                          // no lattice
    copy(setup.bytes * 8 - oggpack_bits(&in));
    std::vector<U8> packet(oggpack_get_buffer(&out), oggpack_get_buffer(&out) + oggpack_bytes(&out));
    oggpack_writeclear(&out);
    return packet;
}

inline bool writePages(FILE* out, ogg_stream_state& os, bool flush)
{
    ogg_page og;
    bool ok = true;
    while (flush ? ogg_stream_flush(&os, &og) : ogg_stream_pageout(&os, &og))
        ok &= fwrite(og.header, 1, (size_t)og.header_len, out) == (size_t)og.header_len &&
              fwrite(og.body, 1, (size_t)og.body_len, out) == (size_t)og.body_len;
    return ok;
}

inline bool encodeLink(FILE* out, const ToneLink& link, int serial, const SampleSource& source)
{
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, link.channels, link.rate, 0.4f) != 0)
    {
        vorbis_info_clear(&vi);
        return false;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, serial);

    ogg_packet header, comments, codebooks;
    vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
    ogg_stream_packetin(&os, &header);
    bool ok = writePages(out, os, true);
    std::string ownComments = commentHeader(link.comments, link.commentBytes);
    if (link.comments)
    {
        comments.packet = (unsigned char*)ownComments.data();
        comments.bytes = (long)ownComments.size();
    }
    ogg_stream_packetin(&os, &comments);
    std::vector<U8> ownSetup = link.extraBookBits ? setupWithExtraBook(codebooks, link.extraBookBits) : std::vector<U8>();
    if (link.extraBookBits)
    {
        codebooks.packet = ownSetup.data();
        codebooks.bytes = (long)ownSetup.size();
    }
    ogg_stream_packetin(&os, &codebooks);
    ok &= link.lead > 0 || writePages(out, os, true);
    S64 packets = 0;

    for (S64 pos = 0;;)
    {
        S64 n = std::min<S64>(1024, link.frames - pos);
        if (n > 0)
        {
            float** buffer = vorbis_analysis_buffer(&vd, (int)n);
            for (S32 c = 0; c < link.channels; c++)
                for (S64 i = 0; i < n; i++)
                    buffer[c][i] = (float)(source ? source(c, pos + i) : toneSample(c, pos + i, link.rate));
            pos += n;
        }
        vorbis_analysis_wrote(&vd, (int)std::max<S64>(n, 0));
        while (vorbis_analysis_blockout(&vd, &vb) == 1)
        {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet op;
            while (vorbis_bitrate_flushpacket(&vd, &op))
            {
                if (packets > 0 && op.granulepos > 0)
                    op.granulepos = std::max<S64>(op.granulepos - link.lead, 0);
                ogg_stream_packetin(&os, &op);
                // Short pages, so that even a short link has a first audio page before its last.
                ok &= writePages(out, os, link.lead > 0 && packets++ % 8 == 0);
            }
        }
        if (n <= 0)
            break;
    }
    ok &= writePages(out, os, true);

    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return ok;
}

// Writes the links one after another (a chained file when there are several), each of the source's samples or of
// the tone; false when the encoder refuses.
inline bool writeTones(const std::string& path, const std::vector<ToneLink>& links, const SampleSource& source = {})
{
    FILE* out = fopen(path.c_str(), "wb");
    if (!out)
        return false;
    bool ok = true;
    for (size_t i = 0; i < links.size(); i++)
        ok &= encodeLink(out, links[i], 0x546F6E00 + (int)i, source);
    return fclose(out) == 0 && ok;
}

// The file's length in seconds as its own sample counts give it: each link's frames over that link's rate.
// -1 when libvorbisfile cannot open it.
inline F64 fileSeconds(const std::string& path)
{
    OggVorbis_File vf;
    if (ov_fopen(path.c_str(), &vf) != 0)
        return -1.0;
    F64 seconds = 0.0;
    for (long i = 0; i < ov_streams(&vf); i++)
        seconds += (F64)ov_pcm_total(&vf, (int)i) / ov_info(&vf, (int)i)->rate;
    ov_clear(&vf);
    return seconds;
}

// The whole file decoded as interleaved signed 16-bit samples, as libvorbisfile gives them.
inline std::vector<S16> decodeFile(const std::string& path)
{
    std::vector<S16> pcm;
    OggVorbis_File vf;
    if (ov_fopen(path.c_str(), &vf) != 0)
        return pcm;
    char buffer[4096];
    int section = 0;
    long got;
    while ((got = ov_read(&vf, buffer, sizeof(buffer), 0, 2, 1, &section)) != 0 && got != OV_EBADLINK && got != OV_EINVAL)
        if (got > 0)
            pcm.insert(pcm.end(), (const S16*)buffer, (const S16*)(buffer + got));
    ov_clear(&vf);
    return pcm;
}

} // namespace test
} // namespace FW

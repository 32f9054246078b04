// image/TiffFile.cpp: TIFF files: one directory, uncompressed or PackBits strips of 8-bit or float samples; RGB writer.
#include "base/Error.hpp"
#include "base/Memory.hpp"
#include "base/Stream.hpp"
#include "image/ImageFile.hpp"
#include "image/ImageIO.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace FW
{

namespace
{

// Offsets anywhere in the file. A stream that can move (a file) is visited where the reader looks, through one
// scratch block that holds the last bytes looked at; small looks away from where the stream stands (strips out of
// file order) come from aligned blocks that are read once and kept, so that strips in any order cost about what
// reading the file through once does.
// Any other stream is read forwards only, and every byte read so far is kept. Looking past the end of the stream is
// an error, never a zero fill.
class TiffSource
{
public:
    explicit TiffSource(InputStream& s)
    :   m_stream(s), m_seekable(dynamic_cast<SeekableInputStream*>(&s)), m_streamPos((m_seekable) ? -1 : 0) {}
    ~TiffSource(void)
    {
        if (m_data)
            trackedRealloc(m_data, 0);
        if (m_scratch)
            trackedRealloc(m_scratch, 0);
    }
    TiffSource(const TiffSource&) = delete;
    TiffSource& operator=(const TiffSource&) = delete;

    // Bytes [ofs, ofs + n), valid until the next call; null past the end of the stream.
    const U8* view(S64 ofs, S64 n)
    {
        if (ofs < 0 || n < 0 || ofs + n > ((S64)1 << 32) + 16)
            return NULL;
        if (!m_seekable)
            return (reach(ofs + n)) ? m_data + ofs : NULL;
        if (ofs >= m_scratchOfs && ofs + n <= m_scratchOfs + m_scratchSize)
            return m_scratch + (ofs - m_scratchOfs);
        if (ofs + n > m_seekable->getSize())
            return NULL;
        m_viewed += n;
        bool readsOn = m_streamPos >= 0 && ofs >= m_streamPos && ofs - m_streamPos < BlockBytes;
        if (n > 0 && n < BlockBytes && !readsOn)
            return viewBlocks(ofs, n);
        growScratch(n);
        if (!readAt(ofs, m_scratch, n))
            return NULL;
        m_scratchOfs = ofs;
        m_scratchSize = n;
        return m_scratch;
    }

    // Whether bytes [ofs, ofs + n) exist; a forwards-only stream reads and holds them.
    bool contains(S64 ofs, S64 n)
    {
        if (ofs < 0 || n < 0 || ofs + n > ((S64)1 << 32) + 16)
            return false;
        return (m_seekable) ? ofs + n <= m_seekable->getSize() : reach(ofs + n);
    }

    // Bytes known to be in the stream: the whole file, or what a forwards-only stream has given so far.
    S64 knownSize(void) const { return (m_seekable) ? m_seekable->getSize() : m_size; }

    // Bytes [ofs, ofs + n) into dst. A forwards-only stream copies held ones and reads the rest straight from the
    // stream, which must not have passed them; once it has gone past the held bytes, view reads no more.
    bool readDirect(S64 ofs, U8* dst, S64 n)
    {
        if (m_seekable)
            return ofs >= 0 && ofs + n <= m_seekable->getSize() && readAt(ofs, dst, n);
        if (ofs < m_size)
        {
            S64 k = min(n, m_size - ofs);
            std::memcpy(dst, m_data + ofs, (size_t)k);
            ofs += k;
            dst += k;
            n -= k;
        }
        S64 pos = max(m_streamPos, m_size);
        if (n == 0)
            return true;
        if (ofs < pos || m_ended)
            return false;
        while (pos < ofs)       // a gap between strips
        {
            U8 tmp[4096];
            S32 k = m_stream.read(tmp, (S32)min(ofs - pos, (S64)sizeof(tmp)));
            if (k <= 0)
                return false;
            pos += k;
        }
        if (!readAll(dst, n))
            return false;
        m_streamPos = ofs + n;
        return true;
    }

    U32 u16(const U8* p) const { return (m_bigEndian) ? (U32)((p[0] << 8) | p[1]) : (U32)(p[0] | (p[1] << 8)); }
    U32 u32(const U8* p) const
    {
        return (m_bigEndian) ? ((U32)p[0] << 24) | ((U32)p[1] << 16) | ((U32)p[2] << 8) | p[3]
                             : (U32)p[0] | ((U32)p[1] << 8) | ((U32)p[2] << 16) | ((U32)p[3] << 24);
    }

    bool m_bigEndian = false;

private:
    // Forwards only: whether bytes [0, end) are held, reading on as needed.
    bool reach(S64 end)
    {
        if (m_streamPos > m_size)
            return false;
        while (m_size < end && !m_ended)
        {
            // Each read at most doubles what is held, so an offset past the end of a small file costs
            // no more than the file; the kept bytes grow by the counted realloc, without zero-filling.
            S64 want = min(max(end - m_size, (S64)65536), max(m_size, (S64)65536));
            if (m_size + want > m_capacity)
            {
                S64 cap = max(m_capacity * 2, m_size + want);
                m_data = (U8*)trackedRealloc(m_data, (size_t)cap);
                m_capacity = cap;
            }
            S32 n = m_stream.read(m_data + m_size, (S32)want);
            m_size += max(n, 0);
            if (n <= 0)
                m_ended = true;
        }
        return (m_size >= end);
    }

    // Seekable: bytes [ofs, ofs + n) into dst, moving only when the stream is not already there (strips that lie
    // back to back are read on without a move).
    bool readAt(S64 ofs, U8* dst, S64 n)
    {
        if (ofs != m_streamPos && !m_seekable->seekTo(ofs))
            return false;
        m_streamPos = -1;
        if (!readAll(dst, n))
            return false;
        m_streamPos = ofs + n;
        return true;
    }

    bool readAll(U8* dst, S64 n) { return ImageIO::readUpTo(m_stream, dst, n) == n; }

    // Seekable: room for a look of n bytes; grown without zero-filling, it never holds more than one look, which lies
    // inside the file. Its bytes are no longer valid.
    void growScratch(S64 n)
    {
        if (n > m_scratchCapacity)
        {
            m_scratchCapacity = max(n, min(2 * m_scratchCapacity, m_seekable->getSize()));
            m_scratch = (U8*)trackedRealloc(m_scratch, (size_t)m_scratchCapacity);
        }
        m_scratchSize = 0;
    }

    // Seekable: the kept block of that index, read when first asked for; null when the read fails. The blocks may
    // hold what the reader rule allows for the bytes looked at: strips spread thinly over a large file drop them all
    // now and then, and cost a block read each, as reading every byte up to them would.
    const U8* block(S64 index)
    {
        auto it = m_blocks.find(index);
        if (it != m_blocks.end())
            return it->second.get();
        if ((S64)(m_blocks.size() + 1) * BlockBytes > readerMemoryBound(m_viewed, 0))
            m_blocks.clear();
        S64 start = index * BlockBytes;
        S64 k = min(BlockBytes, m_seekable->getSize() - start);
        std::unique_ptr<U8[]> bytes(new U8[(size_t)k]);
        if (!readAt(start, bytes.get(), k))
            return NULL;
        return (m_blocks[index] = std::move(bytes)).get();
    }

    // Seekable: bytes [ofs, ofs + n), less than a block, from the kept blocks; through the scratch when they
    // straddle two.
    const U8* viewBlocks(S64 ofs, S64 n)
    {
        S64 first = ofs / BlockBytes;
        S64 last = (ofs + n - 1) / BlockBytes;
        const U8* a = block(first);
        if (!a || first == last)
            return (a) ? a + (ofs - first * BlockBytes) : NULL;
        S64 k = last * BlockBytes - ofs;
        growScratch(n);
        std::memcpy(m_scratch, a + (ofs - first * BlockBytes), (size_t)k);
        const U8* b = block(last);
        if (!b)
            return NULL;
        std::memcpy(m_scratch + k, b, (size_t)(n - k));
        m_scratchOfs = ofs;
        m_scratchSize = n;
        return m_scratch;
    }

    static const S64 BlockBytes = 65536;

    InputStream&            m_stream;
    SeekableInputStream*    m_seekable;             // null: forwards only
    U8*                     m_scratch = NULL;       // seekable: bytes [m_scratchOfs, m_scratchOfs + m_scratchSize)
    S64                     m_scratchOfs = 0;
    S64                     m_scratchSize = 0;
    S64                     m_scratchCapacity = 0;
    std::unordered_map<S64, std::unique_ptr<U8[]>> m_blocks;   // seekable: kept blocks by index
    S64                     m_viewed = 0;           // seekable: bytes looked at
    U8*                     m_data = NULL;          // forwards only: bytes [0, m_size)
    S64                     m_size = 0;
    S64                     m_capacity = 0;
    bool                    m_ended = false;
    S64                     m_streamPos;            // forwards only: the position once it passes the held bytes
                                                    // (readDirect); seekable: the position, -1 when unknown
};

enum
{
    Tag_ImageWidth      = 256,
    Tag_ImageLength     = 257,
    Tag_BitsPerSample   = 258,
    Tag_Compression     = 259,
    Tag_Photometric     = 262,
    Tag_StripOffsets    = 273,
    Tag_SamplesPerPixel = 277,
    Tag_StripByteCounts = 279,
    Tag_Predictor       = 317,
    Tag_ExtraSamples    = 338,
    Tag_SampleFormat    = 339,
};

// A tag's values as the file stores them (BYTE, SHORT or LONG), so that a table costs the bytes it was read from
// whatever its type; LONG values stay unsigned.
class TagValues
{
public:
    void set(const U8* v, S64 count, int size, bool bigEndian)
    {
        m_raw.assign(v, v + count * size);
        m_size = size;
        m_bigEndian = bigEndian;
    }
    size_t size(void) const { return (m_size) ? m_raw.size() / (size_t)m_size : 0; }
    bool empty(void) const { return m_raw.empty(); }
    S64 operator[](size_t i) const
    {
        const U8* p = m_raw.data() + i * (size_t)m_size;
        U32 v = 0;
        for (int k = 0; k < m_size; k++)
            v |= (U32)p[k] << (8 * ((m_bigEndian) ? m_size - 1 - k : k));
        return (S64)v;
    }

private:
    std::vector<U8> m_raw;
    int             m_size = 0;
    bool            m_bigEndian = false;
};

typedef std::map<U32, TagValues> TagTable;

// What the directory says about the pixels, once it has been checked.
struct TiffLayout
{
    S64             width = 0;
    S64             height = 0;
    S64             compression = 1;
    bool            isFloat = false;
    ImageFormat::ID formatID = ImageFormat::ID_Generic;
    S64             total = 0;          // bytes of the decoded image
    bool            streamed = false;   // uncompressed strips in file order past the directory, read straight into the image
};

// Byte order mark and magic number; false with "Not a TIFF file!".
bool readTiffHeader(TiffSource& src)
{
    const U8* h = src.view(0, 8);
    if (!h || !((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M')))
    {
        setError("Not a TIFF file!");
        return false;
    }
    src.m_bigEndian = (h[0] == 'M');
    if (src.u16(h + 2) != 42)
    {
        setError("Not a TIFF file!");
        return false;
    }
    return true;
}

// The values of the first directory's BYTE, SHORT and LONG entries that the reader uses.
bool readTiffDirectory(TiffSource& src, TagTable& tags)
{
    S64 dirOfs = src.u32(src.view(0, 8) + 4);
    const U8* p = (dirOfs != 0) ? src.view(dirOfs, 2) : NULL;
    S64 numEntries = (p) ? src.u16(p) : 0;
    p = (numEntries != 0) ? src.view(dirOfs + 2, numEntries * 12) : NULL;
    if (!p)
    {
        setError("Corrupt TIFF directory!");
        return false;
    }
    // Values out of line are looked at through the source, which replaces what it shows: the entries are kept apart.
    std::vector<U8> dir(p, p + numEntries * 12);

    // Only the tags the reader uses are kept, so that a crafted directory cannot multiply memory; a repeated tag
    // counts by its last entry, and only that one is read, so that repeats cannot multiply time.
    static const U32 used[] = { Tag_ImageWidth, Tag_ImageLength, Tag_BitsPerSample, Tag_Compression, Tag_Photometric,
        Tag_StripOffsets, Tag_SamplesPerPixel, Tag_StripByteCounts, Tag_Predictor, Tag_ExtraSamples, Tag_SampleFormat };
    auto typeSize = [](U32 type) { return (type == 1) ? 1 : (type == 3) ? 2 : (type == 4) ? 4 : 0; };
    std::map<U32, S64> lastEntry;
    for (S64 i = 0; i < numEntries; i++)
    {
        const U8* e = dir.data() + i * 12;
        U32 tag = src.u16(e);
        if (typeSize(src.u16(e + 2)) && std::find(std::begin(used), std::end(used), tag) != std::end(used))
            lastEntry[tag] = i;
    }

    for (S64 i = 0; i < numEntries; i++)
    {
        const U8* e = dir.data() + i * 12;
        U32 tag = src.u16(e);
        auto last = lastEntry.find(tag);
        if (last == lastEntry.end() || last->second != i)
            continue;
        U32 type = src.u16(e + 2);
        int size = typeSize(type);
        S64 count = src.u32(e + 4);

        // A strip holds at least a row (tags come in ascending order, so the height is known by then); other
        // tags hold at most a value per sample. More values than that are not the image's.
        S64 maxCount = 0xFFFF;
        if (tag == Tag_StripOffsets || tag == Tag_StripByteCounts)
            maxCount = (tags.count(Tag_ImageLength) && tags[Tag_ImageLength].size() == 1) ? max(tags[Tag_ImageLength][0], (S64)1) : (S64)1 << 24;
        if (count > maxCount)
        {
            setError("Corrupt TIFF directory!");
            return false;
        }

        // Sizes in 64 bits: a huge count never "fits in 4 bytes".
        S64 bytes = count * size;
        const U8* v = (bytes <= 4) ? e + 8 : src.view(src.u32(e + 8), bytes);
        if (!v)
        {
            setError("Corrupt TIFF directory!");
            return false;
        }
        tags[tag].set(v, count, size, src.m_bigEndian);
    }
    return true;
}

// SampleFormat holds one value, or one per sample (as libtiff writes it) that all agree.
bool sampleFormatAgrees(const TagTable& tags)
{
    auto it = tags.find(Tag_SampleFormat);
    if (it == tags.end() || it->second.size() == 1)
        return true;
    auto bits = tags.find(Tag_BitsPerSample);
    const TagValues& v = it->second;
    if (bits == tags.end() || v.size() != bits->second.size())
        return false;
    for (size_t i = 1; i < v.size(); i++)
        if (v[i] != v[0])
            return false;
    return true;
}

bool hasTag(const TagTable& tags, U32 tag) { return tags.count(tag) != 0; }

// The number of values a tag holds; none when it is missing.
S64 tagCount(const TagTable& tags, U32 tag)
{
    auto it = tags.find(tag);
    return (it != tags.end()) ? (S64)it->second.size() : (S64)0;
}

// A tag's first value, or def when it is missing or holds none.
S64 tagValue(const TagTable& tags, U32 tag, S64 def)
{
    auto it = tags.find(tag);
    return (it != tags.end() && !it->second.empty()) ? it->second[0] : def;
}

// Every tag the reader needs is there with as many values as it takes; false with "Corrupt TIFF directory!".
bool checkTiffTagCounts(const TagTable& tags)
{
    bool ok =
        tagCount(tags, Tag_ImageWidth) == 1 && tagCount(tags, Tag_ImageLength) == 1 &&
        tagCount(tags, Tag_BitsPerSample) >= 1 && tagCount(tags, Tag_Compression) == 1 &&
        tagCount(tags, Tag_Photometric) == 1 && tagCount(tags, Tag_StripOffsets) >= 1 &&
        tagCount(tags, Tag_SamplesPerPixel) == 1 &&
        tagCount(tags, Tag_StripByteCounts) == tagCount(tags, Tag_StripOffsets) &&
        (!hasTag(tags, Tag_Predictor) || tagCount(tags, Tag_Predictor) == 1) &&
        (!hasTag(tags, Tag_ExtraSamples) || tagCount(tags, Tag_ExtraSamples) == 1) &&
        sampleFormatAgrees(tags);
    if (!ok)
        setError("Corrupt TIFF directory!");
    return ok;
}

// The size and the coding of the samples; false with the message for the first thing refused.
bool checkTiffCoding(S64 width, S64 height, S64 compression, S64 predictor, S64 sampleFormat)
{
    if (width < 1 || height < 1 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        setError("Invalid TIFF size!");
    else if (compression != 1 && compression != 32773)
        setError("Unsupported TIFF compression %d!", (int)compression);
    else if (predictor != 1)
        setError("Unsupported TIFF predictor %d!", (int)predictor);
    else if (sampleFormat != 1 && sampleFormat != 3)
        setError("Unsupported TIFF sample format %d!", (int)sampleFormat);
    return !hasError();
}

// Samples of 8 bits, or of 32 for floats; false with "Invalid TIFF color format!".
bool checkTiffSampleBits(const TagTable& tags, bool isFloat)
{
    const TagValues& bits = tags.at(Tag_BitsPerSample);
    for (size_t i = 0; i < bits.size(); i++)
        if (bits[i] != ((isFloat) ? 32 : 8))
        {
            setError("Invalid TIFF color format!");
            return false;
        }
    return true;
}

// The pixel format for the photometric interpretation and the samples; ID_Generic with the message for what has none.
ImageFormat::ID tiffPixelFormat(const TagTable& tags, bool isFloat)
{
    S64 photometric = tagValue(tags, Tag_Photometric, 0);
    S64 K = tagValue(tags, Tag_SamplesPerPixel, 0);
    S64 L = tagValue(tags, Tag_ExtraSamples, 0);
    S64 numBits = tagCount(tags, Tag_BitsPerSample);

    // Samples per pixel: K colour samples plus L extra ones when BitsPerSample lists K + L values;
    // standard files list SamplesPerPixel values, the extra sample included.
    S64 numSamples = (numBits == K + L) ? K + L : (hasTag(tags, Tag_ExtraSamples) && numBits == K) ? K : -1;
    S64 colour = (numBits == K + L) ? K : K - 1;
    if (photometric == 1)
    {
        if (numSamples == 1 && (colour == 1 || colour == 0))
            return (isFloat) ? ImageFormat::A_F32 : ImageFormat::A8;
        setError("Unsupported TIFF monochrome color format!");
    }
    else if (photometric == 2)
    {
        if (numSamples == 3 && colour == 3)
            return (isFloat) ? ImageFormat::RGB_Vec3f : ImageFormat::R8_G8_B8;
        if (numSamples == 4 && (colour == 3 || colour == 4))
            return (isFloat) ? ImageFormat::RGBA_Vec4f : ImageFormat::R8_G8_B8_A8;
        setError("Unsupported TIFF RGB color format!");
    }
    else
        setError("Unsupported TIFF photometric interpretation %d!", (int)photometric);
    return ImageFormat::ID_Generic;
}

// The image's size, compression and pixel format from the tags, with the reader's messages for what it refuses.
bool parseTiffLayout(const TagTable& tags, TiffLayout& layout)
{
    if (!checkTiffTagCounts(tags))
        return false;

    S64 width = tagValue(tags, Tag_ImageWidth, 0);
    S64 height = tagValue(tags, Tag_ImageLength, 0);
    S64 compression = tagValue(tags, Tag_Compression, 1);
    S64 sampleFormat = tagValue(tags, Tag_SampleFormat, 1);
    if (!checkTiffCoding(width, height, compression, tagValue(tags, Tag_Predictor, 1), sampleFormat))
        return false;

    bool isFloat = (sampleFormat == 3);
    if (!checkTiffSampleBits(tags, isFloat))
        return false;
    ImageFormat::ID formatID = tiffPixelFormat(tags, isFloat);
    if (hasError())
        return false;

    ImageFormat format(formatID);
    if (!ImageIO::sizeFits(width, height, format.getBPP()))
    {
        setError("Invalid TIFF size!");
        return false;
    }
    layout.width = width;
    layout.height = height;
    layout.compression = compression;
    layout.isFloat = isFloat;
    layout.formatID = formatID;
    layout.total = width * height * format.getBPP();
    return true;
}

// Every strip must lie inside the file before anything is made. The output is then bounded by the bytes of the
// file: uncompressed strips give their own size, PackBits at most 128 bytes per input byte, and strips that are
// not read in file order may not add up to more bytes than the file holds (strips that all point at the same
// bytes would otherwise make an image as large as they like out of a small file).
bool checkTiffStrips(TiffSource& src, const TagTable& tags, TiffLayout& layout)
{
    const TagValues& offsets = tags.at(Tag_StripOffsets);
    const TagValues& counts = tags.at(Tag_StripByteCounts);

    // Uncompressed strips that follow each other in the file need not be held first: what is not held
    // yet goes straight into the image, whose memory then grows with the data that arrives.
    layout.streamed = (layout.compression == 1);
    for (size_t i = 1; i < offsets.size() && layout.streamed; i++)
        layout.streamed = offsets[i] >= offsets[i - 1] + counts[i - 1];

    // PackBits at worst doubles its input (one-byte literals), so more input than that is not image data.
    S64 input = 0;
    S64 end = 0;
    for (size_t i = 0; i < offsets.size(); i++)
    {
        input += counts[i];
        end = max(end, offsets[i] + counts[i]);
    }
    if ((layout.compression == 1) ? input != layout.total : layout.total > input * 128 || input > 2 * layout.total + ((S64)1 << 20))
    {
        setError("Corrupt TIFF image data!");
        return false;
    }
    if (!layout.streamed && (!src.contains(0, end) || input > src.knownSize()))
    {
        setError("Corrupt TIFF image data!");
        return false;
    }
    return true;
}

// PackBits: n + 1 literal bytes for 0..127, 257 - n repeats for 129..255, 128 is a no-op. Appends the output of
// the packets in p[0, n), a piece of a strip that follows bytesRead bytes of strips, at done and returns the bytes
// they take. A packet that runs past the piece is left for the next one unless the piece ends the strip; there, or
// past the image, it sets "Corrupt TIFF image data!" and gives -1.
S64 unpackBitsPiece(const U8* p, S64 n, bool endsStrip, S64 bytesRead, PixelSink& sink, S64 total, S64& done)
{
    S64 k = 0;
    while (k < n)
    {
        int c = p[k];
        if (c == 128)
        {
            k++;
            continue;
        }
        S64 len = (c < 128) ? c + 1 : 257 - c;
        S64 size = 1 + ((c < 128) ? len : 1);
        if (k + size > n && !endsStrip)
            break;
        if (k + size > n || done + len > total)
        {
            setError("Corrupt TIFF image data!");
            return -1;
        }
        U8* dst = sink.reserve(done, len, bytesRead + k + size);
        if (c < 128)
            std::memcpy(dst, p + k + 1, (size_t)len);
        else
            std::memset(dst, p[k + 1], (size_t)len);
        k += size;
        done += len;
    }
    return k;
}

// The strips in order into the image's tightly packed rows, which they must fill exactly.
bool decodeTiffStrips(TiffSource& src, const TagTable& tags, const TiffLayout& layout, PixelSink& sink)
{
    const TagValues& offsets = tags.at(Tag_StripOffsets);
    const TagValues& counts = tags.at(Tag_StripByteCounts);
    S64 done = 0;
    for (size_t i = 0; i < offsets.size() && layout.streamed; i++)
        for (S64 k = 0; k < counts[i];)
        {
            // In pieces while the image is staged, so that staged memory follows the data; then in one piece.
            S64 n = sink.chunk(done, min(counts[i] - k, (S64)1 << 30));
            if (!src.readDirect(offsets[i] + k, sink.reserve(done, n), n))
            {
                setError("Corrupt TIFF image data!");
                return false;
            }
            k += n;
            done += n;
        }
    // Other strips in pieces, so that what is held of a file stays small however long a strip is. A piece holds
    // many PackBits packets (each at most 129 bytes), so every piece but a strip's last decodes at least one.
    const S64 piece = (S64)1 << 20;
    S64 stripBytes = 0;     // of the strips before this one
    for (size_t i = 0; i < offsets.size() && !layout.streamed; stripBytes += counts[i++])
        for (S64 k = 0; k < counts[i];)
        {
            S64 n = min(counts[i] - k, piece);
            const U8* p = src.view(offsets[i] + k, n);
            if (!p)
            {
                setError("Corrupt TIFF image data!");
                return false;
            }
            if (layout.compression != 1)
            {
                S64 used = unpackBitsPiece(p, n, k + n == counts[i], stripBytes + k, sink, layout.total, done);
                if (used < 0)
                    return false;
                k += used;
                continue;
            }
            std::memcpy(sink.reserve(done, n), p, (size_t)n);
            k += n;
            done += n;
        }
    if (done != layout.total)
    {
        setError("Corrupt TIFF image data!");
        return false;
    }
    return true;
}

// Float samples from the file's big-endian order into host order.
void swapFloatBytes(Image& image, S64 total)
{
    U8* q = image.getMutablePtr();
    for (S64 i = 0; i + 3 < total; i += 4)
    {
        std::swap(q[i], q[i + 3]);
        std::swap(q[i + 1], q[i + 2]);
    }
}

} // namespace

Image* importTiffImage(InputStream& stream)
{
    TiffSource src(stream);
    TagTable tags;
    TiffLayout layout;
    if (!readTiffHeader(src) || !readTiffDirectory(src, tags) || !parseTiffLayout(tags, layout) ||
        !checkTiffStrips(src, tags, layout))
        return NULL;

    // The image grows with what the strips decode to, whatever the directory claims.
    PixelSink sink(Vec2i((S32)layout.width, (S32)layout.height), ImageFormat(layout.formatID));
    if (!decodeTiffStrips(src, tags, layout, sink))
        return NULL;

    Image* image = sink.finish();
    if (layout.isFloat && src.m_bigEndian)
        swapFloatBytes(*image, layout.total);
    return image;
}

void exportTiffImage(OutputStream& stream, const Image* image)
{
    FW_ASSERT(image && "exportTiffImage needs an image");
    Image* tmp;
    const Image* src = ImageIO::prepareForWrite(image, ImageFormat(ImageFormat::R8_G8_B8), true, tmp);
    U32 width = (U32)src->getSize().x;
    U32 height = (U32)src->getSize().y;
    U32 dataBytes = (U32)((S64)width * height * 3);

    std::vector<U8> h;
    auto u16 = [&](U32 v) { h.push_back((U8)v); h.push_back((U8)(v >> 8)); };
    auto u32 = [&](U32 v) { u16(v & 0xFFFF); u16(v >> 16); };
    auto entry = [&](U32 tag, U32 type, U32 count, U32 value) { u16(tag); u16(type); u32(count); u32(value); };

    h.push_back('I');
    h.push_back('I');
    u16(42);
    u32(8);
    u16(12);
    entry(256, 4, 1, width);
    entry(257, 4, 1, height);
    entry(258, 3, 3, 158);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 2);
    entry(273, 4, 1, 172);
    entry(277, 3, 1, 3);
    entry(278, 4, 1, height);
    entry(279, 4, 1, dataBytes);
    entry(282, 5, 1, 164);
    entry(283, 5, 1, 164);
    entry(296, 3, 1, 2);
    u32(0);
    u16(8);
    u16(8);
    u16(8);
    u32(72);
    u32(1);
    FW_ASSERT_CMP(h.size(), ==, 172u, "exportTiffImage: the header layout changed");
    stream.write(h.data(), (S32)h.size());

    // The rows are tightly packed: the pixel block goes out in as few writes as S32 sizes allow.
    const U8* pixels = src->getPtr();
    for (S64 ofs = 0; ofs < (S64)dataBytes; ofs += 0x40000000)
        stream.write(pixels + ofs, (S32)min((S64)dataBytes - ofs, (S64)0x40000000));
    delete tmp;
}

} // namespace FW

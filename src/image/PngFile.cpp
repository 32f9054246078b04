// image/PngFile.cpp: PNG files through LodePNG, and a writer of uncompressed PNGs made of stored deflate blocks.
#include "base/Error.hpp"
#include "base/Stream.hpp"
#include "image/ImageFile.hpp"
#include "image/ImageIO.hpp"
#include "image/PngFilters.hpp"

#include <libdeflate.h>
#include <lodepng.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace FW
{

namespace
{

const S64 s_maxPngFileBytes = ((S64)1 << 31) - 1;  // LodePNG's limit: no file is read beyond this
const S64 s_maxPngPixels    = (S64)1 << 28;         // 16384 x 16384

U32 readU32BE(const U8* p)
{
    return ((U32)p[0] << 24) | ((U32)p[1] << 16) | ((U32)p[2] << 8) | p[3];
}

// Palette transparency lives in PLTE and tRNS, which lodepng_inspect does not read.
unsigned inspectTransparency(LodePNGState& state, const U8* data, size_t size)
{
    if (size < 8)
        return 0;
    const U8* end = data + size;
    static const char* const types[] = { "PLTE", "tRNS" };     // PLTE must be inspected first
    for (const char* type : types)
    {
        const U8* chunk = lodepng_chunk_find_const(data + 8, end, type);
        if (!chunk)
            continue;
        unsigned err = lodepng_inspect_chunk(&state, (size_t)(chunk - data), data, size);
        if (err)
            return err;
    }
    return 0;
}

// What the inflate hook knows of the image: the most scanline bytes it may give, and how many it must give
// when that is known exactly (non-interlaced), else -1. LodePNG reports any failure of the hook as error 110,
// so the hook keeps its own error number for the reader to report.
struct InflateBounds
{
    S64         maxBytes;
    S64         exactBytes;
    unsigned    error;
};

// Inflates the image data into memory that grows with the output, stopping once it passes the size
// the header implies, so that a small file cannot make the decoder reserve what its header claims.
unsigned boundedZlib(unsigned char** out, size_t* outSize, const unsigned char* in, size_t inSize, const LodePNGDecompressSettings* settings)
{
    LodePNGDecompressSettings bounded = *settings;
    bounded.custom_zlib = NULL;
    bounded.custom_inflate = NULL;
    InflateBounds* bounds = (InflateBounds*)settings->custom_context;
    bounded.max_output_size = (size_t)bounds->maxBytes;
    unsigned err = lodepng_zlib_decompress(out, outSize, in, inSize, &bounded);
    if (!err && *outSize > bounded.max_output_size)
        err = 91;   // LodePNG's "invalid decompressed idat size"
    bounds->error = err;
    return err;
}

// The same inflate done by libdeflate, several times faster, when the output size is known: a stream that
// ends exactly at the end of the data, passes its Adler-32 and gives exactly the scanline bytes is inflated
// the only way it can be. Anything else goes to LodePNG's own inflate, so that errors stay LodePNG's.
unsigned fastZlib(unsigned char** out, size_t* outSize, const unsigned char* in, size_t inSize, const LodePNGDecompressSettings* settings)
{
    S64 exact = ((const InflateBounds*)settings->custom_context)->exactBytes;
    if (exact > 0)
    {
        U8* buf = (U8*)std::malloc((size_t)exact);     // LodePNG releases the output with free()
        libdeflate_decompressor* d = (buf) ? libdeflate_alloc_decompressor() : NULL;
        size_t usedIn = 0, usedOut = 0;
        bool ok = d && libdeflate_zlib_decompress_ex(d, in, inSize, buf, (size_t)exact, &usedIn, &usedOut) == LIBDEFLATE_SUCCESS &&
                  usedIn == inSize && usedOut == (size_t)exact;
        libdeflate_free_decompressor(d);
        if (ok)
        {
            *out = buf;
            *outSize = usedOut;
            return 0;
        }
        std::free(buf);
    }
    return boundedZlib(out, outSize, in, inSize, settings);
}

// LodePNG's own zlib stream around LodePNG's own deflate, byte for byte: the header 0x78 0x01, the deflate data,
// the Adler-32 of the input, big-endian. Only the checksum is taken from libdeflate, many times faster than the
// byte loop it replaces; the deflate, where the time goes, stays LodePNG's.
unsigned deflateZlib(unsigned char** out, size_t* outSize, const unsigned char* in, size_t inSize, const LodePNGCompressSettings* settings)
{
    LodePNGCompressSettings plain = *settings;
    plain.custom_zlib = NULL;
    U8* body = NULL;
    size_t bodySize = 0;
    unsigned err = lodepng_deflate(&body, &bodySize, in, inSize, &plain);
    if (err)
    {
        std::free(body);
        return err;
    }
    U8* res = (U8*)std::malloc(bodySize + 6);   // LodePNG releases the output with free()
    if (!res)
    {
        std::free(body);
        return 83;  // LodePNG's "memory allocation failed"
    }
    U32 adler = libdeflate_adler32(1, in, inSize);
    res[0] = 0x78;
    res[1] = 0x01;
    std::memcpy(res + 2, body, bodySize);
    for (int i = 0; i < 4; i++)
        res[bodySize + 2 + i] = (U8)(adler >> (24 - 8 * i));
    std::free(body);
    *out = res;
    *outSize = bodySize + 6;
    return 0;
}

// Whether every chunk from the signature to IEND holds and has the right CRC-32. LodePNG checks the CRCs
// of the chunks it reads, one byte at a time; when this faster check has passed them all, it need not.
bool chunkCrcsHold(const U8* data, size_t size)
{
    size_t pos = 8;
    while (size >= 12 && pos <= size - 12)
    {
        U32 length = readU32BE(data + pos);
        if (length > 0x7FFFFFFFu || length > size - 12 - pos)
            return false;
        const U8* type = data + pos + 4;
        const U8* c = type + 4 + length;
        if (libdeflate_crc32(0, type, (size_t)length + 4) != readU32BE(c))
            return false;
        if (std::memcmp(type, "IEND", 4) == 0)
            return true;
        pos += (size_t)length + 12;
    }
    return false;
}

// The most scanline bytes (filter bytes included) an image may inflate to. Adam7 adds at most a filter byte and
// a partial byte per row of each of its seven passes.
S64 maxScanlineBytes(S64 height, S64 rawBits, bool interlaced)
{
    return height * ((rawBits + 7) / 8 + 1) + ((interlaced) ? 14 * (height + 8) : 0);
}

// Moves n bytes of a chunk from the stream, appended to data when it is given, else dropped, in pieces so that
// memory and reading follow what arrives. Once more than budget bytes have been moved, the file holds more than
// the image can use: false with "File too large!". A stream that ends early leaves got short of n.
bool moveChunkBytes(InputStream& in, S64 n, std::vector<U8>* data, S64& moved, S64 budget, S64& got)
{
    const S64 piece = (S64)1 << 20;
    U8 scratch[65536];
    for (got = 0; got < n;)
    {
        if (moved > budget)
        {
            setError("importLodePngImage(): File too large!");
            return false;
        }
        S64 want = min(n - got, (data) ? piece : (S64)sizeof(scratch));
        U8* dst = scratch;
        if (data)
        {
            data->resize(data->size() + (size_t)want);
            dst = data->data() + data->size() - want;
        }
        S64 k = ImageIO::readUpTo(in, dst, want);
        if (data)
            data->resize(data->size() - (size_t)(want - k));
        got += k;
        moved += k;
        if (k < want)
            break;
    }
    return true;
}

// Reads the signature, IHDR and the chunks up to IEND into data, keeping only those that make the picture: the
// critical ones (IHDR, PLTE, IDAT, IEND, and any other, which LodePNG refuses) and tRNS. Side chunks
// (colour profiles, text, ...) are skipped: nothing here uses them, so their damage must not refuse the picture.
// A damaged header or a cut chunk stops the reading with as many bytes kept as LodePNG needs to report it. The
// reading is bounded by what the header's image can need: "File too large!" once the file holds more.
void readPngChunks(InputStream& in, std::vector<U8>& data)
{
    data.resize(33);    // signature and IHDR
    data.resize((size_t)ImageIO::readUpTo(in, data.data(), 33));
    unsigned width = 0, height = 0;
    LodePNGState state;
    lodepng_state_init(&state);
    unsigned err = lodepng_inspect(&width, &height, &state, data.data(), data.size());
    // After an error nothing of the state is used: the reader reports the header from what was read.
    S64 rawBits = (err) ? 0 : (S64)lodepng_get_bpp(&state.info_png.color) * width;
    bool interlaced = !err && state.info_png.interlace_method != 0;
    lodepng_state_cleanup(&state);
    if (err || (S64)width * height > s_maxPngPixels)
        return;

    // Deflate at worst stores its input with a few bytes per block; the budget for the data of kept chunks is twice
    // that, room for a flush per row, and a palette's worth. Their 12 bytes of length, type and CRC count apart, as
    // many as a chunk for every data byte and some empty ones: an encoder may cut the data as finely as it likes,
    // and what is kept is never more than what was read. Side chunks cost only reading: a fixed allowance and a
    // share for an animation's frames.
    S64 keepBudget = min(2 * maxScanlineBytes(height, rawBits, interlaced) + 32 * (S64)height + ((S64)1 << 20), s_maxPngFileBytes);
    S64 headerBudget = min(12 * (keepBudget + 65536), s_maxPngFileBytes);
    S64 skipBudget = min(ImageIO::MaxSkipBytes + 16 * keepBudget, s_maxPngFileBytes);
    S64 skipped = 0;
    S64 kept = 0;
    S64 headers = 0;
    for (;;)
    {
        U8 head[8];     // length and type
        S64 n = ImageIO::readUpTo(in, head, 8);
        size_t start = data.size();
        data.insert(data.end(), head, head + n);
        if (n < 8)
            return;
        headers += 12;
        if (headers > headerBudget || (S64)data.size() > s_maxPngFileBytes)
        {
            setError("importLodePngImage(): File too large!");
            return;
        }
        U32 length = readU32BE(head);
        if (length > 0x7FFFFFFFu)
            return;    // LodePNG refuses the length
        S64 body = (S64)length + 4;     // data and CRC
        const U8* type = head + 4;
        bool critical = !(type[0] & 0x20);
        // After IEND nothing is read; LodePNG refuses any other critical chunk (a second IHDR too).
        bool known = std::memcmp(type, "PLTE", 4) == 0 || std::memcmp(type, "IDAT", 4) == 0;
        bool last = std::memcmp(type, "IEND", 4) == 0 || (critical && !known);
        S64 got = 0;
        if (critical || std::memcmp(type, "tRNS", 4) == 0)
        {
            // The CRCs move with the data but count among the headers.
            if (!moveChunkBytes(in, body, &data, kept, keepBudget + 4 * (headers / 12), got))
                return;
        }
        else
        {
            if (!moveChunkBytes(in, body, NULL, skipped, skipBudget, got))
                return;
            // A side chunk leaves nothing, or when cut short its header and at most four bytes: LodePNG tells the
            // cut by no more.
            data.resize((got < body) ? start + 8 + (size_t)min(got, (S64)4) : start, 0);
        }
        if (last || got < body)
            return;
    }
}

// Streams bytes one by one (through a local buffer) while keeping the PNG CRC-32 and zlib Adler-32.
class PngWriter
{
public:
    explicit PngWriter(OutputStream& s) : m_stream(s) {}
    ~PngWriter(void) { flush(); }

    void byte(U8 b)
    {
        m_buf[m_num++] = b;
        m_crc = m_crcTable[(m_crc ^ b) & 0xFF] ^ (m_crc >> 8);
        if (m_num == sizeof(m_buf))
            flush();
    }
    void adlerByte(U8 b)    { byte(b); m_a = (m_a + b) % 65521; m_b = (m_b + m_a) % 65521; }
    void u16le(U32 v)       { byte((U8)v); byte((U8)(v >> 8)); }
    void u32be(U32 v)       { byte((U8)(v >> 24)); byte((U8)(v >> 16)); byte((U8)(v >> 8)); byte((U8)v); }
    void bytes(const char* s, int n) { for (int i = 0; i < n; i++) byte((U8)s[i]); }
    void startChunk(U32 length, const char* type) { u32be(length); m_crc = 0xFFFFFFFFu; bytes(type, 4); }
    void endChunk(void)     { u32be(m_crc ^ 0xFFFFFFFFu); }
    U32  adler(void) const  { return (m_b << 16) | m_a; }
    void flush(void)        { if (m_num) m_stream.write(m_buf, m_num); m_num = 0; }

private:
    OutputStream&   m_stream;
    U8              m_buf[4096];
    S32             m_num = 0;
    U32             m_crc = 0xFFFFFFFFu;
    U32             m_a = 1;
    U32             m_b = 0;
    const U32*      m_crcTable = crcTable();

    static const U32* crcTable(void)
    {
        struct Table
        {
            U32 v[256];
            Table(void)
            {
                for (U32 n = 0; n < 256; n++)
                {
                    U32 c = n;
                    for (int k = 0; k < 8; k++)
                        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
                    v[n] = c;
                }
            }
        };
        static const Table table;   // thread-safe one-time set-up
        return table.v;
    }
};

} // namespace

//------------------------------------------------------------------------

Image* importLodePngImage(InputStream& stream)
{
    std::vector<U8> data;
    readPngChunks(stream, data);
    if (hasError())
        return NULL;

    unsigned width = 0, height = 0;
    LodePNGState state;
    lodepng_state_init(&state);
    unsigned err = lodepng_inspect(&width, &height, &state, data.data(), data.size());
    if (!err)
        err = inspectTransparency(state, data.data(), data.size());
    // A refused chunk can leave the state half made (a palette size without its palette): after an error
    // nothing of it is asked.
    bool alpha = !err && lodepng_can_have_alpha(&state.info_png.color) != 0;
    S64 rawBits = (err) ? 0 : (S64)lodepng_get_bpp(&state.info_png.color) * width;
    bool interlaced = !err && state.info_png.interlace_method != 0;
    lodepng_state_cleanup(&state);

    if (err)
        setError("importLodePngImage(): LodePNG error %u!", err);
    else if (width < 1 || height < 1 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
        setError("importLodePngImage(): Invalid image size!");
    else
    {
        // Deflate expands at most about 1032:1, so a header that claims more scanline bytes than the data
        // could hold is refused before the decoder reserves memory for them.
        S64 rawBytes = (S64)height * ((rawBits + 7) / 8 + 1);
        if ((S64)width * height > s_maxPngPixels || rawBytes > (S64)data.size() * 1100 + ((S64)1 << 20))
            setError("importLodePngImage(): Invalid image size!");
    }
    if (hasError())
        return NULL;

    S64 maxRawBytes = maxScanlineBytes(height, rawBits, interlaced);
    InflateBounds bounds = { maxRawBytes, (interlaced) ? -1 : (S64)height * ((rawBits + 7) / 8 + 1), 0 };
    lodepng_state_init(&state);
    state.info_raw.colortype = (alpha) ? LCT_RGBA : LCT_RGB;
    state.info_raw.bitdepth = 8;
    state.decoder.zlibsettings.custom_zlib = fastZlib;
    state.decoder.zlibsettings.custom_context = &bounds;
    state.decoder.ignore_crc = chunkCrcsHold(data.data(), data.size()) ? 1 : 0;
    U8* out = NULL;
    unsigned w = 0, h = 0;
    err = lodepng_decode(&out, &w, &h, &state, data.data(), data.size());
    lodepng_state_cleanup(&state);
    if (err == 110 && bounds.error)
        err = bounds.error;

    Image* image = NULL;
    int bpp = (alpha) ? 4 : 3;
    if (err)
        setError("importLodePngImage(): LodePNG error %u!", err);
    else if (w != width || h != height || !out)
        setError("importLodePngImage(): Incorrect amount of pixel data!");
    else
    {
        image = new Image(Vec2i((S32)w, (S32)h), ImageFormat((alpha) ? ImageFormat::R8_G8_B8_A8 : ImageFormat::R8_G8_B8));
        image->getBuffer().set(out, (S64)w * h * bpp);
    }
    std::free(out);
    return image;
}

void exportLodePngImage(OutputStream& stream, const Image* image)
{
    FW_ASSERT(image && "exportLodePngImage needs an image");
    bool alpha = image->getFormat().hasChannel(ImageFormat::ChannelType_A);
    ImageFormat format((alpha) ? ImageFormat::R8_G8_B8_A8 : ImageFormat::R8_G8_B8);
    Image* tmp;
    const Image* src = ImageIO::prepareForWrite(image, format, true, tmp);

    LodePNGState state;
    lodepng_state_init(&state);
    state.encoder.auto_convert = 0;     // an opaque RGBA image stays RGBA
    state.encoder.add_id = 1;           // the "Encoder: LodePNG" text chunk
    state.info_raw.colortype = (alpha) ? LCT_RGBA : LCT_RGB;
    state.info_raw.bitdepth = 8;
    state.info_png.color.colortype = state.info_raw.colortype;
    state.info_png.color.bitdepth = 8;
    // LodePNG's own choice of filters, made here several times faster; the file is the same byte for byte.
    std::vector<U8> filters((size_t)src->getSize().y);
    choosePngFilters(filters.data(), src->getPtr(), src->getSize().x, src->getSize().y, format.getBPP());
    state.encoder.filter_strategy = LFS_PREDEFINED;
    state.encoder.predefined_filters = filters.data();
    state.encoder.zlibsettings.custom_zlib = deflateZlib;

    U8* out = NULL;
    size_t outSize = 0;
    unsigned err = lodepng_encode(&out, &outSize, src->getPtr(), (unsigned)src->getSize().x, (unsigned)src->getSize().y, &state);
    lodepng_state_cleanup(&state);

    if (err)
        setError("exportLodePngImage(): LodePNG error %u!", err);
    else if (!hasError() && out)
        for (size_t ofs = 0; ofs < outSize; ofs += 0x40000000)
            stream.write(out + ofs, (S32)min((S64)(outSize - ofs), (S64)0x40000000));
    std::free(out);
    delete tmp;
}

void exportRawPngImage(OutputStream& stream, const Image* image)
{
    FW_ASSERT(image && "exportRawPngImage needs an image");
    bool alpha = image->getFormat().hasChannel(ImageFormat::ChannelType_A);
    ImageFormat format((alpha) ? ImageFormat::R8_G8_B8_A8 : ImageFormat::R8_G8_B8);
    Image* tmp;
    const Image* src = ImageIO::prepareForWrite(image, format, false, tmp);

    S32 width = src->getSize().x;
    S32 height = src->getSize().y;
    S64 rowBytes = (S64)width * ((alpha) ? 4 : 3);

    // A stored block holds at most 65535 bytes; longer rows (filter byte + pixels) take several blocks.
    const S64 maxBlock = 65535;
    S64 rowData = rowBytes + 1;
    S64 blocksPerRow = (rowData + maxBlock - 1) / maxBlock;
    S64 idatLength = (rowData + 5 * blocksPerRow) * height + 6;

    PngWriter w(stream);
    static const U8 signature[8] = { 137, 80, 78, 71, 13, 10, 26, 10 };
    for (U8 b : signature)
        w.byte(b);

    w.startChunk(13, "IHDR");
    w.u32be((U32)width);
    w.u32be((U32)height);
    w.byte(8);
    w.byte((alpha) ? 6 : 2);
    w.byte(0);
    w.byte(0);
    w.byte(0);
    w.endChunk();

    w.startChunk((U32)idatLength, "IDAT");
    w.byte(0x78);
    w.byte(0x01);
    for (S32 y = 0; y < height; y++)
    {
        const U8* row = src->getPtr(Vec2i(0, y));
        for (S64 ofs = 0; ofs < rowData; ofs += maxBlock)
        {
            S64 len = min(rowData - ofs, maxBlock);
            bool last = (y == height - 1 && ofs + len == rowData);
            w.byte((last) ? 1 : 0);
            w.u16le((U32)len);
            w.u16le((U32)~len & 0xFFFF);
            for (S64 i = ofs; i < ofs + len; i++)
                w.adlerByte((i == 0) ? 0 : row[i - 1]);
        }
    }
    w.u32be(w.adler());
    w.endChunk();

    w.startChunk(0, "IEND");
    w.endChunk();
    w.flush();
    delete tmp;
}

} // namespace FW

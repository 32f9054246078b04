// image/ImageFileBench.cpp: decoding and encoding 2048 x 2048 images against stb_image, libtiff and libpng.
#include "base/Error.hpp"
#include "base/Stream.hpp"
#include "image/ImageFile.hpp"

#include <benchmark/benchmark.h>
#include <png.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace FW;

namespace
{

typedef std::vector<U8> Bytes;
// Side length in pixels. One picture has 4,194,304 pixels: 16,777,216 bytes as RGBA or 12,582,912
// as RGB.
const int N = 2048;

// A picture with smooth areas, edges and noise, so that neither run-length nor deflate has it easy.
const Image& testImage(void)
{
    // Built on the first call and never freed, so every benchmark and every pixel check refers to
    // the same picture.
    static Image* image = NULL;
    if (!image)
    {
        image = new Image(Vec2i(N, N), ImageFormat(ImageFormat::R8_G8_B8_A8));
        // The fixed seed gives the same pixels in every run, which keeps file sizes and timings
        // comparable.
        U32 seed = 12345;
        U8* p = image->getMutablePtr();
        for (int y = 0; y < N; y++)
            for (int x = 0; x < N; x++, p += 4)
            {
                // Unsigned arithmetic wraps modulo 2^32, as the generator needs. It advances for
                // flat pixels too, so the noise depends only on the pixel's position in the scan.
                seed = seed * 1664525u + 1013904223u;
                // A checkerboard of 64-pixel tiles: (0, 0) lies in a noisy tile, (64, 0) in a flat
                // one, and (64, 64) in a noisy one again.
                bool flat = ((x / 64 + y / 64) & 1) != 0;
                // The top three bits give noise from 0 to 7. The high bits are used because the
                // low bits of such a generator repeat with short periods.
                U8 noise = flat ? 0 : (U8)(seed >> 29);
                // x / 8 reaches 255 at the right edge, so noise can push the sum past a byte: 255
                // + 7 = 262 is stored as 6, a hard jump. In flat tiles the value holds for 8
                // pixels, which leaves short runs for a run-length coder.
                p[0] = (U8)(x / 8 + noise);
                p[1] = (U8)(y / 8 + noise);
                p[2] = (U8)((x ^ y) / 16);
                // Alpha is constant in flat tiles and ranges from 200 to 203 in noisy ones, so the
                // fourth channel also has something to compress.
                p[3] = flat ? 255 : (U8)(200 + (seed >> 30));
            }
    }
    return *image;
}

const Image& testImageRGB(void)
{
    static Image* image = NULL;
    if (!image)
    {
        image = new Image(Vec2i(N, N), ImageFormat(ImageFormat::R8_G8_B8));
        // Derived from the RGBA picture, so the 24-bit formats are measured on the same content.
        image->set(testImage());
    }
    return *image;
}

// Encodes into a new memory stream and returns a copy of the bytes. Mostly used outside the timed
// loops, to make the input files for the decoders.
Bytes encodeFW(void (*fn)(OutputStream&, const Image*), const Image& image)
{
    MemoryOutputStream out;
    fn(out, &image);
    return Bytes(out.getPtr(), out.getPtr() + out.getSize());
}

// The caller owns the returned image and must delete it. A null result or a pending error ends the
// whole run, so a failed decode can't show up as a fast one.
Image* decodeFW(Image* (*fn)(InputStream&), const Bytes& bytes)
{
    MemoryInputStream in(bytes.data(), (S32)bytes.size());
    Image* image = fn(in);
    if (!image || hasError())
    {
        fprintf(stderr, "decode failed: %s\n", getError().getPtr());
        std::abort();
    }
    return image;
}

// Encoders write into one output reused across iterations and benchmarks, its capacity kept, so that an
// encode costs the same run alone or after others and no one pays for the heap's first touch of the output.
Bytes& reusedOutput(void)
{
    static Bytes* out = NULL;
    if (!out)
    {
        out = new Bytes;
        out->reserve((size_t)N * N * 5 + (1 << 20));
        std::memset(out->data(), 0, out->capacity());
    }
    // Every caller gets the same vector, and each call empties it. A file written earlier must be
    // measured or copied before the next call.
    out->clear();
    return *out;
}

// Appends each write to a vector it doesn't own, so the vector must outlive the stream. Bytes
// arrive there at once, which leaves flush nothing to do.
class VectorOutputStream : public OutputStream
{
public:
    explicit VectorOutputStream(Bytes& out) : m_out(out) {}
    virtual void write(const void* data, S32 size) { m_out.insert(m_out.end(), (const U8*)data, (const U8*)data + size); }
    virtual void flush(void) {}

private:
    Bytes& m_out;
};

// The pictures and the output exist before the first timed encode, whichever benchmark runs first.
void prepareEncode(void)
{
    // Called for their side effects: each builds its static object on first use, and that work
    // would otherwise fall into the first timed iteration.
    testImage();
    testImageRGB();
    reusedOutput();
}

// Runs one encode into the shared output and returns the file's size for the counters. The bytes
// stay there until the next reusedOutput call.
size_t encodeReused(void (*fn)(OutputStream&, const Image*), const Image& image)
{
    Bytes& out = reusedOutput();
    VectorOutputStream stream(out);
    fn(stream, &image);
    return out.size();
}

// Callback for stb_image_write, which may deliver a file in many pieces, so each piece is
// appended. ctx is the Bytes pointer given to the write call.
void stbWrite(void* ctx, void* data, int size)
{
    Bytes* out = (Bytes*)ctx;
    out->insert(out->end(), (U8*)data, (U8*)data + size);
}

// Compares n raw bytes, so both pictures need the same channel order and tightly packed rows. A
// mismatch aborts the run, since timings of a wrong decode would mean nothing.
void checkSame(const U8* a, const U8* b, size_t n, const char* what)
{
    if (std::memcmp(a, b, n) != 0)
    {
        fprintf(stderr, "%s: decoded pixels differ\n", what);
        std::abort();
    }
}

void setCounters(benchmark::State& state, size_t fileBytes)
{
    // kIsRate makes the library divide by the measured time: one iteration is about 4.19 million
    // pixels, so 10 ms per iteration reports about 419. Casting N first does the whole product in
    // double, clear of integer overflow.
    state.counters["MPix/s"] = benchmark::Counter((double)N * N * state.iterations() / 1e6, benchmark::Counter::kIsRate);
    state.counters["fileMB"] = (double)fileBytes / 1e6;
}

//------------------------------------------------------------------------
// libtiff over memory.

struct TiffMem
{
    // An in-memory file: data holds the bytes, and pos is the one cursor that reading, writing and
    // seeking share. Whoever reuses the object must reset pos as well as the data.
    Bytes data;
    toff_t pos = 0;
};

tsize_t tiffRead(thandle_t h, tdata_t buf, tsize_t size)
{
    TiffMem* m = (TiffMem*)h;
    // Clamps the request to what is left. With 100 bytes and pos 90, a request for 20 gives 10;
    // with pos 120 it gives 0. toff_t is unsigned, so without the inner min the subtraction would
    // wrap to a huge count.
    tsize_t n = (tsize_t)std::min((toff_t)size, (toff_t)m->data.size() - std::min(m->pos, (toff_t)m->data.size()));
    std::memcpy(buf, m->data.data() + m->pos, (size_t)n);
    m->pos += n;
    return n;
}
tsize_t tiffWrite(thandle_t h, tdata_t buf, tsize_t size)
{
    TiffMem* m = (TiffMem*)h;
    // Grows the file only when the write passes its end, zero-filling any gap left by a seek.
    // Writes inside the file overwrite in place, which libtiff needs when it goes back to patch
    // offsets.
    if (m->pos + size > m->data.size())
        m->data.resize((size_t)(m->pos + size));
    std::memcpy(m->data.data() + m->pos, buf, (size_t)size);
    m->pos += size;
    return size;
}
toff_t tiffSeek(thandle_t h, toff_t off, int whence)
{
    TiffMem* m = (TiffMem*)h;
    // Any whence other than SEEK_SET and SEEK_CUR counts from the end. A position past the end is
    // accepted, and the data grows only when something is written there.
    m->pos = (whence == SEEK_SET) ? off : (whence == SEEK_CUR) ? m->pos + off : m->data.size() + off;
    return m->pos;
}
// Frees nothing, because the TiffMem belongs to the caller, who still reads its data after
// TIFFClose.
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) { return ((TiffMem*)h)->data.size(); }
// Returning 0 reports that the file can't be mapped, so libtiff goes through tiffRead, and
// tiffUnmap has nothing to release.
int tiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiffUnmap(thandle_t, tdata_t, toff_t) {}

// The address of m becomes the client handle for every callback, so m must outlive the returned
// TIFF.
TIFF* tiffOpen(TiffMem& m, const char* mode)
{
    return TIFFClientOpen("mem", mode, (thandle_t)&m, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap, tiffUnmap);
}

} // namespace

//------------------------------------------------------------------------
// Targa: ours (run-length writer, both reader types) against stb_image / stb_image_write.

static void BM_TargaFile_Decode(benchmark::State& state)
{
    // The file is encoded once before timing. Each iteration then covers the decode together with
    // creating and deleting its image.
    Bytes file = encodeFW(exportTargaImage, testImage());
    for (auto _ : state)
        delete decodeFW(importTargaImage, file);
    setCounters(state, file.size());
}
BENCHMARK(BM_TargaFile_Decode)->Name("BM_TargaFile_Decode/2048")->Unit(benchmark::kMillisecond);

static void BM_stb_TargaDecode(benchmark::State& state)
{
    // Our own exporter writes the input, so both decoders work on identical bytes. The check
    // before the loop also confirms that an independent reader gets the original pixels back from
    // that file.
    Bytes file = encodeFW(exportTargaImage, testImage());
    int w, h, c;
    U8* check = stbi_load_from_memory(file.data(), (int)file.size(), &w, &h, &c, 4);
    checkSame(check, testImage().getPtr(), (size_t)N * N * 4, "stb targa");
    stbi_image_free(check);
    for (auto _ : state)
    {
        U8* p = stbi_load_from_memory(file.data(), (int)file.size(), &w, &h, &c, 4);
        benchmark::DoNotOptimize(p);
        stbi_image_free(p);
    }
    setCounters(state, file.size());
}
BENCHMARK(BM_stb_TargaDecode)->Name("BM_stb_TargaDecode/2048")->Unit(benchmark::kMillisecond);

static void BM_TargaFile_Encode(benchmark::State& state)
{
    prepareEncode();
    size_t size = 0;
    for (auto _ : state)
        size = encodeReused(exportTargaImage, testImage());
    setCounters(state, size);
}
BENCHMARK(BM_TargaFile_Encode)->Name("BM_TargaFile_Encode/2048")->Unit(benchmark::kMillisecond);

static void BM_stb_TargaEncode(benchmark::State& state)
{
    prepareEncode();
    size_t size = 0;
    for (auto _ : state)
    {
        // Must be fetched inside the loop: the call empties the vector, and without that each
        // iteration would append another file to the last.
        Bytes& out = reusedOutput();
        // stb's writer run-length encodes targa by default, so both encoders do the same kind of
        // work.
        stbi_write_tga_to_func(stbWrite, &out, N, N, 4, testImage().getPtr());
        size = out.size();
    }
    setCounters(state, size);
}
BENCHMARK(BM_stb_TargaEncode)->Name("BM_stb_TargaEncode/2048")->Unit(benchmark::kMillisecond);

//------------------------------------------------------------------------
// BMP (24 bits).

static void BM_BmpFile_Decode(benchmark::State& state)
{
    Bytes file = encodeFW(exportBmpImage, testImageRGB());
    for (auto _ : state)
        delete decodeFW(importBmpImage, file);
    setCounters(state, file.size());
}
BENCHMARK(BM_BmpFile_Decode)->Name("BM_BmpFile_Decode/2048")->Unit(benchmark::kMillisecond);

static void BM_stb_BmpDecode(benchmark::State& state)
{
    Bytes file = encodeFW(exportBmpImage, testImageRGB());
    int w, h, c;
    // BMP stores blue first and usually the bottom row first, while stb returns RGB from the top
    // row down, which is the layout of testImageRGB. A row is 2048 * 3 = 6144 bytes, a multiple of
    // 4, so the file needs no row padding.
    U8* check = stbi_load_from_memory(file.data(), (int)file.size(), &w, &h, &c, 3);
    checkSame(check, testImageRGB().getPtr(), (size_t)N * N * 3, "stb bmp");
    stbi_image_free(check);
    for (auto _ : state)
    {
        U8* p = stbi_load_from_memory(file.data(), (int)file.size(), &w, &h, &c, 3);
        benchmark::DoNotOptimize(p);
        stbi_image_free(p);
    }
    setCounters(state, file.size());
}
BENCHMARK(BM_stb_BmpDecode)->Name("BM_stb_BmpDecode/2048")->Unit(benchmark::kMillisecond);

static void BM_BmpFile_Encode(benchmark::State& state)
{
    prepareEncode();
    size_t size = 0;
    for (auto _ : state)
        size = encodeReused(exportBmpImage, testImageRGB());
    setCounters(state, size);
}
BENCHMARK(BM_BmpFile_Encode)->Name("BM_BmpFile_Encode/2048")->Unit(benchmark::kMillisecond);

static void BM_stb_BmpEncode(benchmark::State& state)
{
    prepareEncode();
    size_t size = 0;
    for (auto _ : state)
    {
        Bytes& out = reusedOutput();
        stbi_write_bmp_to_func(stbWrite, &out, N, N, 3, testImageRGB().getPtr());
        size = out.size();
    }
    setCounters(state, size);
}
BENCHMARK(BM_stb_BmpEncode)->Name("BM_stb_BmpEncode/2048")->Unit(benchmark::kMillisecond);

//------------------------------------------------------------------------
// TIFF (uncompressed RGB) against libtiff.

static void BM_TiffFile_Decode(benchmark::State& state)
{
    Bytes file = encodeFW(exportTiffImage, testImageRGB());
    for (auto _ : state)
        delete decodeFW(importTiffImage, file);
    setCounters(state, file.size());
}
BENCHMARK(BM_TiffFile_Decode)->Name("BM_TiffFile_Decode/2048")->Unit(benchmark::kMillisecond);

static void BM_libtiff_Decode(benchmark::State& state)
{
    TiffMem m;
    m.data = encodeFW(exportTiffImage, testImageRGB());
    // A new raster per decode, as our reader makes a new image.
    const size_t bytes = (size_t)N * N * 3;
    // Declared outside the loop so that the last raster survives for the comparison after timing.
    std::unique_ptr<U8[]> pixels;
    for (auto _ : state)
    {
        // The previous decode left the cursor further into the file, and the TIFF header has to be
        // read from offset 0.
        m.pos = 0;
        pixels.reset(new U8[bytes]);
        TIFF* t = tiffOpen(m, "rc");     // no strip chopping: one read of the whole strip
        // Expects strip 0 to hold the whole picture, 12,582,912 bytes. A file split into several
        // strips would return fewer and abort below.
        tmsize_t n = TIFFReadEncodedStrip(t, 0, pixels.get(), (tmsize_t)bytes);
        TIFFClose(t);
        if (n != (tmsize_t)bytes)
        {
            fprintf(stderr, "libtiff read %lld bytes\n", (long long)n);
            std::abort();
        }
    }
    checkSame(pixels.get(), testImageRGB().getPtr(), bytes, "libtiff");
    setCounters(state, m.data.size());
}
BENCHMARK(BM_libtiff_Decode)->Name("BM_libtiff_Decode/2048")->Unit(benchmark::kMillisecond);

static void BM_TiffFile_Encode(benchmark::State& state)
{
    prepareEncode();
    size_t size = 0;
    for (auto _ : state)
        size = encodeReused(exportTiffImage, testImageRGB());
    setCounters(state, size);
}
BENCHMARK(BM_TiffFile_Encode)->Name("BM_TiffFile_Encode/2048")->Unit(benchmark::kMillisecond);

static void BM_libtiff_Encode(benchmark::State& state)
{
    prepareEncode();
    size_t size = 0;
    static TiffMem m;       // reused like the other encoders' output
    // Room for the raw pixels plus 4096 bytes for header and directory, so the vector needn't
    // reallocate during an encode. Being static, it also keeps that capacity when the library
    // calls this function again.
    m.data.reserve((size_t)N * N * 3 + 4096);
    for (auto _ : state)
    {
        m.data.clear();
        // Has to go with the clear above: a cursor left at the old end would make the next write
        // resize the data with a gap of zeros in front.
        m.pos = 0;
        TIFF* t = tiffOpen(m, "w");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, N);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, N);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // All rows go into one strip, which lets the single write to strip 0 below cover the whole
        // picture.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, N);
        TIFFWriteEncodedStrip(t, 0, (void*)testImageRGB().getPtr(), (tmsize_t)N * N * 3);
        TIFFClose(t);
        // Read after TIFFClose, because closing writes the directory and so still adds to the
        // file.
        size = m.data.size();
    }
    setCounters(state, size);
}
BENCHMARK(BM_libtiff_Encode)->Name("BM_libtiff_Encode/2048")->Unit(benchmark::kMillisecond);

//------------------------------------------------------------------------
// PNG through LodePNG against libpng's simplified API.

static void BM_LodePng_Decode(benchmark::State& state)
{
    Bytes file = encodeFW(exportLodePngImage, testImage());
    // Checks the round trip through LodePNG once, outside the timing. The unique_ptr frees the
    // image that decodeFW hands over.
    std::unique_ptr<Image> check(decodeFW(importLodePngImage, file));
    checkSame(check->getPtr(), testImage().getPtr(), (size_t)N * N * 4, "lodepng");
    for (auto _ : state)
        delete decodeFW(importLodePngImage, file);
    setCounters(state, file.size());
}
BENCHMARK(BM_LodePng_Decode)->Name("BM_LodePng_Decode/2048")->Unit(benchmark::kMillisecond);

static void BM_libpng_Decode(benchmark::State& state)
{
    Bytes file = encodeFW(exportLodePngImage, testImage());
    // One raster serves every iteration, so its allocation isn't timed, and the last decode is
    // still there for the check after the loop.
    std::vector<U8> pixels((size_t)N * N * 4);
    for (auto _ : state)
    {
        png_image img;
        std::memset(&img, 0, sizeof(img));
        // The simplified API requires a zeroed struct with its version set before the first call.
        img.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&img, file.data(), file.size());
        // Must follow begin_read, which fills in the file's own format; the new value asks
        // finish_read for 8-bit RGBA. The row stride of 0 below means tightly packed rows, as
        // checkSame expects.
        img.format = PNG_FORMAT_RGBA;
        png_image_finish_read(&img, NULL, pixels.data(), 0, NULL);
        png_image_free(&img);
    }
    checkSame(pixels.data(), testImage().getPtr(), pixels.size(), "libpng");
    setCounters(state, file.size());
}
BENCHMARK(BM_libpng_Decode)->Name("BM_libpng_Decode/2048")->Unit(benchmark::kMillisecond);

// Both encoders write into the reused output, one encode per iteration; both names carry the same
// iteration count, so that the table pairs them.
static void BM_LodePng_Encode(benchmark::State& state)
{
    prepareEncode();
    size_t size = 0;
    for (auto _ : state)
        size = encodeReused(exportLodePngImage, testImage());
    setCounters(state, size);
}
BENCHMARK(BM_LodePng_Encode)->Name("BM_LodePng_Encode/2048")->Unit(benchmark::kMillisecond)->Iterations(2);

static void BM_libpng_Encode(benchmark::State& state)
{
    prepareEncode();
    // Shared by the check and the timed loop, so the code that is verified is the code that is
    // measured.
    auto encode = [](Bytes& out)
    {
        png_image img;
        std::memset(&img, 0, sizeof(img));
        img.version = PNG_IMAGE_VERSION;
        img.width = N;
        img.height = N;
        img.format = PNG_FORMAT_RGBA;
        // An upper bound computed from width, height and format, so those must be set first. The
        // write call takes it as the buffer size and replaces it with the real file size, to which
        // the vector is then cut.
        png_alloc_size_t bytes = PNG_IMAGE_PNG_SIZE_MAX(img);
        out.resize((size_t)bytes);     // inside the reused capacity
        if (!png_image_write_to_memory(&img, out.data(), &bytes, 0, testImage().getPtr(), 0, NULL))
        {
            fprintf(stderr, "libpng encode failed: %s\n", img.message);
            std::abort();
        }
        out.resize((size_t)bytes);
        png_image_free(&img);
    };
    {
        // What libpng writes decodes to the picture.
        Bytes file;
        // Goes into a vector of its own, before timing. Decoding with LodePNG makes this a check
        // by a different library than the one that wrote the file.
        encode(file);
        std::unique_ptr<Image> back(decodeFW(importLodePngImage, file));
        checkSame(back->getPtr(), testImage().getPtr(), (size_t)N * N * 4, "libpng encode");
    }
    size_t size = 0;
    for (auto _ : state)
    {
        Bytes& out = reusedOutput();
        encode(out);
        size = out.size();
    }
    setCounters(state, size);
}
BENCHMARK(BM_libpng_Encode)->Name("BM_libpng_Encode/2048")->Unit(benchmark::kMillisecond)->Iterations(2);

static void BM_RawPng_Encode(benchmark::State& state)
{
    size_t size = 0;
    // Uses encodeFW and not the reused output, so each timed encode includes filling a new memory
    // stream and copying the result into a vector.
    for (auto _ : state)
        size = encodeFW(exportRawPngImage, testImage()).size();
    setCounters(state, size);
}
BENCHMARK(BM_RawPng_Encode)->Name("BM_RawPng_Encode/2048")->Unit(benchmark::kMillisecond);

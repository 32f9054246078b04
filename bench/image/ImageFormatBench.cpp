// image/ImageFormatBench.cpp: ImageFormat::convertPixels throughput in megapixels per second, per conversion path.
#include "image/Image.hpp"
#include "image/ImageFormat.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace FW;

namespace
{

// Times pixel-format conversions on 2048 x 2048 images in two families whose benchmark names match
// after the slash, so a library conversion can be set beside its hand-written loop. In the first,
// runConversion fills a source image with scattered bytes, compares one converted pixel with the
// per-pixel route, then times convertPixels on raw pointers. In the second, runLoop passes plain
// vectors filled by the same formula through a per-pixel lambda. Both report megapixels per
// second, computed from N, so the two sets of figures are directly comparable.
const int N = 2048;

// Assembles a format channel by channel with blue at byte 0 and red at byte 2.
// BM_Loop_CustomtoABGR assumes this same byte order when it swaps p[0] and p[2].
ImageFormat customBGRA(void)
{
    ImageFormat f;
    f.addChannel(ImageFormat::ChannelType_B, ImageFormat::ChannelFormat_Clamp, 0, 1, 0, 8);
    f.addChannel(ImageFormat::ChannelType_G, ImageFormat::ChannelFormat_Clamp, 1, 1, 0, 8);
    f.addChannel(ImageFormat::ChannelType_R, ImageFormat::ChannelFormat_Clamp, 2, 1, 0, 8);
    f.addChannel(ImageFormat::ChannelType_A, ImageFormat::ChannelFormat_Clamp, 3, 1, 0, 8);
    return f;
}

void runConversion(benchmark::State& state, const ImageFormat& src, const ImageFormat& dst)
{
    Image a(Vec2i(N, N), src);
    // The size comes from the image's own stride, so any padding at the end of a row is filled as
    // well.
    std::vector<U8> bytes((size_t)a.getStride() * N);
    // The multiplier spreads neighbouring indices over the byte range, and the cast keeps bits 24
    // to 31 of the product: i = 1 gives 158, i = 2 gives 316, which wraps to 60.
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (U8)(i * 2654435761u >> 24);
    // Float sources get values from 0 to 1, since arbitrary bytes read as floats could be NaN or
    // huge. The test depends on the order of the format IDs, so a format inserted between these
    // two would get the float fill too.
    if (src.getID() >= ImageFormat::RGB_Vec3f && src.getID() <= ImageFormat::A_F32)
        for (size_t i = 0; i + 3 < bytes.size(); i += 4)
        {
            // The first byte of the group is read before the float overwrites it; a byte of 51
            // becomes 0.2.
            F32 f = (F32)(bytes[i] & 0xFF) / 255.0f;
            std::memcpy(&bytes[i], &f, 4);
        }
    std::memcpy(a.getMutablePtr(), bytes.data(), bytes.size());
    Image b(Vec2i(N, N), dst);

    // Check once: the first pixel converts like the per-pixel path.
    b.set(a);
    // Pixel (5, 7) is converted a second time through Vec4f into a 1 x 1 image. Comparing through
    // getABGR puts both results in the same 32-bit form, whatever the layout of dst.
    Image one(Vec2i(1, 1), dst);
    one.setVec4f(Vec2i(0, 0), a.getVec4f(Vec2i(5, 7)));
    if (one.getABGR(Vec2i(0, 0)) != b.getABGR(Vec2i(5, 7)))
        state.SkipWithError("the block conversion differs from the per-pixel path");

    // The pointers are fetched ahead of the loop, so that the timed body holds just the conversion
    // and the memory barrier.
    const U8* sp = a.getPtr();
    U8* dp = b.getMutablePtr();
    for (auto _ : state)
    {
        dst.convertPixels(dp, b.getStride(), src, sp, a.getStride(), Vec2i(N, N));
        // Makes the compiler assume the written pixels are read, so the stores cannot be dropped.
        benchmark::ClobberMemory();
    }
    // An iteration counts as 4.194304 megapixels, and kIsRate divides the sum by the measured
    // time: 10 iterations in 0.02 s report about 2097.
    state.counters["MPix/s"] = benchmark::Counter((double)N * N * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

} // namespace

static void BM_ImageFormat_Convert_RGBtoABGR(benchmark::State& s)  { runConversion(s, ImageFormat(ImageFormat::R8_G8_B8), ImageFormat(ImageFormat::ABGR_8888)); }
static void BM_ImageFormat_Convert_ABGRto565(benchmark::State& s)  { runConversion(s, ImageFormat(ImageFormat::ABGR_8888), ImageFormat(ImageFormat::RGB_565)); }
static void BM_ImageFormat_Convert_RGBAtoRGB(benchmark::State& s)  { runConversion(s, ImageFormat(ImageFormat::R8_G8_B8_A8), ImageFormat(ImageFormat::R8_G8_B8)); }
static void BM_ImageFormat_Convert_Vec4ftoRGBA8(benchmark::State& s) { runConversion(s, ImageFormat(ImageFormat::RGBA_Vec4f), ImageFormat(ImageFormat::R8_G8_B8_A8)); }
static void BM_ImageFormat_Convert_CustomtoABGR(benchmark::State& s) { runConversion(s, customBGRA(), ImageFormat(ImageFormat::R8_G8_B8_A8)); }
static void BM_ImageFormat_Convert_Copy(benchmark::State& s)       { runConversion(s, ImageFormat(ImageFormat::ABGR_8888), ImageFormat(ImageFormat::ABGR_8888)); }

BENCHMARK(BM_ImageFormat_Convert_RGBtoABGR)->Name("BM_ImageFormat_ConvertPixels/RGB8_to_ABGR")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageFormat_Convert_ABGRto565)->Name("BM_ImageFormat_ConvertPixels/ABGR_to_565")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageFormat_Convert_RGBAtoRGB)->Name("BM_ImageFormat_ConvertPixels/RGBA8_to_RGB8")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageFormat_Convert_Vec4ftoRGBA8)->Name("BM_ImageFormat_ConvertPixels/Vec4f_to_RGBA8")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageFormat_Convert_CustomtoABGR)->Name("BM_ImageFormat_ConvertPixels/customBGRA_to_RGBA8")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageFormat_Convert_Copy)->Name("BM_ImageFormat_ConvertPixels/same_format_copy")->Unit(benchmark::kMillisecond);

//------------------------------------------------------------------------
// The straight loop a user would write instead, over the same data, as the peer of each conversion.

namespace
{

// The conversion is a template parameter, so the compiler can inline the lambda into the pixel
// loop. srcBpp and dstBpp are bytes per pixel and must match what convert reads and writes.
template <class F> void runLoop(benchmark::State& state, int srcBpp, int dstBpp, F convert)
{
    std::vector<U8> src((size_t)N * N * srcBpp), dst((size_t)N * N * dstBpp);
    for (size_t i = 0; i < src.size(); i++)
        src[i] = (U8)(i * 2654435761u >> 24);
    // Sixteen bytes a pixel means four floats here, which need the same 0 to 1 fill as in
    // runConversion.
    if (srcBpp == 16)
        for (size_t i = 0; i + 3 < src.size(); i += 4)
        {
            F32 f = (F32)(src[i] & 0xFF) / 255.0f;
            std::memcpy(&src[i], &f, 4);
        }
    for (auto _ : state)
    {
        const U8* s = src.data();
        U8* d = dst.data();
        for (size_t i = 0; i < (size_t)N * N; i++, s += srcBpp, d += dstBpp)
            convert(s, d);
        benchmark::ClobberMemory();
    }
    state.counters["MPix/s"] = benchmark::Counter((double)N * N * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

inline U8 toByte(F32 f) { return (U8)(std::min(std::max(f, 0.0f), 1.0f) * 255.0f + 0.5f); }

} // namespace

static void BM_Loop_RGBtoABGR(benchmark::State& s)  { runLoop(s, 3, 4, [](const U8* p, U8* d) { d[0] = p[0]; d[1] = p[1]; d[2] = p[2]; d[3] = 255; }); }
// Packs red into the top five bits, green into the middle six and blue into the low five: bytes
// 255, 128, 8 give 63488 + 1024 + 1 = 64513.
static void BM_Loop_ABGRto565(benchmark::State& s)  { runLoop(s, 4, 2, [](const U8* p, U8* d) { U16 v = (U16)(((p[0] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[2] >> 3)); std::memcpy(d, &v, 2); }); }
static void BM_Loop_RGBAtoRGB(benchmark::State& s)  { runLoop(s, 4, 3, [](const U8* p, U8* d) { d[0] = p[0]; d[1] = p[1]; d[2] = p[2]; }); }
static void BM_Loop_Vec4ftoRGBA8(benchmark::State& s) { runLoop(s, 16, 4, [](const U8* p, U8* d) { F32 f[4]; std::memcpy(f, p, 16); for (int c = 0; c < 4; c++) d[c] = toByte(f[c]); }); }
static void BM_Loop_CustomtoABGR(benchmark::State& s) { runLoop(s, 4, 4, [](const U8* p, U8* d) { d[0] = p[2]; d[1] = p[1]; d[2] = p[0]; d[3] = p[3]; }); }
static void BM_Loop_Copy(benchmark::State& s)       { runLoop(s, 4, 4, [](const U8* p, U8* d) { std::memcpy(d, p, 4); }); }

BENCHMARK(BM_Loop_RGBtoABGR)->Name("BM_StraightLoop_ConvertPixels/RGB8_to_ABGR")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Loop_ABGRto565)->Name("BM_StraightLoop_ConvertPixels/ABGR_to_565")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Loop_RGBAtoRGB)->Name("BM_StraightLoop_ConvertPixels/RGBA8_to_RGB8")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Loop_Vec4ftoRGBA8)->Name("BM_StraightLoop_ConvertPixels/Vec4f_to_RGBA8")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Loop_CustomtoABGR)->Name("BM_StraightLoop_ConvertPixels/customBGRA_to_RGBA8")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Loop_Copy)->Name("BM_StraightLoop_ConvertPixels/same_format_copy")->Unit(benchmark::kMillisecond);

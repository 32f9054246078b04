// image/ImageFormatBench.cpp: ImageFormat::convertPixels throughput in megapixels per second, per conversion path.
#include "image/Image.hpp"
#include "image/ImageFormat.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace FW;

namespace
{

const int N = 2048;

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
    std::vector<U8> bytes((size_t)a.getStride() * N);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (U8)(i * 2654435761u >> 24);
    if (src.getID() >= ImageFormat::RGB_Vec3f && src.getID() <= ImageFormat::A_F32)
        for (size_t i = 0; i + 3 < bytes.size(); i += 4)
        {
            F32 f = (F32)(bytes[i] & 0xFF) / 255.0f;
            std::memcpy(&bytes[i], &f, 4);
        }
    std::memcpy(a.getMutablePtr(), bytes.data(), bytes.size());
    Image b(Vec2i(N, N), dst);

    // Check once: the first pixel converts like the per-pixel path.
    b.set(a);
    Image one(Vec2i(1, 1), dst);
    one.setVec4f(Vec2i(0, 0), a.getVec4f(Vec2i(5, 7)));
    if (one.getABGR(Vec2i(0, 0)) != b.getABGR(Vec2i(5, 7)))
        state.SkipWithError("the block conversion differs from the per-pixel path");

    const U8* sp = a.getPtr();
    U8* dp = b.getMutablePtr();
    for (auto _ : state)
    {
        dst.convertPixels(dp, b.getStride(), src, sp, a.getStride(), Vec2i(N, N));
        benchmark::ClobberMemory();
    }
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

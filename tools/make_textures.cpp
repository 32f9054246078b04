// tools/make_textures.cpp: writes the ray-march scenes' images: a terrain height map and two material textures.
//
// Usage: make_textures DIR   (writes DIR/terrain_height.png, DIR/metal.png and DIR/broken_glass.png)
// terrain_height.png: 512 x 512 grey, eroded-looking ridges from summed gradient noise; it tiles.
// metal.png: 256 x 256 RGBA brushed steel with faint rivet rows. broken_glass.png: 256 x 256 RGBA, a crack web of
// Voronoi cell borders (alpha = crack strength) on blue-grey shards. Everything is hashed from fixed seeds.
#include "WholeFiles.hpp"

#include <lodepng.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

uint32_t hash32(uint32_t x)
{
    x ^= x >> 17; x *= 0xed5ad4bbu;
    x ^= x >> 11; x *= 0xac4c1b51u;
    x ^= x >> 15; x *= 0x31848babu;
    x ^= x >> 14;
    return x;
}

float hash2(int x, int y, uint32_t seed)
{
    return (float)(hash32((uint32_t)x * 0x8da6b343u ^ (uint32_t)y * 0xd8163841u ^ seed) >> 8) * (1.0f / 16777216.0f);
}

// Tiling gradient noise of the given period in lattice cells; about [-1, 1].
float gradientNoise(float x, float y, int period, uint32_t seed)
{
    int x0 = (int)std::floor(x), y0 = (int)std::floor(y);
    float fx = x - (float)x0, fy = y - (float)y0;
    auto grad = [&](int ix, int iy, float dx, float dy)
    {
        ix = ((ix % period) + period) % period;
        iy = ((iy % period) + period) % period;
        float a = hash2(ix, iy, seed) * 6.2831853f;
        return std::cos(a) * dx + std::sin(a) * dy;
    };
    auto fade = [](float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); };
    float u = fade(fx), v = fade(fy);
    float a = grad(x0, y0, fx, fy), b = grad(x0 + 1, y0, fx - 1.0f, fy);
    float c = grad(x0, y0 + 1, fx, fy - 1.0f), d = grad(x0 + 1, y0 + 1, fx - 1.0f, fy - 1.0f);
    return 1.4f * ((a + (b - a) * u) + ((c + (d - c) * u) - (a + (b - a) * u)) * v);
}

uint8_t toByte(float v)
{
    return (uint8_t)std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f);
}

// Encodes the pixels as the PNG file path into files.
bool addPng(std::vector<tools::WholeFile>& files, const std::string& path, const std::vector<uint8_t>& pixels,
            unsigned w, unsigned h, LodePNGColorType type)
{
    std::vector<unsigned char> png;
    unsigned err = lodepng::encode(png, pixels, w, h, type, 8);
    if (err)
    {
        std::fprintf(stderr, "make_textures: expected to encode %s, got %s\n", path.c_str(), lodepng_error_text(err));
        return false;
    }
    files.push_back({path, std::string(png.begin(), png.end())});
    return true;
}

std::vector<uint8_t> makeHeightMap(int n)
{
    std::vector<uint8_t> out((size_t)n * n);
    std::vector<float> h((size_t)n * n);
    float lo = 1e9f, hi = -1e9f;
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++)
        {
            float sum = 0.0f, amp = 1.0f;
            int period = 4;
            for (int o = 0; o < 7; o++)
            {
                float s = (float)period / (float)n;
                float v = gradientNoise((float)x * s, (float)y * s, period, 0x51u + (uint32_t)o);
                // Ridged in the low octaves, plain in the fine ones.
                sum += amp * ((o < 3) ? (1.0f - 2.0f * std::fabs(v)) : v);
                amp *= 0.5f;
                period *= 2;
            }
            h[(size_t)y * n + x] = sum;
            lo = std::min(lo, sum);
            hi = std::max(hi, sum);
        }
    for (size_t i = 0; i < h.size(); i++)
    {
        float t = (h[i] - lo) / (hi - lo);
        out[i] = toByte(std::pow(t, 1.6f));     // broad valleys, sharp peaks
    }
    return out;
}

std::vector<uint8_t> makeMetal(int n)
{
    std::vector<uint8_t> out((size_t)n * n * 4);
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++)
        {
            // Brushing: noise stretched along x, plus per-row streaks.
            float streak = 0.5f * gradientNoise((float)x / 64.0f, (float)y / 2.0f, n / 2, 7u) + 0.25f * (hash2(0, y, 9u) - 0.5f);
            float blotch = 0.5f * gradientNoise((float)x / 32.0f, (float)y / 32.0f, n / 32, 11u);
            float v = 0.58f + 0.12f * streak + 0.08f * blotch;
            // Rivets every 64 texels along two rows.
            float rx = (float)((x % 64) - 32), ry = (float)((y % 128) - 16);
            float r = std::sqrt(rx * rx + ry * ry);
            if (r < 5.0f)
                v = 0.75f - 0.05f * r;
            else if (r < 6.5f)
                v *= 0.6f;
            size_t i = ((size_t)y * n + x) * 4;
            out[i + 0] = toByte(v * 0.96f);
            out[i + 1] = toByte(v * 0.98f);
            out[i + 2] = toByte(v * 1.02f);
            out[i + 3] = 255;
        }
    return out;
}

std::vector<uint8_t> makeBrokenGlass(int n)
{
    const int cells = 8;                 // Voronoi sites on an 8 x 8 jittered lattice, tiling
    std::vector<uint8_t> out((size_t)n * n * 4);
    float cellSize = (float)n / (float)cells;
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++)
        {
            float px = ((float)x + 0.5f) / cellSize, py = ((float)y + 0.5f) / cellSize;
            int cx = (int)std::floor(px), cy = (int)std::floor(py);
            float d1 = 1e9f, d2 = 1e9f;
            int nearX = 0, nearY = 0;
            for (int j = -2; j <= 2; j++)
                for (int i = -2; i <= 2; i++)
                {
                    int gx = cx + i, gy = cy + j;
                    int wx = ((gx % cells) + cells) % cells, wy = ((gy % cells) + cells) % cells;
                    float sx = (float)gx + 0.1f + 0.8f * hash2(wx, wy, 21u);
                    float sy = (float)gy + 0.1f + 0.8f * hash2(wx, wy, 22u);
                    float d = std::sqrt((px - sx) * (px - sx) + (py - sy) * (py - sy));
                    if (d < d1) { d2 = d1; d1 = d; nearX = wx; nearY = wy; }
                    else if (d < d2) d2 = d;
                }
            float edge = d2 - d1;                       // 0 on a border between two shards
            float jag = 0.02f * gradientNoise((float)x / 8.0f, (float)y / 8.0f, n / 8, 23u);
            float crack = std::clamp(1.0f - (edge + jag) / 0.06f, 0.0f, 1.0f);
            float shard = hash2(nearX, nearY, 24u);
            size_t k = ((size_t)y * n + x) * 4;
            out[k + 0] = toByte((0.55f + 0.3f * shard) * (1.0f - 0.8f * crack));
            out[k + 1] = toByte((0.7f + 0.2f * shard) * (1.0f - 0.75f * crack));
            out[k + 2] = toByte((0.85f + 0.1f * shard) * (1.0f - 0.6f * crack));
            out[k + 3] = toByte(0.15f + 0.85f * crack);
        }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: make_textures DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    std::vector<tools::WholeFile> files;
    bool ok = addPng(files, dir + "/terrain_height.png", makeHeightMap(512), 512, 512, LCT_GREY) &&
              addPng(files, dir + "/metal.png", makeMetal(256), 256, 256, LCT_RGBA) &&
              addPng(files, dir + "/broken_glass.png", makeBrokenGlass(256), 256, 256, LCT_RGBA);
    return ok && tools::writeWholeFiles("make_textures", files) ? 0 : 1;
}

// tools/make_film_lut.cpp: writes the tone mapper's film look-up table, "assets/FilmLut.tga".
//
// Usage: make_film_lut FILE
// The layout (read by shaders/postprocess/tonemapper.glsl): an uncompressed 24-bit Targa of 256 x 1 pixels.
// Texel i holds, in each of R, G and B, the displayed (sRGB-encoded) value of that channel for a scene-linear
// value v with log2(v) = -8 + 12 * i / 255; values darker than 2^-8 take texel 0, brighter than 2^4 texel 255.
// Each channel is a logistic S-curve in log exposure, scaled to run from 0 to 1 over the table, with red a little
// steeper and later than blue: warm highlights and cool shadows.
#include "WholeFiles.hpp"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

const int Width = 256;
const double LogMin = -8.0;
const double LogMax = 4.0;

struct Curve
{
    double slope;
    double middle;  // log2 of the scene value shown half bright
};

const Curve Curves[3] = {{1.05, -2.35}, {1.0, -2.5}, {0.95, -2.65}};

double logistic(const Curve& c, double l)
{
    return 1.0 / (1.0 + std::exp(-c.slope * (l - c.middle)));
}

unsigned char texel(const Curve& c, int i)
{
    double l = LogMin + (LogMax - LogMin) * (double)i / (double)(Width - 1);
    double lo = logistic(c, LogMin);
    double hi = logistic(c, LogMax);
    double y = (logistic(c, l) - lo) / (hi - lo);
    return (unsigned char)std::lround(std::fmin(std::fmax(y, 0.0), 1.0) * 255.0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    std::string bytes(18, '\0');
    bytes[2] = 2;                               // uncompressed true colour
    bytes[12] = (char)(Width & 0xFF);
    bytes[13] = (char)(Width >> 8);
    bytes[14] = 1;                              // height
    bytes[16] = 24;
    bytes[17] = 0;                              // bottom-left origin, no alpha
    for (int i = 0; i < Width; i++)
    {
        bytes.push_back((char)texel(Curves[2], i));   // B, G, R
        bytes.push_back((char)texel(Curves[1], i));
        bytes.push_back((char)texel(Curves[0], i));
    }
    return tools::writeWholeFiles("make_film_lut", {{argv[1], bytes}}) ? 0 : 1;
}

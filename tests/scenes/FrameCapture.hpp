// scenes/FrameCapture.hpp: reading a frame back from the bound framebuffer, and writing it as a PNG a person can view.
#pragma once

#include "base/Math.hpp"

#include <functional>
#include <string>
#include <vector>

namespace FW
{

// The read framebuffer's pixels as packed ABGR (R in bits 0-7), bottom row first as OpenGL gives them.
struct CapturedFrame
{
    Vec2i               size;
    std::vector<U32>    pixels;

    U32                 at          (S32 x, S32 y) const { return pixels[(size_t)y * size.x + x]; }
    // The number of different colours in the frame.
    size_t              distinct    (void) const;
};

// Reads width x height from the current read framebuffer.
CapturedFrame   captureFrame        (S32 width, S32 height);
// Binds a test framebuffer of the size with the viewport over it, clears colour and depth as the application does
// before a scene, runs draw and reads the frame back.
CapturedFrame   captureSceneFrame   (const Vec2i& size, const std::function<void()>& draw);
// Writes the frame top row first as "<FW_TEST_OUTPUT_DIR>/<name>.png" (the build tree); returns the path ("" when it failed).
std::string     writeFramePng       (const CapturedFrame& frame, const std::string& name);
// Packs 8-bit channels as ABGR.
inline U32      abgr                (U32 r, U32 g, U32 b, U32 a = 255) { return r | (g << 8) | (b << 16) | (a << 24); }
// Whether every channel of two packed colours differs by at most tolerance.
bool            closeColor          (U32 a, U32 b, S32 tolerance = 2);

} // namespace FW

// scenes/FrameCapture.cpp: frame read-back and PNG output for the scene tests.
#include "FrameCapture.hpp"
#include "base/Error.hpp"
#include "base/Imports.hpp"
#include "base/String.hpp"
#include "image/Image.hpp"
#include "image/ImageFile.hpp"
#include "support/GLTestContext.hpp"

#include <set>

namespace FW
{

// Turns what was drawn into a framebuffer into a pixel array that tests can count, compare or
// save. A scene capture binds, clears and draws before it reads back, so the read sees that draw
// alone. Rows stay bottom first in memory and are flipped only for the PNG.
size_t CapturedFrame::distinct(void) const
{
    return std::set<U32>(pixels.begin(), pixels.end()).size();
}

CapturedFrame captureFrame(S32 width, S32 height)
{
    CapturedFrame f;
    f.size = Vec2i(width, height);
    f.pixels.resize((size_t)width * height);
    // Rows of 4-byte pixels need no padding at this alignment. A leftover 8 would pad a 3-pixel
    // row from 12 to 16 bytes and write past the array.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, f.pixels.data());
    return f;
}

CapturedFrame captureSceneFrame(const Vec2i& size, const std::function<void()>& draw)
{
    GLTestContext::bindFramebuffer(size.x, size.y);
    glViewport(0, 0, size.x, size.y);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    draw();
    return captureFrame(size.x, size.y);
}

std::string writeFramePng(const CapturedFrame& frame, const std::string& name)
{
    std::string path = std::string(FW_TEST_OUTPUT_DIR) + "/" + name + ".png";
    Image image(frame.size, ImageFormat(ImageFormat::ABGR_8888));
    for (S32 y = 0; y < frame.size.y; y++)
        for (S32 x = 0; x < frame.size.x; x++)
            image.setABGR(Vec2i(x, frame.size.y - 1 - y), frame.at(x, y));
    // An error left from earlier would otherwise count as a failed export.
    clearError();
    exportImage(path.c_str(), &image);
    if (hasError())
    {
        clearError();
        return "";
    }
    return path;
}

bool closeColor(U32 a, U32 b, S32 tolerance)
{
    for (S32 shift = 0; shift < 32; shift += 8)
    {
        // Signed, so a negative difference doesn't wrap: 0x10 against 0x13 gives -3 and 3, which
        // exceeds a tolerance of 2.
        S32 ca = (S32)((a >> shift) & 0xFF);
        S32 cb = (S32)((b >> shift) & 0xFF);
        if (ca - cb > tolerance || cb - ca > tolerance)
            return false;
    }
    return true;
}

} // namespace FW

// gui/CommonControlsState.cpp: the overlay's state files (slots, dialogs, atomic saves) and screenshots.
#include "gui/CommonControls.hpp"
#include "base/Error.hpp"
#include "base/Stream.hpp"
#include "gpu/GLContext.hpp"
#include "gpu/Readback.hpp"
#include "image/Image.hpp"
#include "image/ImageFile.hpp"
#include "io/File.hpp"
#include "io/ReplaceFile.hpp"
#include "io/StateDump.hpp"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace FW
{

namespace
{

const char s_stateHeader[8] = { 'F', 'W', 'S', 't', 'a', 't', 'e', ' ' };
// Far more than any state object stores (the camera's state is under a kilobyte): a larger file is refused before
// its dump is read, so that no blob or entry count in it can make the load hold or walk gigabytes.
const S64 s_maxStateFileBytes = (S64)64 << 20;

} // namespace

//------------------------------------------------------------------------

String CommonControls::getExecutableName(const char* path)
{
    std::string own;
    if (!path)
    {
        std::error_code ec;
        own = std::filesystem::read_symlink("/proc/self/exe", ec).string();
        path = own.c_str();
    }
    // The module-name buffer holds 255 characters.
    char buf[256];
    strncpy(buf, path, 255);
    buf[255] = 0;

    // Every separator restarts the name; the first dot ends the whole path, even inside a directory.
    const char* start = buf;
    const char* end = buf;
    for (; *end && *end != '.'; end++)
        if (*end == '/' || *end == '\\')
            start = end + 1;
    return String(start, end);
}

//------------------------------------------------------------------------

String CommonControls::encodeFileTime(U64 fileTime)
{
    String s;
    for (S32 shift = 60; shift >= 0; shift -= 4)
        s += (char)('a' + ((fileTime >> shift) & 15));
    return s;
}

//------------------------------------------------------------------------

String CommonControls::getStateFileName(S32 slot) const
{
    return String().setFormat("%s%03d.dat", m_statePrefix.getPtr(), slot);
}

//------------------------------------------------------------------------

String CommonControls::getScreenshotFileName(void) const
{
    // FILETIME: 100-nanosecond steps since 1601, at the millisecond resolution of the system time.
    using namespace std::chrono;
    S64 ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    U64 fileTime = (U64)ms * 10000u + 116444736000000000ull;
    return m_screenshotPrefix + encodeFileTime(fileTime) + ".png";
}

//------------------------------------------------------------------------

bool CommonControls::loadState(const String& fileName)
{
    String saved = clearError();
    StateDump dump;
    {
        File file(fileName, File::ModeRead);
        if (!hasError())
        {
            char header[8];
            file.readFully(header, 8);
            if (!hasError() && memcmp(header, s_stateHeader, 8) != 0)
                setError("Invalid state file!");
            if (!hasError() && file.getSize() > s_maxStateFileBytes)
                setError("State file is %lld bytes, more than the %lld a state file may have!",
                         (long long)file.getSize(), (long long)s_maxStateFileBytes);
        }
        if (!hasError())
        {
            // Buffered: the dump reads a few bytes at a time.
            BufferedInputStream in(file, 65536);
            dump.readFromStream(in);
        }
    }
    if (!hasError())
        for (StateObject* obj : m_stateObjects)
            obj->readState(dump);

    if (hasError())
        message(String("Unable to load state: ") + getError(), "StateIO");
    else
        message(String("Loaded state from '") + fileName + "'", "StateIO");
    return !restoreError(saved);
}

//------------------------------------------------------------------------

bool CommonControls::saveState(const String& fileName)
{
    String saved = clearError();
    StateDump dump;
    for (StateObject* obj : m_stateObjects)
        obj->writeState(dump);

    if (!hasError())
    {
        // A failed save never destroys the state saved before.
        ReplaceFile file(fileName);
        file.write(s_stateHeader, 8);
        dump.writeToStream(file);
        if (!hasError())
            file.commit();
    }

    if (hasError())
        message(String("Unable to save state: ") + getError(), "StateIO");
    else
        message(String("Saved state to '") + fileName + "'", "StateIO");
    return !restoreError(saved);
}

//------------------------------------------------------------------------

bool CommonControls::loadStateDialog(void)
{
    if (!m_window)
        return false;
    String name = m_window->showFileDialog("Load state", false, false, "dat:State", ".", false)[0];
    return name.getLength() ? loadState(name) : false;
}

//------------------------------------------------------------------------

bool CommonControls::saveStateDialog(void)
{
    if (!m_window)
        return false;
    String name = m_window->showFileDialog("Save state", true, false, "dat:State", ".", false)[0];
    return name.getLength() ? saveState(name) : false;
}

//------------------------------------------------------------------------

void CommonControls::captureScreenshot(GLContext* gl)
{
    Vec2i size = gl->getViewSize();
    Image image(size, ImageFormat(ImageFormat::R8_G8_B8_A8));

    // A framebuffer left bound by a scene decides whether the copy is swapped to the window; a pixel buffer or
    // pixel-store setting left by one would redirect or reshape the copy, so both halves of the store are reset.
    GLint readFbo = 0, drawFbo = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFbo);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFbo);
    {
        PixelStoreGuard pack(PixelStoreGuard::Pack);
        PixelStoreGuard unpack(PixelStoreGuard::Unpack);

        glUseProgram(0);
        glWindowPos2i(0, 0);
        U8* pixels = image.getMutablePtr();
        glReadPixels(0, 0, size.x, size.y, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        // The captured frame goes into every buffer of the window.
        for (S32 i = 0; i < 3; i++)
        {
            glDrawPixels(size.x, size.y, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
            if (readFbo == 0 && drawFbo == 0)
                gl->swapBuffers();
        }
        glDrawPixels(size.x, size.y, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    }
    GLContext::checkErrors();

    String name = getScreenshotFileName();
    image.flipY();
    // A failed write is reported, not fatal, and never claimed as saved.
    String saved = clearError();
    exportImage(name, &image);
    if (hasError())
        message(String("Unable to save screenshot: ") + getError());
    else
        message(String("Saved screenshot to '") + name + "'");
    restoreError(saved);
    m_screenshotRequested = false;
}

//------------------------------------------------------------------------

} // namespace FW

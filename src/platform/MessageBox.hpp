// platform/MessageBox.hpp: the seam for the blocking message box of fatal failures.
#pragma once

namespace FW
{
namespace platform
{

// Whether a display is there to show a box on (X11 DISPLAY set, or the video system running on a real driver).
bool    hasDisplay              (void);
// Shows a modal box with an OK button and waits for it. Nothing without a display.
void    showMessageBox          (const char* title, const char* text);
// Installs showMessageBox as the box of fail() (base/Error.hpp); fail() still honours FW_NO_DIALOGS.
void    installFailMessageBox   (void);

} // namespace platform
} // namespace FW

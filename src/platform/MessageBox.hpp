// platform/MessageBox.hpp: the seam for the blocking message box of fatal failures and Window::showMessageDialog.
#pragma once

namespace FW
{
namespace platform
{

// Shows a modal box with an OK button and waits for it. Nothing without a display (platform::hasDisplay).
void    showMessageBox          (const char* title, const char* text);
// Installs showMessageBox as the box of fail() (base/Error.hpp); fail() still honours FW_NO_DIALOGS.
void    installFailMessageBox   (void);

} // namespace platform
} // namespace FW

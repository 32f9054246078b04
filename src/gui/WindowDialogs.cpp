// gui/WindowDialogs.cpp: the window's open and save dialogs (zenity or a console prompt), message box and message pump.
#include "gui/Window.hpp"
#include "base/Error.hpp"
#include "base/Main.hpp"
#include "base/Print.hpp"
#include "gui/FileFilter.hpp"
#include "platform/MessageBox.hpp"
#include "platform/Spawn.hpp"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace FW
{

namespace
{

// Restores the discard flag however the dialog ends.
struct ModalScope
{
    bool old;
    ModalScope(void) : old(setDiscardEvents(true)) {}
    ~ModalScope(void) { setDiscardEvents(old); }
};

void pumpMessages(void*)
{
    while (Window::pollMessage())
        Window::dispatchMessage();
}

String readPromptLine(const String& title)
{
    logPrintf("\n%s\nFile name (empty to cancel): ", title.getPtr());
    fflush(stdout);
    char buf[4096];
    if (!fgets(buf, sizeof(buf), stdin))
    {
        clearerr(stdin);
        return String();
    }
    return String(buf).trim();
}

// Asks zenity for the names, the window's messages pumped meanwhile; false when it is cancelled or fails, with the
// thread's error left as it was.
bool askZenity(const String& title, bool save, bool multiSelect, const FileFilter& filter, const std::filesystem::path& startDir,
               Array<String>& names)
{
    Array<String> argv;
    argv.add("zenity");
    argv.add("--file-selection");
    argv.add(String("--title=") + title);
    if (save)
    {
        argv.add("--save");
        argv.add("--confirm-overwrite");
    }
    if (multiSelect)
    {
        argv.add("--multiple");
        argv.add("--separator=\n");
    }
    argv.add(String("--filename=") + startDir.string().c_str() + "/");
    for (const String& f : filter.getZenityFilters(save))
        argv.add(String("--file-filter=") + f);

    String out;
    S32 code = -1;
    bool accepted = false;
    String saved = clearError();
    if (platform::runProgram(argv, out, code, 1 << 20, pumpMessages, nullptr) && code == 0)
    {
        out.split('\n', names);
        accepted = (names.getSize() > 0);
    }
    restoreError(saved);
    return accepted;
}

// A chosen name as the caller gets it: a saved name without an extension gets the filter's first one, as the system
// dialog does; relative to the working directory when inside it, absolute otherwise.
String resultName(const String& name, bool save, const FileFilter& filter, const std::filesystem::path& startDir,
                  const std::filesystem::path& cwd)
{
    std::filesystem::path p(name.getPtr());
    if (save && filter.defaultExtension.getLength() && !p.has_extension())
        p += std::string(".") + filter.defaultExtension.getPtr();
    if (p.is_relative())
        p = startDir / p;
    std::filesystem::path abs = p.lexically_normal();
    std::filesystem::path rel = abs.lexically_relative(cwd);
    bool inside = !rel.empty();
    return String((inside ? rel : abs).string().c_str());
}

} // namespace

//------------------------------------------------------------------------

Array<String> Window::showFileDialog(const String& title, bool save, bool multiSelect, const String& filters,
                                     const String& initialDir, bool forceInitialDir)
{
    (void)forceInitialDir;     // the directory is passed to the dialog, never made the process's own
    FileFilter filter(filters);
    if (save)
        multiSelect = false;

    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    std::filesystem::path startDir = initialDir.isEmpty() ? cwd : std::filesystem::absolute(initialDir.getPtr(), ec);

    Array<String> names;
    bool accepted = false;
    {
        ModalScope scope;
        if (platform::findProgram("zenity").getLength())
            accepted = askZenity(title, save, multiSelect, filter, startDir, names);
        else
        {
            String line = readPromptLine(title);
            if (line.getLength())
            {
                names.add(line);
                accepted = true;
            }
        }
    }
    if (m_gl)
        m_gl->swapBuffers();

    Array<String> result;
    if (!accepted)
    {
        result.add(String());
        return result;
    }
    for (const String& name : names)
        result.add(resultName(name, save, filter, startDir, cwd));
    return result;
}

//------------------------------------------------------------------------

void Window::showMessageDialog(const String& title, const String& text)
{
    if (!areDialogsShown())
        return;
    ModalScope scope;
    platform::showMessageBox(title.getPtr(), text.getPtr());
}

//------------------------------------------------------------------------

void Window::pollMessages(void)
{
    ModalScope scope;
    pumpMessages(nullptr);
}

//------------------------------------------------------------------------

} // namespace FW

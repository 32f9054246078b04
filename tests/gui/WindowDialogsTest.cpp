// gui/WindowDialogsTest.cpp: the file dialog through a stand-in zenity: argv, cancel, relative names, default extension.
#include "gui/Window.hpp"
#include "gui/CommonControls.hpp"
#include "support/Display.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace FW
{

namespace
{

// Puts a script named zenity first in PATH; it logs its arguments and prints the reply (or exits 1).
struct FakeZenity
{
    // PATH and the working directory belong to the whole process, so their old values are kept for
    // the destructor to put back.
    std::string dir, oldPath, oldCwd;

    // The reply lands between single quotes in the script, so it must not contain one; $(...) in
    // it stays literal text. A nonzero code makes the script exit with it and print nothing, as a
    // cancelled dialog would.
    explicit FakeZenity(const std::string& reply, int code = 0)
    {
        // The process id keeps parallel test processes apart, but two objects alive in one process
        // would share the folder, so each test block holds only one.
        dir = (std::filesystem::temp_directory_path() / ("fw_zen_" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(dir);
        std::ofstream s(dir + "/zenity");
        // One argument per line lets a test match a whole argument, or two neighbours, by
        // searching for text with its newlines.
        s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << dir << "/args\"\n";
        if (code)
            s << "exit " << code << "\n";
        else
            s << "printf '%s\\n' '" << reply << "'\n";
        // Closed before use, so that the script is fully written when it is run.
        s.close();
        std::filesystem::permissions(dir + "/zenity", std::filesystem::perms::owner_all);
        oldPath = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
        oldCwd = std::filesystem::current_path().string();
        std::filesystem::current_path(dir);
    }
    ~FakeZenity()
    {
        setenv("PATH", oldPath.c_str(), 1);
        // Leaves the folder before it is deleted.
        std::filesystem::current_path(oldCwd);
        std::filesystem::remove_all(dir);
    }
    std::string args(void) const
    {
        std::ifstream in(dir + "/args");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

} // namespace

TEST(WindowDialogs, FileDialogRunsZenityWithAnArgvAndReturnsRelativeNames)
{
    FW_REQUIRE_DISPLAY();
    Window w;
    {
        // Were a shell to evaluate this reply, touch would create injected in the working
        // directory, which is z.dir, where the check below looks.
        FakeZenity z("$(touch injected); sub/state");
        Array<String> r = w.showFileDialog("Save \"state\"; rm", true, false, "dat:State", ".", false);
        ASSERT_EQ(1, r.getSize());
        EXPECT_EQ(String("$(touch injected); sub/state.dat"), r[0]) << "the default extension is added on save";
        EXPECT_FALSE(std::filesystem::exists(z.dir + "/injected")) << "no shell may see the text";
        std::string a = z.args();
        EXPECT_NE(std::string::npos, a.find("--title=Save \"state\"; rm\n")) << a;
        EXPECT_NE(std::string::npos, a.find("--save\n--confirm-overwrite\n")) << a;
        EXPECT_NE(std::string::npos, a.find("--file-filter=State Files (*.dat) | *.dat\n")) << a;
    }
    {
        FakeZenity z("", 1);
        Array<String> r = w.showFileDialog("Load state", false, false, "dat:State", ".", false);
        ASSERT_EQ(1, r.getSize());
        EXPECT_EQ(String(""), r[0]) << "cancel gives one empty name";
    }
    {
        FakeZenity z("/elsewhere/x.dat");
        Array<String> r = w.showFileDialog("Load state", false, false, "dat:State", ".", false);
        // The name lies outside the working directory, so its relative form must climb with ".."
        // first.
        EXPECT_EQ(0, r[0].indexOf("..")) << r[0].getPtr();
        EXPECT_TRUE(r[0].endsWith("elsewhere/x.dat"));
    }
    {
        // The overlay's slot 0 loads what the dialog names; a cancel loads nothing.
        FakeZenity z("", 1);
        CommonControls cc;
        EXPECT_FALSE(cc.loadStateDialog()) << "without a window";
    }
}

TEST(WindowDialogs, ZenityInTheWorkingDirectoryIsNeverStarted)
{
    FW_REQUIRE_DISPLAY();
    Window w;
    FakeZenity z("picked.dat");     // in the working directory, which PATH names only as "", "." and "./"
    // Replaces the PATH set by the constructor. Empty elements also mean the working directory, so
    // the script could be found only through it.
    setenv("PATH", "::.:./:/nonexistent", 1);
    // Without a zenity the dialog asks on the console; an empty standard input cancels it.
    int savedIn = dup(0);
    int nullIn = open("/dev/null", O_RDONLY);
    ASSERT_GE(nullIn, 0);
    dup2(nullIn, 0);
    close(nullIn);
    Array<String> r = w.showFileDialog("Load state", false, false, "dat:State", ".", false);
    // Standard input is put back before the assertions, since a failing ASSERT returns from the
    // test at once.
    dup2(savedIn, 0);
    close(savedIn);
    ASSERT_EQ(1, r.getSize());
    EXPECT_EQ(String(""), r[0]);
    // The script writes args before anything else, so a missing file shows it did not run.
    EXPECT_FALSE(std::filesystem::exists(z.dir + "/args")) << "the working directory's zenity ran";
}

} // namespace FW

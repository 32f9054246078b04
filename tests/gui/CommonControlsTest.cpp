// gui/CommonControlsTest.cpp: tests of the overlay: sliders, messages, layout, keys, state files, and a window under X.
#include "gui/CommonControls.hpp"
#include "base/Error.hpp"
#include "gpu/GLContext.hpp"
#include "gui/CameraControls.hpp"
#include "image/Image.hpp"
#include "image/ImageFile.hpp"
#include "io/File.hpp"
#include "io/SaveFaults.hpp"
#include "io/StateDump.hpp"
#include "platform/WindowSystem.hpp"
#include "platform/Process.hpp"
#include "support/Display.hpp"
#include "support/HugeFile.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace FW
{

namespace
{

// Exercises the CommonControls overlay in two ways: directly, by adding controls to a bare object
// and reading back positions, values and messages, and as a listener on a real window that is fed
// native events and repainted. Window tests read the drawn pixels back from GL, so the order in
// which listeners are added decides what is cleared, drawn and then grabbed. The tests share
// process-wide state: a temporary directory named after the process id, the pending error, the
// current directory, PATH and stdin. A test that changes the current directory or PATH puts it
// back before its files are deleted.
std::string tempDir(void)
{
    std::string d = (std::filesystem::temp_directory_path() / ("fw_cc_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(d);
    return d;
}

// The smallest state object: one integer to carry through a save and load, plus optional error
// texts. A null text means that direction succeeds.
struct FakeState : public CommonControls::StateObject
{
    S32 value = 0;
    const char* failWrite = nullptr;
    const char* failRead = nullptr;
    void readState(StateDump& d) override
    {
        // Setting the error does not end the call: the read still follows. The failure therefore
        // shows up as a pending error, not as an early return.
        if (failRead)
            setError("%s", failRead);
        d.get(value, "FakeState::value");
    }
    void writeState(StateDump& d) const override
    {
        // As in readState, the value is still written after the error, so the dump looks complete
        // and only the pending error tells the save that it must fail.
        if (failWrite)
            setError("%s", failWrite);
        d.set(value, "FakeState::value");
    }
};

// Builds the overlay's own event type, for passing straight to handleEvent. Unlike native()
// further down, it can carry the character code that the digit keys are tested with. The window is
// left unset, and tests that need one fill it in afterwards.
Window::Event keyDown(const char* key, S32 unicode = 0)
{
    Window::Event ev;
    ev.type = Window::EventType_KeyDown;
    ev.key = key;
    ev.keyUnicode = unicode;
    return ev;
}

} // namespace

//------------------------------------------------------------------------

TEST(CommonControls, SliderPositionsMapLinearExponentialAndIntegerValues)
{
    CommonControls cc;
    // 3.1623 is about the square root of 10, which is the geometric middle of 0.001 and 10000: the
    // exponents run from -3 to 4, and their middle 0.5 gives 10^0.5. The exponential slider must
    // therefore report position 0.5, just as 5 does on the linear 0 to 10.
    F32 lin = 5.0f, ex = 3.1623f;
    S32 n = 3;
    bool dirty = false;
    cc.addSlider(&lin, 0.0f, 10.0f, false, "", "", "%g");
    cc.addSlider(&ex, 0.001f, 10000.0f, true, "", "", "%g");
    cc.addSlider(&n, 0, 10, false, "", "", "n = %d", 0.25f, &dirty);
    CommonControls::Slider* sl = cc.getSliders()[0];
    CommonControls::Slider* se = cc.getSliders()[1];
    CommonControls::Slider* si = cc.getSliders()[2];
    EXPECT_FLOAT_EQ(0.5f, sl->getPos(false));
    EXPECT_NEAR(0.5f, se->getPos(false), 1e-5f);
    se->setPos(1.0f);
    // The tolerance allows for rounding when a position is turned back into a value through an
    // exponential.
    EXPECT_NEAR(10000.0f, ex, 0.05f);

    // Held-key steps of 0.03 of the range accumulate in the remainder.
    si->setPos(si->getPos(true) + 0.03f);
    // The value 3 sits at position 0.3, and adding 0.03 gives 0.33, or 3.3 on the range of 10.
    // That rounds to 3, and 0.3 is kept as the remainder. The stored integer did not change, so
    // the dirty flag stays clear.
    EXPECT_EQ(3, n);
    EXPECT_NEAR(0.3f, si->remainder, 1e-5f);
    EXPECT_FALSE(dirty);
    // getPos(true) includes the remainder, so this step starts from 3.3 and reaches 3.6. That
    // rounds up to 4 with -0.4 left over. Without the remainder each small step would round back
    // to 3 and a held key would never move the slider.
    si->setPos(si->getPos(true) + 0.03f);
    EXPECT_EQ(4, n);
    EXPECT_NEAR(-0.4f, si->remainder, 1e-5f);
    EXPECT_TRUE(dirty);
    EXPECT_EQ(String("n = 4"), si->formatValue());

    // A step far past the end stops at the maximum and drops the remainder, so a later small step
    // starts from exactly 10.
    si->stepInt(100);
    EXPECT_EQ(10, n);
    EXPECT_EQ(0.0f, si->remainder);
    // A position that is not a number ends at the low end of the range, so NaN does not reach the
    // caller's variable.
    sl->setPos(NAN);
    EXPECT_EQ(0.0f, lin);
}

TEST(CommonControls, KeyedMessagesReplaceAndOldOnesAreCut)
{
    CommonControls cc;
    cc.message("a", "StateIO");
    cc.message("plain");
    // The second message under the same key takes out "a" and goes in at index 0, where the newest
    // entry lives. The unkeyed message is pushed to index 1.
    cc.message("b", "StateIO");
    ASSERT_EQ(2, cc.getMessages().getSize());
    EXPECT_EQ(String("b"), cc.getMessages()[0].text);
    EXPECT_EQ(String("plain"), cc.getMessages()[1].text);
    // An empty text under a key removes that key's message and adds nothing in its place.
    cc.message("", "StateIO");
    ASSERT_EQ(1, cc.getMessages().getSize());
    // Unkeyed messages do not replace one another, even with the same text, so the count grows to
    // two.
    cc.message("plain");
    EXPECT_EQ(2, cc.getMessages().getSize());
}

// Each line is an entry of its own (a label is one line), the first on top, i.e. inserted first; a key takes out
// every line of the message it replaces, and empty lines are left out.
TEST(CommonControls, AMessageOfSeveralLinesKeepsEveryLineUnderItsKey)
{
    CommonControls cc;
    // Joins the entries from the highest index down to 0. New entries go in at index 0, so the
    // string reads from oldest to newest, with a bar after each.
    auto texts = [&] {
        std::string all;
        for (S32 i = cc.getMessages().getSize(); i-- > 0;)
            all += std::string(cc.getMessages()[i].text.getPtr()) + "|";
        return all;
    };
    cc.message("plain");
    cc.message("Could not compile shader a:\nfile.glsl:6(3): error\n\nfile.glsl:7(1): error\n", "Reload");
    EXPECT_EQ("plain|Could not compile shader a:|file.glsl:6(3): error|file.glsl:7(1): error|", texts());
    // The key is stored with every line of the split message. That is what lets the next "Reload"
    // message remove all three lines and not just the first.
    for (const CommonControls::Message& m : cc.getMessages())
        EXPECT_EQ(String(m.text == "plain" ? "" : "Reload"), m.key);
    cc.message("Reloaded shaders", "Reload");
    EXPECT_EQ("plain|Reloaded shaders|", texts());
    cc.message("one\ntwo");
    // Clears the "Reload" entry and leaves the unkeyed lines around it alone, including the two
    // that came from a single call.
    cc.message("", "Reload");
    EXPECT_EQ("plain|one|two|", texts());
    // A text made up of line breaks has no non-empty line, so it adds no entry, even under a new
    // key.
    cc.message("\n\n", "Other");
    EXPECT_EQ("plain|one|two|", texts());
}

TEST(CommonControls, LayoutFillsColumnsAndStacksSliders)
{
    CommonControls cc;
    bool flags[21] = {};
    for (S32 i = 0; i < 20; i++)
        cc.addToggle(&flags[i], "", "t");
    cc.layout(Vec2f(400.0f, 160.0f), 14.0f);       // b = 16, ten slots
    const Array<CommonControls::Toggle*>& t = cc.getToggles();
    // Slots fill from the bottom right corner upwards, beginning with the toggle added last.
    // Toggle 19 takes slot 0 at x = 400 - 16 = 384, toggle 10 takes slot 9 at y = 9 * 16 = 144,
    // and toggle 9 no longer fits, so it starts a column 16 pixels further left.
    EXPECT_EQ(Vec2f(384.0f, 0.0f), t[19]->pos);
    EXPECT_EQ(Vec2f(384.0f, 144.0f), t[10]->pos);
    EXPECT_EQ(Vec2f(368.0f, 0.0f), t[9]->pos);     // a second column
    // The panel's right-hand limit for other content is the left edge of its leftmost column, here
    // the second one.
    EXPECT_EQ(368.0f, cc.getRightX());

    // A separator leaves one empty slot.
    CommonControls sep;
    sep.addToggle(&flags[0], "", "a");
    sep.addSeparator();
    sep.addToggle(&flags[1], "", "b");
    sep.layout(Vec2f(400.0f, 160.0f), 14.0f);
    // The separator has an entry of its own in the toggle array, so "b" is at index 2. It takes
    // the slot at y = 16, which puts "a" at 32.
    EXPECT_EQ(0.0f, sep.getToggles()[2]->pos.y);
    EXPECT_EQ(32.0f, sep.getToggles()[0]->pos.y);

    // Two stacked sliders share a column, the first on top; removing it makes the second the head.
    CommonControls st;
    F32 a = 0.5f, b = 0.5f, c = 0.5f;
    st.addSlider(&c, 0.0f, 1.0f, false, "", "", "%g");
    st.beginSliderStack();
    st.addSlider(&a, 0.0f, 1.0f, false, "", "", "%g");
    st.addSlider(&b, 0.0f, 1.0f, false, "", "", "%g");
    st.endSliderStack();
    st.layout(Vec2f(400.0f, 200.0f), 16.0f);
    // This is a reference to the live array, so the size and indices checked after removeControl
    // are the updated ones.
    const Array<CommonControls::Slider*>& s = st.getSliders();
    // The stack shares one column of height 200, giving 100 to each slider: the first at y = 100
    // on top, the second at 0 below it. The slider added before the stack gets the next column to
    // itself, at full height.
    EXPECT_EQ(Vec2f(384.0f, 100.0f), s[1]->blockPos);
    EXPECT_EQ(Vec2f(384.0f, 0.0f), s[2]->blockPos);
    EXPECT_EQ(Vec2f(368.0f, 0.0f), s[0]->blockPos);
    EXPECT_EQ(200.0f, s[0]->blockSize.y);
    // Controls are removed by the address of the variable they edit. With the head gone, the
    // second slider moves to index 1, right after the unstacked one. If it kept its stacking mark
    // it would join that slider's column.
    st.removeControl(&a);
    ASSERT_EQ(2, s.getSize());
    EXPECT_FALSE(s[1]->stackWithPrevious);
}

TEST(CommonControls, HitTestFindsTogglesThenKnobsAndRemovalClearsIt)
{
    CommonControls cc;
    bool f = false;
    F32 v = 0.5f;
    cc.addSlider(&v, 0.0f, 1.0f, false, "", "", "%g");
    cc.addToggle(&f, "", "flag");
    cc.layout(Vec2f(200.0f, 100.0f), 16.0f);
    const CommonControls::Toggle* t = cc.getToggles()[0];
    // Two pixels in from the toggle's corner is inside its box, so the hit must report index 0.
    cc.hitTest(t->pos + Vec2f(2.0f, 2.0f));
    EXPECT_EQ(0, cc.getActiveToggle());
    const CommonControls::Slider* s = cc.getSliders()[0];
    cc.hitTest(s->knobPos + Vec2f(1.0f, 1.0f));
    EXPECT_EQ(0, cc.getActiveSlider());
    // At most one control is active at a time: finding the knob also clears the toggle found by
    // the previous hit test.
    EXPECT_EQ(-1, cc.getActiveToggle());
    // The active slider is remembered as an index. Removing the slider has to reset it to -1, or
    // it would refer to an entry that no longer exists.
    cc.removeControl(&v);
    EXPECT_EQ(-1, cc.getActiveSlider());

    // A knob without travel (a 4-pixel well) ignores drags instead of storing NaN.
    F32 w = 0.5f;
    cc.addSlider(&w, 0.0f, 1.0f, false, "", "", "%g");
    CommonControls::Slider* tiny = cc.getSliders()[0];
    // The sizes are written by hand in place of a call to layout(), to reach a geometry too small
    // for the knob to move in.
    tiny->blockSize = Vec2f(16.0f, 4.0f);
    tiny->knobSize = Vec2f(14.0f, 1.0f);
    cc.setSliderFromKnobPosY(tiny, 3.0f);
    EXPECT_EQ(0.5f, w);
}

TEST(CommonControls, KeyBindingsToggleAndStepAndDigitsNeedAStateObject)
{
    std::string dir = tempDir();
    CommonControls cc;
    // Points the slot files into the temporary directory, so that a state file lying in the
    // current directory cannot change what the digit key does.
    cc.setStatePrefix((dir + "/slot").c_str());
    bool flag = false;
    S32 n = 3;
    cc.addToggle(&flag, "U+0033", "three");
    cc.addSlider(&n, 0, 10, false, "U+002B", "U+002D", "%d");
    // The digit 3 is both a toggle's key and the number of a state slot. With no state object
    // registered it acts as a toggle key alone.
    cc.handleEvent(keyDown("U+0033", '3'));
    EXPECT_TRUE(flag);
    EXPECT_EQ(0, cc.getMessages().getSize()) << "no state object: the digit loads nothing";
    cc.handleEvent(keyDown("U+002B", '+'));
    EXPECT_EQ(4, n);

    FakeState st;
    cc.addStateObject(&st);
    cc.addStateObject(&st);
    // With a state object present the same key does both jobs: it tries to load slot 3, which does
    // not exist and so leaves a message, and it still flips the toggle back to false.
    cc.handleEvent(keyDown("U+0033", '3'));
    EXPECT_FALSE(flag);
    ASSERT_EQ(1, cc.getMessages().getSize());
    // Index 0 means that the text begins with this prefix. The rest depends on the file path and
    // is not compared.
    EXPECT_EQ(0, cc.getMessages()[0].text.indexOf("Unable to load state: ")) << cc.getMessages()[0].text.getPtr();
    // The slot number is padded to three digits after the prefix, so slot 3 becomes "slot003.dat".
    EXPECT_EQ(String(dir.c_str()) + "/slot003.dat", cc.getStateFileName(3));
    std::filesystem::remove_all(dir);
}

TEST(CommonControls, FadeRunsOverThreeSecondsOfOverlayTime)
{
    EXPECT_EQ(0xFFFFFFFFu, CommonControls::fadeColor(0xFFFFFFFFu, 0.5f));
    // The three samples fit an alpha that stays full until two thirds of the fade and then falls
    // linearly: at 5/6 it is 3 * (1 - 5/6) = 0.5, which gives 0x80. The colour bits stay unchanged
    // even when alpha reaches zero.
    EXPECT_EQ(0x80FFFFFFu, CommonControls::fadeColor(0xFFFFFFFFu, 5.0f / 6.0f));
    EXPECT_EQ(0x00FFFFFFu, CommonControls::fadeColor(0xFFFFFFFFu, 1.0f));
    CommonControls cc;
    F32 t = FLT_MAX;
    // The start time is passed by reference. FLT_MAX means that the fade has not begun, so the
    // call stores the current overlay time in it and returns 0. A start far in the past returns 1
    // or more, which means fully faded.
    EXPECT_EQ(0.0f, cc.fade(t));
    EXPECT_EQ(cc.getTime(), t);
    F32 old = -FLT_MAX;
    EXPECT_GE(cc.fade(old), 1.0f);
}

TEST(CommonControls, NamesComeFromTheExecutableAndTheSystemTime)
{
    struct Case { const char* path; const char* name; };
    // The results fit a cut at the first dot of the whole path, followed by taking what comes
    // after the last separator. "C:\my.dir\demo.exe" is cut to "C:\my" and gives "my", and
    // "/home/u/.local/bin/demo" is cut to "/home/u/" and gives an empty name. Both kinds of slash
    // count as separators.
    const Case cases[] = {
        { "C:\\demos\\demo.exe", "demo" },
        { "C:\\my.dir\\demo.exe", "my" },
        { "/usr/bin/demo", "demo" },
        { "/home/u/.local/bin/demo", "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(String(c.name), CommonControls::getExecutableName(c.path)) << c.path;
    // A name of 300 characters comes back with 255, which bounds the length of file names built
    // from it.
    std::string longPath(300, 'x');
    EXPECT_EQ(255, CommonControls::getExecutableName(longPath.c_str()).getLength());

    // The 64-bit time is written as 16 letters, one for every four bits, with 'a' for 0 up to 'p'
    // for 15, highest bits first. The fixed width and that order make alphabetical order the same
    // as time order, as the next check relies on.
    EXPECT_EQ(String("aaaaaaaaaaaaaaap"), CommonControls::encodeFileTime(15));
    EXPECT_LT(CommonControls::encodeFileTime(0x01D0000000000000ull), CommonControls::encodeFileTime(0x01D0000000000001ull));
    CommonControls cc;
    String shot = cc.getScreenshotFileName();
    // Passing null gives the same name that the overlay puts into its own file names, so the test
    // holds whatever the test program is called.
    String expectedPrefix = String("screenshot_") + CommonControls::getExecutableName(nullptr) + "_";
    EXPECT_TRUE(shot.startsWith(expectedPrefix)) << shot.getPtr();
    // After the prefix come the 16 letters of the encoded time and the 4 characters of ".png".
    EXPECT_EQ(expectedPrefix.getLength() + 16 + 4, shot.getLength());
    EXPECT_TRUE(shot.endsWith(".png"));
    EXPECT_EQ(String("state_") + CommonControls::getExecutableName(nullptr) + "_001.dat", cc.getStateFileName(1));
}

TEST(CommonControls, StateFilesRoundTripAndFailuresKeepTheOldFile)
{
    std::string dir = tempDir();
    String name = String(dir.c_str()) + "/s.dat";
    CommonControls cc;
    FakeState st;
    cc.addStateObject(&st);
    st.value = 42;
    // An error is already pending when the save starts. The save has to judge success by its own
    // errors and then restore this one. Reading it with clearError also empties it, which the
    // later hasError checks depend on.
    setError("earlier");
    EXPECT_TRUE(cc.saveState(name));
    EXPECT_EQ(String("earlier"), clearError()) << "the caller's error is put back";
    EXPECT_EQ(String("Saved state to '") + name + "'", cc.getMessages()[0].text);

    // A failing state object leaves the saved file as it was, and no temporary file behind.
    std::uintmax_t size = std::filesystem::file_size(name.getPtr());
    st.failWrite = "cannot write";
    st.value = 7;
    EXPECT_FALSE(cc.saveState(name));
    EXPECT_EQ(String("Unable to save state: cannot write"), cc.getMessages()[0].text);
    // State messages replace one another, so the failure takes the place of the earlier success
    // and the list does not grow.
    EXPECT_EQ(1, cc.getMessages().getSize());
    EXPECT_EQ(size, std::filesystem::file_size(name.getPtr()));
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(name.getPtr()).parent_path()))
        EXPECT_EQ(std::string::npos, e.path().filename().string().find(".fwsave.")) << "left " << e.path();
    // The failure is reported through the return value and the message. It must not stay pending
    // as an error for unrelated code to find.
    EXPECT_FALSE(hasError());

    st.failWrite = nullptr;
    st.value = 0;
    EXPECT_TRUE(cc.loadState(name));
    // The value is 42 and not 7, which shows that the failed save did not reach the file.
    EXPECT_EQ(42, st.value);
    EXPECT_EQ(String("Loaded state from '") + name + "'", cc.getMessages()[0].text);

    // Damaged files, cut at every length, load nothing and say why.
    std::vector<char> bytes(size);
    {
        std::ifstream in(name.getPtr(), std::ios::binary);
        in.read(bytes.data(), (std::streamsize)size);
    }
    String cut = String(dir.c_str()) + "/cut.dat";
    // Lengths run from 0, an empty file, to one byte short of the whole. The full length is left
    // out because it would load successfully.
    for (size_t len = 0; len < size; len++)
    {
        {
            // The inner block closes the stream, and so flushes it, before loadState opens the
            // same file.
            std::ofstream out(cut.getPtr(), std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), (std::streamsize)len);
        }
        cc.loadState(cut);
        EXPECT_EQ(0, cc.getMessages()[0].text.indexOf("Unable to load state: ")) << "cut at " << len;
    }
    {
        std::ofstream out(cut.getPtr(), std::ios::binary | std::ios::trunc);
        // Eight bytes, like the real header, but with an X where that has a space, so the check
        // has to cover the header's last byte.
        out << "FWStateX";
    }
    EXPECT_FALSE(cc.loadState(cut));
    EXPECT_EQ(String("Unable to load state: Invalid state file!"), cc.getMessages()[0].text);
    EXPECT_FALSE(cc.loadState(String(dir.c_str()) + "/missing.dat"));
    EXPECT_FALSE(hasError());
    std::filesystem::remove_all(dir);
}

TEST(CommonControls, ConsoleEntryStoresANumberAndKeepsTheValueOtherwise)
{
    std::string dir = tempDir();
    std::string input = dir + "/in.txt";
    {
        std::ofstream out(input);
        out << "2.5 abc 7\n";
    }
    // enterSliderValue reads the process's stdin, so the file takes its place. It stays that way
    // for the rest of the process, and the three words in it are used up one by one by the calls
    // below.
    ASSERT_NE(nullptr, freopen(input.c_str(), "r", stdin));
    CommonControls cc;
    F32 v = 0.5f;
    S32 n = 1;
    bool dirty = false;
    cc.addSlider(&v, 0.0f, 1.0f, false, "", "", "v = %g", 0.25f, &dirty);
    cc.addSlider(&n, 0, 5, false, "", "", "n = %d");
    cc.enterSliderValue(cc.getSliders()[0]);
    EXPECT_EQ(2.5f, v) << "stored unclamped";
    EXPECT_TRUE(dirty);
    // "abc" is not a number, so the value is kept, but the word is still consumed. Otherwise the
    // next call would meet it again and would not get to the 7.
    cc.enterSliderValue(cc.getSliders()[1]);
    EXPECT_EQ(1, n) << "not a number: kept";
    cc.enterSliderValue(cc.getSliders()[1]);
    // 7 lies beyond the slider's maximum of 5. Typed values are not clamped to the range, for
    // integers as for floats.
    EXPECT_EQ(7, n);
    cc.enterSliderValue(cc.getSliders()[1]);
    EXPECT_EQ(7, n) << "end of input: kept";
    std::filesystem::remove_all(dir);
}

//------------------------------------------------------------------------
// A window under X: overlay and camera as listeners, F10, clicks, keys, a screenshot and a state slot.

namespace
{

// Copies the finished frame so that tests can count drawn pixels. It waits for the event after
// painting, when the overlay has drawn, and returns false so that it does not consume the event.
struct PixelGrab : public Window::Listener
{
    std::vector<U8> pixels;
    Vec2i size;
    bool handleEvent(const Window::Event& ev) override
    {
        if (ev.type != Window::EventType_PostPaint)
            return false;
        GLContext* gl = ev.window->getGL();
        size = gl->getViewSize();
        // Four bytes per pixel, with rows stored from the bottom up as GL delivers them. With
        // four-byte pixels GL's default pack alignment adds no padding between rows.
        pixels.resize((size_t)size.x * size.y * 4);
        glReadPixels(0, 0, size.x, size.y, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return false;
    }
    // Counts pixels in columns x0 up to but not including x1, over the full height. The columns
    // are clamped to the frame, and brightness is judged by the red channel alone, which suffices
    // for light text on a black frame.
    S32 countBright(S32 x0, S32 x1) const
    {
        S32 n = 0;
        for (S32 y = 0; y < size.y; y++)
            for (S32 x = max(x0, 0); x < min(x1, size.x); x++)
                if (pixels[((size_t)y * size.x + x) * 4] > 100)
                    n++;
        return n;
    }
};

// Clears the frame as an application would before the overlay draws.
struct ClearFrame : public Window::Listener
{
    bool handleEvent(const Window::Event& ev) override
    {
        if (ev.type == Window::EventType_Paint)
        {
            // The alpha of 0.5 matters: it is stored as 0x80, and the screenshot test looks for
            // that value in the PNG.
            glClearColor(0.0f, 0.0f, 0.0f, 0.5f);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        // Returning false lets the overlay, added later, receive the same paint event and draw
        // over the cleared frame.
        return false;
    }
};

// Runs a test in a fresh temporary directory, where its screenshots and state files land; back where it was after,
// a failed ASSERT included.
struct InTempDir
{
    std::string dir = tempDir();
    // Member initialisers run before the constructor's body, so this holds the directory from
    // before the change.
    std::string oldCwd = std::filesystem::current_path().string();
    InTempDir() { std::filesystem::current_path(dir); }
    ~InTempDir()
    {
        // Leaves the directory before deleting it. In the other order the process would be left in
        // a directory that is gone, and later relative paths would fail.
        std::filesystem::current_path(oldCwd);
        std::filesystem::remove_all(dir);
    }
};

// Shows a 320x240 window under X.
void openWindow(Window& window)
{
    window.setSize(Vec2i(320, 240));
    window.setVisible(true);
    window.realize();
}

// Builds an event as the window system would deliver it, to be fed through the window and so to
// its listeners. Mouse positions count from the top left, so callers flip the overlay's y.
platform::NativeEvent native(S32 type, const char* key = nullptr, Vec2i pos = Vec2i(0, 0))
{
    platform::NativeEvent e;
    e.type = type;
    if (key)
        e.key = key;
    e.pos = pos;
    return e;
}

} // namespace

TEST(CommonControls, PanelShowsOnF10AndReactsToKeysMouseScreenshotsAndState)
{
    FW_REQUIRE_DISPLAY();
    InTempDir inTemp;

    {
        Window window;
        openWindow(window);
        CommonControls cc;
        CameraControls cam(&cc);
        ClearFrame app;
        PixelGrab grab;
        // The camera comes before the overlay, so the drag check below tests that the overlay
        // still gets the mouse first. The application clears before the overlay draws, and the
        // grabber comes last.
        window.addListener(&cam);
        window.addListener(&app);
        window.addListener(&cc);
        window.addListener(&grab);
        cc.showFPS(true);
        cc.showControls(false);
        bool flag = false;
        F32 value = 0.5f;
        cc.addToggle(&flag, "U+0054", "Test toggle (T)");
        cc.addSlider(&value, 0.0f, 1.0f, false, "", "", "value = %.2f");

        // Hidden panel: only the application's frame.
        window.repaintNow();
        ASSERT_EQ(Vec2i(320, 240), grab.size);
        // The baseline covers the rightmost 120 columns, where the panel appears. Comparing
        // against it with a margin of 200 pixels keeps the test independent of fonts and exact
        // layout.
        S32 hidden = grab.countBright(200, 320);
        window.handleNativeEvent(native(platform::NativeEvent_KeyDown, "F10"));
        window.handleNativeEvent(native(platform::NativeEvent_KeyUp, "F10"));
        EXPECT_TRUE(cc.getShowControls());
        window.repaintNow();
        S32 shown = grab.countBright(200, 320);
        EXPECT_GT(shown, hidden + 200) << "expected the panel's pixels at the right edge after F10";

        // A key binding and a click on the toggle.
        window.handleNativeEvent(native(platform::NativeEvent_KeyDown, "U+0054"));
        window.handleNativeEvent(native(platform::NativeEvent_KeyUp, "U+0054"));
        EXPECT_TRUE(flag);
        window.repaintNow();
        const CommonControls::Toggle* t = cc.getToggles().getLast();    // after the camera's own
        // Aims at the toggle's centre. Overlay coordinates start at the bottom and native ones at
        // the top, so in a window 240 pixels high y becomes 239 - y.
        Vec2i click((S32)(t->pos.x + t->size.x * 0.5f), 240 - 1 - (S32)(t->pos.y + t->size.y * 0.5f));
        window.handleNativeEvent(native(platform::NativeEvent_MouseMove, nullptr, click));
        window.handleNativeEvent(native(platform::NativeEvent_ButtonDown, "!MouseLeft", click));
        window.handleNativeEvent(native(platform::NativeEvent_ButtonUp, "!MouseLeft", click));
        EXPECT_FALSE(flag) << "a click on the toggle flips it back";

        // Dragging the slider's knob moves its value; the camera, registered first, does not turn.
        Vec3f forward = cam.m_forward;
        const CommonControls::Slider* s = cc.getSliders().getLast();
        Vec2i knob((S32)(s->knobPos.x + s->knobSize.x * 0.5f), 240 - 1 - (S32)(s->knobPos.y + s->knobSize.y * 0.5f));
        window.handleNativeEvent(native(platform::NativeEvent_MouseMove, nullptr, knob));
        window.handleNativeEvent(native(platform::NativeEvent_ButtonDown, "!MouseLeft", knob));
        // Native y grows downwards, so -40 moves the pointer 40 pixels up. That has to carry the
        // value from 0.5 past 0.6.
        window.handleNativeEvent(native(platform::NativeEvent_MouseMove, nullptr, knob + Vec2i(0, -40)));
        window.handleNativeEvent(native(platform::NativeEvent_ButtonUp, "!MouseLeft", knob + Vec2i(0, -40)));
        EXPECT_GT(value, 0.6f) << "dragging the knob up raises the value";
        // The camera's direction was copied before the drag. Exact equality shows that the camera
        // did not react to the same mouse events.
        EXPECT_EQ(forward, cam.m_forward);

        // PrintScreen: a PNG with the frame's alpha at the next paint.
        window.handleNativeEvent(native(platform::NativeEvent_KeyDown, "PrintScreen"));
        window.handleNativeEvent(native(platform::NativeEvent_KeyUp, "PrintScreen"));
        window.repaintNow();
        String shotMsg = cc.getMessages()[0].text;
        ASSERT_EQ(0, shotMsg.indexOf("Saved screenshot to '")) << shotMsg.getPtr();
        // The text "Saved screenshot to '" is 21 characters long, so the name starts at index 21,
        // and the closing quote is left off the end.
        String shotName = shotMsg.substring(21, shotMsg.getLength() - 1);
        // importImage returns null on failure, and otherwise an image that the caller has to
        // delete.
        Image* shot = importImage(shotName);
        ASSERT_NE(nullptr, shot) << getError().getPtr();
        EXPECT_EQ(Vec2i(320, 240), shot->getSize());
        EXPECT_TRUE(shot->getFormat().hasChannel(ImageFormat::ChannelType_A));
        // The point lies at the far left, away from the panel, so it holds the cleared background.
        // The top byte of an ABGR value is the alpha.
        EXPECT_EQ(0x80u, shot->getABGR(Vec2i(2, 120)) >> 24) << "the framebuffer's alpha is kept";
        delete shot;

        // Alt+1 saves the camera, 1 loads it back.
        cam.m_position = Vec3f(1.0f, 2.0f, 3.0f);
        // Alt goes through the window so that it counts as held when the digit arrives. The very
        // same digit event saves while Alt is down and loads once it has been released.
        window.handleNativeEvent(native(platform::NativeEvent_KeyDown, "Alt"));
        Window::Event ev = keyDown("U+0031", '1');
        ev.window = &window;
        cc.handleEvent(ev);
        window.handleNativeEvent(native(platform::NativeEvent_KeyUp, "Alt"));
        EXPECT_TRUE(std::filesystem::exists(cc.getStateFileName(1).getPtr())) << cc.getMessages()[0].text.getPtr();
        // Overwrites the position so that getting the old one back can come only from the file.
        cam.m_position = Vec3f(9.0f, 9.0f, 9.0f);
        cc.handleEvent(ev);
        EXPECT_EQ(Vec3f(1.0f, 2.0f, 3.0f), cam.m_position) << cc.getMessages()[0].text.getPtr();

        // The window is declared first and so is destroyed last. Its listeners must be taken off
        // while they still exist, or it would be left with pointers to dead objects.
        window.removeListeners();
    }
}

// Four coloured quadrants, and the pixel-store layout a scene might leave set for its own reads and uploads.
struct QuadrantFrameWithOddPixelStore : public Window::Listener
{
    bool handleEvent(const Window::Event& ev) override
    {
        if (ev.type != Window::EventType_Paint)
            return false;
        Vec2i size = ev.window->getGL()->getViewSize();
        const Vec4f colors[4] = { Vec4f(1, 0, 0, 1), Vec4f(0, 1, 0, 1), Vec4f(0, 0, 1, 1), Vec4f(1, 1, 1, 1) };
        // glClear respects the scissor rectangle, so each clear fills one quadrant without any
        // drawing.
        glEnable(GL_SCISSOR_TEST);
        for (S32 q = 0; q < 4; q++)
        {
            // The low bit of q picks the column and the high bit the row, counted from the bottom.
            // Red is bottom left, green bottom right, blue top left and white top right, in blocks
            // of 160x120 for a 320x240 frame.
            glScissor((q & 1) * size.x / 2, (q >> 1) * size.y / 2, size.x / 2, size.y / 2);
            glClearColor(colors[q].x, colors[q].y, colors[q].z, colors[q].w);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        // Left on, the scissor would clip the overlay's drawing and later clears to the last
        // quadrant.
        glDisable(GL_SCISSOR_TEST);
        // Shorter rows than the frame's, so that a read or draw that follows them stays inside the image.
        glPixelStorei(GL_PACK_ROW_LENGTH, size.x / 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 8);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, size.x / 3);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 1);
        return false;
    }
};

TEST(CommonControls, ScreenshotIgnoresAndKeepsTheScenesPixelStore)
{
    FW_REQUIRE_DISPLAY();
    InTempDir inTemp;
    {
        Window window;
        openWindow(window);
        CommonControls cc;
        QuadrantFrameWithOddPixelStore app;
        window.addListener(&app);
        window.addListener(&cc);
        // Hides the panel so that it cannot cover any of the probed pixels.
        cc.showControls(false);

        window.handleNativeEvent(native(platform::NativeEvent_KeyDown, "PrintScreen"));
        window.handleNativeEvent(native(platform::NativeEvent_KeyUp, "PrintScreen"));
        window.repaintNow();
        // The start values of -1 match none of the expected settings, so a query that writes
        // nothing is noticed.
        GLint packRow = -1, packAlign = -1, unpackRow = -1, unpackSkip = -1;
        glGetIntegerv(GL_PACK_ROW_LENGTH, &packRow);
        glGetIntegerv(GL_PACK_ALIGNMENT, &packAlign);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &unpackRow);
        glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &unpackSkip);
        // 106 is 320 / 3 in whole numbers, as the scene set it. The screenshot must work with its
        // own settings and then put all four of these back.
        EXPECT_EQ(106, packRow);
        EXPECT_EQ(8, packAlign);
        EXPECT_EQ(106, unpackRow);
        EXPECT_EQ(1, unpackSkip);
        // Returns the four settings to GL's defaults, so that nothing after this point works with
        // the scene's odd layout.
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);

        String shotMsg = cc.getMessages()[0].text;
        ASSERT_EQ(0, shotMsg.indexOf("Saved screenshot to '")) << shotMsg.getPtr();
        std::unique_ptr<Image> shot(importImage(shotMsg.substring(21, shotMsg.getLength() - 1)));
        ASSERT_NE(nullptr, shot) << getError().getPtr();
        ASSERT_EQ(Vec2i(320, 240), shot->getSize());
        // Image row 0 is the frame's top: blue and white above, red and green below.
        struct Probe { Vec2i pos; U32 abgr; };
        // Colours are in ABGR order, so 0xFF0000FF is opaque red. Besides the middle of each
        // quadrant, two opposite corners are probed, where a shifted or skewed row would show.
        const Probe probes[] = {
            {Vec2i(80, 180), 0xFF0000FFu}, {Vec2i(240, 180), 0xFF00FF00u},
            {Vec2i(80, 60), 0xFFFF0000u}, {Vec2i(240, 60), 0xFFFFFFFFu},
            {Vec2i(0, 239), 0xFF0000FFu}, {Vec2i(319, 0), 0xFFFFFFFFu},
        };
        for (const Probe& p : probes)
            EXPECT_EQ(p.abgr, shot->getABGR(p.pos)) << "at " << p.pos.x << ", " << p.pos.y;
        window.removeListeners();
    }
}

TEST(CommonControls, StateSavesSurviveFullDisksKillsAndPipes)
{
    // A subdirectory of its own lets the listings below be compared with an exact set of file
    // names.
    std::string dir = tempDir() + "/faults";
    std::filesystem::create_directories(dir);
    String name = String(dir.c_str()) + "/slot.dat";
    CommonControls cc;
    FakeState st;
    cc.addStateObject(&st);
    st.value = 42;
    ASSERT_TRUE(cc.saveState(name));
    std::ifstream in(name.getPtr(), std::ios::binary);
    // The extra parentheses around the first argument stop the compiler from reading this line as
    // a function declaration.
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Opens the file afresh for every comparison, because a save may have put a different file
    // under the same name.
    auto current = [&]
    {
        std::ifstream f(name.getPtr(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    };

    st.value = 7;
    // Starts as true so that the check also fails if the save was not run at all.
    bool ok = true;
    test::withFullDisk(10, [&] { ok = cc.saveState(name); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(String("Unable to save state: WriteFile() failed on '") + name + "'!", cc.getMessages()[0].text);
    EXPECT_EQ(saved, current()) << "expected the old state after a full disk";
    // The listing shows that the failed save also removed its temporary file.
    EXPECT_EQ(std::vector<std::string>{"slot.dat"}, test::listDir(dir));

    ASSERT_TRUE(test::killedMidSave([&] { cc.saveState(name); }));
    EXPECT_EQ(saved, current()) << "expected the old state after a killed save";
    // A neighbouring file with a plausible temporary name. The cleanup of the killed save's
    // leftovers must leave it alone. The stream is a temporary object, so the file is complete
    // before the next save starts.
    std::ofstream(dir + "/slot.dat.tmp") << "another program's";
    EXPECT_TRUE(cc.saveState(name));
    EXPECT_EQ((std::vector<std::string>{"slot.dat", "slot.dat.tmp"}), test::listDir(dir)) << "expected the dead save's temporary gone, and nothing else";

    // A pipe named like a slot is refused at once instead of freezing the overlay.
    String pipe = String(test::makeFifo(dir + "/state_pipe.dat").c_str());
    EXPECT_FALSE(cc.loadState(pipe));
    // Cancels an alarm if one is pending, since its signal would by default end the whole test
    // process.
    alarm(0);
    EXPECT_EQ(String("Unable to load state: Cannot open file '") + pipe + "' for read!", cc.getMessages()[0].text);
    EXPECT_FALSE(hasError());
    std::filesystem::remove_all(dir);
}

//------------------------------------------------------------------------
// The standard keys, the title flash and the state dialogs on a window under X.

namespace
{

// Presses the keys in order and releases them in reverse, as the window procedure would receive them.
void press(Window& w, std::initializer_list<const char*> keys)
{
    for (const char* k : keys)
        w.handleNativeEvent(native(platform::NativeEvent_KeyDown, k));
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
        w.handleNativeEvent(native(platform::NativeEvent_KeyUp, *it));
}

// Takes the queued native events; returns how many were close requests for the window.
int takeCloseRequests(Window& w)
{
    int closes = 0;
    platform::NativeEvent ev;
    while (platform::pollEvent(ev))
    {
        // Close requests are counted but not handed to the window, so it stays usable. Its other
        // events are delivered, and events for other windows are dropped.
        if (ev.type == platform::NativeEvent_Close && ev.windowId == w.getId())
            closes++;
        else if (ev.windowId == w.getId())
            w.handleNativeEvent(ev);
    }
    return closes;
}

// Runs the message source until it has had nothing to give for a while (paints included).
void drainMessages(void)
{
    // Ends after five empty polls in a row, about 100 ms, because messages from the X server can
    // arrive with a delay. Any message restarts the count, and the limit of 500 rounds stops the
    // loop if a window repaints without end.
    for (int quiet = 0, rounds = 0; quiet < 5 && rounds < 500; rounds++)
    {
        if (Window::pollMessage())
        {
            Window::dispatchMessage();
            quiet = 0;
        }
        else
        {
            quiet++;
            usleep(20000);
        }
    }
}

struct PaintCounter : public Window::Listener
{
    int paints = 0;
    bool handleEvent(const Window::Event& ev) override
    {
        paints += (ev.type == Window::EventType_Paint);
        return false;
    }
};

} // namespace

TEST(CommonControls, StandardKeysCloseRepaintAndSwitchTheDisplayOnAWindow)
{
    FW_REQUIRE_DISPLAY();
    // The cast comes before the complement so that the mask is computed in the same unsigned type
    // as the feature set.
    const U32 demo = CommonControls::Feature_Default & ~(U32)CommonControls::Feature_RepaintOnF5;

    // Escape and Alt+F4 ask the window to close (the close arrives later, through the queue); the window stays.
    struct CloseCase { const char* what; U32 features; std::initializer_list<const char*> keys; int closes; };
    const CloseCase closeCases[] = {
        { "Escape",                 demo,                                                   { "U+001B" },       1 },
        { "Alt+F4",                 demo,                                                   { "Alt", "F4" },    1 },
        { "F4 without Alt",         demo,                                                   { "F4" },           0 },
        { "Escape, feature off",    demo & ~(U32)CommonControls::Feature_CloseOnEsc,        { "U+001B" },       0 },
        { "Alt+F4, feature off",    demo & ~(U32)CommonControls::Feature_CloseOnAltF4,      { "Alt", "F4" },    0 },
    };
    for (const CloseCase& c : closeCases)
    {
        Window w;
        CommonControls cc(c.features);
        w.addListener(&cc);
        // Empties the queue before the keys are pressed, so that the count below covers what the
        // keys caused.
        takeCloseRequests(w);
        press(w, c.keys);
        EXPECT_EQ(c.closes, takeCloseRequests(w)) << c.what;
        w.removeListeners();
    }

    // F5 repaints only with its feature (the demo leaves it out); nothing else on the overlay animates here.
    for (U32 features : { (U32)CommonControls::Feature_Default, demo })
    {
        Window w;
        w.setSize(Vec2i(64, 48));
        w.setVisible(true);
        w.realize();
        CommonControls cc(features);
        PaintCounter counter;
        w.addListener(&cc);
        w.addListener(&counter);
        // Showing a window brings paints of its own. They have to be finished before the counter
        // is reset, or they would be counted as caused by F5.
        drainMessages();
        counter.paints = 0;
        press(w, { "F5" });
        drainMessages();
        EXPECT_EQ((features & CommonControls::Feature_RepaintOnF5) ? 1 : 0, counter.paints) << std::hex << "features 0x" << features;
        w.removeListeners();
    }

    // F9 switches the frame-rate line at the top right; F10 hides it with the rest of the overlay.
    Window w;
    w.setSize(Vec2i(320, 240));
    w.setVisible(true);
    w.realize();
    CommonControls cc(demo);
    ClearFrame app;
    PixelGrab grab;
    w.addListener(&app);
    w.addListener(&cc);
    w.addListener(&grab);
    // Repaints and counts bright pixels in the top right corner, 120 wide and 20 high. Grabbed
    // rows start at the bottom, so the top of the frame is the last 20 rows.
    auto fpsPixels = [&]
    {
        w.repaintNow();
        S32 n = 0;
        for (S32 y = grab.size.y - 20; y < grab.size.y; y++)
            for (S32 x = grab.size.x - 120; x < grab.size.x; x++)
                n += grab.pixels[((size_t)y * grab.size.x + x) * 4] > 100;
        return n;
    };
    EXPECT_EQ(0, fpsPixels()) << "the frame-rate line starts off";
    press(w, { "F9" });
    EXPECT_TRUE(cc.getShowFPS());
    EXPECT_GT(fpsPixels(), 20) << "expected the frame-rate text after F9";
    press(w, { "F10" });
    EXPECT_FALSE(cc.getShowControls());
    EXPECT_EQ(0, fpsPixels()) << "F10 hides the frame-rate line too";
    // Shows the overlay again before F9 turns the line off. With the overlay still hidden, the
    // final count would be zero whatever F9 did.
    press(w, { "F10" });
    press(w, { "F9" });
    EXPECT_FALSE(cc.getShowFPS());
    EXPECT_EQ(0, fpsPixels());

    // F11 covers the screen, and a second F11 gives the window its size back.
    auto settle = [&](auto done)
    {
        for (int i = 0; i < 100 && !done(); i++)
        {
            takeCloseRequests(w);
            usleep(10000);
        }
    };
    press(w, { "F11" });
    EXPECT_TRUE(w.isFullScreen());
    settle([&] { return w.getSize().x > 320 && w.getSize().y > 240; });
    EXPECT_TRUE(w.getSize().x > 320 && w.getSize().y > 240) << "expected the screen's size, got " << w.getSize().x << " x " << w.getSize().y;
    press(w, { "F11" });
    EXPECT_FALSE(w.isFullScreen());
    settle([&] { return w.getSize() == Vec2i(320, 240); });
    EXPECT_EQ(Vec2i(320, 240), w.getSize());
    w.removeListeners();
}

TEST(CommonControls, FlashButtonTitlesShowsEveryTitleAgain)
{
    FW_REQUIRE_DISPLAY();
    Window w;
    w.setSize(Vec2i(320, 240));
    w.setVisible(true);
    w.realize();
    CommonControls cc;
    ClearFrame app;
    PixelGrab grab;
    w.addListener(&app);
    w.addListener(&cc);
    w.addListener(&grab);
    bool a = false, b = false;
    cc.addToggle(&a, "", "First title");
    cc.addToggle(&b, "", "Second title");
    // The titles are drawn left of the toggle column; the column itself is the rightmost 16 pixels or so.
    auto titlePixels = [&]
    {
        w.repaintNow();
        const CommonControls::Toggle* t = cc.getToggles()[0];
        // Stops two pixels short of the toggle column, so that the buttons' own edges are not
        // counted as title text.
        return grab.countBright(0, (S32)t->pos.x - 2);
    };
    EXPECT_EQ(0, titlePixels()) << "titles of toggles that nobody touched are not shown";
    cc.flashButtonTitles();
    S32 shown = titlePixels();
    EXPECT_GT(shown, 100) << "expected both titles after the flash";
    w.removeListeners();
}

TEST(CommonControls, StateDialogsSaveAndLoadWhatTheDialogNames)
{
    FW_REQUIRE_DISPLAY();
    // A zenity first in PATH that logs its arguments and prints the name in the file "reply", or cancels without it.
    std::string dir = tempDir() + "/dialog";
    std::filesystem::create_directories(dir);
    {
        // The script writes each argument on a line of its own, so that a test can search for a
        // whole option. With no reply file it exits with 1, which stands for a cancelled dialog.
        std::ofstream s(dir + "/zenity");
        s << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << dir << "/args\"\n"
          << "[ -f \"" << dir << "/reply\" ] || exit 1\ncat \"" << dir << "/reply\"\n";
    }
    std::filesystem::permissions(dir + "/zenity", std::filesystem::perms::owner_all);
    // Sets what the next dialog answers. Null leaves no reply file behind, which makes the dialog
    // cancel.
    auto reply = [&](const char* name)
    {
        std::filesystem::remove(dir + "/reply");
        if (name)
            std::ofstream(dir + "/reply") << name << "\n";
    };
    auto args = [&]
    {
        std::ifstream in(dir + "/args");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // Kept as a copy, because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
    std::string oldCwd = std::filesystem::current_path().string();
    // The dialog replies with bare file names, so the current directory decides where the state
    // files land.
    std::filesystem::current_path(dir);

    {
        Window w;
        CommonControls cc;
        FakeState st;
        w.addListener(&cc);
        cc.addStateObject(&st);

        // Alt+0 saves under the name the dialog gives (the extension added), 0 loads it back.
        st.value = 42;
        reply("picked");
        w.handleNativeEvent(native(platform::NativeEvent_KeyDown, "Alt"));
        cc.handleEvent(keyDown("U+0030", '0'));
        w.handleNativeEvent(native(platform::NativeEvent_KeyUp, "Alt"));
        EXPECT_NE(std::string::npos, args().find("--title=Save state\n")) << args();
        EXPECT_NE(std::string::npos, args().find("--save\n")) << args();
        ASSERT_TRUE(std::filesystem::exists(dir + "/picked.dat")) << cc.getMessages()[0].text.getPtr();
        EXPECT_EQ(String("Saved state to 'picked.dat'"), cc.getMessages()[0].text);

        st.value = 0;
        reply("picked.dat");
        Window::Event zero = keyDown("U+0030", '0');
        zero.window = &w;
        // Alt was released before this event, so 0 now opens the load dialog, which the title in
        // the logged arguments confirms.
        cc.handleEvent(zero);
        EXPECT_NE(std::string::npos, args().find("--title=Load state\n")) << args();
        EXPECT_EQ(42, st.value);

        // A cancelled dialog saves and loads nothing.
        reply(nullptr);
        // The file from before is removed, so that if it exists after the cancelled dialogs a save
        // must have written it.
        std::filesystem::remove(dir + "/picked.dat");
        EXPECT_FALSE(cc.saveStateDialog());
        EXPECT_FALSE(cc.loadStateDialog());
        EXPECT_FALSE(std::filesystem::exists(dir + "/picked.dat"));
        EXPECT_EQ(String("Loaded state from 'picked.dat'"), cc.getMessages()[0].text) << "no new message";
        w.removeListeners();
    }
    // The environment and directory go back first: both still refer to the directory that is about
    // to be deleted.
    setenv("PATH", oldPath.c_str(), 1);
    std::filesystem::current_path(oldCwd);
    std::filesystem::remove_all(dir);
}

// State files of 2.5 GiB, whether they claim endless entries or one endless blob, are refused from their size under
// a 1 GiB memory limit; a small one that claims endless entries is refused from its count.
TEST(CommonControls, HugeStateFilesAreRefusedBeforeTheirDumpIsRead)
{
    TempDir dir;
    // Gives the four bytes of the integer as they lie in memory, for building file contents by
    // hand.
    auto s32 = [](S32 v) { return std::string((const char*)&v, 4); };
    makeSparseFile(dir.path("entries.dat"), "FWState " + s32(0x7FFFFFFF));
    makeSparseFile(dir.path("blob.dat"), "FWState " + s32(1) + s32(0) + s32(0x7FFFFFF0));
    // At 1 MiB this file is well under the 67108864-byte limit, so it passes the size check and
    // has to be stopped by its entry count.
    makeSparseFile(dir.path("small.dat"), "FWState " + s32(0x7FFFFFFF), 1 << 20);
    // The overlay is created inside the limited run, and its messages come back as text to be
    // compared outside. Reading a 2.5 GiB file into memory would exceed the limit and show in the
    // exit code.
    LimitedRun run = runUnderMemoryLimit([&]
    {
        CommonControls cc;
        FakeState st;
        cc.addStateObject(&st);
        std::string out;
        for (const char* name : { "entries.dat", "blob.dat", "small.dat" })
        {
            cc.loadState(dir.fwPath(name));
            out += std::string(cc.getMessages()[0].text.getPtr()) + "\n";
        }
        return out;
    });
    EXPECT_EQ(0, run.exitCode) << run.output;
    // 2684354560 bytes is 2.5 GiB, and 67108864 is 64 MiB. Both large files must give this same
    // message, whatever their headers claim.
    const std::string tooLarge = "Unable to load state: State file is 2684354560 bytes, more than the 67108864 a state file may have!\n";
    EXPECT_EQ(tooLarge + tooLarge + "Unable to load state: State dump claims 2147483647 entries, more than the 65536 it may hold!\n", run.output);
}

} // namespace FW

// gui/WindowTest.cpp: tests of windows under the run's X server: events, dispatch rules, painting, the loop.
#include "gui/Window.hpp"
#include "base/Error.hpp"
#include "base/Main.hpp"
#include "base/Stream.hpp"
#include "image/ImageFile.hpp"
#include "platform/GLLoader.hpp"
#include "platform/GLSystem.hpp"
#include "platform/WindowSystem.hpp"
#include "platform/Process.hpp"
#include "platform/Spawn.hpp"
#include "support/Display.hpp"
#include "support/GLState.hpp"
#include "support/GLTestContext.hpp"
#include "support/Output.hpp"
#include "support/TempDir.hpp"

#include <SDL.h>
#include <gtest/gtest.h>
#include <SDL_syswm.h>     // after gtest: it brings in Xlib's macros (None, Bool, True)
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include "support/XClient.hpp"   // after gtest, as Xlib

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace FW
{

namespace
{

// Turns an event type into the short word that the expected log strings below are written in; a
// value outside the table, such as -1, gives "?" instead of reading past the array.
const char* typeName(S32 type)
{
    // The type is used directly as the index, so the order here must follow the values of
    // Window::EventType. An event type inserted in the middle there would shift the names after it
    // and break the string comparisons of the tests.
    static const char* const names[] = { "Add", "Remove", "Close", "Resize", "Down", "Up", "Char", "Mouse",
        "Paint", "PrePaint", "PostPaint", "Drop", "PasteFiles", "PasteImage" };
    return (type >= 0 && type < FW_ARRAY_SIZE(names)) ? names[type] : "?";
}

// Writes one line per event to a shared log and answers with its handler.
struct Recorder : public Window::Listener
{
    std::string                                 name;
    // Several recorders can point at one log, which makes the order between listeners visible.
    // Null is allowed: then events are only kept in the vector below and given to the handler.
    std::vector<std::string>*                   log = nullptr;
    // The return value says whether the event is consumed. An empty function counts as false, so a
    // plain recorder watches without stopping the chain.
    std::function<bool(const Window::Event&)>   onEvent;
    std::vector<Window::Event>                  events;

    Recorder(const char* n, std::vector<std::string>* l) : name(n), log(l) {}

    // Builds a line such as "A:Down U+0041" or "A:Char 97": the key is added when the event has
    // one, the character code for Char events alone.
    bool handleEvent(const Window::Event& ev) override
    {
        std::string line = name + ":" + typeName(ev.type);
        if (ev.key.getLength())
            line += std::string(" ") + ev.key.getPtr();
        if (ev.type == Window::EventType_Char)
            line += " " + std::to_string(ev.chars);
        // The line is written before the handler runs, so events that the handler itself causes
        // come after it in the log: a listener that takes itself off during a close gives
        // "owner:Close, owner:Remove".
        if (log)
            log->push_back(line);
        events.push_back(ev);
        return onEvent ? onEvent(ev) : false;
    }
};

// Makes an event with just its type and, if given, a key name; the test sets whatever else it
// needs. A null key leaves the field as constructed, while "" sets an empty name, which the test
// of nameless keys uses.
platform::NativeEvent native(S32 type, const char* key = nullptr)
{
    platform::NativeEvent e;
    e.type = type;
    if (key)
        e.key.set(key);
    return e;
}

std::string join(const std::vector<std::string>& v)
{
    std::string s;
    for (const std::string& x : v)
        s += (s.empty() ? "" : ", ") + x;
    return s;
}

} // namespace

// Fixture for the tests that open windows. The URI list test at the end uses plain TEST, as it
// parses text and needs no display.
class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FW_REQUIRE_DISPLAY();
    }
};

//------------------------------------------------------------------------

TEST_F(WindowTest, DispatchOrderAndStopRules)
{
    std::vector<std::string> log;
    Window w;
    Recorder a("A", &log), b("B", &log), c("C", &log);
    w.addListener(&a);
    w.addListener(&a);      // a second add is ignored
    w.addListener(&b);
    w.addListener(&c);
    EXPECT_EQ(3, w.getNumListeners());
    // The repeated add of A sent no second Add event, so the list and the log agree on three
    // listeners.
    EXPECT_EQ("A:Add, B:Add, C:Add", join(log));

    // Input goes newest first; B consuming it keeps A from seeing it.
    log.clear();
    // B consumes key-downs and close requests, so the same handler shows both directions: with A,
    // B, C added in that order, a key reaches C then B, a close reaches A then B.
    b.onEvent = [](const Window::Event& ev) { return ev.type == Window::EventType_KeyDown || ev.type == Window::EventType_Close; };
    w.handleNativeEvent(native(platform::NativeEvent_KeyDown, "U+0041"));
    EXPECT_EQ("C:Down U+0041, B:Down U+0041", join(log));

    // Everything else goes oldest first; B consuming keeps C from it.
    log.clear();
    w.handleNativeEvent(native(platform::NativeEvent_Close));
    EXPECT_EQ("A:Close, B:Close", join(log));

    // A pending error stops the chain, and is fatal after it.
    log.clear();
    b.onEvent = nullptr;
    // gtest runs this block in a child process, so the handler set on A and the lines logged there
    // do not exist in the parent afterwards. The child must end with exit code 1, and the message
    // is matched against its stderr, which is why stdout is redirected first.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            a.onEvent = [](const Window::Event&) { setError("listener error"); return false; };
            w.handleNativeEvent(native(platform::NativeEvent_Close));
            b.onEvent = [](const Window::Event&) { std::_Exit(3); return false; };   // must not run
        },
        testing::ExitedWithCode(1), "listener error");

    w.removeListener(&b);
    EXPECT_EQ("B:Remove", log.back());
    // Removal in bulk goes newest first: with B already gone, C is told before A. The log was last
    // cleared before the child process ran, so the three removals are all it holds.
    w.removeListeners();
    EXPECT_EQ(0, w.getNumListeners());
    EXPECT_EQ("B:Remove, C:Remove, A:Remove", join(log));
}

//------------------------------------------------------------------------

TEST_F(WindowTest, ListenerExceptionIsFatal)
{
    Window w;
    Recorder a("A", nullptr);
    // Adding the listener sends it an Add event in the parent process, which must pass quietly.
    // Hence the throw is limited to the close request, which is sent in the child.
    a.onEvent = [](const Window::Event& ev) -> bool
    {
        if (ev.type == Window::EventType_Close)
            throw std::runtime_error("listener threw");
        return false;
    };
    w.addListener(&a);
    // The exception has to end in an orderly exit with code 1. An abort would end the child by a
    // signal, which ExitedWithCode does not accept.
    EXPECT_EXIT({ stdoutToStderr(); w.handleNativeEvent(native(platform::NativeEvent_Close)); },
        testing::ExitedWithCode(1), "listener threw");
}

//------------------------------------------------------------------------

TEST_F(WindowTest, HeldKeysRepeatsAndFocusLoss)
{
    std::vector<std::string> log;
    Window w;
    Recorder a("A", &log);
    w.addListener(&a);
    log.clear();

    platform::NativeEvent down = native(platform::NativeEvent_KeyDown, "U+0057");
    w.handleNativeEvent(down);
    // An automatic repeat still reaches the listeners as a second Down, but the list of held keys
    // must not get a duplicate: its size stays 1, and a single key-up empties it.
    down.repeat = true;
    w.handleNativeEvent(down);
    EXPECT_TRUE(w.isKeyDown("U+0057"));
    EXPECT_EQ(1, w.getKeysDown().getSize());
    w.handleNativeEvent(native(platform::NativeEvent_KeyUp, "U+0057"));
    EXPECT_FALSE(w.isKeyDown("U+0057"));
    EXPECT_EQ("A:Down U+0057, A:Down U+0057, A:Up U+0057", join(log));

    // Losing the focus releases held keys at once; the real key-up later is still sent.
    log.clear();
    w.handleNativeEvent(native(platform::NativeEvent_KeyDown, "Shift"));
    w.handleNativeEvent(native(platform::NativeEvent_FocusLost));
    EXPECT_FALSE(w.isKeyDown("Shift"));
    // Listeners therefore see two Up events for one Down here, and must cope with a key-up for a
    // key they no longer count as held.
    w.handleNativeEvent(native(platform::NativeEvent_KeyUp, "Shift"));
    EXPECT_EQ("A:Down Shift, A:Up Shift, A:Up Shift", join(log));

    // A key without a name sends no key event.
    log.clear();
    w.handleNativeEvent(native(platform::NativeEvent_KeyDown, ""));
    EXPECT_TRUE(log.empty());
}

//------------------------------------------------------------------------

TEST_F(WindowTest, MouseCaptureDraggingWheelAndLeave)
{
    std::vector<std::string> log;
    Window w;
    Recorder a("A", &log);
    w.addListener(&a);
    // Drops the Add event, so that the indices below count from the first mouse move.
    a.events.clear();

    platform::NativeEvent move = native(platform::NativeEvent_MouseMove);
    move.pos = Vec2i(10, 20);
    w.handleNativeEvent(move);
    move.pos = Vec2i(13, 18);
    w.handleNativeEvent(move);
    ASSERT_EQ(2u, a.events.size());
    EXPECT_EQ(Vec2i(0, 0), a.events[0].mouseDelta);     // first known position: no delta
    // From (10, 20) to (13, 18) is 3 to the right and 2 up, as y grows downwards.
    EXPECT_EQ(Vec2i(3, -2), a.events[1].mouseDelta);
    EXPECT_TRUE(a.events[1].mouseKnown);

    a.events.clear();
    w.handleNativeEvent(native(platform::NativeEvent_ButtonDown, "!MouseLeft"));
    w.handleNativeEvent(native(platform::NativeEvent_ButtonDown, "!MouseRight"));
    w.handleNativeEvent(native(platform::NativeEvent_Leave));      // ignored while a button is held
    w.handleNativeEvent(native(platform::NativeEvent_ButtonUp, "!MouseLeft"));
    w.handleNativeEvent(native(platform::NativeEvent_ButtonUp, "!MouseRight"));
    ASSERT_EQ(4u, a.events.size());
    // Dragging lasts while at least one button is held, judged after the event is applied. The
    // third event releases the left button with the right one still down, so it is still true
    // there; the fourth releases the last one.
    EXPECT_TRUE(a.events[0].mouseDragging);
    EXPECT_TRUE(a.events[1].mouseDragging);
    EXPECT_TRUE(a.events[2].mouseDragging);
    EXPECT_FALSE(a.events[3].mouseDragging);
    // The native button events were given no position, so this is the one remembered from the last
    // move.
    EXPECT_EQ(Vec2i(13, 18), a.events[3].mousePos);

    // With no button held the same message now counts: it sends a fifth event, which says that the
    // mouse position is no longer known.
    w.handleNativeEvent(native(platform::NativeEvent_Leave));
    ASSERT_EQ(5u, a.events.size());
    EXPECT_FALSE(a.events[4].mouseKnown);

    // 240 units are two steps; 60 wait for 60 more.
    log.clear();
    platform::NativeEvent wheel = native(platform::NativeEvent_Wheel);
    wheel.wheel = 240;
    w.handleNativeEvent(wheel);
    wheel.wheel = 60;
    w.handleNativeEvent(wheel);
    // Each step is a Down and Up pair, so the 240 units gave four lines and the 60 added none.
    EXPECT_EQ(4u, log.size());
    // The second 60 completes 120 and gives the third step up. Nothing is left over, so the -120
    // after it makes exactly one step down.
    w.handleNativeEvent(wheel);
    wheel.wheel = -120;
    w.handleNativeEvent(wheel);
    EXPECT_EQ("A:Down !WheelUp, A:Up !WheelUp, A:Down !WheelUp, A:Up !WheelUp, A:Down !WheelUp, A:Up !WheelUp, "
              "A:Down !WheelDown, A:Up !WheelDown", join(log));
}

//------------------------------------------------------------------------

TEST_F(WindowTest, CharactersFromTextAndControlKeys)
{
    std::vector<std::string> log;
    Window w;
    Recorder a("A", &log);
    w.addListener(&a);
    log.clear();

    platform::NativeEvent enter = native(platform::NativeEvent_KeyDown, "Enter");
    // A control key brings its character along in the key event itself, so one native event gives
    // two: the Down, then Char 13.
    enter.chars = 0x0D;
    w.handleNativeEvent(enter);
    platform::NativeEvent text = native(platform::NativeEvent_Text);
    // Characters are sent as UTF-16 units. C3 A9 is U+00E9, or 233. The last four bytes are
    // U+1F600, which needs a surrogate pair: 0x1F600 - 0x10000 = 0xF600, whose upper ten bits give
    // 0xD83D (55357) and lower ten 0xDE00 (56832).
    text.text.set("a\xC3\xA9\xF0\x9F\x98\x80");     // a, e-acute, and a character outside the BMP
    w.handleNativeEvent(text);
    // A byte that cannot be decoded is replaced by U+FFFD, 65533, and not dropped.
    text.text.set("\xFF");                          // not UTF-8
    w.handleNativeEvent(text);
    EXPECT_EQ("A:Down Enter, A:Char 13, A:Char 97, A:Char 233, A:Char 55357, A:Char 56832, A:Char 65533", join(log));
}

//------------------------------------------------------------------------

TEST_F(WindowTest, PaintSendsResizeFirstAndOnlyOnChange)
{
    std::vector<std::string> log;
    Window w;
    w.setSize(Vec2i(64, 48));
    // The window gets its size before there are listeners, so they learn of it from the Resize
    // that the first paint sends.
    w.realize();
    Recorder a("A", &log), b("B", &log);
    w.addListener(&a);
    w.addListener(&b);
    log.clear();

    // Each stage goes through the whole list before the next one starts, so all listeners know the
    // size and have done their PrePaint when the first Paint arrives.
    w.repaintNow();
    EXPECT_EQ("A:Resize, B:Resize, A:PrePaint, B:PrePaint, A:Paint, B:Paint, A:PostPaint, B:PostPaint", join(log));
    log.clear();
    // Consuming holds for the one event: B misses the Paint but still gets the PostPaint after it.
    // No Resize appears this time, as the size is the same as at the previous paint.
    a.onEvent = [](const Window::Event& ev) { return ev.type == Window::EventType_Paint; };
    w.repaintNow();
    EXPECT_EQ("A:PrePaint, B:PrePaint, A:Paint, A:PostPaint, B:PostPaint", join(log));
    EXPECT_EQ(Vec2i(64, 48), w.getGL()->getViewSize());
}

//------------------------------------------------------------------------

TEST_F(WindowTest, DeletedInsideItsOwnDispatch)
{
    // As the application does on close: it takes itself off and deletes its window mid-chain. The dispatch must not
    // touch the window after that, whichever event it was (ASan sees a touch).
    struct Case { const char* what; S32 type; const char* key; const char* log; };
    // The key press goes newest first, so "last" is reached before the owner; the other two go
    // oldest first, so "first" is. In each case the listener behind the owner must get nothing.
    // The logs also show that deleting the window sends no Remove to the two listeners still on
    // it.
    const Case cases[] = {
        { "a close request", platform::NativeEvent_Close, nullptr, "first:Close, owner:Close, owner:Remove" },
        { "a key press", platform::NativeEvent_KeyDown, "U+0041", "last:Down U+0041, owner:Down U+0041, owner:Remove" },
        { "a completed drop", platform::NativeEvent_DropComplete, nullptr, "first:Drop, owner:Drop, owner:Remove" },
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> log;
        Window* w = new Window;
        // Counted with the new window included, so the count must be one lower after the event;
        // windows open elsewhere make no difference.
        S32 before = Window::getNumOpen();
        Recorder first("first", &log), owner("owner", &log), last("last", &log);
        w->addListener(&first);
        w->addListener(&owner);
        w->addListener(&last);
        w->setDragAndDrop(true);
        platform::NativeEvent file = native(platform::NativeEvent_DropFile);
        file.text.set("/tmp/dropped");
        // A completed drop needs a beginning and a file before it. The other cases go through the
        // same steps to keep the setup equal, and the log is cleared after them.
        w->handleNativeEvent(native(platform::NativeEvent_DropBegin));
        w->handleNativeEvent(file);
        log.clear();
        // Captures w by reference, so that setting it to null tells the test that the handler
        // really ran.
        owner.onEvent = [&](const Window::Event& ev)
        {
            // Taking the listener off sends it a Remove event through this same handler. Without
            // the check that event would start a second removal and deletion inside the first.
            if (ev.type != Window::EventType_RemoveListener)
            {
                w->removeListener(&owner);
                delete w;
                w = nullptr;
            }
            return false;
        };
        // Keeps the address for the call, since the handler sets w to null while the call is still
        // running.
        Window* target = w;
        target->handleNativeEvent(native(c.type, c.key));
        EXPECT_EQ(nullptr, w) << c.what;
        EXPECT_EQ(before - 1, Window::getNumOpen()) << c.what;
        EXPECT_EQ(c.log, join(log)) << c.what;
    }
}

//------------------------------------------------------------------------

TEST_F(WindowTest, ListenerRemovedDuringDispatchIsSkipped)
{
    std::vector<std::string> log;
    Window w;
    Recorder a("A", &log), b("B", &log);
    w.addListener(&a);
    w.addListener(&b);
    log.clear();
    // B is the newer listener and gets the key first. A, still due for the same key, is taken off
    // before its turn, so the Remove event is all it sees.
    b.onEvent = [&](const Window::Event& ev) { if (ev.type == Window::EventType_KeyDown) w.removeListener(&a); return false; };
    w.handleNativeEvent(native(platform::NativeEvent_KeyDown, "U+0041"));
    EXPECT_EQ("B:Down U+0041, A:Remove", join(log));
}

//------------------------------------------------------------------------

TEST_F(WindowTest, CloseDuringModalScopeIsDroppedAndKeysAreReleasedAfter)
{
    std::vector<std::string> log;
    Window w;
    Recorder a("A", &log);
    w.addListener(&a);
    // Pressed before the scope begins, so the window counts it as held when discarding starts.
    w.handleNativeEvent(native(platform::NativeEvent_KeyDown, "Control"));
    log.clear();

    // The former value is put back afterwards, not a plain false, so that a scope inside another
    // one leaves the outer one in force.
    bool old = setDiscardEvents(true);
    w.handleNativeEvent(native(platform::NativeEvent_Close));
    w.handleNativeEvent(native(platform::NativeEvent_KeyDown, "U+0041"));
    setDiscardEvents(old);
    EXPECT_TRUE(log.empty()) << join(log);
    EXPECT_NE(nullptr, w.getNative());

    // The first message after the scope sends key-up for every key held across it.
    w.handleNativeEvent(native(platform::NativeEvent_MouseMove));
    ASSERT_GE(log.size(), 2u);
    // Only Control is released. U+0041 went down inside the scope and was discarded, so it never
    // counted as held, and the mouse event follows directly.
    EXPECT_EQ("A:Up Control", log[0]);
    EXPECT_EQ("A:Mouse", log[1]);
}

//------------------------------------------------------------------------

TEST_F(WindowTest, ContextsShareObjectsAndAttribsReset)
{
    Window w1, w2;
    w1.setSize(Vec2i(32, 32));
    w2.setSize(Vec2i(32, 32));
    GLContext* gl1 = w1.getGL();
    // Getting a window's context also makes it current, so the plain GL calls that follow go to
    // this window.
    EXPECT_EQ(gl1, GLContext::getCurrent());
    GLuint tex = 0;
    glGenTextures(1, &tex);
    // glGenTextures merely reserves a name; it becomes a texture at its first bind. Without this
    // line glIsTexture would answer false even if the contexts did share.
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);

    GLContext* gl2 = w2.getGL();
    EXPECT_EQ(gl2, GLContext::getCurrent());
    EXPECT_TRUE(glIsTexture(tex)) << "expected the texture of one window's context in the other";
    glDeleteTextures(1, &tex);

    // setAttrib with -1 changes nothing; resetAttribs unbinds the index buffer only.
    static const float verts[8] = {};
    GLuint bufs[2] = {};
    glGenBuffers(2, bufs);
    glBindBuffer(GL_ARRAY_BUFFER, bufs[0]);
    // -1 is what GL gives as the location of an attribute that a shader does not have, so callers
    // may pass it on unchecked. It must neither count as an attribute nor disturb the array buffer
    // binding.
    gl2->setAttrib(-1, 2, GL_FLOAT, 0, verts);
    EXPECT_EQ(0, gl2->getNumAttribs());
    GLint binding = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &binding);
    EXPECT_EQ((GLint)bufs[0], binding);

    gl2->setAttrib(3, 2, GL_FLOAT, 0, verts);
    // The number is the highest index used plus one, not how many were set: index 3 alone gives 4.
    EXPECT_EQ(4, gl2->getNumAttribs());
    // Bound again so that the check after the reset does not depend on what setAttrib left in this
    // binding.
    glBindBuffer(GL_ARRAY_BUFFER, bufs[0]);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, bufs[1]);
    gl2->resetAttribs();
    EXPECT_EQ(0, gl2->getNumAttribs());
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &binding);
    EXPECT_EQ(0, binding);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &binding);
    EXPECT_EQ((GLint)bufs[0], binding);
    // Starts at 1, so a query that writes nothing fails the test as well.
    GLint enabled = 1;
    auto getVertexAttribiv = (PFNGLGETVERTEXATTRIBIVPROC)platform::getGLProcLoader()("glGetVertexAttribiv");     // not in the import table
    getVertexAttribiv(3, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ(0, enabled);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteBuffers(2, bufs);
    GLContext::checkErrors();
}

//------------------------------------------------------------------------

TEST_F(WindowTest, DeletingTheCurrentWindowContextLeavesTheHeadCurrent)
{
    Window* w = new Window;
    w->getGL();
    EXPECT_EQ(w->getGL(), GLContext::getCurrent());
    delete w;
    // Checked separately because the comparison below would also hold if both were null.
    EXPECT_NE(nullptr, GLContext::getHead());
    EXPECT_EQ(GLContext::getHead(), GLContext::getCurrent());
}

TEST_F(WindowTest, PixelFormatsComeFromTheDisplay)
{
    Window w;
    Array<platform::PixelFormat> formats;
    ASSERT_TRUE(platform::queryPixelFormats(formats)) << "expected the X display's GLX configurations";
    GLContext::Config mono;
    // The result is an index into the array, and negative when no format fits, so it is checked
    // before it is used.
    S32 best = GLContext::scorePixelFormats(formats.getPtr(), formats.getSize(), mono);
    ASSERT_GE(best, 0);
    EXPECT_EQ(1, formats[best].doubleBuffer);
    EXPECT_GE(formats[best].depthBits, 24);
    EXPECT_FALSE(GLContext::isStereoAvailable());   // llvmpipe has no stereo visual
}

//------------------------------------------------------------------------

TEST_F(WindowTest, NewConfigRecreatesWindowAndContextAtThePaint)
{
    std::vector<std::string> log;
    Window w;
    w.setSize(Vec2i(40, 30));
    w.setTitle("Recreated");
    w.realize();
    Recorder a("A", &log);
    w.addListener(&a);
    w.repaintNow();
    // A copy, taken after the first paint, so it is the configuration the live context has.
    GLContext::Config same = w.getGL()->getConfig();
    w.setGLConfig(same);                 // unchanged: nothing to do
    GLContext::Config ms;
    ms.numSamples = 4;
    // The new configuration waits for the next paint; the recreation happens inside repaintNow
    // below.
    w.setGLConfig(ms);
    log.clear();
    w.repaintNow();
    EXPECT_EQ(4, w.getGL()->getConfig().numSamples);
    EXPECT_EQ(Vec2i(40, 30), w.getSize());
    // The listener stays on across the recreation, without a Remove or Add, and gets no Resize
    // because the new window has the same size.
    EXPECT_EQ("A:PrePaint, A:Paint, A:PostPaint", join(log));
    // Asks GL itself, as the stored configuration could say 4 while the framebuffer has fewer
    // samples.
    GLint samples = 0;
    glGetIntegerv(GL_SAMPLES, &samples);
    EXPECT_EQ(4, samples) << "expected a 4-sample framebuffer after the re-creation";
    GLContext::checkErrors();
}

//------------------------------------------------------------------------

TEST_F(WindowTest, SizeSetWhileFullScreenIsAppliedAfter)
{
    Window w;
    w.setSize(Vec2i(64, 48));
    w.realize();
    w.setFullScreen(true);
    EXPECT_TRUE(w.isFullScreen());
    w.setSize(Vec2i(80, 60));           // kept for later
    w.setFullScreen(false);
    EXPECT_FALSE(w.isFullScreen());
    // The window system applies sizes asynchronously; give it a few round trips.
    for (int i = 0; i < 50 && w.getSize() != Vec2i(80, 60); i++)
    {
        // The events are taken and thrown away, as polling is enough for the size change to come
        // through. The loop waits at most 50 times 10 ms, half a second; after that the
        // expectation below fails instead of the test hanging.
        platform::NativeEvent ev;
        while (platform::pollEvent(ev)) {}
        SDL_Delay(10);
    }
    EXPECT_EQ(Vec2i(80, 60), w.getSize());
}

//------------------------------------------------------------------------
// The whole path: the message loop of the process entry opens a real window, paints frames back to
// back, takes key and mouse input pushed through SDL, and ends when the close request deletes the window.

namespace
{

// Drives the loop from inside its own events: each paint asks for the next, the third one queues
// the input, and the close deletes the window. The object outlives the window, so the test can
// read the results after the loop has returned.
struct LoopApp : public Window::Listener
{
    Window*                     window      = nullptr;
    S32                         frames      = 0;
    U8                          pixel[4]    = {};
    std::vector<std::string>    log;        // input and close events, and paints after the input was sent
    bool                        inputSent   = false;

    bool handleEvent(const Window::Event& ev) override
    {
        switch (ev.type)
        {
        case Window::EventType_Paint:
        {
            frames++;
            glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            Vec2i size = window->getSize();
            // During Paint the frame is still in the back buffer; once the buffers are swapped its
            // content is no longer defined. At 64 x 48 the pixel read is (32, 24), the centre.
            glReadBuffer(GL_BACK);
            glReadPixels(size.x / 2, size.y / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
            // The third paint comes here before it sends the input, so it is not logged. A "Paint"
            // in the log thus means that a frame got in between the queued events, which the
            // expected string rules out.
            if (inputSent)
                log.push_back("Paint");
            // An exact comparison, so the input is sent once although painting goes on.
            if (frames == 3)
                sendInput();
            window->repaint();      // frames back to back, as the demo runs
            return false;
        }
        case Window::EventType_KeyDown:
        case Window::EventType_KeyUp:
            // The position is added for the press of the left button alone, which gives "Down
            // !MouseLeft at 10,12".
            log.push_back(std::string(typeName(ev.type)) + " " + ev.key.getPtr() + (ev.type == Window::EventType_KeyDown && ev.key == "!MouseLeft" ? " at " + std::to_string(ev.mousePos.x) + "," + std::to_string(ev.mousePos.y) : ""));
            return false;
        case Window::EventType_Char:
            log.push_back("Char " + std::to_string(ev.chars));
            return false;
        case Window::EventType_Close:
            log.push_back("Close");
            // This sends a RemoveListener event back to this object, which the default case lets
            // pass; the window must still exist for it, so the deletion comes second.
            window->removeListener(this);
            delete window;          // the exit path: no window open, so the loop ends
            window = nullptr;
            return true;
        default:
            return false;
        }
    }

    // Queues a key press, its text, the key release, a mouse move, a click and the close request.
    // That order is also the order of the expected log. SDL copies each pushed event, so a single
    // variable serves for all, and the window id on each says which window it belongs to.
    void sendInput(void)
    {
        U32 id = window->getId();
        SDL_Event e;
        SDL_zero(e);
        e.type = SDL_KEYDOWN;
        e.key.windowID = id;
        e.key.keysym.sym = SDLK_a;
        e.key.keysym.scancode = SDL_SCANCODE_A;
        SDL_PushEvent(&e);
        SDL_zero(e);
        // The character comes from this event and not from the key-down, so leaving it out would
        // lose "Char 97" from the log.
        e.type = SDL_TEXTINPUT;
        e.text.windowID = id;
        strcpy(e.text.text, "a");
        SDL_PushEvent(&e);
        SDL_zero(e);
        e.type = SDL_KEYUP;
        e.key.windowID = id;
        e.key.keysym.sym = SDLK_a;
        SDL_PushEvent(&e);
        // Button events carry the position of the last mouse move.
        SDL_zero(e);
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = id;
        e.motion.x = 10;
        e.motion.y = 12;
        SDL_PushEvent(&e);
        SDL_zero(e);
        e.type = SDL_MOUSEBUTTONDOWN;
        e.button.windowID = id;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = 10;
        e.button.y = 12;
        SDL_PushEvent(&e);
        // Press and release share the same structure, so the button, position and window id from
        // above stay valid and just the type changes.
        e.type = SDL_MOUSEBUTTONUP;
        SDL_PushEvent(&e);
        // Requested last, so the close is handled after all the input above.
        window->requestClose();
        inputSent = true;
    }
};

// The init callback takes no arguments, so the object is handed to the test through this pointer.
LoopApp* s_loopApp = nullptr;

// Passed to runMain to set things up before the loop. It must leave a window open, since the loop
// ends as soon as there is none.
void loopInit(void)
{
    s_loopApp = new LoopApp;
    s_loopApp->window = new Window;
    s_loopApp->window->setTitle("Loop test");
    s_loopApp->window->setSize(Vec2i(64, 48));
    s_loopApp->window->addListener(s_loopApp);
}

} // namespace

TEST_F(WindowTest, MessageLoopRendersTakesInputAndEndsOnClose)
{
    // Runs in a child process, which leaves through _Exit with the verdict as its code. A failed
    // check gives 2, apart from the 1 of a fatal error, and the line printed before it shows which
    // value was off. The pixel must be 255,0,0, the red that the paint cleared to.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            S32 rc = runMain(0, nullptr, loopInit);
            LoopApp& app = *s_loopApp;
            std::string got = join(app.log);
            // Paints wait while input is queued: every pushed event arrives before the next paint.
            const std::string expected = "Down U+0041, Char 97, Up U+0041, Down !MouseLeft at 10,12, Up !MouseLeft, Close";
            fprintf(stderr, "driver=%s frames=%d pixel=%d,%d,%d log=[%s]\n", platform::getVideoDriver(), app.frames,
                app.pixel[0], app.pixel[1], app.pixel[2], got.c_str());
            bool ok = rc == 0 && app.window == nullptr && app.frames >= 3 && got == expected &&
                app.pixel[0] == 255 && app.pixel[1] == 0 && app.pixel[2] == 0 && Window::getNumOpen() == 0;
            fprintf(stderr, ok ? "LOOP OK\n" : "LOOP BAD\n");
            std::_Exit(ok ? 0 : 2);
        },
        testing::ExitedWithCode(0), "LOOP OK");
}

// A thread has one current context per API: after a window's context, the tests' headless one must still be had.
TEST_F(WindowTest, HeadlessContextFollowsAWindowContext)
{
    Window w;
    w.setSize(Vec2i(16, 16));
    ASSERT_NE(w.getGL(), nullptr);
    // Must come after the window's context was made, as this order is what the test is about.
    FW_REQUIRE_GL();
    GLTestContext::bindFramebuffer(4, 4);
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(readPixel(1, 1), Vec4i(0, 255, 0, 255));
    GLTestContext::releaseFramebuffer();
    GLTestContext::release();
}

//------------------------------------------------------------------------
// Pasting a picture: a second X client owns the clipboard and offers an image file's bytes; the window gets a
// real Ctrl+V through the X server and must make one paste-image event of it, or none for data that is damaged
// or too large.

namespace
{

// Given to the owner program as an argument and looked for again by ownerReady, so both sides must
// use this one string.
const char* const s_ownerName = "fw clipboard owner";

// The picture the owner offers: three columns, two rows, every pixel different; ABGR values, top row first.
const U32 s_pastePixels[2][3] = { { 0xFF0000FFu, 0xFF00FF00u, 0x80FF0000u }, { 0xFFFFFFFFu, 0xFF000000u, 0xFF204080u } };

// Runs the pixels above through the given exporter. The string is just a byte container: it is
// built with an explicit length because the data can hold zero bytes.
std::string encodeImage(void (*encode)(OutputStream&, const Image*))
{
    Image image(Vec2i(3, 2), ImageFormat::ABGR_8888);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++)
            image.setABGR(Vec2i(x, y), s_pastePixels[y][x]);
    MemoryOutputStream out;
    encode(out, &image);
    return std::string((const char*)out.getPtr(), out.getSize());
}

// The CRC of a PNG chunk (over its type and data).
U32 pngCrc(const unsigned char* p, size_t n)
{
    // The standard CRC-32, one bit at a time. 0u - (c & 1) is all ones when the lowest bit is set
    // and zero otherwise, so the polynomial is applied without a branch.
    U32 c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++)
    {
        c ^= p[i];
        for (int k = 0; k < 8; k++)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

using test::ignoreXErrors;

// One paste: the owner's process runs while the pump drives the window; the pump ends it by clearing the
// clipboard once the window has taken the key.
struct PasteRun
{
    Window*                 window      = nullptr;
    Display*                x           = nullptr;     // the test's own connection
    ::Window                target      = 0;
    bool*                   focused     = nullptr;     // the window has the keyboard (kept from one paste to the next)
    bool                    keysSent    = false;
    bool                    done        = false;
    int                     ticks       = 0;
    std::vector<std::string> log;
    S32                     imageFormat = -1;
    Vec2i                   imageSize   = Vec2i(0, 0);
    std::vector<U32>        imagePixels;

    // Keys sent before the owner has the clipboard would paste whatever was there before, so the
    // pump waits for this.
    bool ownerReady(void)
    {
        return test::clipboardOwnedBy(x, s_ownerName);
    }

    void sendKey(KeySym sym, bool press, unsigned int state)
    {
        test::sendXKey(x, target, sym, press, state, CurrentTime);
    }

    // Called again and again while the owner's process runs, so it must not block: each call does
    // what is possible now. The steps are to pass events to the window, get the keyboard focus,
    // send Ctrl+V once when the owner is ready, and take the clipboard away when the key has
    // arrived.
    void pump(void)
    {
        platform::NativeEvent ev;
        while (platform::pollEvent(ev))
        {
            *focused |= (ev.type == platform::NativeEvent_FocusGained && ev.windowId == window->getId());
            // An event may belong to no window that is open; then there is nobody to give it to.
            if (Window* w = Window::findWindow(ev.windowId))
                w->handleNativeEvent(ev);
        }
        // Events are still dispatched after the paste while the owner is ending, but no more
        // requests are made.
        if (done)
            return;
        if (!*focused && ticks % 10 == 0)
        {
            // Focusing a window that is not yet viewable is an X error, and Xlib's default handler
            // ends the process on one. XSync waits until the server has answered, so such an error
            // arrives while the ignoring handler is still installed.
            XErrorHandler old = XSetErrorHandler(ignoreXErrors);     // until the window is mapped
            XSetInputFocus(x, target, RevertToParent, CurrentTime);
            XSync(x, False);
            XSetErrorHandler(old);
        }
        ticks++;
        if (*focused && !keysSent && ownerReady())
        {
            // The state of an X key event is that of the modifiers just before it: 0 for pressing
            // Control, and ControlMask for the rest, including the release of Control itself.
            sendKey(XK_Control_L, true, 0);
            sendKey(XK_v, true, ControlMask);
            sendKey(XK_v, false, ControlMask);
            sendKey(XK_Control_L, false, ControlMask);
            // Requests wait in Xlib's own buffer until something sends them, and nothing else here
            // would do so soon.
            XFlush(x);
            keysSent = true;
        }
        // The paste is complete when the key-down has been dispatched; then the owner is let go. Should the
        // key never come, the owner ends by itself.
        bool keyTaken = std::find(log.begin(), log.end(), "Down U+0056") != log.end();
        // The tick limit ends a run in which the key never arrives; the test then fails on the
        // count of key-downs instead of waiting on.
        if (keyTaken || ticks > 1000)
        {
            // Setting the owner to None makes the server tell the present owner that it lost the
            // clipboard, which is its signal to end.
            XSetSelectionOwner(x, XInternAtom(x, "CLIPBOARD", False), None, CurrentTime);
            XFlush(x);
            done = true;
        }
    }
};

} // namespace

TEST_F(WindowTest, PasteOfAClipboardPicture)
{
    TempDir tmp("paste");
    std::string png = encodeImage(exportLodePngImage);
    std::string bmp = encodeImage(exportBmpImage);
    // A PNG header that claims 60000 x 60000 pixels over a few bytes of data, with a valid header CRC.
    std::string hugePng = png;
    // Width and height as PNG stores them, four bytes each with the highest first: 0x0000EA60 is
    // 60000.
    const unsigned char huge[8] = { 0, 0, 0xEA, 0x60, 0, 0, 0xEA, 0x60 };
    // Offset 16 is past the 8-byte signature and the header chunk's 4 bytes of length and 4 of
    // type.
    hugePng.replace(16, 8, (const char*)huge, 8);
    // Computed after the new size is in place, over the type and 13 data bytes, 17 from offset 12;
    // the CRC itself therefore sits at 12 + 17 = 29. With a wrong CRC the picture could be refused
    // for that, and the size would go untested.
    U32 crc = pngCrc((const unsigned char*)hugePng.data() + 12, 17);
    const unsigned char crcBytes[4] = { (unsigned char)(crc >> 24), (unsigned char)(crc >> 16), (unsigned char)(crc >> 8), (unsigned char)crc };
    hugePng.replace(29, 4, (const char*)crcBytes, 4);
    // "alpha" says whether the format carries the alpha channel through, and matters only where a
    // picture is expected. "announced" is empty except in the case over the limit, where
    // 1073741824 is 16 times 64 MiB.
    struct Case { const char* what; const char* target; std::string data; const char* chunk; const char* announced; bool alpha; bool expected; };
    // The damaged PNG lacks its last 20 bytes: the whole closing chunk of 12 and 8 bytes of the
    // one before it.
    const Case cases[] =
    {
        { "PNG",                        "image/png", png,                          "0",  "",           true,  true },
        { "BMP",                        "image/bmp", bmp,                          "0",  "",           false, true },
        { "PNG in INCR pieces",         "image/png", png,                          "16", "",           true,  true },
        { "damaged PNG",                "image/png", png.substr(0, png.size() - 20), "0", "",          true,  false },
        { "PNG claiming a huge size",   "image/png", hugePng,                      "0",  "",           true,  false },
        { "INCR of more than 64 MiB",   "image/png", png,                          "16", "1073741824", true,  false },
        { "text only",                  "text/html", "<p>no picture</p>",          "0",  "",           true,  false },
    };

    Window w;
    w.setSize(Vec2i(32, 32));
    w.setPasteEnabled(true);
    w.setVisible(true);
    w.realize();
    SDL_SysWMinfo info;
    // SDL wants its version filled in before the call and refuses the query otherwise.
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo((SDL_Window*)w.getNative(), &info));
    ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
    // A connection of its own makes the test a separate client, so the keys travel through the
    // server and reach the window as real input.
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);

    // Lives outside the loop because the window keeps the focus from case to case; a fresh flag
    // would wait for a FocusGained that need not come again.
    bool focused = false;
    for (const Case& c : cases)
    {
        PasteRun run;
        run.focused = &focused;
        run.window = &w;
        run.x = x;
        run.target = info.info.x11.window;
        Recorder rec("r", nullptr);
        rec.onEvent = [&](const Window::Event& ev)
        {
            if (ev.type == Window::EventType_KeyDown)
                run.log.push_back(std::string("Down ") + ev.key.getPtr());
            if (ev.type == Window::EventType_PasteImage)
            {
                run.log.push_back("PasteImage");
                EXPECT_NE(ev.image, nullptr);
                // EXPECT_NE records a failure but goes on, so the null pointer has to be stopped
                // here.
                if (!ev.image)
                    return false;
                run.imageFormat = ev.image->getFormat().getID();
                run.imageSize = ev.image->getSize();
                // Copied row by row during the event, as the checks come after the dispatch; pixel
                // (x, y) ends up at y * 3 + x.
                for (int y = 0; y < run.imageSize.y; y++)
                    for (int x = 0; x < run.imageSize.x; x++)
                        run.imagePixels.push_back(ev.image->getABGR(Vec2i(x, y)));
            }
            return false;
        };
        w.addListener(&rec);

        // The owner is a separate process, so it gets the data through a file.
        std::string file = tmp.write("clip", c.data);
        Array<String> argv;
        // Empty arguments are left out, so the owner gets the announced size as a last argument in
        // one case only.
        for (const std::string& a : { std::string(getenv("FW_BINARY_DIR")) + "/tests/gui/fw_clipboard_owner", std::string(s_ownerName),
                                      std::string(c.target), file, std::string(c.chunk), std::string(c.announced) })
            if (!a.empty())
                argv.add(String(a.c_str()));
        String output;
        S32 exitCode = -1;
        // Returns when the owner has ended, and calls the pump until then. The callback captures
        // nothing and gets the run through its user pointer.
        ASSERT_TRUE(platform::runProgram(argv, output, exitCode, 0, [](void* user) { ((PasteRun*)user)->pump(); }, &run))
            << getError().getPtr();
        // The recorder and the run it writes to end with this pass of the loop, so the window must
        // not keep a pointer to them.
        w.removeListener(&rec);

        EXPECT_EQ(exitCode, 0) << c.what << ": expected the owner to end when it lost the clipboard";
        // A picture that is refused must leave no pending error either: it is simply not pasted.
        EXPECT_FALSE(hasError()) << c.what << ": " << getError().getPtr();
        size_t pastes = std::count(run.log.begin(), run.log.end(), "PasteImage");
        EXPECT_EQ(std::count(run.log.begin(), run.log.end(), "Down U+0056"), 1) << c.what << ": expected one Ctrl+V, got " << join(run.log);
        EXPECT_EQ(pastes, c.expected ? 1u : 0u) << c.what << ": got " << join(run.log);
        // Without exactly one picture the pixel list does not have the six entries that the loop
        // below reads.
        if (!c.expected || pastes != 1)
            continue;
        EXPECT_EQ(run.imageFormat, (S32)ImageFormat::ABGR_8888) << c.what;
        ASSERT_EQ(run.imageSize, Vec2i(3, 2)) << c.what;
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 3; x++)
            {
                // BMP loses the alpha, so its pixels are expected opaque: 0x80FF0000 comes back as
                // 0xFFFF0000.
                U32 expected = c.alpha ? s_pastePixels[y][x] : (s_pastePixels[y][x] | 0xFF000000u);
                EXPECT_EQ(run.imagePixels[y * 3 + x], expected) << c.what << ": pixel " << x << "," << y << std::hex
                    << ": expected 0x" << expected << ", got 0x" << run.imagePixels[y * 3 + x];
            }
    }
    XCloseDisplay(x);
}

// A text/uri-list names the files of its file:// lines, past the host part, %XX decoded; every other line, an
// empty name and a broken escape stay out or literal, and the list takes no more room than its names.
TEST(Window, UriListNamesItsFileLines)
{
    struct Case { std::string text; std::vector<std::string> files; };
    // In the third case spaces and the carriage return around a line are dropped. In the fourth,
    // addresses without a path give nothing, and FILE: in capitals is not matched. In the fifth
    // %41 and %6a become A and j, while %zz and the cut-off %4 and % stay as written. In the last
    // a zero byte ends its name; the length of 23 keeps it in the text, together with the
    // literal's closing zero.
    const Case cases[] = {
        { "", {} },
        { "file:///a/b.png", { "/a/b.png" } },
        { "  file://host/x%20y.obj \r\n# comment\nhttp://e/f\nfile:///z\n", { "/x y.obj", "/z" } },
        { "file://\nfile://host\nfile:///\nFILE:///u\n\n\n", { "/" } },
        { "file:///%4\nfile:///%zz%41%6a\nfile:///p%", { "/%4", "/%zzAj", "/p%" } },
        { std::string("file:///n\0ul\nfile:///k", 23), { "/n", "/k" } },
    };
    for (const Case& c : cases)
    {
        String text;
        // Set from a range and not from a C string, which would end at the zero byte of the last
        // case.
        text.set(c.text.data(), c.text.data() + c.text.size());
        Array<String> files = parseUriList(text);
        // Stops the test on a wrong count, since the loop below indexes the result by the expected
        // list.
        ASSERT_EQ(files.getSize(), (S32)c.files.size()) << c.text;
        EXPECT_EQ(files.getCapacity(), files.getSize()) << c.text;
        for (size_t i = 0; i < c.files.size(); i++)
            EXPECT_EQ(std::string(files[(S32)i].getPtr()), c.files[i]) << c.text;
    }
}

} // namespace FW

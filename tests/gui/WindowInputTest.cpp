// gui/WindowInputTest.cpp: the window as a user drives it: X events sent through the X server reach the listeners.
#include "gui/Window.hpp"
#include "base/Error.hpp"
#include "base/Main.hpp"
#include "platform/Process.hpp"
#include "platform/Spawn.hpp"
#include "platform/WindowSystem.hpp"
#include "support/Output.hpp"
#include "support/TempDir.hpp"
#include "support/Display.hpp"

#include <SDL.h>
#include <gtest/gtest.h>
#include <SDL_syswm.h>     // after gtest: it brings in Xlib's macros (None, Bool, True)
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include "support/XClient.hpp"   // after gtest, as Xlib

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace FW
{

namespace
{

using test::ignoreXErrors;

std::string join(const std::vector<std::string>& v)
{
    std::string s;
    for (const std::string& x : v)
        s += (s.empty() ? "" : ", ") + x;
    return s;
}

std::string joinFiles(const Array<String>& files)
{
    std::string s;
    for (const String& f : files)
        s += (s.empty() ? "" : "|") + std::string(f.getPtr());
    return s;
}

// Sends the window manager's close request (WM_DELETE_WINDOW), as a close button does.
void sendDeleteWindow(Display* x, ::Window target)
{
    XClientMessageEvent m = {};
    m.type = ClientMessage;
    m.window = target;
    m.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    m.format = 32;
    m.data.l[0] = (long)XInternAtom(x, "WM_DELETE_WINDOW", False);
    m.data.l[1] = CurrentTime;
    XSendEvent(x, target, False, NoEventMask, (XEvent*)&m);
    XFlush(x);
}

// Writes what the listeners get, one line per input event.
struct InputLog : public Window::Listener
{
    std::vector<std::string> lines;

    bool handleEvent(const Window::Event& ev) override
    {
        switch (ev.type)
        {
        case Window::EventType_KeyDown:
        case Window::EventType_KeyUp:
            lines.push_back(std::string(ev.type == Window::EventType_KeyDown ? "Down " : "Up ") + ev.key.getPtr() +
                (ev.mouseDragging ? " dragging" : ""));
            break;
        case Window::EventType_Char:
            lines.push_back("Char " + std::to_string(ev.chars));
            break;
        case Window::EventType_Mouse:
            lines.push_back("Mouse " + std::to_string(ev.mousePos.x) + "," + std::to_string(ev.mousePos.y) + " delta " +
                std::to_string(ev.mouseDelta.x) + "," + std::to_string(ev.mouseDelta.y));
            break;
        case Window::EventType_Drop:
            lines.push_back("Drop " + joinFiles(ev.files));
            break;
        case Window::EventType_PasteFiles:
            lines.push_back("PasteFiles " + joinFiles(ev.files));
            break;
        case Window::EventType_PasteImage:
            lines.push_back("PasteImage");
            break;
        default:
            break;
        }
        return false;
    }

    bool has(const std::string& line) const
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

} // namespace

//------------------------------------------------------------------------
// A shown window with the keyboard focus, a second connection to its X server that sends it events, and a log.

class WindowInputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FW_REQUIRE_DISPLAY();
        m_window = new Window;
        m_window->setSize(Vec2i(200, 150));
        m_window->setVisible(true);
        m_window->realize();
        m_window->addListener(&m_log);
        m_target = test::xWindowOf(m_window->getNative());
        ASSERT_NE(m_target, 0u) << "expected an X11 window, driver " << platform::getVideoDriver();
        m_x = XOpenDisplay(nullptr);
        ASSERT_NE(m_x, nullptr);
        m_source = XCreateSimpleWindow(m_x, DefaultRootWindow(m_x), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(m_x, m_source, PropertyChangeMask);

        // SDL gives key events to the window with the keyboard focus; ask for it until the window has it.
        for (int i = 0; i < 300 && !m_focused; i++)
        {
            if (i % 10 == 0)
            {
                XErrorHandler old = XSetErrorHandler(ignoreXErrors);     // until the window is mapped
                XSetInputFocus(m_x, m_target, RevertToParent, CurrentTime);
                XSync(m_x, False);
                XSetErrorHandler(old);
            }
            pump();
            SDL_Delay(10);
        }
        ASSERT_TRUE(m_focused) << "the window never got the keyboard focus";
        SDL_Delay(20);      // SDL drops a click that comes within 10 ms of a focus change
        pump();
        m_log.lines.clear();
    }

    void TearDown() override
    {
        if (m_window)
        {
            m_window->removeListeners();
            delete m_window;
        }
        if (m_x)
            XCloseDisplay(m_x);
    }

    // Takes the window's native events and hands them to it; answers the requests made of the drag source.
    void pump(void)
    {
        platform::NativeEvent ev;
        while (platform::pollEvent(ev))
        {
            m_focused |= (ev.type == platform::NativeEvent_FocusGained && ev.windowId == m_window->getId());
            if (Window* w = Window::findWindow(ev.windowId))
                w->handleNativeEvent(ev);
        }
        while (XPending(m_x))
        {
            XEvent e;
            XNextEvent(m_x, &e);
            if (e.type == SelectionRequest)
                answerSelection(e.xselectionrequest);
            else if (e.type == ClientMessage && e.xclient.message_type == XInternAtom(m_x, "XdndFinished", False))
                m_dropFinished = true;
        }
    }

    // Pumps until the condition holds or two seconds have passed.
    bool pumpUntil(const std::function<bool()>& done)
    {
        return test::pumpUntil([&] { pump(); }, done, 2000);
    }

    // Pumps until the log has not grown for a while.
    void settle(void)
    {
        size_t n = (size_t)-1;
        for (int quiet = 0, i = 0; quiet < 5 && i < 300; i++)
        {
            pump();
            quiet = (m_log.lines.size() == n) ? quiet + 1 : 0;
            n = m_log.lines.size();
            SDL_Delay(10);
        }
    }

    // Each event gets a later time stamp than the one before, so that SDL never takes a release and the next
    // press of the same key for an auto-repeat.
    Time nextTime(void)
    {
        m_time += 50;
        return m_time;
    }

    void sendKey(KeySym sym, bool press, unsigned int state = 0)
    {
        test::sendXKey(m_x, m_target, sym, press, state, nextTime());
        XFlush(m_x);
    }

    // Moves the real pointer: the server itself sends the motion, and the crossing events of a grab then carry
    // the same position.
    void movePointer(int x, int y)
    {
        XWarpPointer(m_x, None, m_target, 0, 0, 0, 0, x, y);
        XFlush(m_x);
        settle();
    }

    void sendButton(unsigned int button, bool press, int x, int y, unsigned int state = 0)
    {
        test::sendXButton(m_x, m_target, button, press, x, y, state, nextTime());
        XFlush(m_x);
    }

    // The drag source's side of a drop: the data of the selection it owns.
    void answerSelection(const XSelectionRequestEvent& req)
    {
        Atom property = None;
        if (req.target == XInternAtom(m_x, "text/uri-list", False))
        {
            XChangeProperty(m_x, req.requestor, req.property, req.target, 8, PropModeReplace,
                (const unsigned char*)m_dropData.data(), (int)m_dropData.size());
            property = req.property;
        }
        test::sendSelectionNotify(m_x, req, property);
        XFlush(m_x);
    }

    void sendXdnd(const char* type, long l1, long l2, long l3 = 0, long l4 = 0)
    {
        XClientMessageEvent m = {};
        m.type = ClientMessage;
        m.display = m_x;
        m.window = m_target;
        m.message_type = XInternAtom(m_x, type, False);
        m.format = 32;
        m.data.l[0] = (long)m_source;
        m.data.l[1] = l1;
        m.data.l[2] = l2;
        m.data.l[3] = l3;
        m.data.l[4] = l4;
        XSendEvent(m_x, m_target, False, NoEventMask, (XEvent*)&m);
        XFlush(m_x);
    }

    // Drags the uri list over the window and drops it, as a file manager does (XDND version 5).
    void dropUris(const std::string& uris)
    {
        m_dropData = uris;
        m_dropFinished = false;
        XSetSelectionOwner(m_x, XInternAtom(m_x, "XdndSelection", False), m_source, CurrentTime);
        sendXdnd("XdndEnter", 5L << 24, (long)XInternAtom(m_x, "text/uri-list", False));
        sendXdnd("XdndPosition", 0, (20L << 16) | 20L, CurrentTime, (long)XInternAtom(m_x, "XdndActionCopy", False));
        sendXdnd("XdndDrop", 0, CurrentTime);
    }

    Window*     m_window    = nullptr;
    InputLog    m_log;
    Display*    m_x         = nullptr;
    ::Window    m_target    = 0;
    ::Window    m_source    = 0;        // the drag source's window, owner of XdndSelection
    bool        m_focused   = false;
    Time        m_time      = 1000;
    std::string m_dropData;
    bool        m_dropFinished = false;
};

//------------------------------------------------------------------------

TEST_F(WindowInputTest, KeysAndCharactersFromTheXServer)
{
    sendKey(XK_a, true);
    ASSERT_TRUE(pumpUntil([&] { return m_window->isKeyDown("U+0041"); })) << join(m_log.lines);
    sendKey(XK_a, false);
    sendKey(XK_Shift_L, true);
    sendKey(XK_b, true, ShiftMask);
    sendKey(XK_b, false, ShiftMask);
    sendKey(XK_Shift_L, false, ShiftMask);
    sendKey(XK_Return, true);
    sendKey(XK_Return, false);
    sendKey(XK_F4, true);
    sendKey(XK_F4, false);
    settle();
    EXPECT_EQ(join(m_log.lines), "Down U+0041, Char 97, Up U+0041, Down Shift, Down U+0042, Char 66, Up U+0042, Up Shift, "
                                 "Down Enter, Char 13, Up Enter, Down F4, Up F4");
    EXPECT_EQ(m_window->getKeysDown().getSize(), 0) << "every key that went down came up";
}

TEST_F(WindowInputTest, MouseMovesButtonsAndTheWheelFromTheXServer)
{
    movePointer(10, 12);
    movePointer(13, 10);
    sendButton(Button1, true, 13, 10);
    sendButton(Button3, true, 13, 10, Button1Mask);
    settle();
    movePointer(23, 30);
    sendButton(Button1, false, 23, 30, Button1Mask | Button3Mask);
    sendButton(Button3, false, 23, 30, Button3Mask);
    sendButton(Button2, true, 23, 30);
    sendButton(Button2, false, 23, 30, Button2Mask);
    sendButton(Button4, true, 23, 30);      // one notch forward
    sendButton(Button4, false, 23, 30, Button4Mask);
    sendButton(Button5, true, 23, 30);      // and one back
    sendButton(Button5, false, 23, 30, Button5Mask);
    settle();
    EXPECT_EQ(join(m_log.lines),
        "Mouse 10,12 delta 0,0, Mouse 13,10 delta 3,-2, "
        "Down !MouseLeft dragging, Down !MouseRight dragging, Mouse 23,30 delta 10,20, "
        "Up !MouseLeft dragging, Up !MouseRight, Down !MouseMiddle dragging, Up !MouseMiddle, "
        "Down !WheelUp, Up !WheelUp, Down !WheelDown, Up !WheelDown");
    EXPECT_EQ(m_window->getMousePos(), Vec2i(23, 30));
    EXPECT_EQ(m_window->getKeysDown().getSize(), 0);
}

TEST_F(WindowInputTest, DroppedFilesArriveAsOneDropEvent)
{
    // Refused while drops are off: the drop completes for the source, and no event comes.
    dropUris("file:///tmp/refused.txt\r\n");
    ASSERT_TRUE(pumpUntil([&] { return m_dropFinished; })) << "expected XdndFinished from the window";
    settle();
    EXPECT_EQ(join(m_log.lines), "");

    m_window->setDragAndDrop(true);
    dropUris("file:///tmp/first%20file.txt\r\nfile:///tmp/second\r\n");
    ASSERT_TRUE(pumpUntil([&] { return m_dropFinished; })) << "expected XdndFinished from the window";
    settle();
    EXPECT_EQ(join(m_log.lines), "Drop /tmp/first file.txt|/tmp/second");
}

TEST_F(WindowInputTest, PastedFileNamesArriveAsOnePasteFilesEvent)
{
    // A second X client owns the clipboard and offers a uri list as text, as file managers do on copy. Ctrl+V types
    // its control character (22) first, as on Windows.
    TempDir tmp("pastefiles");
    std::string list = tmp.write("list", "file:///tmp/a%20b.txt\r\nfile://localhost/tmp/c\r\n");
    m_window->setPasteEnabled(true);
    static const char* const ownerName = "fw uri owner";
    Array<String> argv;
    for (const std::string& a : { std::string(getenv("FW_BINARY_DIR")) + "/tests/gui/fw_clipboard_owner",
                                  std::string(ownerName), std::string("UTF8_STRING"), list })
        argv.add(String(a.c_str()));

    struct Run
    {
        bool                keysSent    = false;
        bool                done        = false;
        int                 ticks       = 0;
    } run;
    auto ownerReady = [&] { return test::clipboardOwnedBy(m_x, ownerName); };
    std::function<void()> tick = [&]
    {
        pump();
        if (run.done)
            return;
        run.ticks++;
        if (!run.keysSent && ownerReady())
        {
            sendKey(XK_Control_L, true);
            sendKey(XK_v, true, ControlMask);
            sendKey(XK_v, false, ControlMask);
            sendKey(XK_Control_L, false, ControlMask);
            run.keysSent = true;
        }
        // Once the paste is in (or never comes), the owner is let go and ends.
        if (m_log.has("Down U+0056") || run.ticks > 1000)
        {
            XSetSelectionOwner(m_x, XInternAtom(m_x, "CLIPBOARD", False), None, CurrentTime);
            XFlush(m_x);
            run.done = true;
        }
    };
    String output;
    S32 exitCode = -1;
    ASSERT_TRUE(platform::runProgram(argv, output, exitCode, 0, [](void* user) { (*(std::function<void()>*)user)(); }, &tick))
        << getError().getPtr();
    settle();
    EXPECT_EQ(exitCode, 0) << "expected the owner to end when it lost the clipboard";
    EXPECT_EQ(join(m_log.lines), "Down Control, Down U+0056, Char 22, PasteFiles /tmp/a b.txt|/tmp/c, Up U+0056, Up Control");
}

//------------------------------------------------------------------------
// The message loop sleeps in the X connection while nothing happens, and a close request from the X server wakes it.

namespace
{

std::atomic<unsigned long>  s_waitingTarget { 0 };     // the X window, once it has painted

struct WaitingApp : public Window::Listener
{
    Window*             window      = nullptr;
    int                 paints      = 0;
    F64                 cpuAtPaint  = 0.0;      // this thread's processor seconds at the first paint
    F64                 wallAtPaint = 0.0;
    F64                 cpuAtClose  = 0.0;
    F64                 wallAtClose = 0.0;

    static F64 seconds(clockid_t clock)
    {
        timespec t;
        clock_gettime(clock, &t);
        return (F64)t.tv_sec + (F64)t.tv_nsec * 1e-9;
    }

    bool handleEvent(const Window::Event& ev) override
    {
        if (ev.type == Window::EventType_Paint && paints++ == 0)
        {
            cpuAtPaint = seconds(CLOCK_THREAD_CPUTIME_ID);
            wallAtPaint = seconds(CLOCK_MONOTONIC);
            s_waitingTarget = test::xWindowOf(window->getNative());
        }
        if (ev.type == Window::EventType_Close)
        {
            cpuAtClose = seconds(CLOCK_THREAD_CPUTIME_ID);
            wallAtClose = seconds(CLOCK_MONOTONIC);
            window->removeListener(this);
            delete window;
            window = nullptr;
            return true;
        }
        return false;       // no repaint asked for: the loop has nothing to do until the close comes
    }
};

WaitingApp*                 s_waitingApp = nullptr;

// From another thread and its own X connection: half a second after the first paint, the close request.
void closeLater(void)
{
    for (int i = 0; i < 1000 && !s_waitingTarget; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (Display* x = XOpenDisplay(nullptr))
    {
        sendDeleteWindow(x, (::Window)s_waitingTarget.load());
        XCloseDisplay(x);
    }
}

} // namespace

TEST_F(WindowInputTest, MessageLoopWaitsForTheNextEventWithoutSpinning)
{
    EXPECT_EXIT(
        {
            stdoutToStderr();
            // The fixture's window stays closed for this loop: the loop runs while any window is open.
            m_window->removeListeners();
            delete m_window;
            m_window = nullptr;
            std::thread closer(closeLater);
            S32 rc = runMain(0, nullptr, []
            {
                s_waitingApp = new WaitingApp;
                s_waitingApp->window = new Window;
                s_waitingApp->window->setSize(Vec2i(64, 48));
                s_waitingApp->window->addListener(s_waitingApp);
            });
            closer.join();
            WaitingApp& app = *s_waitingApp;
            F64 waited = app.wallAtClose - app.wallAtPaint;
            F64 busy = app.cpuAtClose - app.cpuAtPaint;
            fprintf(stderr, "rc=%d paints=%d waited=%.3f s busy=%.3f s\n", rc, app.paints, waited, busy);
            bool ok = rc == 0 && app.window == nullptr && app.paints >= 1 && waited >= 0.4 && busy < waited * 0.25;
            fprintf(stderr, ok ? "WAIT OK\n" : "WAIT BAD\n");
            std::_Exit(ok ? 0 : 2);
        },
        testing::ExitedWithCode(0), "WAIT OK");
}

} // namespace FW

// gui/Window.cpp: the window procedure on native events, the listener dispatch, painting and the message loop's source.
#include "gui/Window.hpp"
#include "base/Error.hpp"
#include "base/Main.hpp"
#include "base/Stream.hpp"
#include "base/Thread.hpp"
#include "gui/Keys.hpp"
#include "image/Image.hpp"
#include "image/ImageFile.hpp"
#include "platform/MessageBox.hpp"
#include "platform/WindowSystem.hpp"

#include <cstring>
#include <exception>

namespace FW
{

// One per dispatch running on a window; the destructor of the window marks them all, so that a
// dispatch whose window was deleted by a listener stops without touching it.
// The guard links itself into the window while it lives on the stack, and unlinks itself when it
// goes, so the address never outlives it.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
struct Window::DispatchGuard
{
    Window*         window;
    DispatchGuard*  prev;
    bool            dead = false;

    explicit DispatchGuard(Window* w) : window(w), prev(w->m_guards) { w->m_guards = this; }
    ~DispatchGuard() { if (!dead) window->m_guards = prev; }
};
#pragma GCC diagnostic pop

namespace
{

const Vec2i         s_defaultSize       = Vec2i(1024, 768);

bool                s_inited            = false;
Array<Window*>*     s_open              = nullptr;
bool                s_repaintGuard      = false;    // one paint at a time, process-wide

// The message taken by pollMessage/waitMessage: a native event, or the paint of a window.
platform::NativeEvent s_message;
bool                s_messageIsPaint    = false;
U32                 s_paintWindowId     = 0;

// Decodes UTF-8 into code points; a broken sequence gives U+FFFD for its first byte.
template <class F> void forEachCodePoint(const String& utf8, F func)
{
    const U8* p = (const U8*)utf8.getPtr();
    while (*p)
    {
        U32 c = *p;
        S32 extra = (c >= 0xF0 && c < 0xF8) ? 3 : (c >= 0xE0) ? 2 : (c >= 0xC0) ? 1 : 0;
        if (c >= 0x80 && (c < 0xC0 || c >= 0xF8))
        {
            func(0xFFFD);
            p++;
            continue;
        }
        U32 cp = (extra == 0) ? c : (c & (0x3F >> extra));
        S32 i = 1;
        for (; i <= extra; i++)
        {
            if ((p[i] & 0xC0) != 0x80)
                break;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if (i <= extra)
        {
            func(0xFFFD);
            p++;
            continue;
        }
        func(cp > 0x10FFFF ? 0xFFFD : cp);
        p += extra + 1;
    }
}

// The clipboard's picture as an ABGR_8888 image with its top row first, or null. Data beyond the limit is never
// fetched, and the readers check sizes against the bytes they get; a picture that does not decode gives nothing
// and leaves no error behind (pasting is not an error).
const S64           s_maxClipboardImageBytes = (S64)64 << 20;

Image* readClipboardImage(platform::NativeWindow* native)
{
    Array<U8> data;
    String type;
    if (!platform::getClipboardImage(native, s_maxClipboardImageBytes, data, type))
        return nullptr;
    String saved = clearError();
    MemoryInputStream in(data.getPtr(), data.getSize());
    Image* image = (type == "image/png") ? importLodePngImage(in) : importBmpImage(in);
    if (image && hasError())
    {
        delete image;
        image = nullptr;
    }
    if (image && image->getFormat().getID() != ImageFormat::ABGR_8888)
    {
        Image* converted = new Image(image->getSize(), ImageFormat::ABGR_8888);
        converted->set(*image);
        delete image;
        image = converted;
    }
    restoreError(saved);
    return image;
}

} // namespace

namespace
{

// The encoded name [from, to) of one text/uri-list line [begin, end): past "file://" and the host part, up to the
// end of the trimmed line or a NUL; false for any other line or an empty name.
bool uriLineName(const char* begin, const char* end, const char*& from, const char*& to)
{
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    while (begin < end && space(*begin))
        begin++;
    while (end > begin && space(end[-1]))
        end--;
    if (end - begin < 7 || memcmp(begin, "file://", 7) != 0)
        return false;
    const char* p = begin + 7;
    while (p < end && *p && *p != '/')     // host part
        p++;
    const char* nul = (const char*)memchr(p, 0, (size_t)(end - p));
    from = p;
    to = nul ? nul : end;
    return from < to;
}

// Calls func(from, to) for each line's encoded file name, in order.
template <class F> void forEachUriName(const String& text, F func)
{
    const char* p = text.getPtr();
    const char* end = p + text.getLength();
    while (p < end)
    {
        const char* eol = (const char*)memchr(p, '\n', (size_t)(end - p));
        const char* lineEnd = eol ? eol : end;
        const char* from;
        const char* to;
        if (uriLineName(p, lineEnd, from, to))
            func(from, to);
        p = lineEnd + 1;
    }
}

} // namespace

// The lines are walked in place, and the list takes exactly its count, so that what the result costs is its names
// whatever the other lines hold.
Array<String> parseUriList(const String& text)
{
    S32 count = 0;
    forEachUriName(text, [&](const char*, const char*) { count++; });
    Array<String> files;
    files.setCapacity(count);
    Array<char> name;
    forEachUriName(text, [&](const char* p, const char* end)
    {
        auto hex = [](char c) { return (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1; };
        name.clear();
        for (; p < end; p++)
        {
            if (*p == '%' && p + 2 < end && hex(p[1]) >= 0 && hex(p[2]) >= 0)
            {
                name.add((char)(hex(p[1]) * 16 + hex(p[2])));
                p += 2;
            }
            else
                name.add(*p);
        }
        files.add().set(name.getPtr(), name.getPtr() + name.getSize());
    });
    return files;
}

//------------------------------------------------------------------------

Window::Window(void)
{
    staticInit();
    m_title.set("Anonymous window");
    m_native = createNativeWindow(m_glConfig);
    m_nativeConfig = m_glConfig;
    setSize(s_defaultSize);
    setFullScreen(false);
    if (s_open->getCapacity() < 32)
        s_open->setCapacity(32);
    s_open->add(this);
}

//------------------------------------------------------------------------

Window::~Window(void)
{
    for (DispatchGuard* g = m_guards; g; g = g->prev)
        g->dead = true;
    m_guards = nullptr;
    if (m_captureCount)
        platform::setMouseCapture(false);
    destroyNative();
    if (s_open)
        for (S32 i = 0; i < s_open->getSize(); i++)
            if (s_open->get(i) == this)
            {
                s_open->remove(i);
                break;
            }
}

//------------------------------------------------------------------------

void Window::setTitle(const String& title)
{
    if (title == m_title)
        return;
    m_title = title;
    platform::setWindowTitle(m_native, m_title.getPtr());
}

//------------------------------------------------------------------------

void Window::setSize(const Vec2i& size)
{
    FW_ASSERT(size.x > 0 && size.y > 0 && "Window::setSize needs a positive size");
    if (m_isFullScreen)
        m_pendingSize = size;
    else
        platform::setWindowSize(m_native, size);
}

//------------------------------------------------------------------------

Vec2i Window::getSize(void) const
{
    return platform::getWindowSize(m_native);
}

//------------------------------------------------------------------------

void Window::setVisible(bool visible)
{
    if (m_isRealized && visible != m_isVisible)
        platform::showWindow(m_native, visible);
    m_isVisible = visible;
}

//------------------------------------------------------------------------

void Window::setFullScreen(bool isFull)
{
    if (isFull == m_isFullScreen)
        return;
    m_isFullScreen = isFull;
    if (isFull)
    {
        m_savedPos = platform::getWindowPos(m_native);
        m_savedSize = platform::getWindowSize(m_native);
        platform::setWindowFullScreen(m_native, true);
    }
    else
    {
        platform::setWindowFullScreen(m_native, false);
        if (m_savedSize.x > 0 && m_savedSize.y > 0)
            platform::setWindowSize(m_native, m_savedSize);
        platform::setWindowPos(m_native, m_savedPos);
        if (m_pendingSize.x != -1)
        {
            setSize(m_pendingSize);
            m_pendingSize = Vec2i(-1, -1);
        }
    }
    m_paintPending = true;
}

//------------------------------------------------------------------------

void Window::realize(void)
{
    if (m_isRealized)
        return;
    platform::showWindow(m_native, m_isVisible);
    m_isRealized = true;
    m_paintPending = true;
}

//------------------------------------------------------------------------

void Window::setGLConfig(const GLContext::Config& config)
{
    m_recreate = (m_gl && m_gl->getConfig() != config);
    m_glConfig = config;
}

//------------------------------------------------------------------------

GLContext* Window::getGL(void)
{
    if (!m_gl)
    {
        // The native window must have been made for the context's pixel format.
        if (m_nativeConfig != m_glConfig)
            recreate();
        m_gl = new GLContext(m_native, m_glConfig);
        Vec2i size = getSize();
        m_gl->setView(Vec2i(0, 0), Vec2i(size.x > 0 ? size.x : 1, size.y > 0 ? size.y : 1));
    }
    m_gl->makeCurrent();
    return m_gl;
}

//------------------------------------------------------------------------

void Window::repaint(void)
{
    m_paintPending = true;
}

//------------------------------------------------------------------------

void Window::repaintNow(void)
{
    if (s_repaintGuard)
        return;
    s_repaintGuard = true;
    m_paintPending = false;

    if (m_recreate)
    {
        m_recreate = false;
        recreate();
    }

    Vec2i size = getSize();
    if (size.x > 0 && size.y > 0)
    {
        GLContext* gl = getGL();
        gl->setView(Vec2i(0, 0), size);
        if (!getDiscardEvents())
        {
            // Listeners may call repaintNow themselves from inside these events.
            DispatchGuard guard(this);
            s_repaintGuard = false;
            if (size != m_prevSize)
            {
                m_prevSize = size;
                postEvent(createGenericEvent(EventType_Resize));
            }
            static const S32 paintEvents[] = { EventType_PrePaint, EventType_Paint, EventType_PostPaint };
            for (S32 type : paintEvents)
            {
                if (isDead(guard))
                    return;
                postEvent(createGenericEvent(type));
            }
            if (isDead(guard))
                return;
            s_repaintGuard = true;
            gl = m_gl ? m_gl : getGL();
        }
        gl->swapBuffers();
    }

    Thread::yield();
    s_repaintGuard = false;
}

//------------------------------------------------------------------------

void Window::requestClose(void)
{
    platform::postCloseEvent(getId());
}

//------------------------------------------------------------------------

void Window::addListener(Listener* listener)
{
    if (!listener)
        return;
    for (Listener* l : m_listeners)
        if (l == listener)
            return;
    if (m_listeners.getCapacity() < 32)
        m_listeners.setCapacity(32);
    m_listeners.add(listener);
    listener->handleEvent(createGenericEvent(EventType_AddListener));
}

//------------------------------------------------------------------------

void Window::removeListener(Listener* listener)
{
    for (S32 i = 0; i < m_listeners.getSize(); i++)
        if (m_listeners[i] == listener)
        {
            m_listeners.remove(i);
            listener->handleEvent(createGenericEvent(EventType_RemoveListener));
            return;
        }
}

//------------------------------------------------------------------------

void Window::removeListeners(void)
{
    while (m_listeners.getSize())
        removeListener(m_listeners.getLast());
}

//------------------------------------------------------------------------

void Window::postEvent(const Event& ev)
{
    m_mouseKnown = ev.mouseKnown;
    m_mousePos = ev.mousePos;

    bool newestFirst = (ev.type == EventType_KeyDown || ev.type == EventType_KeyUp ||
                        ev.type == EventType_Char || ev.type == EventType_Mouse);

    // Listeners may add or remove listeners, or delete the window, while the chain runs: walk a
    // copy, skip the removed, and stop once the window is gone.
    Array<Listener*> chain(m_listeners);
    DispatchGuard guard(this);
    for (S32 n = 0; n < chain.getSize(); n++)
    {
        Listener* listener = chain[newestFirst ? chain.getSize() - 1 - n : n];
        if (hasError())
            break;
        bool stillThere = false;
        for (Listener* l : m_listeners)
            stillThere |= (l == listener);
        if (!stillThere)
            continue;

        bool consumed = false;
        try
        {
            consumed = listener->handleEvent(ev);
        }
        catch (const GLContext::Program::ShaderCompilationException& e)
        {
            fail("%s", e.msg.getPtr());
        }
        catch (const std::exception& e)
        {
            fail("Unhandled exception: %s", e.what());
        }
        catch (...)
        {
            fail("Unhandled exception!");
        }
        if (consumed || isDead(guard))
            break;
    }

    delete ev.image;
    failIfError();
}

//------------------------------------------------------------------------

void Window::showModalMessage(const String& msg)
{
    if (!m_isRealized || !m_isVisible)
        return;
    bool oldDiscard = setDiscardEvents(true);
    GLContext* gl = getGL();
    Vec2i size = getSize();
    if (size.x > 0 && size.y > 0)
        gl->setView(Vec2i(0, 0), size);
    for (S32 i = 0; i < 3; i++)
    {
        gl->drawModalMessage(msg);
        gl->swapBuffers();
    }
    setDiscardEvents(oldDiscard);
}

//------------------------------------------------------------------------

U32 Window::getId(void) const
{
    return platform::getWindowId(m_native);
}

//------------------------------------------------------------------------

void Window::handleNativeEvent(const platform::NativeEvent& ev)
{
    // The callback depth counts window-procedure calls in progress; the loop checks it after each message.
    addCallbackDepth(1);
    {
        DispatchGuard guard(this);
        processNativeEvent(ev, guard);
    }
    addCallbackDepth(-1);
}

//------------------------------------------------------------------------

// Each step posts through postWhileAlive(), which tells whether the window still lives: a listener may delete it, and then
// the dispatch stops without touching it.
bool Window::postWhileAlive(const Event& e, const DispatchGuard& guard)
{
    postEvent(e);
    return !isDead(guard);
}

// Drops the capture and every held key (their key-up follows at the next message outside a modal scope).
void Window::dropHeldInput(void)
{
    if (m_captureCount)
        platform::setMouseCapture(false);
    m_releaseKeys = true;
    m_mouseKnown = false;
    m_captureCount = 0;
    m_wheelAccum = 0;
}

// Key-up for every key held when the input was dropped; false when the window is gone.
bool Window::releaseHeldKeys(const DispatchGuard& guard)
{
    m_releaseKeys = false;
    Array<String> held;
    for (S32 slot = m_keysDown.firstSlot(); slot != -1; slot = m_keysDown.nextSlot(slot))
        held.add(m_keysDown.getSlot(slot));
    for (const String& key : held)
        if (!postWhileAlive(createKeyEvent(false, key), guard))
            return false;
    m_keysDown.clear();
    return true;
}

// Ctrl+V or Shift+Insert: the file names on the clipboard, else its picture.
void Window::paste(const DispatchGuard& guard)
{
    Array<String> files = parseUriList(platform::getClipboardText());
    if (files.getSize())
    {
        Event e = createGenericEvent(EventType_PasteFiles);
        e.files = files;
        postWhileAlive(e, guard);
    }
    else if (Image* image = readClipboardImage(m_native))
    {
        Event e = createGenericEvent(EventType_PasteImage);
        e.image = image;
        postWhileAlive(e, guard);
    }
}

// A key pressed or released: its key event, the held keys, the character it types, then a paste it asks for.
void Window::keyChanged(const platform::NativeEvent& ev, const DispatchGuard& guard)
{
    bool down = (ev.type == platform::NativeEvent_KeyDown);
    if (ev.key.getLength())
    {
        if (!postWhileAlive(createKeyEvent(down, ev.key), guard))
            return;
        if (down && !m_keysDown.contains(ev.key))
            m_keysDown.add(ev.key);
        else if (!down && m_keysDown.contains(ev.key))
            m_keysDown.remove(ev.key);
    }
    if (down && ev.chars && !postWhileAlive(createCharEvent(ev.chars), guard))
        return;
    if (down && m_pasteEnabled && ((ev.key == "U+0056" && ev.ctrl) || (ev.key == "Insert" && ev.shift)))
        paste(guard);
}

void Window::mouseMoved(const platform::NativeEvent& ev, const DispatchGuard& guard)
{
    Event e = createGenericEvent(EventType_Mouse);
    e.mouseKnown = true;
    e.mousePos = ev.pos;
    e.mouseDelta = m_mouseKnown ? ev.pos - m_mousePos : Vec2i(0, 0);
    postWhileAlive(e, guard);
}

// A button pressed or released: held like a key, the mouse captured while any is.
void Window::buttonChanged(const platform::NativeEvent& ev, const DispatchGuard& guard)
{
    bool down = (ev.type == platform::NativeEvent_ButtonDown);
    if (down && !m_keysDown.contains(ev.key))
    {
        m_keysDown.add(ev.key);
        if (m_captureCount++ == 0)
            platform::setMouseCapture(true);
    }
    else if (!down && m_keysDown.contains(ev.key))
    {
        m_keysDown.remove(ev.key);
        if (--m_captureCount == 0)
            platform::setMouseCapture(false);
    }
    postWhileAlive(createKeyEvent(down, ev.key), guard);
}

// The wheel's turn, kept until it makes clicks of 120: each a press and release of its wheel key.
void Window::wheelTurned(const platform::NativeEvent& ev, const DispatchGuard& guard)
{
    m_wheelAccum += ev.wheel;
    while (m_wheelAccum >= 120)
    {
        if (!postWhileAlive(createKeyEvent(true, FW_KEY_WHEEL_UP), guard) || !postWhileAlive(createKeyEvent(false, FW_KEY_WHEEL_UP), guard))
            return;
        m_wheelAccum -= 120;
    }
    while (m_wheelAccum <= -120)
    {
        if (!postWhileAlive(createKeyEvent(true, FW_KEY_WHEEL_DOWN), guard) || !postWhileAlive(createKeyEvent(false, FW_KEY_WHEEL_DOWN), guard))
            return;
        m_wheelAccum += 120;
    }
}

// The mouse left the window: unknown from now on, unless a button holds it captured.
void Window::mouseLeft(const DispatchGuard& guard)
{
    if (m_captureCount)
        return;
    Event e = createGenericEvent(EventType_Mouse);
    e.mouseKnown = false;
    e.mousePos = Vec2i(0, 0);
    postWhileAlive(e, guard);
}

// The files of a drop, in one event when the window takes drops.
void Window::dropCompleted(const DispatchGuard& guard)
{
    if (m_dragAndDrop && m_dropFiles.getSize())
    {
        Event e = createGenericEvent(EventType_Drop);
        e.files = m_dropFiles;
        m_dropFiles.reset();
        if (!postWhileAlive(e, guard))
            return;
    }
    m_dropFiles.reset();
}

void Window::processNativeEvent(const platform::NativeEvent& ev, const DispatchGuard& guard)
{
    // Activation changes and modal scopes drop the capture and every held key.
    bool discard = getDiscardEvents();
    if (ev.type == platform::NativeEvent_FocusGained || ev.type == platform::NativeEvent_FocusLost || discard)
        dropHeldInput();
    if (m_releaseKeys && !discard && !releaseHeldKeys(guard))
        return;
    // Paint requests come through even in a modal scope.
    if (ev.type == platform::NativeEvent_Expose)
    {
        m_paintPending = true;
        return;
    }
    // A close request during a modal scope is dropped: the window stays, and its owner decides later.
    if (discard)
        return;

    switch (ev.type)
    {
    case platform::NativeEvent_Close:           postWhileAlive(createGenericEvent(EventType_Close), guard); return;
    case platform::NativeEvent_KeyDown:
    case platform::NativeEvent_KeyUp:           keyChanged(ev, guard); return;
    case platform::NativeEvent_Text:            postChars(ev.text, guard); return;
    case platform::NativeEvent_MouseMove:       mouseMoved(ev, guard); return;
    case platform::NativeEvent_ButtonDown:
    case platform::NativeEvent_ButtonUp:        buttonChanged(ev, guard); return;
    case platform::NativeEvent_Wheel:           wheelTurned(ev, guard); return;
    case platform::NativeEvent_Leave:           mouseLeft(guard); return;
    case platform::NativeEvent_DropBegin:       m_dropFiles.clear(); return;
    case platform::NativeEvent_DropFile:        m_dropFiles.add(ev.text); return;
    case platform::NativeEvent_DropComplete:    dropCompleted(guard); return;
    default:                                    return;
    }
}

//------------------------------------------------------------------------

void Window::postChars(const String& utf8, const DispatchGuard& guard)
{
    // Each UTF-16 unit is one event, as Windows types them.
    bool stop = false;
    forEachCodePoint(utf8, [&](U32 cp)
    {
        if (stop)
            return;
        U32 units[2];
        S32 num = 1;
        if (cp >= 0x10000)
        {
            units[0] = 0xD800 + ((cp - 0x10000) >> 10);
            units[1] = 0xDC00 + ((cp - 0x10000) & 0x3FF);
            num = 2;
        }
        else
            units[0] = cp;
        for (S32 i = 0; i < num && !stop; i++)
        {
            postEvent(createCharEvent((S32)units[i]));
            stop = isDead(guard);
        }
    });
}

//------------------------------------------------------------------------

Window::Event Window::createGenericEvent(S32 type) const
{
    Event e;
    e.type = type;
    e.mouseKnown = m_mouseKnown;
    e.mousePos = m_mousePos;
    e.mouseDragging = (m_captureCount != 0);
    e.window = const_cast<Window*>(this);
    return e;
}

//------------------------------------------------------------------------

Window::Event Window::createKeyEvent(bool down, const String& key) const
{
    Event e = createGenericEvent(down ? EventType_KeyDown : EventType_KeyUp);
    e.key = key;
    e.keyUnicode = keyToUnicode(key);
    return e;
}

//------------------------------------------------------------------------

Window::Event Window::createCharEvent(S32 chars) const
{
    Event e = createGenericEvent(EventType_Char);
    e.chars = chars;
    return e;
}

//------------------------------------------------------------------------

void Window::recreate(void)
{
    Vec2i pos = m_native ? platform::getWindowPos(m_native) : Vec2i(1, 1);
    Vec2i size = m_native ? platform::getWindowSize(m_native) : s_defaultSize;
    destroyNative();

    m_native = createNativeWindow(m_glConfig);
    m_nativeConfig = m_glConfig;
    platform::setWindowTitle(m_native, m_title.getPtr());
    if (size.x > 0 && size.y > 0)
        platform::setWindowSize(m_native, size);
    platform::setWindowPos(m_native, pos);
    if (m_isFullScreen)
        platform::setWindowFullScreen(m_native, true);
    if (m_isRealized)
        platform::showWindow(m_native, m_isVisible);
    m_paintPending = true;
}

//------------------------------------------------------------------------

void Window::destroyNative(void)
{
    delete m_gl;
    m_gl = nullptr;
    platform::destroyWindow(m_native);
    m_native = nullptr;
}

//------------------------------------------------------------------------

bool Window::isDead(const DispatchGuard& guard) const
{
    return guard.dead;
}

//------------------------------------------------------------------------

void Window::staticInit(void)
{
    if (s_inited)
        return;
    s_inited = true;
    platform::installFailMessageBox();
    if (!platform::initVideo())
    {
        String err = clearError();
        fail("CreateWindow() failed!\n%s", err.getPtr());
    }
    s_open = new Array<Window*>;
    s_open->setCapacity(32);

    EventSource source = { pollMessage, waitMessage, dispatchMessage };
    setEventSource(source);
    setWindowHooks(getNumOpen, realizeAll);
    setTeardownHook(Teardown_Window, staticDeinit);
}

//------------------------------------------------------------------------

void Window::staticDeinit(void)
{
    if (!s_inited)
        return;
    s_inited = false;
    while (s_open && s_open->getSize())
        delete s_open->getLast();   // the destructor takes it off the list
    delete s_open;
    s_open = nullptr;
}

//------------------------------------------------------------------------

S32 Window::getNumOpen(void)
{
    return s_open ? s_open->getSize() : 0;
}

//------------------------------------------------------------------------

void Window::realizeAll(void)
{
    // Showing a window may run callbacks; read the list again each time.
    for (S32 i = 0; s_open && i < s_open->getSize(); i++)
        s_open->get(i)->realize();
}

//------------------------------------------------------------------------

Window* Window::findWindow(U32 id)
{
    if (!s_open || !id)
        return nullptr;
    for (Window* w : *s_open)
        if (w->getId() == id)
            return w;
    return nullptr;
}

//------------------------------------------------------------------------

platform::NativeWindow* Window::createNativeWindow(const GLContext::Config& config)
{
    staticInit();
    GLContext::prepareWindowFormat(config);
    platform::NativeWindow* native = platform::createWindow(s_defaultSize);
    if (!native)
    {
        String err = clearError();
        fail("CreateWindow() failed!\n%s", err.getPtr());
    }
    return native;
}

//------------------------------------------------------------------------

bool Window::pollMessage(void)
{
    if (platform::pollEvent(s_message))
    {
        s_messageIsPaint = false;
        return true;
    }
    // As WM_PAINT on Windows: a paint is a message only when nothing else is queued.
    for (S32 i = 0; s_open && i < s_open->getSize(); i++)
    {
        Window* w = s_open->get(i);
        if (w->m_paintPending && w->m_isRealized && w->m_isVisible)
        {
            s_messageIsPaint = true;
            s_paintWindowId = w->getId();
            return true;
        }
    }
    return false;
}

//------------------------------------------------------------------------

void Window::waitMessage(void)
{
    // realizeAll may just have shown windows that now ask for their first paint.
    if (pollMessage())
        return;
    platform::waitEvent(s_message);
    s_messageIsPaint = false;
}

//------------------------------------------------------------------------

void Window::dispatchMessage(void)
{
    if (s_messageIsPaint)
    {
        s_messageIsPaint = false;
        Window* w = findWindow(s_paintWindowId);
        if (w)
        {
            addCallbackDepth(1);
            w->repaintNow();
            addCallbackDepth(-1);
        }
        return;
    }
    Window* w = findWindow(s_message.windowId);
    if (w)
        w->handleNativeEvent(s_message);
}

//------------------------------------------------------------------------

} // namespace FW

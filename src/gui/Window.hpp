// gui/Window.hpp: a top-level window that owns its OpenGL context and dispatches events to its listeners.
#pragma once

#include "base/Array.hpp"
#include "base/Hash.hpp"
#include "base/Math.hpp"
#include "base/String.hpp"
#include "gpu/GLContext.hpp"

namespace FW
{

class Image;

namespace platform
{
struct NativeWindow;
struct NativeEvent;
} // namespace platform

//------------------------------------------------------------------------

class Window
{
public:
    enum EventType
    {
        EventType_AddListener = 0,  // to a listener alone, right after addListener registered it
        EventType_RemoveListener,   // to a listener alone, right after removeListener removed it
        EventType_Close,            // the window was asked to close; the listeners decide what happens
        EventType_Resize,           // a paint found a client size other than the last one
        EventType_KeyDown,          // a key or mouse button went down or repeats; first half of a wheel step
        EventType_KeyUp,            // a key or mouse button went up; second half of a wheel step
        EventType_Char,             // one UTF-16 code unit typed
        EventType_Mouse,            // the mouse moved, or left the window
        EventType_Paint,            // every paint, between PrePaint and PostPaint
        EventType_PrePaint,         // every paint, first
        EventType_PostPaint,        // every paint, last
        EventType_Drop,             // files were dropped on the window
        EventType_PasteFiles,       // file names were pasted from the clipboard
        EventType_PasteImage,       // an image was pasted from the clipboard
    };

    struct Event
    {
        S32             type            = EventType_AddListener;
        String          key;                        // key name (gui/Keys.hpp) of key events, else empty
        S32             keyUnicode      = 0;        // keyToUnicode(key)
        S32             chars           = 0;        // the UTF-16 unit of EventType_Char, else 0
        bool            mouseKnown      = false;    // mousePos is valid
        Vec2i           mousePos        = Vec2i(0, 0);  // client pixels, y down
        Vec2i           mouseDelta      = Vec2i(0, 0);  // mousePos minus the last known position, when both are known
        bool            mouseDragging   = false;    // a mouse button is held
        Array<String>   files;                      // EventType_Drop and EventType_PasteFiles
        Image*          image           = nullptr;  // EventType_PasteImage; owned by the event, deleted after dispatch
        Window*         window          = nullptr;  // the window that sends the event
    };

    // Receives the events of the windows it is registered with.
    class Listener
    {
    public:
        virtual         ~Listener       (void) {}
        // Returns true when the event is consumed; the dispatch then stops.
        virtual bool    handleEvent     (const Event& ev) = 0;
    };

public:
    // Construction and appearance
    // A hidden window titled "Anonymous window" of client size 1024 x 768, windowed; in the open-window
    // list until destroyed. A failure of the window system is fatal ("CreateWindow() failed!...").
    Window(void);
    // Destroys the context and the native window and leaves the open-window list. Listeners get no
    // event; a window destroyed inside its own dispatch stops that dispatch safely.
    ~Window(void);

    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void                setTitle        (const String& title);
    const String&       getTitle        (void) const    { return m_title; }
    // Client size; while full screen it is kept and applied when full screen ends.
    void                setSize         (const Vec2i& size);
    // The current client size (0 x 0 while minimised).
    Vec2i               getSize         (void) const;
    // Shows or hides the window once it is realized; before that only the request is stored.
    void                setVisible      (bool visible);
    bool                isVisible       (void) const    { return m_isVisible; }
    void                setFullScreen   (bool isFull);
    bool                isFullScreen    (void) const    { return m_isFullScreen; }
    void                toggleFullScreen(void)          { setFullScreen(!m_isFullScreen); }
    // Shows (or hides, by the visible flag) the window the first time.
    void                realize         (void);
    bool                isRealized      (void) const    { return m_isRealized; }

    // Pixel-format request; a change after the context exists re-creates window and context at the next paint.
    void                setGLConfig     (const GLContext::Config& config);
    const GLContext::Config& getGLConfig(void) const    { return m_glConfig; }
    // The window's context (made on first use, with its view set to the client size), made current.
    GLContext*          getGL           (void);

    // Asks for a paint; it comes from the message loop once no other message is queued.
    void                repaint         (void);
    // Paints now: Resize when the size changed, PrePaint, Paint, PostPaint, then the buffer swap.
    // Nothing while another paint is running, or while the client area is empty.
    void                repaintNow      (void);
    // Queues a close request; it arrives later as EventType_Close.
    void                requestClose    (void);
    // Accepts or refuses dropped files.
    void                setDragAndDrop  (bool enabled)  { m_dragAndDrop = enabled; }
    // Ctrl+V and Shift+Insert paste file names (text/uri-list text on the clipboard), or else the clipboard's
    // picture (PNG or BMP data) as an ABGR_8888 image with its top row first.
    void                setPasteEnabled (bool enabled)  { m_pasteEnabled = enabled; }

    // Listeners (not owned). Adding null or a listener already there does nothing; a new one gets
    // EventType_AddListener. Removing sends EventType_RemoveListener to the removed listener.
    void                addListener     (Listener* listener);
    void                removeListener  (Listener* listener);
    // Removes every listener, last first.
    void                removeListeners (void);
    S32                 getNumListeners (void) const    { return m_listeners.getSize(); }

    // Input state
    // The names of the keys and mouse buttons held now.
    const Set<String>&  getKeysDown     (void) const    { return m_keysDown; }
    bool                isKeyDown       (const String& key) const { return m_keysDown.contains(key); }
    bool                isMouseKnown    (void) const    { return m_mouseKnown; }
    const Vec2i&        getMousePos     (void) const    { return m_mousePos; }

    // Dispatch: key, char and mouse events go to the newest listener first, all others to the oldest
    // first. A listener returning true, or a pending error, ends the chain; an error left pending
    // afterwards is fatal, and so is an exception that escapes a listener. A listener removed during
    // the dispatch is skipped; one added during it waits for the next event.
    void                postEvent       (const Event& ev);

    // Modal services
    // Draws the message over the window three times (visible, realized windows only), events discarded.
    void                showModalMessage(const String& msg);
    // Dialogs (gui/WindowDialogs.cpp), each in a modal scope. The open or save dialog for filters
    // "ext;ext:Description,..." returns the chosen names, relative to the current directory when
    // they can be; cancelled or failed: one empty name. zenity where it is installed, else a prompt
    // on standard input.
    Array<String>       showFileDialog  (const String& title, bool save, bool multiSelect, const String& filters,
                                         const String& initialDir = "", bool forceInitialDir = false);
    // A message box with an OK button (nothing while dialogs are off: FW_NO_DIALOGS=1).
    void                showMessageDialog(const String& title, const String& text);
    // Takes and dispatches every queued message without waiting, listeners seeing none of them.
    void                pollMessages    (void);

    // The window procedure: turns one native event into events (the message loop and tests call it).
    void                handleNativeEvent(const platform::NativeEvent& ev);
    platform::NativeWindow* getNative   (void) const    { return m_native; }
    U32                 getId           (void) const;

    // Process-wide operations
    // Once: starts the window system and installs the message loop's hooks; no display is fatal.
    static void         staticInit      (void);
    // Destroys every open window, last first, telling no listener.
    static void         staticDeinit    (void);
    // Number of open windows (0 before staticInit).
    static S32          getNumOpen      (void);
    // Realizes every window not yet realized.
    static void         realizeAll      (void);
    // The open window with that native id, or null.
    static Window*      findWindow      (U32 id);
    // A hidden native window for the pixel format of config (fatal on failure).
    static platform::NativeWindow* createNativeWindow(const GLContext::Config& config);

    // The message loop's event source (base/Main.hpp): takes a queued message, or the paint of a
    // window that asked for one once nothing else is queued; waits; dispatches the taken message.
    static bool         pollMessage     (void);
    static void         waitMessage     (void);
    static void         dispatchMessage (void);

private:
    struct DispatchGuard;

    // One native event, in named steps; each step stops once a listener has deleted the window.
    void                processNativeEvent(const platform::NativeEvent& ev, const DispatchGuard& guard);
    bool                postWhileAlive  (const Event& e, const DispatchGuard& guard);    // false once the window is gone
    void                dropHeldInput   (void);
    bool                releaseHeldKeys (const DispatchGuard& guard);
    void                paste           (const DispatchGuard& guard);
    void                keyChanged      (const platform::NativeEvent& ev, const DispatchGuard& guard);
    void                mouseMoved      (const platform::NativeEvent& ev, const DispatchGuard& guard);
    void                buttonChanged   (const platform::NativeEvent& ev, const DispatchGuard& guard);
    void                wheelTurned     (const platform::NativeEvent& ev, const DispatchGuard& guard);
    void                mouseLeft       (const DispatchGuard& guard);
    void                dropCompleted   (const DispatchGuard& guard);
    Event               createGenericEvent(S32 type) const;
    Event               createKeyEvent  (bool down, const String& key) const;
    Event               createCharEvent (S32 chars) const;
    void                postChars       (const String& utf8, const DispatchGuard& guard);
    void                recreate        (void);
    void                destroyNative   (void);
    bool                isDead          (const DispatchGuard& guard) const;

private:
    // Private data
    platform::NativeWindow* m_native        = nullptr;
    GLContext::Config   m_glConfig;                         // the request
    GLContext::Config   m_nativeConfig;                     // what the native window was made for
    bool                m_recreate          = false;
    GLContext*          m_gl                = nullptr;      // owned; made by getGL
    bool                m_isRealized        = false;
    bool                m_isVisible         = true;
    Array<Listener*>    m_listeners;                        // in the order of registration
    bool                m_pasteEnabled      = false;
    bool                m_dragAndDrop       = false;
    String              m_title;
    bool                m_isFullScreen      = false;
    Vec2i               m_pendingSize       = Vec2i(-1, -1);    // size asked for while full screen; (-1, -1): none
    Vec2i               m_savedPos          = Vec2i(0, 0);      // windowed position and size before full screen
    Vec2i               m_savedSize         = Vec2i(0, 0);
    Set<String>         m_keysDown;
    bool                m_releaseKeys       = false;        // send key-up for every held key at the next message
    bool                m_mouseKnown        = false;
    Vec2i               m_mousePos          = Vec2i(0, 0);
    S32                 m_captureCount      = 0;            // mouse buttons held; the mouse is captured while non-zero
    S32                 m_wheelAccum        = 0;
    Vec2i               m_prevSize          = Vec2i(-1, -1);    // client size seen by the last paint
    bool                m_paintPending      = false;
    Array<String>       m_dropFiles;                        // names of the drop in progress
    DispatchGuard*      m_guards            = nullptr;      // innermost dispatch running on this window
};

// File names of a text/uri-list (file:// lines, %XX decoded), as the clipboard paste reads them; empty
// when the text holds none.
Array<String> parseUriList(const String& text);

//------------------------------------------------------------------------
} // namespace FW

// gui/CommonControls.hpp: the authoring overlay: standard keys, timed messages, a panel of toggles and sliders, state files, screenshots.
#pragma once

#include "base/Array.hpp"
#include "base/Hash.hpp"
#include "base/Math.hpp"
#include "base/String.hpp"
#include "base/Timer.hpp"
#include "gui/Window.hpp"

namespace FW
{

class GLContext;
class StateDump;

//------------------------------------------------------------------------

class CommonControls : public Window::Listener
{
public:
    enum Feature
    {
        Feature_CloseOnEsc          = 1 << 0,   // "U+001B" asks the window to close
        Feature_CloseOnAltF4        = 1 << 1,   // "F4" with "Alt" asks the window to close
        Feature_RepaintOnF5         = 1 << 2,
        Feature_ShowFPSOnF9         = 1 << 3,
        Feature_HideControlsOnF10   = 1 << 4,
        Feature_FullScreenOnF11     = 1 << 5,
        Feature_ScreenshotOnPrtScn  = 1 << 6,   // on the release of "PrintScreen", taken at the next paint
        Feature_LoadStateOnNum      = 1 << 7,   // digits without "Alt"
        Feature_SaveStateOnAltNum   = 1 << 8,   // digits with "Alt"
        Feature_All                 = (1 << 9) - 1,
        Feature_Default             = Feature_All,
    };

    // An object whose state goes into the state files.
    class StateObject
    {
    public:
        virtual         ~StateObject    (void) {}
        // Takes its state from the dump; an error it sets makes the load fail.
        virtual void    readState       (StateDump& d) = 0;
        // Puts its state into the dump; an error it sets keeps the file from being written.
        virtual void    writeState      (StateDump& d) const = 0;
    };

    struct Key;

    struct Message
    {
        String          text;
        String          key;                // empty: none
        F32             highlightTime;      // overlay time of its appearance; FLT_MAX: "now" at the next use
        U32             abgr;
    };

    // A toggle, button or separator (both targets null).
    struct Toggle
    {
        bool*           boolTarget      = nullptr;  // flipped
        S32*            enumTarget      = nullptr;  // set to enumValue
        S32             enumValue       = 0;
        bool*           dirtyNotify     = nullptr;  // set when the target changes
        bool            isButton        = false;
        bool            isSeparator     = false;
        Key*            key             = nullptr;
        String          title;
        F32             highlightTime   = 0.0f;     // -FLT_MAX at creation; FLT_MAX: "now"
        bool            visible         = true;
        Vec2f           pos             = Vec2f(0.0f, 0.0f);    // written by the layout
        Vec2f           size            = Vec2f(0.0f, 0.0f);

        // Flips the flag, or sets the enum when it is not already the value; dirtyNotify on a change.
        void            activate        (void);
        // Whether the mark shows: the flag is set, or the enum holds the value.
        bool            isSet           (void) const;
    };

    struct Slider
    {
        F32*            floatTarget     = nullptr;  // exactly one target is set
        S32*            intTarget       = nullptr;
        bool*           dirtyNotify     = nullptr;
        F32             remainder       = 0.0f;     // what an integer target did not take
        F32             min             = 0.0f;
        F32             max             = 1.0f;
        bool            isExponential   = false;
        Key*            increaseKey     = nullptr;
        Key*            decreaseKey     = nullptr;
        String          format;                     // printf format of one F32 (float targets) or S32 (int targets)
        F32             speed           = 0.25f;    // positions per second while a key is held
        F32             highlightTime   = 0.0f;
        bool            visible         = true;
        bool            stackWithPrevious = false;
        Vec2f           blockPos        = Vec2f(0.0f, 0.0f);    // written by the layout
        Vec2f           blockSize       = Vec2f(0.0f, 0.0f);
        Vec2f           knobPos         = Vec2f(0.0f, 0.0f);
        Vec2f           knobSize        = Vec2f(0.0f, 0.0f);

        // The value's place in [0, 1] of the range (logarithmic when exponential).
        F32             getPos          (bool includeRemainder) const;
        // Sets the value at a place (clamped; NaN counts as 0); integers keep the rounding's remainder.
        void            setPos          (F32 pos);
        // Bottom of the knob for the current value.
        F32             getKnobPosY     (bool includeRemainder) const;
        // The label: the format applied to the value.
        String          formatValue     (void) const;
        // An integer target moves by delta within the range (float targets: nothing).
        void            stepInt         (S32 delta);
    };

    // The bindings of one key name.
    struct Key
    {
        String          id;
        Array<Toggle*>  toggles;
        Array<Slider*>  increaseSliders;
        Array<Slider*>  decreaseSliders;
    };

public:
    // Public methods
    // Both file prefixes come from the executable's name.
    explicit            CommonControls  (U32 features = Feature_Default);
    // Deletes the controls, keys and messages; not the state objects.
    virtual             ~CommonControls (void);

    CommonControls(const CommonControls&) = delete;
    CommonControls& operator=(const CommonControls&) = delete;

    // Returns true when the event was consumed (a click or drag on the panel).
    virtual bool        handleEvent     (const Window::Event& ev);

    // A message at the bottom left for three seconds, one entry per non-empty line of the text, the first line on
    // top. A key replaces the earlier message with the same key, all its lines; an empty text only removes it. The
    // text is shown as it is (never a format).
    void                message         (const String& text, const String& key = "", U32 abgr = 0xFFFFFFFFu);

    // The general toggle: a flag (boolTarget), a choice (enumTarget = enumValue), a button, or a
    // separator (no targets). key may be empty.
    void                addToggle       (bool* boolTarget, S32* enumTarget, S32 enumValue, bool isButton,
                                         const String& key, const String& title, bool* dirtyNotify = nullptr);
    void                addToggle       (bool* target, const String& key, const String& title, bool* dirtyNotify = nullptr) { addToggle(target, nullptr, 0, false, key, title, dirtyNotify); }
    void                addToggle       (S32* target, S32 value, const String& key, const String& title, bool* dirtyNotify = nullptr) { addToggle(nullptr, target, value, false, key, title, dirtyNotify); }
    void                addButton       (bool* target, const String& key, const String& title, bool* dirtyNotify = nullptr) { addToggle(target, nullptr, 0, true, key, title, dirtyNotify); }
    void                addButton       (S32* target, S32 value, const String& key, const String& title, bool* dirtyNotify = nullptr) { addToggle(nullptr, target, value, true, key, title, dirtyNotify); }
    void                addSeparator    (void);

    // A vertical slider on one target (exactly one of floatTarget, intTarget). Exponential sliders
    // need 0 < min; every slider needs min != max (asserted).
    void                addSlider       (F32* floatTarget, S32* intTarget, F32 min, F32 max, bool isExponential,
                                         const String& increaseKey, const String& decreaseKey, const String& format,
                                         F32 speed = 0.25f, bool* dirtyNotify = nullptr);
    void                addSlider       (F32* target, F32 min, F32 max, bool isExponential, const String& increaseKey,
                                         const String& decreaseKey, const String& format, F32 speed = 0.25f, bool* dirtyNotify = nullptr)
                                        { addSlider(target, nullptr, min, max, isExponential, increaseKey, decreaseKey, format, speed, dirtyNotify); }
    void                addSlider       (S32* target, S32 min, S32 max, bool isExponential, const String& increaseKey,
                                         const String& decreaseKey, const String& format, F32 speed = 0.25f, bool* dirtyNotify = nullptr)
                                        { addSlider(nullptr, target, (F32)min, (F32)max, isExponential, increaseKey, decreaseKey, format, speed, dirtyNotify); }
    // Sliders added between these two share one column, the first on top.
    void                beginSliderStack(void);
    void                endSliderStack  (void)          { m_sliderStackBegun = false; }

    // Removes and deletes every control bound to target; the next slider heads a removed head's column.
    void                removeControl   (const void* target);
    // Deletes every control and key record.
    void                resetControls   (void);
    // Whether controls created from now on are visible.
    void                setControlVisibility(bool visible) { m_controlVisibility = visible; }

    void                showControls    (bool show)     { m_showControls = show; repaint(); }
    void                showFPS         (bool show)     { m_showFPS = show; repaint(); }
    bool                getShowControls (void) const    { return m_showControls; }
    bool                getShowFPS      (void) const    { return m_showFPS; }
    // The frame-rate average of the last renders, in seconds per frame.
    F32                 getAvgFrameTime (void) const    { return m_avgFrameTime; }

    // State objects (not owned); null and duplicates are ignored.
    void                addStateObject  (StateObject* obj);
    void                removeStateObject(StateObject* obj);

    // The record of a key name, created on first use.
    Key*                getKey          (const String& name);
    // 1, x 5 with the space bar held, x 0.2 with Control held (1 without a window).
    F32                 getKeyBoost     (void) const;
    // Shows every toggle's title again.
    void                flashButtonTitles(void);
    // Hides the window and reads a new value from standard input (kept on no number).
    void                enterSliderValue(Slider* slider);

    // State files and screenshots (gui/CommonControlsState.cpp).
    // The slot files are "<prefix>%03d.dat"; the default prefix is "state_<exe>_".
    void                setStatePrefix  (const String& prefix) { m_statePrefix = prefix; }
    const String&       getStatePrefix  (void) const    { return m_statePrefix; }
    String              getStateFileName(S32 slot) const;
    void                setScreenshotPrefix(const String& prefix) { m_screenshotPrefix = prefix; }
    // "<prefix><16 letters of the system time>.png"; later times sort later.
    String              getScreenshotFileName(void) const;
    // True when the file was read and every state object took its state; the message "StateIO"
    // tells the outcome. The thread's error is left as it was. A file of more than 64 MiB is refused before its dump is read.
    bool                loadState       (const String& fileName);
    // True when the file was written. It is written under a temporary name and renamed, so a failed
    // save leaves the old file as it was.
    bool                saveState       (const String& fileName);
    // Ask for a file name (false without a window or a name), then load or save.
    bool                loadStateDialog (void);
    bool                saveStateDialog (void);

    // One bevelled panel in window pixels: interior, light (top-left) and dark (bottom-right) edges.
    static void         drawPanel       (GLContext* gl, const Vec2f& pos, const Vec2f& size, U32 interiorAbgr, U32 topLeftAbgr, U32 bottomRightAbgr);

    // Pure helpers of the names (tested alone).
    // The name of an executable path: after the last '/' or '\' before the first '.'; 255 characters at most.
    static String       getExecutableName(const char* path);
    // The sixteen letters 'a' + each 4-bit group of a FILETIME value, most significant first.
    static String       encodeFileTime  (U64 fileTime);

    // Internal steps, public for tests.
    void                layout          (const Vec2f& viewSize, F32 fontHeight);
    void                hitTest         (const Vec2f& pos);
    void                render          (GLContext* gl);
    F32                 fade            (F32& time);
    static U32          fadeColor       (U32 abgr, F32 fade);
    void                setSliderFromKnobPosY(Slider* slider, F32 y);
    void                clearActive     (void)          { m_activeSlider = -1; m_activeToggle = -1; }
    const Array<Toggle*>&  getToggles   (void) const    { return m_toggles; }
    const Array<Slider*>&  getSliders   (void) const    { return m_sliders; }
    const Array<Message>&  getMessages  (void) const    { return m_messages; }
    S32                 getActiveToggle (void) const    { return m_activeToggle; }
    S32                 getActiveSlider (void) const    { return m_activeSlider; }
    bool                isDragging      (void) const    { return m_dragging; }
    F32                 getRightX       (void) const    { return m_rightX; }
    Window*             getWindow       (void) const    { return m_window; }
    // The overlay's clock: seconds of its timer's total.
    F32                 getTime         (void) const    { return m_timer.getTotal(); }

private:
    // The steps of handleEvent; the handlers return whether they consumed the event.
    bool                handleKeyDown   (const Window::Event& ev);
    void                handleStateKey  (S32 slot, bool alt);
    void                applyKeyBindings(const String& keyId);
    bool                handleKeyUp     (const Window::Event& ev);
    void                updateHover     (const Window::Event& ev);
    // The steps of layout: the slider columns from the right edge, then the toggle columns left of them, each
    // moving m_rightX to its column's left.
    void                layoutSliders   (const Vec2f& viewSize, F32 fontHeight);
    void                layoutToggles   (const Vec2f& viewSize, F32 fontHeight);
    // The steps of render, in drawing order; each returns whether it wants another frame.
    bool                renderToggles   (GLContext* gl, bool drawFrame);
    bool                renderSliders   (GLContext* gl, bool drawFrame, F32 dt);
    bool                renderFPS       (GLContext* gl, bool drawFrame, F32 dt);
    bool                renderMessages  (GLContext* gl, bool drawFrame);
    bool                renderActiveLabel(GLContext* gl);

    void                repaint         (void);
    F32                 now             (void)          { return m_timer.getTotal(); }
    void                captureScreenshot(GLContext* gl);
    void                deleteKeys      (void);

private:
    // Private data
    U32                 m_features;
    Window*             m_window            = nullptr;
    Timer               m_timer;
    bool                m_showControls      = true;
    bool                m_showFPS           = false;
    String              m_statePrefix;
    String              m_screenshotPrefix;
    Array<Message>      m_messages;                     // newest first
    Array<Toggle*>      m_toggles;                      // in order of creation; owned
    Array<Slider*>      m_sliders;                      // in order of creation; owned
    Array<StateObject*> m_stateObjects;                 // not owned
    Hash<String, Key*>  m_keyHash;                      // owned
    bool                m_sliderStackBegun  = false;
    bool                m_sliderStackEmpty  = false;
    bool                m_controlVisibility = true;
    Vec2f               m_viewSize          = Vec2f(1.0f, 1.0f);
    F32                 m_fontHeight        = 1.0f;
    F32                 m_rightX            = 0.0f;
    S32                 m_activeSlider      = -1;       // always an index into m_sliders, or -1
    S32                 m_activeToggle      = -1;       // always an index into m_toggles, or -1
    bool                m_dragging          = false;
    F32                 m_avgFrameTime      = 1.0f / 60.0f;
    bool                m_screenshotRequested = false;
};

//------------------------------------------------------------------------
} // namespace FW

// gui/CommonControls.cpp: the overlay's controls, keys, messages, layout, hit test and drawing.
//
// [SECTION] Toggles and sliders
// [SECTION] Construction and controls
// [SECTION] Events
// [SECTION] Layout and hit test
// [SECTION] Drawing
#include "gui/CommonControls.hpp"
#include "base/Error.hpp"
#include "base/Print.hpp"
#include "gpu/GLContext.hpp"
#include "gui/Keys.hpp"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace FW
{

namespace
{

bool isFiniteValue(F32 v)
{
    // setPos relies on this to catch a NaN or infinite result before the cast to S32, which has no
    // defined result for such values.
    return std::isfinite(v);
}

} // namespace

//------------------------------------------------------------------------
// [SECTION] Toggles and sliders
//------------------------------------------------------------------------

void CommonControls::Toggle::activate(void)
{
    // A bool target flips on each activation, while an enum target takes enumValue. Activating an
    // enum choice that is already selected returns early, so dirtyNotify is raised just for real
    // changes.
    if (boolTarget)
        *boolTarget = !*boolTarget;
    else if (enumTarget && *enumTarget != enumValue)
        *enumTarget = enumValue;
    else
        return;
    if (dirtyNotify)
        *dirtyNotify = true;
}

//------------------------------------------------------------------------

bool CommonControls::Toggle::isSet(void) const
{
    // With neither target, as for a separator, the result is false.
    return boolTarget ? *boolTarget : (enumTarget && *enumTarget == enumValue);
}

//------------------------------------------------------------------------

F32 CommonControls::Slider::getPos(bool includeRemainder) const
{
    // An integer target holds the rounded value, and remainder holds the fraction that rounding
    // took away. Adding it back gives the exact place that setPos last computed.
    F32 v = floatTarget ? *floatTarget : (F32)*intTarget;
    if (includeRemainder)
        v += remainder;
    // The exponential case measures the place in log space: with min 1 and max 100, a value of 10
    // gives 0.5, where the linear formula would give about 0.09.
    F32 p = isExponential ? (std::log(v) - std::log(min)) / (std::log(max) - std::log(min)) : (v - min) / (max - min);
    // NaN fails a comparison with itself. It arises when an exponential slider's target is
    // negative, since its logarithm is undefined, and the knob then sits at the bottom.
    if (!(p == p))
        return 0.0f;
    return clamp(p, 0.0f, 1.0f);
}

//------------------------------------------------------------------------

void CommonControls::Slider::setPos(F32 pos)
{
    // A NaN place (a degenerate knob) counts as the bottom.
    if (!(pos == pos))
        pos = 0.0f;
    // Callers may pass a place beyond either end, from a drag past the well or a held key, so the
    // limit is applied here.
    pos = clamp(pos, 0.0f, 1.0f);
    // Inverse of getPos: the ends are blended in log space for an exponential slider, so pos 0.5
    // between 1 and 100 gives 10.
    F32 v = isExponential ? std::exp((1.0f - pos) * std::log(min) + pos * std::log(max)) : (1.0f - pos) * min + pos * max;
    bool changed;
    if (floatTarget)
    {
        // The comparison has to come before the store, or dirtyNotify would never see a
        // difference.
        changed = (*floatTarget != v);
        *floatTarget = v;
        // A float target stores the value in full, so there is no lost fraction to carry.
        remainder = 0.0f;
    }
    else
    {
        // Rounds to the nearest integer with halves going away from zero: 2.5 becomes 3 and -2.5
        // becomes -3.
        F32 r = std::trunc(v + ((v >= 0.0f) ? 0.5f : -0.5f));
        // The upper limit is the largest F32 below 2^31. The next F32 is 2^31 itself, which does
        // not fit in S32.
        S32 iv = isFiniteValue(r) ? (S32)clamp(r, -2147483648.0f, 2147483520.0f) : 0;
        changed = (*intTarget != iv);
        *intTarget = iv;
        // Keeps what rounding dropped, so that small moves add up. A value of 2.3 stores 2 with
        // remainder 0.3, and the next move starts from 2.3 rather than 2.
        remainder = v - (F32)iv;
    }
    // A move that changes just the remainder of an integer slider does not count as a change.
    if (changed && dirtyNotify)
        *dirtyNotify = true;
}

//------------------------------------------------------------------------

F32 CommonControls::Slider::getKnobPosY(bool includeRemainder) const
{
    // The knob's bottom edge travels over the well's height less the knob and 3 pixels, 2 below
    // and 1 above. With a well of 100 and a knob of 25 at blockPos.y 0, it runs from 2 to 74.
    // setSliderFromKnobPosY is the inverse and must use the same margins.
    return getPos(includeRemainder) * (blockSize.y - knobSize.y - 3.0f) + blockPos.y + 2.0f;
}

//------------------------------------------------------------------------

String CommonControls::Slider::formatValue(void) const
{
    // The format given to addSlider has to suit the kind of target: a floating-point conversion
    // for a float target, an integer one for an integer target.
    String s;
    if (floatTarget)
        s.setFormat(format.getPtr(), (double)*floatTarget);
    else
        s.setFormat(format.getPtr(), *intTarget);
    return s;
}

//------------------------------------------------------------------------

void CommonControls::Slider::stepInt(S32 delta)
{
    // Float sliders ignore single key steps; they move in renderSliders for as long as the key is
    // held.
    if (!intTarget)
        return;
    // The arithmetic is done in 64 bits, so a step from the largest or smallest S32 cannot
    // overflow before the limits are applied. The limits lose their fraction: a max of 9.7 gives
    // 9.
    S64 lo = (S64)std::trunc(min);
    S64 hi = (S64)std::trunc(max);
    S64 v = (S64)*intTarget + delta;
    v = (v < lo) ? lo : (v > hi) ? hi : v;
    bool changed = (*intTarget != (S32)v);
    *intTarget = (S32)v;
    // The step lands on a whole number, so an old fraction must not shift the next drag or
    // held-key move.
    remainder = 0.0f;
    if (changed && dirtyNotify)
        *dirtyNotify = true;
}

//------------------------------------------------------------------------
// [SECTION] Construction and controls
//------------------------------------------------------------------------

CommonControls::CommonControls(U32 features)
:   m_features(features)
{
    String exe = getExecutableName(nullptr);
    m_statePrefix = String("state_") + exe + "_";
    m_screenshotPrefix = String("screenshot_") + exe + "_";
    m_messages.setCapacity(6);
}

//------------------------------------------------------------------------

CommonControls::~CommonControls(void)
{
    // Toggles, sliders and keys are owned by this object and freed here. Targets and state objects
    // stay with whoever registered them.
    resetControls();
}

//------------------------------------------------------------------------

void CommonControls::repaint(void)
{
    // Without an attached window this does nothing, so controls and messages can be added before
    // the listener is.
    if (m_window)
        m_window->repaint();
}

//------------------------------------------------------------------------

void CommonControls::message(const String& text, const String& key, U32 abgr)
{
    // Every line of the message it replaces.
    if (key.getLength())
        for (S32 i = m_messages.getSize(); i-- > 0;)
            if (m_messages[i].key == key)
                m_messages.remove(i);
    // Empty text together with a key is thus a way to withdraw a message: the old lines are gone
    // and nothing takes their place.
    if (text.isEmpty())
        return;
    // A label is one line: each line is a message of its own, the first inserted first so that it ends up on top
    // (the newest is drawn lowest). Empty lines are left out.
    const char* p = text.getPtr();
    const char* end = p + text.getLength();
    bool added = false;
    while (p < end)
    {
        const char* lineEnd = (const char*)memchr(p, '\n', (size_t)(end - p));
        if (!lineEnd)
            lineEnd = end;
        if (lineEnd > p)
        {
            Message m;
            m.text = String().set(p, lineEnd);
            // Each line carries the same key, so that a later message with that key removes the
            // whole group.
            m.key = key;
            // FLT_MAX marks a fade that has not begun. The first call to fade() replaces it with
            // the current time, so time spent waiting for a paint does not shorten the message.
            m.highlightTime = FLT_MAX;
            m.abgr = abgr;
            m_messages.insert(0, m);
            added = true;
        }
        p = lineEnd + 1;
    }
    if (added)
        repaint();
}

//------------------------------------------------------------------------

void CommonControls::addToggle(bool* boolTarget, S32* enumTarget, S32 enumValue, bool isButton,
                               const String& key, const String& title, bool* dirtyNotify)
{
    Toggle* t = new Toggle;
    t->boolTarget = boolTarget;
    t->enumTarget = enumTarget;
    t->enumValue = enumValue;
    t->dirtyNotify = dirtyNotify;
    t->isButton = isButton;
    // A toggle without a target is a separator. It is never drawn or hit, and layoutToggles uses
    // it as a group boundary.
    t->isSeparator = (!boolTarget && !enumTarget);
    // getKey creates the key entry on first use, so controls that name the same key share one
    // entry and all react to it.
    t->key = key.getLength() ? getKey(key) : nullptr;
    t->title = title;
    // A start time this far in the past makes fade() return a huge number, so a new control does
    // not show its title until it is highlighted.
    t->highlightTime = -FLT_MAX;
    // Visibility is copied when the control is added; a later change of m_controlVisibility leaves
    // this control as it is.
    t->visible = m_controlVisibility;
    m_toggles.add(t);
    // The key's list holds plain pointers and m_toggles holds the owning one. removeControl has to
    // clear both.
    if (t->key)
        t->key->toggles.add(t);
    if (m_showControls)
        repaint();
}

//------------------------------------------------------------------------

void CommonControls::addSeparator(void)
{
    addToggle(nullptr, nullptr, 0, false, "", "", nullptr);
}

//------------------------------------------------------------------------

void CommonControls::addSlider(F32* floatTarget, S32* intTarget, F32 min, F32 max, bool isExponential,
                               const String& increaseKey, const String& decreaseKey, const String& format,
                               F32 speed, bool* dirtyNotify)
{
    // The rest of the slider code picks the float target if there is one and otherwise
    // dereferences the integer target without a test, so exactly one must be set.
    FW_ASSERT(((floatTarget != nullptr) != (intTarget != nullptr)) && "CommonControls::addSlider needs exactly one target");
    // getPos divides by the width of the range.
    FW_ASSERT(min != max && "CommonControls::addSlider needs a range that is not empty");
    // Both limits pass through a logarithm, which needs values above zero.
    FW_ASSERT((!isExponential || (min > 0.0f && max > 0.0f)) && "an exponential slider needs a positive range");

    Slider* s = new Slider;
    s->floatTarget = floatTarget;
    s->intTarget = intTarget;
    s->dirtyNotify = dirtyNotify;
    s->remainder = 0.0f;
    s->min = min;
    s->max = max;
    s->isExponential = isExponential;
    s->increaseKey = increaseKey.getLength() ? getKey(increaseKey) : nullptr;
    s->decreaseKey = decreaseKey.getLength() ? getKey(decreaseKey) : nullptr;
    s->format = format;
    s->speed = speed;
    s->highlightTime = -FLT_MAX;
    s->visible = m_controlVisibility;
    // The first slider after beginSliderStack heads a column and later ones join it: adding A, B
    // and C gives false, true, true. Outside a stack each slider has a column to itself.
    s->stackWithPrevious = (m_sliderStackBegun && !m_sliderStackEmpty);
    m_sliders.add(s);
    if (s->increaseKey)
        s->increaseKey->increaseSliders.add(s);
    if (s->decreaseKey)
        s->decreaseKey->decreaseSliders.add(s);
    m_sliderStackEmpty = false;
    if (m_showControls)
        repaint();
}

//------------------------------------------------------------------------

void CommonControls::beginSliderStack(void)
{
    m_sliderStackBegun = true;
    m_sliderStackEmpty = true;
}

//------------------------------------------------------------------------

void CommonControls::removeControl(const void* target)
{
    bool removed = false;
    // Walks backwards so that removing an entry does not shift those still to be checked. Several
    // controls may share one target, and all of them go.
    for (S32 i = m_toggles.getSize() - 1; i >= 0; i--)
    {
        Toggle* t = m_toggles[i];
        if ((const void*)t->boolTarget != target && (const void*)t->enumTarget != target)
            continue;
        // The key entry outlives the toggle, so its pointer has to be dropped before the delete,
        // or the next press of that key would use freed memory.
        if (t->key)
            t->key->toggles.removeItem(t);
        m_toggles.remove(i);
        delete t;
        removed = true;
    }
    for (S32 i = m_sliders.getSize() - 1; i >= 0; i--)
    {
        Slider* s = m_sliders[i];
        if ((const void*)s->floatTarget != target && (const void*)s->intTarget != target)
            continue;
        // When the head of a stack goes, the next slider becomes the head. Otherwise it would
        // attach itself to the column of the slider before the removed one.
        if (!s->stackWithPrevious && i + 1 < m_sliders.getSize())
            m_sliders[i + 1]->stackWithPrevious = false;
        if (s->increaseKey)
            s->increaseKey->increaseSliders.removeItem(s);
        if (s->decreaseKey)
            s->decreaseKey->decreaseSliders.removeItem(s);
        m_sliders.remove(i);
        delete s;
        removed = true;
    }
    // The active indices would point at other controls now.
    if (removed)
    {
        clearActive();
        m_dragging = false;
        repaint();
    }
}

//------------------------------------------------------------------------

void CommonControls::resetControls(void)
{
    for (Toggle* t : m_toggles)
        delete t;
    for (Slider* s : m_sliders)
        delete s;
    m_toggles.reset();
    m_sliders.reset();
    // Key entries hold pointers to the controls just deleted, so they cannot be kept.
    deleteKeys();
    clearActive();
    m_dragging = false;
}

//------------------------------------------------------------------------

void CommonControls::deleteKeys(void)
{
    // The hash stores bare pointers, so each key is freed before clear() drops the slots.
    for (S32 slot = m_keyHash.firstSlot(); slot != -1; slot = m_keyHash.nextSlot(slot))
        delete m_keyHash.getSlot(slot).value;
    m_keyHash.clear();
}

//------------------------------------------------------------------------

void CommonControls::addStateObject(StateObject* obj)
{
    // Null and already registered objects are ignored, so registering an object twice is harmless.
    if (!obj || m_stateObjects.contains(obj))
        return;
    if (!m_stateObjects.getCapacity())
        m_stateObjects.setCapacity(32);
    m_stateObjects.add(obj);
}

//------------------------------------------------------------------------

void CommonControls::removeStateObject(StateObject* obj)
{
    m_stateObjects.removeItem(obj);
}

//------------------------------------------------------------------------

CommonControls::Key* CommonControls::getKey(const String& name)
{
    // One entry exists per name, and a returned pointer stays good until deleteKeys. Looking up an
    // unbound key also creates an entry, with empty lists.
    Key** found = m_keyHash.search(name);
    if (found)
        return *found;
    Key* key = new Key;
    key->id = name;
    m_keyHash.add(name, key);
    return key;
}

//------------------------------------------------------------------------

F32 CommonControls::getKeyBoost(void) const
{
    // The factors multiply: space gives 5, Control gives 0.2, and both together cancel out to 1.
    F32 boost = 1.0f;
    if (!m_window)
        return boost;
    if (m_window->isKeyDown("U+0020"))
        boost *= 5.0f;
    if (m_window->isKeyDown("Control"))
        boost *= 0.2f;
    return boost;
}

//------------------------------------------------------------------------

void CommonControls::flashButtonTitles(void)
{
    // Restarts the fade of each title at the next paint, as if the mouse had just left every
    // toggle.
    for (Toggle* t : m_toggles)
        t->highlightTime = FLT_MAX;
    repaint();
}

//------------------------------------------------------------------------

void CommonControls::enterSliderValue(Slider* slider)
{
    FW_ASSERT(slider && "CommonControls::enterSliderValue needs a slider");
    // The value is typed in the console and scanf blocks until it arrives, so the window is hidden
    // meanwhile and shown again on both outcomes.
    if (m_window)
        m_window->setVisible(false);
    logPrintf("\nEnter %s:\n", slider->formatValue().getPtr());
    // The prompt has to be out before the program blocks on input.
    fflush(stdout);

    bool changed = false;
    int got;
    if (slider->floatTarget)
    {
        float v = 0.0f;
        got = scanf("%g", &v);
        if (got == 1)
        {
            changed = (*slider->floatTarget != v);
            *slider->floatTarget = v;
        }
    }
    else
    {
        int v = 0;
        got = scanf("%d", &v);
        if (got == 1)
        {
            changed = (*slider->intTarget != v);
            *slider->intTarget = v;
        }
    }

    if (got != 1)
    {
        logPrintf("No value entered.\n");
        // Discards the word that could not be parsed, or the next attempt would read it again. A
        // negative result means end of input or an error, and clearing that state lets a later
        // read try again.
        if (scanf("%*s") < 0)
            clearerr(stdin);
    }
    else
    {
        // The typed number replaces the value entirely, including any fraction left from an
        // earlier drag.
        slider->remainder = 0.0f;
        if (changed && slider->dirtyNotify)
            *slider->dirtyNotify = true;
    }
    if (m_window)
        m_window->setVisible(true);
}

//------------------------------------------------------------------------
// [SECTION] Events
//------------------------------------------------------------------------

bool CommonControls::handleEvent(const Window::Event& ev)
{
    bool consumed = false;
    switch (ev.type)
    {
    case Window::EventType_AddListener:
        m_window = ev.window;
        m_timer.unstart();
        m_dragging = false;
        m_avgFrameTime = 1.0f / 60.0f;
        m_screenshotRequested = false;
        repaint();
        return false;

    case Window::EventType_RemoveListener:
        // The order matters: repaint() needs m_window and would do nothing once it is cleared.
        repaint();
        m_window = nullptr;
        return false;

    case Window::EventType_KeyDown:
        consumed = handleKeyDown(ev);
        // Whatever happened above, the key's own bindings act too.
        applyKeyBindings(ev.key);
        break;

    case Window::EventType_KeyUp:
        consumed = handleKeyUp(ev);
        break;

    case Window::EventType_Mouse:
        if (m_dragging && m_activeSlider != -1)
        {
            Slider* s = m_sliders[m_activeSlider];
            // Moves the knob by the mouse delta, subtracted because mouse y grows downwards and
            // layout y upwards. The remainder keeps slow drags alive: for an integer range of 0 to
            // 3 and a travel of 72, one pixel is about 0.04, which would round away each time
            // without it.
            setSliderFromKnobPosY(s, s->getKnobPosY(true) - (F32)ev.mouseDelta.y);
        }
        break;

    default:
        break;
    }

    GLContext* gl = nullptr;
    if (ev.type == Window::EventType_Paint && m_window)
    {
        gl = m_window->getGL();
        // Layout runs first so that updateHover tests the mouse against current positions, and
        // render then draws with both up to date.
        layout(Vec2f(gl->getViewSize()), (F32)gl->getFontHeight());
    }
    updateHover(ev);
    if (gl)
        render(gl);
    return consumed;
}

// Returns true just for mouse presses that a control takes. Keyboard shortcuts act but are
// reported as not consumed.
bool CommonControls::handleKeyDown(const Window::Event& ev)
{
    bool alt = (m_window && m_window->isKeyDown("Alt"));
    if (ev.key == "U+001B" && (m_features & Feature_CloseOnEsc))
    {
        if (m_window)
            m_window->requestClose();
    }
    else if (ev.key == "F4" && alt && (m_features & Feature_CloseOnAltF4))
    {
        if (m_window)
            m_window->requestClose();
    }
    else if (ev.key == "F5" && (m_features & Feature_RepaintOnF5))
        repaint();
    else if (ev.key == "F9" && (m_features & Feature_ShowFPSOnF9))
    {
        // Starts the average afresh at 60 frames per second, so that a figure from an earlier
        // display does not linger.
        m_avgFrameTime = 1.0f / 60.0f;
        m_showFPS = !m_showFPS;
        repaint();
    }
    else if (ev.key == "F10" && (m_features & Feature_HideControlsOnF10))
    {
        // A hidden slider must not go on following the mouse.
        m_dragging = false;
        m_showControls = !m_showControls;
        repaint();
    }
    else if (ev.key == "F11" && (m_features & Feature_FullScreenOnF11))
    {
        if (m_window)
            m_window->setFullScreen(!m_window->isFullScreen());
    }
    else if (ev.key == FW_KEY_MOUSE_LEFT && (m_activeSlider != -1 || m_activeToggle != -1))
    {
        // Set for toggles as well as sliders: it freezes the active control in updateHover until
        // the button is released, and it makes a button draw as pressed.
        m_dragging = true;
        if (m_activeToggle != -1)
            m_toggles[m_activeToggle]->activate();
        return true;
    }
    else if (ev.key == FW_KEY_MOUSE_MIDDLE && m_activeSlider != -1 && !m_dragging)
    {
        enterSliderValue(m_sliders[m_activeSlider]);
        return true;
    }
    else if (ev.keyUnicode >= '0' && ev.keyUnicode <= '9' && m_stateObjects.getSize())
        handleStateKey(ev.keyUnicode - '0', alt);
    return false;
}

// Slot 0 opens a dialog, and slots 1 to 9 go straight to a numbered file. Without Alt the key
// loads, with Alt it saves, each under its own feature flag.
void CommonControls::handleStateKey(S32 slot, bool alt)
{
    if (!alt && (m_features & Feature_LoadStateOnNum))
    {
        if (slot == 0)
            loadStateDialog();
        else
            loadState(getStateFileName(slot));
    }
    else if (alt && (m_features & Feature_SaveStateOnAltNum))
    {
        if (slot == 0)
            saveStateDialog();
        else
            saveState(getStateFileName(slot));
    }
}

// Acts once per key-down event. Integer sliders step by one here, and if the key stays down
// renderSliders moves them on from there.
void CommonControls::applyKeyBindings(const String& keyId)
{
    Key* key = getKey(keyId);
    for (Toggle* t : key->toggles)
    {
        t->activate();
        t->highlightTime = FLT_MAX;
    }
    for (Slider* s : key->increaseSliders)
        s->stepInt(1);
    for (Slider* s : key->decreaseSliders)
        s->stepInt(-1);
    // Needed for float sliders too, although stepInt skips them: the held key is polled during
    // painting, so a first paint must be requested to get the motion going.
    if (key->increaseSliders.getSize() || key->decreaseSliders.getSize())
        repaint();
}

bool CommonControls::handleKeyUp(const Window::Event& ev)
{
    if (ev.key == "PrintScreen" && (m_features & Feature_ScreenshotOnPrtScn))
    {
        // The capture itself waits for the next render, where a GL context is at hand.
        m_screenshotRequested = true;
        repaint();
    }
    else if (ev.key == FW_KEY_MOUSE_LEFT && m_dragging)
    {
        m_dragging = false;
        return true;
    }
    return false;
}

void CommonControls::updateHover(const Window::Event& ev)
{
    // During a drag the active control stays fixed, so a slider keeps following the mouse after
    // the cursor has left its knob.
    if (!m_dragging)
    {
        clearActive();
        // Flips y, since events count from the top and layout from the bottom. In a view 100
        // pixels high, mouse row 0 becomes 99.
        if (m_showControls && ev.mouseKnown && !ev.mouseDragging)
            hitTest(Vec2f((F32)ev.mousePos.x, m_viewSize.y - (F32)ev.mousePos.y - 1.0f));
    }
    if (m_activeSlider != -1 || m_activeToggle != -1)
    {
        // Being reset while the control is active, the label's fade starts when the mouse leaves
        // and not when it arrived.
        if (m_activeSlider != -1)
            m_sliders[m_activeSlider]->highlightTime = FLT_MAX;
        if (m_activeToggle != -1)
            m_toggles[m_activeToggle]->highlightTime = FLT_MAX;
        if (m_showControls)
            repaint();
    }
}

//------------------------------------------------------------------------
// [SECTION] Layout and hit test
//------------------------------------------------------------------------

void CommonControls::layout(const Vec2f& viewSize, F32 fontHeight)
{
    m_viewSize = viewSize;
    m_fontHeight = fontHeight;
    // m_rightX is the left edge of the space used so far. Sliders move it left from the view's
    // edge, toggles go on from there, and renderFPS places its text beside the result, so this
    // order has to hold.
    m_rightX = viewSize.x;
    layoutSliders(viewSize, fontHeight);
    layoutToggles(viewSize, fontHeight);
}

void CommonControls::layoutSliders(const Vec2f& viewSize, F32 fontHeight)
{
    // Slider columns, right to left; the head of a stack is at the top of its column.
    for (S32 end = m_sliders.getSize() - 1; end >= 0;)
    {
        // Finds the column's first slider by walking back to one that does not stack with its
        // predecessor.
        S32 head = end;
        while (head > 0 && m_sliders[head]->stackWithPrevious)
            head--;
        S32 numVisible = 0;
        for (S32 i = head; i <= end; i++)
            if (m_sliders[i]->visible)
                numVisible++;
        if (numVisible)
        {
            // A column takes up width just when it has something visible, so a fully hidden stack
            // leaves no gap.
            m_rightX -= fontHeight;
            F32 used = 0.0f;
            S32 left = numVisible;
            for (S32 i = end; i >= head; i--)
            {
                Slider* s = m_sliders[i];
                if (!s->visible)
                    continue;
                // Divides the height still free by the sliders still to place, so rounding errors
                // do not pile up: a height of 100 for three sliders gives 33, 34 and 33. The
                // minimum of 4 takes precedence over fitting the view.
                F32 h = max(std::floor((viewSize.y - used) / (F32)left + 0.5f), 4.0f);
                s->blockPos = Vec2f(m_rightX, used);
                s->blockSize = Vec2f(fontHeight, h);
                // The knob is a quarter of the well's height but at most twice its own width. With
                // a font height of 18, a well of 100 gives 25 and a well of 200 gives 32.
                s->knobSize = Vec2f(fontHeight - 2.0f, min(h * 0.25f, (fontHeight - 2.0f) * 2.0f));
                // Has to come after blockPos, blockSize and knobSize, which getKnobPosY reads. The
                // remainder is left out so that the knob shows the stored value.
                s->knobPos = Vec2f(m_rightX + 1.0f, s->getKnobPosY(false));
                used += h;
                left--;
            }
        }
        end = head - 1;
    }
}

void CommonControls::layoutToggles(const Vec2f& viewSize, F32 fontHeight)
{
    // Toggle columns, to the left of the sliders, in groups that separators delimit.
    F32 b = fontHeight + 2.0f;
    // With a font height of 18 and a view of 200, each cell is 20 pixels and a column has 10 rows.
    // At least one row is kept however low the view is.
    S32 rows = max((S32)(viewSize.y / b), 1);
    S32 slot = 0;
    for (S32 i = m_toggles.getSize() - 1; i >= 0;)
    {
        // Hidden toggles and separators are passed over, so a group starts at a visible toggle and
        // repeated separators do not widen the gap.
        while (i >= 0 && (!m_toggles[i]->visible || m_toggles[i]->isSeparator))
            i--;
        if (i < 0)
            break;

        S32 first = i;
        S32 count = 0;
        for (S32 j = i; j >= 0; j--)
        {
            Toggle* t = m_toggles[j];
            if (!t->visible)
            {
                // Hidden toggles inside a group are covered by its index range but take no row.
                first = j;
                continue;
            }
            // A group ends at a separator or when it fills a whole column; the rest of a longer
            // group is then handled as a group of its own.
            if (t->isSeparator || count + 1 > rows)
                break;
            count++;
            first = j;
        }
        // A group that does not fit in what is left of the column moves to a new one. With 10
        // rows, a group of 4 at slot 7 would need 11, so it starts again at slot 0.
        if (slot + count > rows)
            slot = 0;
        for (S32 j = i; j >= first; j--)
        {
            Toggle* t = m_toggles[j];
            if (!t->visible || t->isSeparator)
                continue;
            // The column's width is taken when its first toggle is placed.
            if (slot == 0)
                m_rightX -= b;
            t->pos = Vec2f(m_rightX, (F32)slot * b);
            t->size = Vec2f(b, b);
            slot++;
        }
        slot++;     // the gap after a group
        i = first - 1;
    }
}

//------------------------------------------------------------------------

void CommonControls::hitTest(const Vec2f& pos)
{
    // At most one of the two indices is set afterwards, and toggles win over sliders. The upper
    // bounds are exclusive, so a point on the border of two neighbours belongs to just one.
    clearActive();
    for (S32 i = 0; i < m_toggles.getSize(); i++)
    {
        const Toggle* t = m_toggles[i];
        if (t->visible && !t->isSeparator && pos.x >= t->pos.x && pos.y >= t->pos.y &&
            pos.x < t->pos.x + t->size.x && pos.y < t->pos.y + t->size.y)
        {
            m_activeToggle = i;
            return;
        }
    }
    for (S32 i = 0; i < m_sliders.getSize(); i++)
    {
        const Slider* s = m_sliders[i];
        // Sliders react on the knob alone; the rest of the well does not count as a hit.
        if (s->visible && pos.x >= s->knobPos.x && pos.y >= s->knobPos.y &&
            pos.x < s->knobPos.x + s->knobSize.x && pos.y < s->knobPos.y + s->knobSize.y)
        {
            m_activeSlider = i;
            return;
        }
    }
}

//------------------------------------------------------------------------

void CommonControls::setSliderFromKnobPosY(Slider* slider, F32 y)
{
    // A knob as tall as its well has no travel: there is no place to move it to.
    F32 travel = slider->blockSize.y - slider->knobSize.y - 3.0f;
    if (!(travel > 0.0f))
        return;
    // Undoes getKnobPosY: with blockPos.y 0 and a travel of 72, a y of 38 gives 36 / 72 = 0.5.
    // setPos limits places beyond the ends.
    slider->setPos((y - slider->blockPos.y - 2.0f) / travel);
}

//------------------------------------------------------------------------

F32 CommonControls::fade(F32& time)
{
    F32 t = now();
    // Stamps the start on first use: FLT_MAX becomes the current time and the result is 0. Later
    // calls keep the stamp, and the result reaches 1 once now() has advanced by 3.
    time = min(time, t);
    return (t - time) / 3.0f;
}

//------------------------------------------------------------------------

U32 CommonControls::fadeColor(U32 abgr, F32 fade)
{
    Vec4f c = unpackColor(abgr);
    // Opacity stays full for the first two thirds of the fade and then falls in a straight line to
    // zero: a fade of 5/6 gives half.
    c.w *= min((1.0f - fade) * 3.0f, 1.0f);
    return packColor(c);
}

//------------------------------------------------------------------------
// [SECTION] Drawing
//------------------------------------------------------------------------

void CommonControls::drawPanel(GLContext* gl, const Vec2f& pos, const Vec2f& size, U32 interiorAbgr, U32 topLeftAbgr, U32 bottomRightAbgr)
{
    // The program is compiled on first use and then looked up by name.
    GLContext::Program* prog = GLContext::getProgram("CommonControls::drawPanel");
    if (!prog)
    {
        prog = new GLContext::Program(
            "attribute vec2 posAttrib; attribute vec4 colorAttrib; varying vec4 colorVarying; void main() { gl_Position = vec4(posAttrib, 0.0, 1.0); colorVarying = colorAttrib; }",
            "varying vec4 colorVarying; void main() { gl_FragColor = colorVarying; }");
        GLContext::setProgram("CommonControls::drawPanel", prog);
    }
    prog->use();

    // pos is the panel's centre. The edges are pulled in by one pixel to leave room for the
    // border, which the vertices below place just outside them.
    F32 L = pos.x - size.x * 0.5f + 1.0f;
    F32 R = pos.x + size.x * 0.5f - 1.0f;
    F32 B = pos.y - size.y * 0.5f + 1.0f;
    F32 T = pos.y + size.y * 0.5f - 1.0f;
    // One strip draws everything: 4 vertices for the interior, 6 for the bottom and right border,
    // 6 for the left and top. Where the colour changes the position is repeated, as with (L, B),
    // so the linking triangles have no area and no colours blend.
    const Vec2f p[16] = {
        Vec2f(R, T), Vec2f(L, T), Vec2f(R, B), Vec2f(L, B),
        Vec2f(L, B), Vec2f(L, B - 1.0f), Vec2f(R, B), Vec2f(R + 1.0f, B - 1.0f), Vec2f(R, T), Vec2f(R + 1.0f, T),
        Vec2f(R + 1.0f, T), Vec2f(R + 1.0f, T + 1.0f), Vec2f(L, T), Vec2f(L - 1.0f, T + 1.0f), Vec2f(L, B - 1.0f), Vec2f(L - 1.0f, B - 1.0f),
    };
    Vec4f interior = unpackColor(interiorAbgr), topLeft = unpackColor(topLeftAbgr), bottomRight = unpackColor(bottomRightAbgr);
    Vec2f scale = gl->getViewScale();
    F32 posArr[16 * 2];
    F32 colArr[16 * 4];
    for (S32 i = 0; i < 16; i++)
    {
        // Scales pixels to clip space, with pixel 0 at the edge -1.
        posArr[i * 2 + 0] = p[i].x * scale.x - 1.0f;
        posArr[i * 2 + 1] = p[i].y * scale.y - 1.0f;
        const Vec4f& c = (i < 4) ? interior : (i < 10) ? bottomRight : topLeft;
        for (S32 k = 0; k < 4; k++)
            colArr[i * 4 + k] = c[k];
    }
    gl->setAttrib(prog->getAttribLoc("posAttrib"), 2, GL_FLOAT, 0, posArr);
    gl->setAttrib(prog->getAttribLoc("colorAttrib"), 4, GL_FLOAT, 0, colArr);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 16);
    gl->resetAttribs();
}

//------------------------------------------------------------------------

void CommonControls::render(GLContext* gl)
{
    Mat4f oldXform = gl->getCurrentVGXform();
    gl->setVGXform(gl->getVGXform());
    // The enable group covers the depth, culling and blend switches, and the colour buffer group
    // the blend function and equation, so glPopAttrib below restores all that is changed here.
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    bool drawFrame = m_showControls;
    bool animating = false;

    // Captured before any control is drawn, so the overlay is not in the picture. This frame then
    // omits it, and the forced repaint brings it back.
    if (m_screenshotRequested)
    {
        captureScreenshot(gl);
        drawFrame = false;
        animating = true;
    }

    // Each step runs even when nothing is drawn: it moves the fades, the held-key sliders and the frame-rate average.
    F32 dt = m_timer.end();
    animating |= renderToggles(gl, drawFrame);
    animating |= renderSliders(gl, drawFrame, dt);
    animating |= renderFPS(gl, drawFrame, dt);
    animating |= renderMessages(gl, drawFrame);
    if (drawFrame)
        animating |= renderActiveLabel(gl);

    gl->setVGXform(oldXform);
    glPopAttrib();
    // Painting keeps itself going: each frame with something still moving asks for the next, and
    // the chain stops when all is at rest.
    if (animating)
        repaint();
    else
        m_timer.unstart();     // an idle interval must not enter the next dt
}

bool CommonControls::renderToggles(GLContext* gl, bool drawFrame)
{
    bool animating = false;
    for (S32 i = 0; i < m_toggles.getSize(); i++)
    {
        Toggle* t = m_toggles[i];
        F32 f = fade(t->highlightTime);
        if (!drawFrame || !t->visible || t->isSeparator)
            continue;
        // Toggles that are not buttons have a sunken frame at all times, and a raised inner panel
        // shows that they are set. Buttons sink while they are held.
        bool pressed = (!t->isButton || (i == m_activeToggle && m_dragging));
        Vec2f centre = t->pos + t->size * 0.5f;
        drawPanel(gl, centre, t->size, 0x80808080u, pressed ? 0x80000000u : 0x80FFFFFFu, pressed ? 0x80FFFFFFu : 0x80000000u);
        if (t->isButton)
            drawPanel(gl, centre, t->size - 2.0f, 0x80808080u, pressed ? 0xFF000000u : 0xFFFFFFFFu, pressed ? 0xFFFFFFFFu : 0xFF000000u);
        else if (t->isSet())
            drawPanel(gl, centre, t->size - 4.0f, 0x80808080u, 0xFFFFFFFFu, 0xFF000000u);
        // The active control's title is left to renderActiveLabel, which draws it at full opacity;
        // drawing it here too would double it.
        if (f < 1.0f && i != m_activeToggle)
        {
            gl->drawLabel(t->title, Vec2f(t->pos.x - 5.0f, centre.y), Vec2f(1.0f, 0.5f), fadeColor(0xFFFFFFFFu, f));
            animating = true;
        }
    }
    return animating;
}

bool CommonControls::renderSliders(GLContext* gl, bool drawFrame, F32 dt)
{
    bool animating = false;
    for (S32 i = 0; i < m_sliders.getSize(); i++)
    {
        Slider* s = m_sliders[i];
        F32 t = 0.0f;
        if (m_window)
        {
            // Gives 1, -1 or 0, and holding both keys cancels out.
            t = ((s->increaseKey && m_window->isKeyDown(s->increaseKey->id)) ? 1.0f : 0.0f) -
                ((s->decreaseKey && m_window->isKeyDown(s->decreaseKey->id)) ? 1.0f : 0.0f);
            t *= getKeyBoost();
        }
        if (t != 0.0f)
        {
            // speed is the share of the whole range covered per second: a speed of 0.2 and a dt of
            // 0.05 move by 0.01. The knob was placed in layout, so it shows the new value on the
            // next paint, which animating requests.
            s->setPos(s->getPos(true) + t * dt * s->speed);
            s->highlightTime = FLT_MAX;
            animating = true;
        }
        F32 f = fade(s->highlightTime);
        if (!drawFrame || !s->visible)
            continue;
        bool pressed = (i == m_activeSlider && m_dragging);
        drawPanel(gl, s->blockPos + s->blockSize * 0.5f, s->blockSize, 0x80808080u, 0x80000000u, 0x80FFFFFFu);
        Vec2f knobCentre = s->knobPos + s->knobSize * 0.5f;
        drawPanel(gl, knobCentre, s->knobSize, 0x80808080u, pressed ? 0xFF000000u : 0xFFFFFFFFu, pressed ? 0xFFFFFFFFu : 0xFF000000u);
        if (f < 1.0f && i != m_activeSlider)
        {
            gl->drawLabel(s->formatValue(), Vec2f(s->blockPos.x - 4.0f, knobCentre.y), Vec2f(1.0f, 0.5f), fadeColor(0xFFFFFFFFu, f));
            animating = true;
        }
    }
    return animating;
}

bool CommonControls::renderFPS(GLContext* gl, bool drawFrame, F32 dt)
{
    // While the rate is shown the result is true, so frames keep coming and there is something to
    // measure.
    if (!m_showFPS)
        return false;
    // The old average's weight halves every 0.3 seconds.
    F32 g = std::exp2(-dt / 0.3f);
    m_avgFrameTime = (1.0f - g) * dt + g * m_avgFrameTime;
    if (drawFrame)
        gl->drawLabel(String().setFormat("%.2f FPS", 1.0f / m_avgFrameTime), Vec2f(m_rightX - 4.0f, m_viewSize.y - 2.0f), Vec2f(1.0f, 1.0f), 0xFFFFFFFFu);
    return true;
}

bool CommonControls::renderMessages(GLContext* gl, bool drawFrame)
{
    bool animating = false;
    F32 y = 2.0f;
    for (S32 j = 0; j < m_messages.getSize(); j++)
    {
        Message& m = m_messages[j];
        F32 f = fade(m.highlightTime);
        // The newest message is first, so when one has faded out or lies above the view, it and
        // all older ones are dropped for good. The j > 0 test lets the newest survive in a very
        // low view.
        if (f >= 1.0f || (j > 0 && y >= m_viewSize.y))
        {
            m_messages.resize(j);
            break;
        }
        if (drawFrame)
            gl->drawLabel(m.text, Vec2f(4.0f, y), Vec2f(0.0f, 0.0f), fadeColor(m.abgr, f));
        y += m_fontHeight;
        animating = true;
    }
    return animating;
}

bool CommonControls::renderActiveLabel(GLContext* gl)
{
    bool animating = false;
    // Drawn after everything else, so the active label lies on top. Visibility is tested again
    // because the active index may refer to a control hidden since the hit test.
    if (m_activeToggle != -1 && m_toggles[m_activeToggle]->visible)
    {
        const Toggle* t = m_toggles[m_activeToggle];
        gl->drawLabel(t->title, Vec2f(t->pos.x - 5.0f, t->pos.y + t->size.y * 0.5f), Vec2f(1.0f, 0.5f), 0xFFFFFFFFu);
        animating = true;
    }
    if (m_activeSlider != -1 && m_sliders[m_activeSlider]->visible)
    {
        const Slider* s = m_sliders[m_activeSlider];
        gl->drawLabel(s->formatValue(), Vec2f(s->blockPos.x - 4.0f, s->knobPos.y + s->knobSize.y * 0.5f), Vec2f(1.0f, 0.5f), 0xFFFFFFFFu);
        animating = true;
    }
    return animating;
}

//------------------------------------------------------------------------

} // namespace FW

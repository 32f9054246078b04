// gui/CameraControls.cpp: camera movement from keys and mouse, its overlay controls, signatures and state.
#include "gui/CameraControls.hpp"
#include "base/Error.hpp"
#include "gpu/GLContext.hpp"
#include "gui/Keys.hpp"
#include "io/StateDump.hpp"
#include "mesh/Mesh.hpp"

#include <cmath>
#include <cstring>

namespace FW
{

namespace
{

// A drag of 200 pixels turns the camera by 1 radian, about 57 degrees.
const F32 s_mouseRadiansPerPixel = 0.005f;

Vec3f rotateAboutView(const Mat3f& basis, const Vec3f& v, F32 roll)
{
    Vec3f x = basis.getCol(0), y = basis.getCol(1), z = basis.getCol(2);
    F32 a = dot(v, x), b = dot(v, y), c = dot(v, z);
    F32 cs = std::cos(roll), sn = std::sin(roll);
    return x * (a * cs - b * sn) + y * (a * sn + b * cs) + z * c;
}

// Signature digits: "/0123456789:" then A-Z then a-z, six bits each.
char encodeDigit(U32 v)
{
    // The mask lets encodeFloat pass shifted bits without trimming them. Digit 11 gives ':', 12
    // gives 'A', 38 gives 'a' and 63 gives 'z'.
    v &= 63;
    return (char)((v < 12) ? '/' + v : (v < 38) ? 'A' + (v - 12) : 'a' + (v - 38));
}

// Writes the raw bits, lowest six first, so the value survives exactly. Six digits hold 36 bits,
// and the last one carries only the top two of the 32. For 1.0f, bits 0x3F800000, the text is
// "///Uz/".
void encodeFloat(String& out, F32 v)
{
    U32 bits;
    memcpy(&bits, &v, 4);
    for (S32 i = 0; i < 6; i++)
        out += encodeDigit(bits >> (i * 6));
}

// Stores the axis of the largest component, its sign, and the other two components as ratios to
// it. The length is lost, which is why readDirection normalises. The cost is 13 digits, or one for
// a vector along an axis: (0, 0, -1) has k = 2, so flags are 2 + 4 + 8 = 14, written 'C'. A zero
// vector is written as flags 8 and comes back as +x.
void encodeDirection(String& out, const Vec3f& v)
{
    F32 ax = std::fabs(v.x), ay = std::fabs(v.y), az = std::fabs(v.z);
    S32 k = (ax >= ay && ax >= az) ? 0 : (ay >= az) ? 1 : 2;
    F32 major = v[k];
    F32 a = v[(k + 1) % 3];
    F32 b = v[(k + 2) % 3];
    U32 flags = (U32)k + ((major < 0.0f) ? 4 : 0);
    if (a == 0.0f && b == 0.0f)
    {
        out += encodeDigit(flags + 8);
        return;
    }
    // Dividing by the magnitude keeps the signs of a and b, since the sign of the major component
    // is already in flags. For finite input m is above zero here, because a zero largest component
    // means that a and b were zero too.
    F32 m = std::fabs(major);
    out += encodeDigit(flags);
    encodeFloat(out, a / m);
    encodeFloat(out, b / m);
}

// A cursor over the signature text, with p never beyond end. A bad digit sets the error and reads
// as 0 instead of stopping, so decodeSignature can read all fields in a row and check for errors
// once at the end.
struct SignatureReader
{
    const char* p;
    const char* end;

    U32 digit(void)
    {
        // The end of the text reads as character 0, which is no digit and so takes the error
        // branch. That branch leaves p where it is, so later digits meet the same spot and fail as
        // well.
        char c = (p < end) ? *p : 0;
        U32 v;
        if (c >= '/' && c <= ':')
            v = (U32)(c - '/');
        else if (c >= 'A' && c <= 'Z')
            v = (U32)(c - 'A') + 12;
        else if (c >= 'a' && c <= 'z')
            v = (U32)(c - 'a') + 38;
        else
        {
            setError("CameraControls: Invalid signature!");
            return 0;   // the end of the text is never passed
        }
        p++;
        return v;
    }

    F32 readFloat(void)
    {
        // Mirrors encodeFloat, lowest digit first. The sixth digit is shifted by 30, so only its
        // low two bits land in the word.
        U32 bits = 0;
        for (S32 i = 0; i < 6; i++)
            bits |= digit() << (i * 6);
        F32 v;
        memcpy(&v, &bits, 4);
        return v;
    }

    Vec3f readDirection(void)
    {
        // Bits 0 and 1 name the major axis, 4 marks it negative, and 8 says that no ratios follow.
        // 'C' is 14: axis 2, negative, alone, hence (0, 0, -1).
        U32 flags = digit();
        S32 k = (S32)(flags & 3);
        // Two bits can also hold 3, which names no axis; k falls back to 0 so that the indexing
        // below stays within the vector while the error is pending.
        if (k == 3 || flags >= 16)
        {
            setError("CameraControls: Invalid signature!");
            k = 0;
        }
        Vec3f v(0.0f, 0.0f, 0.0f);
        v[k] = (flags & 4) ? -1.0f : 1.0f;
        if (!(flags & 8))
        {
            // The ratios follow in the cyclic order encodeDirection wrote them: for major axis y,
            // first z, then x.
            v[(k + 1) % 3] = readFloat();
            v[(k + 2) % 3] = readFloat();
        }
        return normalize(v);
    }

    void skipSpace(void)
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n'))
            p++;
    }
};

} // namespace

//------------------------------------------------------------------------

CameraControls::CameraControls(CommonControls* overlay, U32 features)
:   m_commonControls(overlay),
    m_features(features)
{
    // Clearing the bit once here keeps addGUIControls and handleEvent from offering or applying
    // stereo, and getFeatures reports the reduced set.
    if ((m_features & Feature_StereoControls) && !GLContext::isStereoAvailable())
        m_features &= ~(U32)Feature_StereoControls;
    // The public camera fields have no initialisers of their own and get their first values here.
    initDefaults();
}

//------------------------------------------------------------------------

bool CameraControls::handleEvent(const Window::Event& ev)
{
    if (!m_commonControls)
    {
        fail("CameraControls attached to a window without CommonControls!");
        return false;
    }

    if (ev.type == Window::EventType_AddListener)
    {
        // An earlier attachment may have left a button marked as held whose release was never seen
        // here, so the timer and the drag flags start afresh.
        m_window = ev.window;
        m_timer.unstart();
        m_dragLeft = m_dragMiddle = m_dragRight = false;
        m_commonControls->addStateObject(this);
        addGUIControls();
        if (m_window)
            m_window->repaint();
        return false;
    }
    if (ev.type == Window::EventType_RemoveListener)
    {
        // The overlay was given this object and the addresses of its fields, so both are withdrawn
        // before the window is forgotten.
        m_commonControls->removeStateObject(this);
        removeGUIControls();
        if (m_window)
            m_window->repaint();
        m_window = nullptr;
        return false;   // the rest needs the window that was just forgotten
    }

    switch (ev.type)
    {
    // Mouse buttons and the wheel arrive as keys. The two wheel factors are reciprocals, so one
    // notch up and one down bring the speed back to about where it was.
    case Window::EventType_KeyDown:
        if (ev.key == FW_KEY_MOUSE_LEFT)            m_dragLeft = true;
        else if (ev.key == FW_KEY_MOUSE_MIDDLE)     m_dragMiddle = true;
        else if (ev.key == FW_KEY_MOUSE_RIGHT)      m_dragRight = true;
        else if (ev.key == FW_KEY_WHEEL_UP)         m_speed *= 1.2f;
        else if (ev.key == FW_KEY_WHEEL_DOWN)       m_speed *= 0.8333333f;
        break;

    case Window::EventType_KeyUp:
        if (ev.key == FW_KEY_MOUSE_LEFT)            m_dragLeft = false;
        else if (ev.key == FW_KEY_MOUSE_MIDDLE)     m_dragMiddle = false;
        else if (ev.key == FW_KEY_MOUSE_RIGHT)      m_dragRight = false;
        break;

    case Window::EventType_Mouse:
        // Mouse motion is a distance, not a rate, so unlike the keys it is not scaled by time.
        drag((F32)ev.mouseDelta.x, (F32)ev.mouseDelta.y);
        break;

    case Window::EventType_Paint:
        if (m_window)
        {
            // Keys are applied once per paint over the time the timer measured, which keeps the
            // speed in units per second whatever the frame rate.
            F32 dt = m_timer.end();
            move(m_window->getKeysDown(), dt, m_commonControls->getKeyBoost());
        }
        break;

    default:
        break;
    }

    // The overlay's buttons set these flags through their addresses, and they are polled here on
    // each event that gets this far. Clearing them makes a press act once; if both are set, Z wins
    // because it is assigned last.
    if (m_alignY)
        m_up = Vec3f(0.0f, 1.0f, 0.0f);
    if (m_alignZ)
        m_up = Vec3f(0.0f, 0.0f, 1.0f);
    m_alignY = m_alignZ = false;

    if (!m_window)
        return false;
    if (m_features & Feature_StereoControls)
    {
        // The config is applied again on each event rather than when the toggle changes, so a
        // value loaded by readState takes effect in the same way as a click.
        GLContext::Config config = m_window->getGLConfig();
        config.isStereo = m_enableStereo && GLContext::isStereoAvailable();
        m_window->setGLConfig(config);
    }
    // Each paint requests the next one; this keeps the camera moving while a key is held and no
    // other event arrives.
    if (ev.type == Window::EventType_Paint)
        m_window->repaint();
    return false;
}

//------------------------------------------------------------------------

void CameraControls::drag(F32 dx, F32 dy)
{
    Vec3f delta(0.0f, 0.0f, 0.0f);
    F32 yaw = 0.0f, pitch = 0.0f;
    // The three buttons add up rather than exclude each other, so left and right together turn and
    // dolly in one step.
    if (m_dragLeft)
    {
        yaw += dx * s_mouseRadiansPerPixel;
        pitch += -dy * s_mouseRadiansPerPixel;
    }
    if (m_dragMiddle)
    {
        // The camera moves against the horizontal drag, so the scene appears to follow the
        // pointer. At speed 0.2, a drag of 100 pixels shifts it by 0.2 * 100 * 0.005 = 0.1 units.
        delta.x += -dx * m_speed * s_mouseRadiansPerPixel;
        delta.y += dy * m_speed * s_mouseRadiansPerPixel;
    }
    if (m_dragRight)
        delta.z += -dy * m_speed * s_mouseRadiansPerPixel;
    apply(delta, yaw, pitch, 0.0f);
}

//------------------------------------------------------------------------

void CameraControls::move(const Set<String>& keysDown, F32 dt, F32 boost)
{
    // Letter keys are named by code point: A and D (U+0041, U+0044) move sideways, F and R down
    // and up, W and S forwards and back, E and Q roll.
    auto held = [&](const char* key) { return keysDown.contains(String(key)); };
    bool alt = held("Alt");
    // Gives -1, 0 or 1; opposite keys held together cancel out.
    auto axis = [](bool neg, bool pos) { return (pos ? 1.0f : 0.0f) - (neg ? 1.0f : 0.0f); };

    // Alt switches the arrow keys from turning to moving. The camera looks along -z, so the
    // forward keys are on the negative side of the third axis.
    Vec3f move(
        axis(held("U+0041") || (alt && held("Left")), held("U+0044") || (alt && held("Right"))),
        axis(held("U+0046") || held("PageDown"), held("U+0052") || held("PageUp")),
        axis(held("U+0057") || (alt && held("Up")), held("U+0053") || (alt && held("Down"))));
    F32 yaw = axis(!alt && held("Left"), !alt && held("Right"));
    F32 pitch = axis(!alt && held("Down"), !alt && held("Up"));
    F32 roll = axis(held("U+0045") || held("Home"), held("U+0051") || held("Insert"));

    // Only the translation depends on m_speed; turning runs at 1 radian per second times boost.
    // With speed 0.2, dt 0.02 and boost 1, a held key moves 0.004 units or turns 0.02 radians.
    apply(move * (m_speed * dt * boost), yaw * dt * boost, pitch * dt * boost, roll * dt * boost);
}

//------------------------------------------------------------------------

void CameraControls::apply(const Vec3f& move, F32 yaw, F32 pitch, F32 roll)
{
    // Keys and mouse both end up here, so this one test stops them. The wheel's speed change and
    // the align buttons do not pass through it and still work.
    if (!m_enableMovement)
        return;
    // The axes are taken once, before anything changes, so the move, the turn and the roll all
    // refer to the same starting orientation.
    Mat3f basis = getOrientation();
    Vec3f x = basis.getCol(0), y = basis.getCol(1), z = basis.getCol(2);
    if (move != Vec3f(0.0f, 0.0f, 0.0f))
        m_position += x * move.x + y * move.y + z * move.z;
    if (yaw != 0.0f || pitch != 0.0f)
    {
        // zy is the z axis after the yaw alone, still perpendicular to y. The pitch then lifts the
        // forward vector from -zy towards y, so positive yaw turns right and positive pitch looks
        // up.
        Vec3f zy = z * std::cos(yaw) - x * std::sin(yaw);
        Vec3f forward = normalize(y * std::sin(pitch) - zy * std::cos(pitch));
        if (m_keepAligned)
        {
            // The view stays more than about 11.5 degrees away from the up axis.
            Vec3f s = normalize(cross(zy, m_up));
            // The negated dot product is the sine of the angle between forward and m_up, with a
            // sign that turns negative once a large pitch has carried the view past the pole.
            // Below 0.2, the sine of about 11.5 degrees, the pitch is dropped and only the yaw is
            // kept. m_up stays unchanged in this branch.
            m_forward = (-dot(s, cross(forward, m_up)) >= 0.2f) ? forward : -normalize(zy);
        }
        else
        {
            m_forward = forward;
            // Up receives the same pitch as forward and stays perpendicular to it, so an unaligned
            // camera can loop over the top.
            m_up = normalize(y * std::cos(pitch) + zy * std::sin(pitch));
        }
    }
    // Rolling would tilt the axis that the aligned mode must hold fixed, so it is ignored there.
    if (roll != 0.0f && !m_keepAligned)
        m_up = rotateAboutView(basis, m_up, roll);
}

//------------------------------------------------------------------------

Mat3f CameraControls::getOrientation(void) const
{
    // m_forward and m_up need not be unit length or perpendicular, since the cross products
    // straighten them. They must not be parallel, or x and y come out as zero. The default camera
    // gives the identity.
    Vec3f z = -normalize(m_forward);
    Vec3f x = normalize(cross(m_up, z));
    Vec3f y = normalize(cross(z, x));
    Mat3f r;
    r.setCol(0, x);
    r.setCol(1, y);
    r.setCol(2, z);
    return r;
}

//------------------------------------------------------------------------

Mat4f CameraControls::getCameraToWorld(void) const
{
    Mat4f r = Mat4f::fromMat3(getOrientation());
    r.setCol(3, Vec4f(m_position.x, m_position.y, m_position.z, 1.0f));
    return r;
}

//------------------------------------------------------------------------

Mat4f CameraControls::getWorldToCamera(void) const
{
    Mat3f o = getOrientation();
    // The axes are unit length and perpendicular, so the transpose undoes the rotation, and the
    // translation is the position measured along each axis, negated. The default position (0, 0,
    // 1.5) gives (0, 0, -1.5).
    Mat4f r = Mat4f::fromMat3(o.transposed());
    r.setCol(3, Vec4f(-dot(m_position, o.getCol(0)), -dot(m_position, o.getCol(1)), -dot(m_position, o.getCol(2)), 1.0f));
    return r;
}

//------------------------------------------------------------------------

Mat4f CameraControls::getCameraToClip(const Vec2i& viewSize) const
{
    Mat4f projection = makePerspective(m_fov, m_near, m_far);
    if (viewSize.x <= 0 || viewSize.y <= 0)
        return projection;
    // The square of clip space fitted into the view: the longer side sees more than m_fov.
    return makeFitMatrix(Vec2f(-1.0f), Vec2f(2.0f), Vec2f(viewSize)) * projection;
}

//------------------------------------------------------------------------

void CameraControls::setCameraToWorld(const Mat4f& m)
{
    F32 w = m(3, 3);
    F32 inv = (w != 0.0f) ? 1.0f / w : 0.0f;
    m_position = Vec3f(m(0, 3), m(1, 3), m(2, 3)) * inv;
    // Normalising the columns drops any scale in the matrix; only the directions are taken over.
    m_forward = -normalize(m.getCol(2).getXYZ());
    if (!m_keepAligned)
        m_up = normalize(m.getCol(1).getXYZ());
}

//------------------------------------------------------------------------

void CameraControls::initDefaults(void)
{
    // These are the values initForMesh computes for a box of longest side 2 centred on the origin:
    // distance 1.5, near 0.001, far 3, speed 0.2. The field of view, alignment and stereo
    // convergence are set only here, not there.
    m_position = Vec3f(0.0f, 0.0f, 1.5f);
    m_forward = Vec3f(0.0f, 0.0f, -1.0f);
    m_up = Vec3f(0.0f, 1.0f, 0.0f);
    m_keepAligned = false;
    m_speed = 0.2f;
    m_fov = 70.0f;
    m_near = 0.001f;
    m_far = 3.0f;
    m_enableStereo = false;
    m_stereoSeparation = 0.004f;
    m_stereoConvergence = 0.015f;
}

//------------------------------------------------------------------------

void CameraControls::initForMesh(const MeshBase* mesh)
{
    if (!mesh)
        return;
    Vec3f lo, hi;
    mesh->getBBox(lo, hi);
    Vec3f ext = hi - lo;
    F32 s = max(ext.x, max(ext.y, ext.z));
    // Written as a negated test so that NaN is refused along with zero and negative sizes.
    if (!(s > 0.0f) || !std::isfinite(s))
        return;
    Vec3f c = (lo + hi) * 0.5f;
    // The box reaches at most 0.5 s from its centre, so the camera stands at least 0.25 s in front
    // of it, and the far plane at 1.5 s lies beyond its back. For s = 4 the camera is 3 units from
    // the centre, with near 0.002 and far 6.
    m_position = Vec3f(c.x, c.y, c.z + 0.75f * s);
    m_forward = Vec3f(0.0f, 0.0f, -1.0f);
    m_up = Vec3f(0.0f, 1.0f, 0.0f);
    m_near = 5e-4f * s;
    m_speed = 0.1f * s;
    m_stereoSeparation = 0.002f * s;
    m_far = 1.5f * s;
}

//------------------------------------------------------------------------

String CameraControls::encodeSignature(void) const
{
    // The order of fields is the format and must match decodeSignature. The default camera takes
    // 45 digits, as both directions lie on axes; two oblique ones bring it to 69. The stereo
    // settings are left out and are saved only by writeState.
    String out;
    out += '"';
    encodeFloat(out, m_position.x);
    encodeFloat(out, m_position.y);
    encodeFloat(out, m_position.z);
    encodeDirection(out, m_forward);
    encodeDirection(out, m_up);
    encodeFloat(out, m_speed);
    encodeFloat(out, m_fov);
    encodeFloat(out, m_near);
    encodeFloat(out, m_far);
    out += encodeDigit(m_keepAligned ? 1 : 0);
    out += "\",";
    return out;
}

//------------------------------------------------------------------------

void CameraControls::decodeSignature(const String& sig)
{
    // The first error wins; any error pending at the end, ours or an earlier one, leaves the camera alone.
    SignatureReader r = { sig.getPtr(), sig.getPtr() + sig.getLength() };
    r.skipSpace();
    // The opening quote is optional, as are the closing quote and comma below, so bare digits are
    // accepted too.
    if (r.p < r.end && *r.p == '"')
        r.p++;

    // Everything is read into locals first, in the order encodeSignature wrote it, so that a
    // failure halfway cannot leave a mixed camera.
    Vec3f pos;
    pos.x = r.readFloat();
    pos.y = r.readFloat();
    pos.z = r.readFloat();
    Vec3f forward = r.readDirection();
    Vec3f up = r.readDirection();
    F32 speed = r.readFloat();
    F32 fov = r.readFloat();
    F32 nearZ = r.readFloat();
    F32 farZ = r.readFloat();
    bool keepAligned = (r.digit() != 0);

    if (r.p < r.end && *r.p == '"')
        r.p++;
    if (r.p < r.end && *r.p == ',')
        r.p++;
    r.skipSpace();
    // Leftover text is an error, which catches a signature with too many digits.
    if (r.p != r.end)
        setError("CameraControls: Invalid signature!");

    if (hasError())
        return;
    m_position = pos;
    m_forward = forward;
    m_up = up;
    m_speed = speed;
    m_fov = fov;
    m_near = nearZ;
    m_far = farZ;
    m_keepAligned = keepAligned;
}

//------------------------------------------------------------------------

void CameraControls::addGUIControls(void)
{
    // Controls are bound to the addresses of this object's fields, so removeGUIControls has to run
    // before the object goes away.
    CommonControls& cc = *m_commonControls;
    if (m_features & Feature_AlignYButton)
        cc.addButton(&m_alignY, "", "Align camera to Y-axis");
    if (m_features & Feature_AlignZButton)
        cc.addButton(&m_alignZ, "", "Align camera to Z-axis");
    if (m_features & Feature_KeepAlignToggle)
        cc.addToggle(&m_keepAligned, "", "Retain camera alignment");
    if (m_features & Feature_SpeedSlider)
        cc.addSlider(&m_speed, 0.001f, 10000.0f, true, "U+002B", "U+002D", "Camera speed (+/-, mouse wheel) = %g units/sec", 0.05f);

    // The stack is opened and closed outside the feature tests, so the two calls stay paired even
    // when no slider is added.
    cc.beginSliderStack();
    if (m_features & Feature_FOVSlider)
        cc.addSlider(&m_fov, 1.0f, 179.0f, false, "", "", "Camera FOV = %.1f degrees", 0.2f);
    if (m_features & Feature_NearSlider)
        cc.addSlider(&m_near, 0.001f, 1000000.0f, true, "", "", "Camera near = %g units", 0.05f);
    if (m_features & Feature_FarSlider)
        cc.addSlider(&m_far, 0.001f, 1000000.0f, true, "", "", "Camera far = %g units", 0.05f);
    cc.endSliderStack();

    if (m_features & Feature_StereoControls)
    {
        cc.addToggle(&m_enableStereo, "", "Enable stereoscopic 3D");
        cc.beginSliderStack();
        cc.addSlider(&m_stereoSeparation, 0.001f, 1000.0f, true, "", "", "Stereo separation = %g units", 0.25f);
        cc.addSlider(&m_stereoConvergence, 1e-4f, 1.0f, true, "", "", "Stereo convergence = %g units", 0.25f);
        cc.endSliderStack();
    }
}

//------------------------------------------------------------------------

void CameraControls::removeGUIControls(void)
{
    CommonControls& cc = *m_commonControls;
    // Controls are identified by the field they drive, so a field newly passed in addGUIControls
    // must be added here too. The list ignores m_features and also names fields whose control was
    // not added.
    const void* targets[] = { &m_alignY, &m_alignZ, &m_keepAligned, &m_speed, &m_fov, &m_near, &m_far,
                              &m_enableStereo, &m_stereoSeparation, &m_stereoConvergence };
    for (const void* t : targets)
        cc.removeControl(t);
}

//------------------------------------------------------------------------

void CameraControls::readState(StateDump& d)
{
    // Starting from the defaults means that a field a get leaves as it is does not keep the
    // previous camera's value.
    initDefaults();
    d.pushOwner("CameraControls");
    d.get(m_position, "m_position");
    d.get(m_forward, "m_forward");
    d.get(m_up, "m_up");
    d.get(m_keepAligned, "m_keepAligned");
    d.get(m_speed, "m_speed");
    d.get(m_fov, "m_fov");
    d.get(m_near, "m_near");
    d.get(m_far, "m_far");
    d.get(m_enableStereo, "m_enableStereo");
    d.get(m_stereoSeparation, "m_stereoSeparation");
    d.get(m_stereoConvergence, "m_stereoConvergence");
    d.popOwner();
}

//------------------------------------------------------------------------

void CameraControls::writeState(StateDump& d) const
{
    // The owner and field names are the keys readState looks up, so a renamed key must change in
    // both methods.
    d.pushOwner("CameraControls");
    d.set(m_position, "m_position");
    d.set(m_forward, "m_forward");
    d.set(m_up, "m_up");
    d.set(m_keepAligned, "m_keepAligned");
    d.set(m_speed, "m_speed");
    d.set(m_fov, "m_fov");
    d.set(m_near, "m_near");
    d.set(m_far, "m_far");
    d.set(m_enableStereo, "m_enableStereo");
    d.set(m_stereoSeparation, "m_stereoSeparation");
    d.set(m_stereoConvergence, "m_stereoConvergence");
    d.popOwner();
}

//------------------------------------------------------------------------

} // namespace FW

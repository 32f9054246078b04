// gui/CameraControls.hpp: the fly-through camera, steered with keys and mouse, saved in state files.
#pragma once

#include "base/Math.hpp"
#include "base/Hash.hpp"
#include "base/String.hpp"
#include "base/Timer.hpp"
#include "gui/CommonControls.hpp"
#include "gui/Window.hpp"

namespace FW
{

class MeshBase;

//------------------------------------------------------------------------

class CameraControls : public Window::Listener, public CommonControls::StateObject
{
public:
    enum Feature
    {
        Feature_AlignYButton        = 1 << 0,
        Feature_AlignZButton        = 1 << 1,
        Feature_KeepAlignToggle     = 1 << 2,
        Feature_SpeedSlider         = 1 << 3,
        Feature_FOVSlider           = 1 << 4,
        Feature_NearSlider          = 1 << 5,
        Feature_FarSlider           = 1 << 6,
        Feature_StereoControls      = 1 << 7,   // dropped when no stereo pixel format exists
        Feature_All                 = (1 << 8) - 1,
        Feature_Default             = Feature_All,
    };

public:
    // The camera needs its overlay for its whole life as a listener.
    explicit            CameraControls  (CommonControls* overlay = nullptr, U32 features = Feature_Default);
    virtual             ~CameraControls (void) {}

    // Moves the camera on paints and follows keys and the mouse; never consumes an event. Without an
    // overlay it is the fatal failure "CameraControls attached to a window without CommonControls!".
    virtual bool        handleEvent     (const Window::Event& ev);
    virtual void        readState       (StateDump& d);
    virtual void        writeState      (StateDump& d) const;

    U32                 getFeatures     (void) const    { return m_features; }
    // Columns x, y, z: z = -forward, x = up x z, y = z x x, each normalised (zero stays zero).
    Mat3f               getOrientation  (void) const;
    Mat4f               getCameraToWorld(void) const;
    Mat4f               getWorldToCamera(void) const;
    // The projection into a view of the given size in pixels: m_fov spans the view's shorter side, so a round
    // thing stays round. A size with a side of 0 or less gives the square view's projection.
    Mat4f               getCameraToClip (const Vec2i& viewSize) const;
    // Position from the translation over w (w 0: taken as 1/0 = 0), forward from -z; up from y unless kept aligned.
    void                setCameraToWorld(const Mat4f& m);
    void                initDefaults    (void);
    // Frames the mesh's bounding box; nothing for an empty or flat-zero box.
    void                initForMesh     (const MeshBase* mesh);
    // A quoted, comma-terminated text of the camera that can be pasted into source code.
    String              encodeSignature (void) const;
    // Reads a signature; on any error ("CameraControls: Invalid signature!" pending) nothing changes.
    void                decodeSignature (const String& sig);
    void                addGUIControls  (void);
    void                removeGUIControls(void);

    // One movement step: dt seconds with the keys held and the boost (the paint event's work).
    void                move            (const Set<String>& keysDown, F32 dt, F32 boost);
    bool                isMovementEnabled(void) const   { return m_enableMovement; }
    void                setMovementEnabled(bool enabled) { m_enableMovement = enabled; }

    // Public data, read by the scenes and saved in the state files.
    Vec3f               m_position;
    Vec3f               m_forward;
    Vec3f               m_up;
    bool                m_keepAligned;
    F32                 m_speed;            // units per second
    F32                 m_fov;              // degrees
    F32                 m_near;
    F32                 m_far;
    bool                m_enableStereo;
    F32                 m_stereoSeparation;
    F32                 m_stereoConvergence;

private:
    // Moves and turns in camera axes (yaw, pitch, roll in radians) when movement is enabled.
    void                apply           (const Vec3f& move, F32 yaw, F32 pitch, F32 roll);
    // The mouse moved by (dx, dy) pixels: turns, pans or dollies by the buttons held.
    void                drag            (F32 dx, F32 dy);

private:
    CommonControls*     m_commonControls;
    U32                 m_features;
    Window*             m_window            = nullptr;
    Timer               m_timer;
    bool                m_enableMovement    = true;
    bool                m_dragLeft          = false;
    bool                m_dragMiddle        = false;
    bool                m_dragRight         = false;
    bool                m_alignY            = false;    // targets of the align buttons
    bool                m_alignZ            = false;
};

//------------------------------------------------------------------------
} // namespace FW

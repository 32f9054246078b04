// scenes/TessellationTestScene.hpp: a mesh drawn as tessellated patches into a G-buffer, shown as three of its targets.
#pragma once

#include "base/Math.hpp"
#include "scenes/core/KnobScene.hpp"

#include <string>

namespace FW
{

class GBuffer;
class GLContext;
class MeshBase;

// Where the three G-buffer targets land in a window of the given size: diffuse in the lower-left quarter,
// normal in the lower right, position in the upper right (x0, y0, x1, y1 each). The upper left stays white.
struct TessellationQuarters
{
    Vec4i diffuse;
    Vec4i normal;
    Vec4i position;
};
// The halves are the float products size * 0.5 truncated, so a width of 801 splits at 400.
TessellationQuarters tessellationQuarters(const Vec2i& size);

class TessellationTestScene : public KnobScene
{
public:
    // Needs a current context and g_texturePool; builds the program (a failed build is fatal) and a G-buffer of
    // width x height.
                    TessellationTestScene   (const std::string& name, GLContext* gl, S32 width, S32 height);
    // Deletes the mesh and the G-buffer record; GL objects and pooled textures stay.
    virtual         ~TessellationTestScene  (void);

    // Renders a frame through renderFrame with the window's context and client size.
    void            render                  (Window& window, const CameraControls& camera) override;

    // Draws the mesh (when set) as 3-vertex patches into the G-buffer, then blits three targets into the
    // framebuffer bound on entry, over a window of the given size. Leaves that framebuffer bound for drawing
    // and reading (so a screenshot reads the window, not a G-buffer target).
    void            renderFrame             (GLContext* gl, const CameraControls& camera, const Vec2i& windowSize);
    // Builds the four-stage program under m_programKey; a failed build or a pending GL error is fatal.
    void            loadShaders             (GLContext* gl) override;
    // Uses the program and uploads the camera matrices, the knobs and "time" (each when present).
    void            setUniforms             (const CameraControls& camera);

    // Public data (a host hands the scene its mesh by setting m_mesh; the scene then owns it)
    std::string     m_name;
    std::string     m_programKey;               // equal to the name
    MeshBase*       m_mesh      = nullptr;      // owned
    GBuffer*        m_gbuffer   = nullptr;      // owned
};

} // namespace FW

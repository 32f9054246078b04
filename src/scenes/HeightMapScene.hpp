// scenes/HeightMapScene.hpp: a height-map terrain ray-marched full screen, and its triangulation on the GPU into "terrain.obj".
#pragma once

#include "scenes/core/KnobScene.hpp"

#include <string>
#include <vector>

namespace FW
{

class GLContext;

class HeightMapScene : public KnobScene
{
public:
    // One triangle corner as the triangulation writes it (std430, 32 bytes).
    struct Vertex
    {
        Vec4f   pos;        // xyz used
        Vec4f   normal;     // xyz used
    };

    // Builds both programs (fatal when one does not build) and the texture of the height map. A map that cannot be
    // imported keeps texture 0 and prints which file failed.
                        HeightMapScene  (const std::string& name, const std::string& heightMapPath, GLContext* gl);

    // Ray-marches the terrain over the current framebuffer with the window's size and the camera.
    void                render          (Window& window, const CameraControls& camera) override;

    // render with the context and the size of the window.
    void                renderFrame     (GLContext* gl, const Vec2i& windowSize, const CameraControls& camera);
    // (Re)builds the ray-march and triangulation programs, and replaces the vertex buffer (the old one is deleted).
    void                loadShaders     (GLContext* gl) override;
    // Uploads the camera, the knobs and the sampler to the ray-march program and binds the height map on unit 0,
    // then the triangulation's uniforms. A pending GL error is fatal.
    void                setUniforms     (const Vec2i& windowSize, const CameraControls& camera);
    // Triangulates the m_gridSize grid on the GPU and returns its 6 * cells vertices, cell by cell in rows, with the
    // knobs of this moment. Returns nothing with an error set when the buffer cannot be made or mapped.
    std::vector<Vertex> triangulate     (GLContext* gl);
    // Writes "v", "vn" and "f k//k k+1//k+1 k+2//k+2" lines, whole triangles only. False (printed, error set) when
    // the file cannot be written completely.
    static bool         exportObj       (const std::vector<Vertex>& vertices, const std::string& fileName);
    // The OBJ text exportObj writes.
    static std::string  formatObj       (const std::vector<Vertex>& vertices);
    // Work groups of 8 x 8 cells that cover the grid: ceil(x / 8), ceil(y / 8).
    static Vec2i        triangulateGroups(const Vec2i& gridSize);

    std::string         m_name;
    std::string         m_programKey;
    std::string         m_triangulateKey;
    U32                 m_heightMapTexture  = 0;
    U32                 m_vertexBuffer      = 0;
    Vec2f               m_terrainSize       = Vec2f(500.0f, 500.0f);
    Vec2i               m_gridSize          = Vec2i(400, 400);

protected:
    // 6 triangulates and writes "terrain.obj" (3, the reload, is the base's).
    void                sceneAction     (Action& action, Window& window) override;
    // A "Triangulate " button before the knob sliders.
    void                addSceneControls(CommonControls& controls) override;
    void                removeSceneControls(CommonControls& controls) override;

private:
    void                setTriangulateUniforms(void);
};

} // namespace FW

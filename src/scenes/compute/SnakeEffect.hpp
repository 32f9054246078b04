// scenes/compute/SnakeEffect.hpp: one particle (the snake's head) moved against the GPU BVH by "snake_cs" and drawn as a
// smoothed point by "snake_draw".
#pragma once

#include "base/Math.hpp"
#include "geometry/GpuBvh.hpp"

#include <GL/gl.h>

#include <string>

namespace FW
{
class CameraControls;
class GLContext;
} // namespace FW

// The particle's record in m_particleBuffer; must match struct SnakeHead in shaders/snake/move_particles.glsl
// (std430, 32 bytes) and the stride of attribute 0 in draw.
struct SnakeParticle
{
    FW::Vec4f   position;   // w = 0
    FW::Vec4f   vector;     // the direction of travel, its length the speed; w = 0
};
static_assert(sizeof(SnakeParticle) == 32, "SnakeParticle must match struct SnakeHead in shaders/snake/move_particles.glsl");

class SnakeEffect
{
public:
    // Needs a current context; copies the BVH's names, uploads the particle and builds "snake_cs" and
    // "snake_draw". A failed build or a pending GL error is fatal.
                    SnakeEffect     (FW::GLContext* gl, const FW::GpuBvhBuffers& bvh, const FW::Vec3f& startPosition,
                                     const FW::Vec3f& startVector);
    // Deletes the particle buffer; the context must still be current. The BVH's buffers are not the effect's.
                    ~SnakeEffect    (void);
    SnakeEffect(const SnakeEffect&) = delete;
    SnakeEffect& operator=(const SnakeEffect&) = delete;

    // One step on the GPU with "time" from g_demoTimer; storage bindings 0, 10, 11 and 12 end unbound and the
    // particle is fenced for drawing and reading.
    void            update          (FW::GLContext* gl);
    // Draws the particle as one smoothed 6-pixel point with the camera's view; point smoothing, the point size,
    // attribute 0 and the array buffer are left as they were. spare is not read.
    void            draw            (FW::GLContext* gl, void* spare, const FW::CameraControls& camera);

    // Public data
    FW::GpuBvhBuffers m_bvh;
    FW::Vec3f       m_startPosition;
    FW::Vec3f       m_startVector;
    GLuint          m_particleBuffer = 0;
    std::string     m_computeKey    = "snake_cs";
    std::string     m_drawKey       = "snake_draw";
};

// base/Random.hpp: a small seeded pseudo-random generator (lagged addition with rotation over eleven words) that is also a stream of random bytes.
#pragma once

#include "base/Defs.hpp"
#include "base/Stream.hpp"

namespace FW
{

// The generator's state: 52 bytes.
struct RandomState
{
    S32     i;      // index of the word written next, 0..10
    S32     j;      // index of the word added to it, 0..10
    U32     x[11];
};

class Random : public InputStream
{
public:
    // Public methods
                    Random              (void);                         // seeded from the low 32 bits of the tick counter
    explicit        Random              (U32 seed)                      { init(); reset(seed); }
                    Random              (const Random& other);          // copies the state; no cached normal value
    virtual         ~Random             (void);                         // releases the state

    Random&         operator=           (const Random& other);          // copies the state and both cached normal values

    // Reseeds (seed 0 acts as 0xFFFFFFFF) and drops both cached normal values.
    void            reset               (U32 seed);
    // Reseeds like reset() but keeps the cached normal values.
    void            reseed              (U32 seed);

    // The next 32-bit value.
    U32             getU32              (void);
    // Fills size bytes, each the low byte of one getU32() step; returns max(size, 0).
    virtual S32     read                (void* data, S32 size);
    // A normally distributed value (mean 0, deviation 1), polar method; every second call returns
    // the cached partner of the previous pair.
    F32             getF32Normal        (void);
    // The same in F64, each uniform number made from two getU32() steps; its own cache.
    F64             getF64Normal        (void);

    // The current state (tests, diagnostics).
    const RandomState& getState         (void) const                    { return *m_state; }

private:
    void            init                (void);

    // Private data
    RandomState*    m_state;
    F32             m_normalF32;
    bool            m_hasNormalF32;
    F64             m_normalF64;
    bool            m_hasNormalF64;
};

} // namespace FW

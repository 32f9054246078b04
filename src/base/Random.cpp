// base/Random.cpp: seeding, the generator step and the polar method for normal values.
#include "base/Random.hpp"
#include "base/Timer.hpp"

#include <cmath>

namespace FW
{

static void seedRandomState(RandomState& st, U32 seed);

// One step adds word j to word i, rotates the sum left by 13 bits and stores it in word i as well
// as returning it. Both indices then walk down, wrapping from 0 to 10, so their distance never
// changes.
static inline U32 stepRandomState(RandomState& st)
{
    U32 t = st.x[st.i] + st.x[st.j];
    U32 r = (t << 13) | (t >> 19);
    st.x[st.i] = r;
    st.i = (st.i == 0) ? 10 : st.i - 1;
    st.j = (st.j == 0) ? 10 : st.j - 1;
    return r;
}

static void seedRandomState(RandomState& st, U32 seed)
{
    // The shifts and xors below turn 0 into 0, so a zero seed would leave all eleven words, and
    // every later output, at zero.
    U32 b = (seed != 0) ? seed : 0xFFFFFFFFu;
    for (int k = 0; k < 11; k++)
    {
        b ^= b << 13;
        b ^= b >> 17;
        b ^= b << 5;
        st.x[k] = b;
    }
    st.i = 0;
    st.j = 7;
    // Eleven steps overwrite each word once and bring i and j back to 0 and 7.
    for (int k = 0; k < 11; k++)
        stepRandomState(st);
}

// Leaves the state's words unset, so each constructor must seed or copy them afterwards.
void Random::init(void)
{
    m_state = new RandomState;
    m_normalF32 = 0.0f;
    m_hasNormalF32 = false;
    m_normalF64 = 0.0;
    m_hasNormalF64 = false;
}

Random::Random(void)
{
    init();
    reset((U32)Timer::queryTicks());
}

Random::Random(const Random& other)
    : InputStream()
{
    init();
    *m_state = *other.m_state;
}

Random::~Random(void)
{
    delete m_state;
}

// Copies the contents, not the pointer: each object keeps and deletes its own state.
Random& Random::operator=(const Random& other)
{
    *m_state = *other.m_state;
    m_normalF32 = other.m_normalF32;
    m_hasNormalF32 = other.m_hasNormalF32;
    m_normalF64 = other.m_normalF64;
    m_hasNormalF64 = other.m_hasNormalF64;
    return *this;
}

void Random::reset(U32 seed)
{
    seedRandomState(*m_state, seed);
    // A leftover partner from the old sequence would otherwise be the first normal value after the
    // reset.
    m_hasNormalF32 = false;
    m_hasNormalF64 = false;
}

void Random::reseed(U32 seed)
{
    seedRandomState(*m_state, seed);
}

U32 Random::getU32(void)
{
    return stepRandomState(*m_state);
}

S32 Random::read(void* data, S32 size)
{
    U8* out = static_cast<U8*>(data);
    // Every byte costs a full step, so reading 4 bytes advances the generator four times, not
    // once.
    for (S32 k = 0; k < size; k++)
        out[k] = (U8)stepRandomState(*m_state);
    return (size > 0) ? size : 0;
}

F32 Random::getF32Normal(void)
{
    if (m_hasNormalF32)
    {
        m_hasNormalF32 = false;
        return m_normalF32;
    }
    F32 u, v, s;
    do
    {
        // Maps the 32-bit value to -1..1: 0 gives -1 and 0x80000000 gives 0. Rounding can yield
        // exactly 1, which the loop rejects.
        u = (F32)getU32() * (1.0f / 2147483648.0f) - 1.0f;
        v = (F32)getU32() * (1.0f / 2147483648.0f) - 1.0f;
        s = v * v + u * u;
    }
    while (s >= 1.0f || s == 0.0f); // s = 0 would give 0/0
    // With s between 0 and 1 the logarithm is negative, so the root's argument is positive.
    F32 f = std::sqrt(-2.0f * std::log(s) / s);
    m_normalF32 = f * v;
    m_hasNormalF32 = true;
    return f * u;
}

F64 Random::getF64Normal(void)
{
    if (m_hasNormalF64)
    {
        m_hasNormalF64 = false;
        return m_normalF64;
    }
    F64 u, v, s;
    do
    {
        // The low word is drawn first, in its own statement; swapping the draws would change the
        // values a seed produces.
        U32 lo = getU32();
        U32 hi = getU32();
        u = (F64)(((U64)hi << 32) + lo) * (1.0 / 9223372036854775808.0) - 1.0;
        lo = getU32();
        hi = getU32();
        v = (F64)(((U64)hi << 32) + lo) * (1.0 / 9223372036854775808.0) - 1.0;
        s = v * v + u * u;
    }
    while (s >= 1.0 || s == 0.0);
    // One accepted pair yields two values: v's is kept for the next call, u's is returned.
    F64 f = std::sqrt(-2.0 * std::log(s) / s);
    m_normalF64 = f * v;
    m_hasNormalF64 = true;
    return f * u;
}

} // namespace FW

// scenes/PointSplatTest.cpp: the point splat on its own: the sort's tile lists against a scan of every point, the
// plain draw's bytes on small frames, what it refuses, and kept arrangements across steps of the particles.
#include "scenes/passes/PointSplat.hpp"
#include "FloatTarget.hpp"
#include "PassTestSupport.hpp"
#include "base/Random.hpp"
#include "scenes/compute/ParticleSystem.hpp"

#include <EGL/egl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace FW
{

namespace
{

const char* FieldUpdate = "shaders/shading_comparison/move_lights_vec_field.glsl";
// A placed point's status, as particle_point.glsl names them.
const F32 Drawn = 0.0f;
const F32 Culled = 1.0f;
const F32 Unplaced = 2.0f;
const S32 Tile = PointSplat::TileSize;

F32 uniform(Random& random, F32 lo, F32 hi)
{
    return lo + (hi - lo) * (F32)((F64)random.getU32() / 4294967296.0);
}

//------------------------------------------------------------------------
// The sort alone

// Whether the disc of pointSize pixels around p gives pixel (x, y) some coverage, as pointCoverage works it out.
bool covers(const Vec4f& p, F32 pointSize, S32 x, S32 y)
{
    F32 dx = (F32)x + 0.5f - p.x, dy = (F32)y + 0.5f - p.y;
    return 0.5f * pointSize + 0.5f - std::sqrt(dx * dx + dy * dy) > 0.0f;
}

// Placed points (window centre, depth, status) in and around viewport: on the tiles' edges and corners, pairs at one
// place, depths on both sides of [0, 1], and every seventh one culled.
std::vector<Vec4f> placedPoints(const GLint vp[4], F32 pointSize, U32 count, U32 seed)
{
    Random random(seed);
    F32 margin = 0.5f * pointSize + 2.0f;
    std::vector<Vec4f> points;
    for (U32 i = 0; i < count; i++)
    {
        F32 x = uniform(random, (F32)vp[0] - margin, (F32)(vp[0] + vp[2]) + margin);
        F32 y = uniform(random, (F32)vp[1] - margin, (F32)(vp[1] + vp[3]) + margin);
        if (i % 4 == 0)
        {
            const F32 offsets[] = { -0.5f, 0.0f, 0.5f };
            x = (F32)(vp[0] + Tile * (S32)uniform(random, 0.0f, (F32)(vp[2] / Tile + 1))) + offsets[i % 3];
            y = (F32)(vp[1] + Tile * (S32)uniform(random, 0.0f, (F32)(vp[3] / Tile + 1))) + offsets[(i / 3) % 3];
        }
        if (i % 9 == 5)
        {
            points.push_back(points.back());
            continue;
        }
        points.push_back(Vec4f(x, y, uniform(random, -0.25f, 1.25f), (i % 7 == 3) ? Culled : Drawn));
    }
    return points;
}

Vec4i summaryBox(U32 bits) { return Vec4i(bits & 255, (bits >> 8) & 255, (bits >> 16) & 255, bits >> 24); }
F32 summaryDepth(U32 bits) { F32 d; std::memcpy(&d, &bits, 4); return d; }

// The lists of a sort against every point: each tile lists, in particle order and once each, every drawn point whose
// disc gives one of its pixels in the viewport coverage, and no culled point nor one whose disc is pixels away; the
// tiles' ranges, the busy tiles, the groups and the spans add up; every summary bounds its points' depths and the
// pixels they cover.
void expectListsHold(const char* what, const std::vector<Vec4f>& points, const GLint vp[4], F32 pointSize,
                     const PointSplat::TileLists& lists, const U32* entries)
{
    S32 tilesX = (vp[2] + Tile - 1) / Tile, tilesY = (vp[3] + Tile - 1) / Tile;
    ASSERT_EQ(lists.tilesX, tilesX) << what;
    ASSERT_EQ(lists.tilesY, tilesY) << what;
    ASSERT_EQ(lists.info.size(), (size_t)tilesX * tilesY * 4) << what;
    // Per tile, the points that cover one of its pixels, by a scan of each disc's square.
    std::vector<std::vector<U32>> covered((size_t)tilesX * tilesY);
    F32 radius = 0.5f * pointSize + 0.5f;
    for (size_t i = 0; i < points.size(); i++)
    {
        const Vec4f& p = points[i];
        if (p.w != Drawn)
            continue;
        for (S32 y = std::max(vp[1], (S32)std::floor(p.y - radius) - 1); y <= std::min(vp[1] + vp[3] - 1, (S32)(p.y + radius) + 1); y++)
            for (S32 x = std::max(vp[0], (S32)std::floor(p.x - radius) - 1); x <= std::min(vp[0] + vp[2] - 1, (S32)(p.x + radius) + 1); x++)
                if (covers(p, pointSize, x, y))
                {
                    std::vector<U32>& c = covered[(size_t)((y - vp[1]) / Tile * tilesX + (x - vp[0]) / Tile)];
                    if (c.empty() || c.back() != (U32)i)
                        c.push_back((U32)i);
                }
    }

    U64 next = 0, groups = 0, spans = 0;
    std::vector<U32> busy;
    for (S32 t = 0; t < tilesX * tilesY; t++)
    {
        const U32* ti = &lists.info[(size_t)t * 4];
        ASSERT_EQ(ti[0], next) << what << ": tile " << t << " must start where the one before ends";
        ASSERT_LE(ti[0], ti[1]) << what;
        EXPECT_EQ(ti[2], groups) << what << ": tile " << t << "'s first group";
        EXPECT_EQ(ti[3], spans) << what << ": tile " << t << "'s first span";
        U32 n = ti[1] - ti[0];
        next = ti[1];
        groups += (n + 7) / 8;
        spans += (n + 63) / 64;
        if (n > 0)
            busy.push_back((U32)t);
        const U32* list = entries + ti[0];
        for (U32 k = 1; k < n; k++)
            ASSERT_LT(list[k - 1], list[k]) << what << ": tile " << t << " out of particle order at " << k;
        for (U32 i : covered[(size_t)t])
            EXPECT_TRUE(std::binary_search(list, list + n, i)) << what << ": tile " << t << " lacks point " << i;
        S32 x0 = vp[0] + (t % tilesX) * Tile, y0 = vp[1] + (t / tilesX) * Tile;
        for (U32 k = 0; k < n; k++)
        {
            ASSERT_LT(list[k], points.size()) << what;
            const Vec4f& p = points[list[k]];
            EXPECT_EQ(p.w, Drawn) << what << ": tile " << t << " lists culled point " << list[k];
            EXPECT_TRUE(p.x + radius + 1.5f >= (F32)x0 && p.x - radius - 1.5f <= (F32)(x0 + Tile) &&
                        p.y + radius + 1.5f >= (F32)y0 && p.y - radius - 1.5f <= (F32)(y0 + Tile))
                << what << ": tile " << t << " lists point " << list[k] << ", whose disc is pixels away";
        }
        // Each group's summary, then each span's, bounds what it sums up.
        U32 numGroups = (n + 7) / 8;
        for (U32 g = 0; g < numGroups; g++)
        {
            const U32* s = &lists.groups[((size_t)ti[2] + g) * 2];
            Vec4i box = summaryBox(s[1]);
            for (U32 k = g * 8; k < std::min(n, g * 8 + 8); k++)
            {
                const Vec4f& p = points[list[k]];
                EXPECT_LE(summaryDepth(s[0]), p.z) << what << ": tile " << t << " group " << g;
                for (S32 y = 0; y < Tile; y++)
                    for (S32 x = 0; x < Tile; x++)
                    {
                        if (x0 + x < vp[0] + vp[2] && y0 + y < vp[1] + vp[3] && covers(p, pointSize, x0 + x, y0 + y))
                        {
                            EXPECT_TRUE(x >= box.x && x <= box.y && y >= box.z && y <= box.w)
                                << what << ": tile " << t << " group " << g << " misses pixel " << x << ", " << y;
                        }
                    }
            }
        }
        for (U32 s = 0; s * 8 < numGroups; s++)
        {
            const U32* span = &lists.spans[((size_t)ti[3] + s) * 2];
            Vec4i box = summaryBox(span[1]);
            for (U32 g = s * 8; g < std::min(numGroups, s * 8 + 8); g++)
            {
                const U32* group = &lists.groups[((size_t)ti[2] + g) * 2];
                Vec4i inner = summaryBox(group[1]);
                EXPECT_LE(summaryDepth(span[0]), summaryDepth(group[0])) << what << ": tile " << t << " span " << s;
                EXPECT_TRUE(inner.x >= box.x && inner.y <= box.y && inner.z >= box.z && inner.w <= box.w)
                    << what << ": tile " << t << " span " << s << " misses group " << g;
            }
        }
    }
    EXPECT_EQ(lists.numEntries, next) << what;
    EXPECT_EQ(lists.groups.size(), (size_t)groups * 2) << what;
    EXPECT_EQ(lists.spans.size(), (size_t)spans * 2) << what;
    EXPECT_EQ(lists.numBusyTiles, (U32)busy.size()) << what;
    std::vector<U32> dealt = lists.tiles;
    std::sort(dealt.begin(), dealt.end());
    EXPECT_EQ(dealt, busy) << what << ": the tiles to run must be the busy tiles, each once";
}

//------------------------------------------------------------------------
// Drawing

// A record at window position (x, y) and window depth z under viewport vp and the depth range [0, 1], for the
// identity as clip.
ParticleRecord recordAt(const GLint vp[4], F32 x, F32 y, F32 z)
{
    ParticleRecord r = {};
    r.position = r.start = Vec4f((x - (F32)vp[0]) / (F32)vp[2] * 2.0f - 1.0f, (y - (F32)vp[1]) / (F32)vp[3] * 2.0f - 1.0f,
                                 z * 2.0f - 1.0f, 1.0f);
    r.normal = Vec4f(0.0f, 1.0f, 0.0f, 0.0f);
    return r;
}

struct PointSet
{
    std::vector<ParticleRecord> records;
    std::vector<Vec4f>          colors;
};

// Points in and around vp: on the tiles' edges, pairs at one place and depth in two colours (their order decides
// which shows), centres beyond the viewport or the depth range (culled, though their discs reach in).
PointSet scatteredPoints(const GLint vp[4], U32 count, U32 seed)
{
    Random random(seed);
    PointSet s;
    for (U32 i = 0; i < count; i++)
    {
        F32 x = uniform(random, (F32)vp[0] - 6.0f, (F32)(vp[0] + vp[2]) + 6.0f);
        F32 y = uniform(random, (F32)vp[1] - 6.0f, (F32)(vp[1] + vp[3]) + 6.0f);
        F32 z = uniform(random, 0.05f, (i % 11 == 4) ? 1.2f : 0.95f);
        Vec4f color(uniform(random, 0.0f, 1.0f), uniform(random, 0.0f, 1.0f), uniform(random, 0.0f, 1.0f), uniform(random, 0.2f, 1.0f));
        if (i % 5 == 0)
        {
            x = (F32)(vp[0] + Tile * (S32)uniform(random, 0.0f, (F32)(vp[2] / Tile))) + ((i % 2) ? 0.5f : 0.0f);
            y = (F32)(vp[1] + Tile * (S32)uniform(random, 0.0f, (F32)(vp[3] / Tile)));
        }
        s.records.push_back((i % 5 == 3) ? s.records.back() : recordAt(vp, x, y, z));
        s.colors.push_back(color);
    }
    return s;
}

// Ten points on the centre of one pixel among 40000 culled ones, spread over the sort's chunks: the first eight add
// 2^-24 to red, the last two 1; green the other way round. Added in any other order than the particles', some
// channel rounds differently; depth tested, the first one alone shows.
PointSet pileOnOnePixel(const GLint vp[4])
{
    PointSet s;
    s.records.assign(40000, recordAt(vp, (F32)vp[0] - 50.0f, (F32)vp[1], 0.5f));
    s.colors.assign(40000, Vec4f(1.0f));
    const F32 tiny = 1.0f / 16777216.0f;
    for (U32 k = 0; k < 10; k++)
    {
        size_t i = (size_t)k * 4001;
        s.records[i] = recordAt(vp, (F32)vp[0] + 40.5f, (F32)vp[1] + 30.5f, 0.5f);
        s.colors[i] = (k < 8) ? Vec4f(tiny, 1.0f, 0.5f, 1.0f) : Vec4f(1.0f, tiny, 0.5f, 1.0f);
    }
    return s;
}

// What one draw is drawn under.
struct View
{
    GLint   viewport[4];
    GLfloat depthRange[2];
    F32     pointSize;
    bool    depthTest;
    bool    depthWrite;
};

} // namespace

// The particles in a buffer of the test's, the plain draw by a system over it, the colours the test's own.
class PointSplatTest : public SceneGLTest
{
protected:
    static constexpr S32 Width = 64;
    static constexpr S32 Height = 48;

    void setUpGL() override
    {
        glGenBuffers(1, &m_buffer);
        m_system.reset(new ParticleSystem(nullptr, GpuBvhBuffers(), FieldUpdate, m_buffer));
    }
    void TearDown() override
    {
        m_system.reset();
        if (m_buffer != 0)
            glDeleteBuffers(1, &m_buffer);
        GLTest::TearDown();
    }

    // Uploads the records, and the colours into the buffer the system made for them, which both draws read.
    void setPoints(const PointSet& s)
    {
        m_count = (U32)s.records.size();
        glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(s.records.size() * sizeof(ParticleRecord)), s.records.data(), GL_STATIC_DRAW);
        m_system->m_numParticles = m_count;
        m_colors = m_system->makeColors(m_count, true);
        glMemoryBarrier(GL_ALL_BARRIER_BITS);
        glBindBuffer(GL_ARRAY_BUFFER, m_colors);
        glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)(s.colors.size() * sizeof(Vec4f)), s.colors.data());
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    // Clears target and sets the view's state (blending as the splat needs it).
    void begin(const FloatTarget& target, const View& v)
    {
        target.clear();
        glViewport(v.viewport[0], v.viewport[1], v.viewport[2], v.viewport[3]);
        glDepthRange(v.depthRange[0], v.depthRange[1]);
        if (v.depthTest)
            glEnable(GL_DEPTH_TEST);
        glDepthMask(v.depthWrite ? GL_TRUE : GL_FALSE);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    }
    std::vector<F32> end(const FloatTarget& target)
    {
        glDisable(GL_BLEND);
        glDepthMask(GL_TRUE);
        glDisable(GL_DEPTH_TEST);
        glDepthRange(0.0, 1.0);
        return target.read();
    }
    std::vector<F32> drawPlain(const FloatTarget& target, const View& v)
    {
        begin(target, v);
        m_system->m_pointSize = v.pointSize;
        m_system->drawPoints(Mat4f(), m_count);
        return end(target);
    }
    // The plain draw's bytes of each set under each view: [view][set].
    std::vector<std::vector<std::vector<F32>>> drawPlainOfEach(const FloatTarget& target, const std::vector<View>& views,
                                                               const std::vector<PointSet>& sets)
    {
        std::vector<std::vector<std::vector<F32>>> plain(views.size(), std::vector<std::vector<F32>>(sets.size()));
        for (size_t s = 0; s < sets.size(); s++)
        {
            setPoints(sets[s]);
            for (size_t v = 0; v < views.size(); v++)
                plain[v][s] = drawPlain(target, views[v]);
        }
        return plain;
    }
    // The splat's draw of the particles as generation; expects it to draw.
    std::vector<F32> drawSplat(PointSplat& splat, const FloatTarget& target, const View& v, U32 generation, const char* what)
    {
        begin(target, v);
        EXPECT_TRUE(splat.draw(m_count, m_buffer, m_colors, Mat4f(), v.pointSize, generation)) << what << ": expected a draw by compute";
        return end(target);
    }

    GLuint                          m_buffer    = 0;
    GLuint                          m_colors    = 0;
    U32                             m_count     = 0;
    std::unique_ptr<ParticleSystem> m_system;
};

//------------------------------------------------------------------------

// Every tile lists each point that covers one of its pixels, in particle order across the sort's chunks and threads;
// the summaries bound what they sum up; the indices are the same whether they go into the mapped buffer or aside;
// lists and scratch reused from a larger sort give what fresh ones give; and a sort for a draw that writes depth lists
// what it lists for the same points with each repeat of an earlier centre and depth culled.
TEST(PointSplat, SortListsEachTilesPointsInParticleOrder)
{
    struct Case { const char* what; GLint viewport[4]; F32 pointSize; U32 count; };
    const Case cases[] = {
        { "more points than one chunk holds", { 0, 0, 64, 48 }, 3.0f, 40000 },
        { "a viewport off the tiles' grid", { 37, 11, 50, 38 }, 6.5f, 3000 },
        { "discs of no width", { 3, 5, 29, 17 }, 0.0f, 500 },
        { "the widest discs", { 0, 0, 61, 45 }, PointSplat::MaxPointSize, 300 },
        { "a viewport of one pixel", { 5, 5, 1, 1 }, 6.5f, 50 },
        { "a viewport left of and below the window", { -6, -3, 30, 21 }, 9.8f, 800 },
    };
    PointSplat::TileLists reused;
    PointSplat::SortScratch reusedScratch;
    for (const Case& c : cases)
    {
        std::vector<Vec4f> points = placedPoints(c.viewport, c.pointSize, c.count, c.count);
        PointSplat::TileLists spilled;
        PointSplat::SortScratch scratch;
        ASSERT_TRUE(PointSplat::sortIntoTiles(c.count, c.viewport, c.pointSize, points.data(), nullptr, 0, scratch, spilled)) << c.what;
        EXPECT_TRUE(spilled.spilled || spilled.numEntries == 0) << c.what << ": no mapped room, so the indices go aside";
        EXPECT_GT(spilled.numBusyTiles, 0u) << c.what;
        expectListsHold(c.what, points, c.viewport, c.pointSize, spilled, spilled.spill.data());

        // Room for exactly all the indices: they go straight into it.
        std::vector<U32> mapped((size_t)spilled.numEntries);
        ASSERT_TRUE(PointSplat::sortIntoTiles(c.count, c.viewport, c.pointSize, points.data(), mapped.data(), (S64)mapped.size(),
                                              reusedScratch, reused)) << c.what;
        EXPECT_FALSE(reused.spilled) << c.what;
        EXPECT_TRUE(std::equal(mapped.begin(), mapped.end(), spilled.spill.begin())) << c.what << ": expected the same indices mapped as aside";
        EXPECT_EQ(reused.info, spilled.info) << c.what;
        EXPECT_EQ(reused.tiles, spilled.tiles) << c.what;
        EXPECT_EQ(reused.groups, spilled.groups) << c.what;
        EXPECT_EQ(reused.spans, spilled.spans) << c.what;

        std::vector<Vec4f> culled = points;
        std::set<std::array<U32, 3>> places;
        size_t repeats = 0;
        for (Vec4f& p : culled)
        {
            std::array<U32, 3> bits;
            std::memcpy(bits.data(), &p, sizeof(bits));
            if (p.w == Drawn && !places.insert(bits).second)
            {
                p.w = Culled;
                repeats++;
            }
        }
        ASSERT_GT(repeats, 0u) << c.what << ": the points repeat some centres";
        PointSplat::TileLists dropped, expected;
        ASSERT_TRUE(PointSplat::sortIntoTiles(c.count, c.viewport, c.pointSize, points.data(), nullptr, 0, reusedScratch, dropped,
                                              true)) << c.what;
        ASSERT_TRUE(PointSplat::sortIntoTiles(c.count, c.viewport, c.pointSize, culled.data(), nullptr, 0, scratch, expected,
                                              true)) << c.what;
        EXPECT_LT(dropped.numEntries, spilled.numEntries) << c.what << ": expected the repeats left out";
        EXPECT_EQ(dropped.numEntries, expected.numEntries) << c.what;
        EXPECT_TRUE(std::equal(dropped.spill.begin(), dropped.spill.begin() + (std::ptrdiff_t)dropped.numEntries, expected.spill.begin()))
            << c.what << ": expected the indices of the first of each place";
        EXPECT_EQ(dropped.info, expected.info) << c.what;
        EXPECT_EQ(dropped.groups, expected.groups) << c.what;
        EXPECT_EQ(dropped.spans, expected.spans) << c.what;
    }
}

// For a draw that writes depth, a tile leaves out a point when every pixel it may reach has seen a disc drawn before
// that surely reaches it and lies nearer (depths rounded down to a multiple of 2^-24): behind a disc over the whole
// tile nothing farther is listed, a nearer point is, a disc surely reaches the pixels near its rim too, and the lists
// close up over what is left out. The draws of these lists are checked against the plain draw's bytes below.
TEST(PointSplat, SortForADrawThatWritesDepthLeavesOutWhatNoPixelTakes)
{
    const GLint viewport[4] = { 0, 0, 16, 16 };
    // The tile of pixels 4 to 7 on both axes; discs of 6.5 pixels (reach 3.75) centred at (6, 6) cover it all.
    struct Case { const char* what; F32 x, y, z; bool listed; };
    const Case cases[] = {
        { "the first point, over the whole tile", 6.0f, 6.0f, 0.5f, true },
        { "farther, at the same place", 6.0f, 6.0f, 0.7f, false },
        { "farther, a little aside", 6.3f, 5.8f, 0.6f, false },
        { "at the same depth, kept as depths are compared rounded down", 5.9f, 6.1f, 0.5f, true },
        { "nearer", 6.0f, 6.0f, 0.4f, true },
        { "farther than that, behind it", 6.0f, 6.0f, 0.45f, false },
        { "farther, over part of the tile", 9.5f, 6.0f, 0.9f, false },
        { "as far, over the tile's edge only", 11.0f, 6.0f, 0.9f, false },
    };
    std::vector<Vec4f> points;
    for (const Case& c : cases)
        points.push_back(Vec4f(c.x, c.y, c.z, Drawn));
    PointSplat::TileLists lists;
    PointSplat::SortScratch scratch;
    ASSERT_TRUE(PointSplat::sortIntoTiles((U32)points.size(), viewport, 6.5f, points.data(), nullptr, 0, scratch, lists, true));
    const U32* ti = &lists.info[(size_t)(1 * lists.tilesX + 1) * 4];
    std::vector<U32> listed(lists.spill.begin() + ti[0], lists.spill.begin() + ti[1]);
    for (size_t i = 0; i < points.size(); i++)
    {
        bool found = std::find(listed.begin(), listed.end(), (U32)i) != listed.end();
        EXPECT_EQ(found, cases[i].listed) << cases[i].what;
    }
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end())) << "expected particle order";
    // What is left out leaves no gap: each tile's entries start where the ones before end.
    U32 next = 0;
    for (size_t t = 0; t < lists.info.size(); t += 4)
    {
        EXPECT_EQ(lists.info[t], next) << "tile " << t / 4;
        next = lists.info[t + 1];
    }
    EXPECT_EQ(lists.numEntries, next);

    // A disc surely reaches every pixel whose centre lies within its reach less the margin, not only a square inside
    // it: in a view two rows high, (9, 5) and (9, 6) lie 3.54 from (6, 6), past the inscribed square's 2.65.
    const GLint band[4] = { 0, 5, 16, 2 };
    const std::vector<Vec4f> pair = { Vec4f(6.0f, 6.0f, 0.5f, Drawn), Vec4f(6.0f, 6.0f, 0.7f, Drawn) };
    ASSERT_TRUE(PointSplat::sortIntoTiles((U32)pair.size(), band, 6.5f, pair.data(), nullptr, 0, scratch, lists, true));
    const U32* rim = &lists.info[(size_t)2 * 4];
    ASSERT_EQ(rim[1] - rim[0], 1u) << "expected the farther point left out of the tile of pixels 8 to 11";
    EXPECT_EQ(lists.spill[rim[0]], 0u);
}

// A point that cannot be placed, or a viewport too large for the counts, makes the sort refuse (the points are then
// drawn plain); points that reach no pixel make empty lists.
TEST(PointSplat, SortRefusesWhatItCannotPlace)
{
    const GLint viewport[4] = { 0, 0, 40, 30 };
    struct Case { const char* what; F32 status; GLint width; bool sorted; };
    const Case cases[] = {
        { "a point at w = 0", Unplaced, 40, false },
        { "a status that is not a number", NAN, 40, false },
        { "a viewport of more than 8192 x 8192 pixels", Drawn, 8196, false },
        { "every point culled", Culled, 40, true },
    };
    for (const Case& c : cases)
    {
        std::vector<Vec4f> points = placedPoints(viewport, 6.5f, 100, 3);
        for (size_t i = 0; i < points.size(); i++)
            if (c.status == Culled || i == 57)
                points[i].w = c.status;
        const GLint vp[4] = { 0, 0, c.width, (c.width > 8192) ? 8192 : 30 };
        PointSplat::TileLists lists;
        PointSplat::SortScratch scratch;
        EXPECT_EQ(PointSplat::sortIntoTiles((U32)points.size(), vp, 6.5f, points.data(), nullptr, 0, scratch, lists), c.sorted) << c.what;
        if (c.sorted)
        {
            EXPECT_TRUE(lists.numBusyTiles == 0 && lists.numEntries == 0 && lists.tiles.empty()) << c.what << ": expected no busy tile";
        }
    }
}

//------------------------------------------------------------------------

// On small frames the compute draw leaves exactly the plain draw's bytes, colour and depth, into either kind of
// target: viewports off the tiles' grid and over the target's edges, every depth mode, the narrowest and widest
// discs, another depth range, and a pile on one pixel whose sums and depth test hang on particle order.
TEST_F(PointSplatTest, DrawLeavesThePlainDrawsBytes)
{
    struct Case { const char* what; GLenum format; View view; bool pile; };
    const Case cases[] = {
        { "a viewport off the tiles' grid", GL_RGBA32F, { { 5, 3, 50, 38 }, { 0.0f, 1.0f }, 6.5f, true, true }, false },
        { "a shadow map", GL_R32F, { { 5, 3, 50, 38 }, { 0.0f, 1.0f }, 6.5f, true, true }, false },
        { "no depth test", GL_RGBA32F, { { 5, 3, 50, 38 }, { 0.0f, 1.0f }, 6.5f, false, true }, false },
        { "depth tested, not written", GL_RGBA32F, { { 5, 3, 50, 38 }, { 0.0f, 1.0f }, 6.5f, true, false }, false },
        { "discs of no width", GL_RGBA32F, { { 5, 3, 50, 38 }, { 0.0f, 1.0f }, 0.0f, true, true }, false },
        { "the widest discs", GL_RGBA32F, { { 5, 3, 50, 38 }, { 0.0f, 1.0f }, PointSplat::MaxPointSize, true, true }, false },
        { "a viewport over the target's edges", GL_RGBA32F, { { -7, -5, 75, 60 }, { 0.0f, 1.0f }, 6.5f, true, true }, false },
        { "a depth range of [0.25, 0.75]", GL_RGBA32F, { { 5, 3, 50, 38 }, { 0.25f, 0.75f }, 6.5f, true, true }, false },
        { "a pile over the sort's chunks, no depth test", GL_RGBA32F, { { 5, 3, 50, 38 }, { 0.0f, 1.0f }, 6.5f, false, true }, true },
        { "a pile over the sort's chunks, depth tested", GL_RGBA32F, { { 5, 3, 50, 38 }, { 0.0f, 1.0f }, 6.5f, true, true }, true },
    };
    PointSplat splat(nullptr, 2);
    U32 generation = 0;
    for (const Case& c : cases)
    {
        FloatTarget target(Width, Height, c.format);
        target.mesh = Vec4i(20, 14, 18, 12);
        setPoints(c.pile ? pileOnOnePixel(c.view.viewport) : scatteredPoints(c.view.viewport, 400, 11));
        target.clear();
        std::vector<F32> cleared = target.read();
        std::vector<F32> plain = drawPlain(target, c.view);
        EXPECT_GT(countDifferent(plain, cleared), 0u) << c.what << ": the plain draw must draw something";
        // Only the splat's errors are checked here: the plain draw's glPointSize(0) is refused, though the program
        // sets the size itself.
        for (S32 i = 0; i < 16 && glGetError() != GL_NO_ERROR; i++) {}
        std::vector<F32> compute = drawSplat(splat, target, c.view, ++generation, c.what);
        EXPECT_EQ(countDifferent(plain, compute), 0u) << c.what << ": expected the plain draw's bytes";
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR) << c.what;
    }
}

// A draw the splat cannot promise the plain draw's bytes for returns false and draws nothing: state it does not
// follow, a target or depth buffer of another kind, and what arrange refuses.
TEST_F(PointSplatTest, RefusedDrawsDrawNothing)
{
    struct Case
    {
        const char*             what;
        GLenum                  colorFormat;
        GLenum                  depthFormat;
        std::function<void()>   set;
        std::function<void()>   reset;
        F32                     pointSize;
    };
    auto cap = [](GLenum c) { return [c] { glEnable(c); }; };
    auto uncap = [](GLenum c) { return [c] { glDisable(c); }; };
    auto none = [] {};
    GLuint depthTexture = 0;
    auto depthParameter = [&](GLenum name, GLint value) {
        return [&depthTexture, name, value] {
            glBindTexture(GL_TEXTURE_2D, depthTexture);
            glTexParameteri(GL_TEXTURE_2D, name, value);
            glBindTexture(GL_TEXTURE_2D, 0);
        };
    };
    const Case cases[] = {
        { "a depth clamp", GL_RGBA32F, GL_DEPTH_COMPONENT32F, cap(GL_DEPTH_CLAMP), uncap(GL_DEPTH_CLAMP), 6.5f },
        { "a stencil test", GL_RGBA32F, GL_DEPTH_COMPONENT32F, cap(GL_STENCIL_TEST), uncap(GL_STENCIL_TEST), 6.5f },
        { "a logic op", GL_RGBA32F, GL_DEPTH_COMPONENT32F, cap(GL_COLOR_LOGIC_OP), uncap(GL_COLOR_LOGIC_OP), 6.5f },
        { "rasterizer discard", GL_RGBA32F, GL_DEPTH_COMPONENT32F, cap(GL_RASTERIZER_DISCARD), uncap(GL_RASTERIZER_DISCARD), 6.5f },
        { "alpha to coverage", GL_RGBA32F, GL_DEPTH_COMPONENT32F, cap(GL_SAMPLE_ALPHA_TO_COVERAGE), uncap(GL_SAMPLE_ALPHA_TO_COVERAGE), 6.5f },
        { "no blending", GL_RGBA32F, GL_DEPTH_COMPONENT32F, uncap(GL_BLEND), none, 6.5f },
        { "a blend of (one, one)", GL_RGBA32F, GL_DEPTH_COMPONENT32F, [] { glBlendFunc(GL_ONE, GL_ONE); }, none, 6.5f },
        { "a blend equation of max", GL_RGBA32F, GL_DEPTH_COMPONENT32F, [] { glBlendEquation(GL_MAX); }, [] { glBlendEquation(GL_FUNC_ADD); }, 6.5f },
        { "alpha masked", GL_RGBA32F, GL_DEPTH_COMPONENT32F, [] { glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE); },
          [] { glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE); }, 6.5f },
        { "depth function GL_LEQUAL", GL_RGBA32F, GL_DEPTH_COMPONENT32F, [] { glDepthFunc(GL_LEQUAL); }, [] { glDepthFunc(GL_LESS); }, 6.5f },
        { "an RGBA8 target", GL_RGBA8, GL_DEPTH_COMPONENT32F, none, none, 6.5f },
        { "a 24-bit depth buffer", GL_RGBA32F, GL_DEPTH_COMPONENT24, none, none, 6.5f },
        { "a depth buffer read by comparison", GL_RGBA32F, GL_DEPTH_COMPONENT32F,
          depthParameter(GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE), none, 6.5f },
        { "a depth buffer whose filter needs mip levels", GL_RGBA32F, GL_DEPTH_COMPONENT32F,
          depthParameter(GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST), none, 6.5f },
        { "the default framebuffer", GL_RGBA32F, GL_DEPTH_COMPONENT32F, [] { glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0); }, none, 6.5f },
        { "a disc wider than MaxPointSize", GL_RGBA32F, GL_DEPTH_COMPONENT32F, none, none, PointSplat::MaxPointSize + 1.0f },
        { "a negative point size", GL_RGBA32F, GL_DEPTH_COMPONENT32F, none, none, -1.0f },
        { "a point size that is not a number", GL_RGBA32F, GL_DEPTH_COMPONENT32F, none, none, NAN },
        { "an empty viewport", GL_RGBA32F, GL_DEPTH_COMPONENT32F, [] { glViewport(5, 3, 0, 38); }, none, 6.5f },
    };
    const View view = { { 5, 3, 50, 38 }, { 0.0f, 1.0f }, 6.5f, true, true };
    setPoints(scatteredPoints(view.viewport, 400, 11));
    PointSplat splat(nullptr, 1);
    for (const Case& c : cases)
    {
        FloatTarget target(Width, Height, c.colorFormat, c.depthFormat);
        depthTexture = target.textures[1];
        target.clear();
        std::vector<F32> cleared = target.read();
        begin(target, view);
        c.set();
        EXPECT_FALSE(splat.draw(m_count, m_buffer, m_colors, Mat4f(), c.pointSize, 1)) << c.what;
        c.reset();
        EXPECT_EQ(countDifferent(end(target), cleared), 0u) << c.what << ": expected nothing drawn";
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR) << c.what;
    }
}

// After a draw that writes depth, the state is as it was: the active texture unit and what the scratch unit holds,
// the depth function, colour mask and blending; no storage buffer or image unit of the splat's stays bound.
TEST_F(PointSplatTest, DrawLeavesTheStateAsItWas)
{
    typedef void (*GetIntegerIndexed)(GLenum, GLuint, GLint*);
    GetIntegerIndexed getIntegeri = (GetIntegerIndexed)eglGetProcAddress("glGetIntegeri_v");
    ASSERT_NE(getIntegeri, nullptr);
    const View view = { { 5, 3, 50, 38 }, { 0.0f, 1.0f }, 6.5f, true, true };
    setPoints(scatteredPoints(view.viewport, 400, 11));
    FloatTarget target(Width, Height, GL_RGBA32F);
    GLuint held = 0;
    glGenTextures(1, &held);
    PointSplat splat(nullptr, 1);
    begin(target, view);
    glActiveTexture(GL_TEXTURE15);
    glBindTexture(GL_TEXTURE_2D, held);
    glActiveTexture(GL_TEXTURE3);
    EXPECT_TRUE(splat.draw(m_count, m_buffer, m_colors, Mat4f(), view.pointSize, 1));
    GLint value = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
    EXPECT_EQ(value, (GLint)GL_TEXTURE3) << "the active texture unit";
    glActiveTexture(GL_TEXTURE15);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
    EXPECT_EQ(value, (GLint)held) << "the scratch unit's texture";
    glGetIntegerv(GL_DEPTH_FUNC, &value);
    EXPECT_EQ(value, (GLint)GL_LESS);
    GLboolean mask[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[0] && mask[1] && mask[2] && mask[3]) << "the colour mask";
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    for (GLuint binding = 0; binding < 8; binding++)
    {
        getIntegeri(GL_SHADER_STORAGE_BUFFER_BINDING, binding, &value);
        EXPECT_EQ(value, 0) << "storage binding " << binding;
    }
    for (GLuint unit = 0; unit < 2; unit++)
    {
        getIntegeri(GL_IMAGE_BINDING_NAME, unit, &value);
        EXPECT_EQ(value, 0) << "image unit " << unit;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glDeleteTextures(1, &held);
    end(target);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

//------------------------------------------------------------------------

// A kept arrangement is drawn while its key holds, even after the particles moved (the caller names their positions
// by the generation); a new generation, view or depth range sorts anew; the least recently used one makes room, so a
// view drawn again and again stays while others come and go.
TEST_F(PointSplatTest, KeptArrangementIsDrawnUntilItsKeyChanges)
{
    const std::vector<View> views = {
        { { 0, 0, 64, 48 }, { 0.0f, 1.0f }, 6.5f, true, true },
        { { 4, 4, 40, 30 }, { 0.0f, 1.0f }, 6.5f, true, true },
        { { 8, 0, 48, 40 }, { 0.0f, 1.0f }, 6.5f, true, true },
        { { 0, 0, 64, 48 }, { 0.25f, 0.75f }, 6.5f, true, true },
    };
    enum { A, B, C, ADepthRange };
    std::vector<PointSet> sets(2, scatteredPoints(views[A].viewport, 300, 5));
    for (ParticleRecord& r : sets[1].records)
        r.position = r.start = Vec4f(r.position.x + 0.1f, r.position.y - 0.05f, r.position.z, 1.0f);
    FloatTarget target(Width, Height, GL_RGBA32F);
    target.mesh = Vec4i(20, 14, 18, 12);
    std::vector<std::vector<std::vector<F32>>> plain = drawPlainOfEach(target, views, sets);
    ASSERT_NE(countDifferent(plain[A][0], plain[A][1]), 0u);

    PointSplat splat(nullptr, 2);
    struct Step { const char* what; S32 set; S32 view; U32 generation; S32 shows; };
    const Step steps[] = {
        { "the first draw", 0, A, 1, 0 },
        { "the particles moved, the generation not", 1, A, 1, 0 },
        { "a new generation", 1, A, 2, 1 },
        { "a second view", 1, B, 2, 1 },
        { "the first view again", 1, A, 2, 1 },
        { "a third view, in place of the second", 1, C, 2, 1 },
        { "moved back: the first view is kept", 0, A, 2, 1 },
        { "the second view was not", 0, B, 2, 0 },
        { "another depth range", 0, ADepthRange, 2, 0 },
    };
    for (const Step& s : steps)
    {
        setPoints(sets[s.set]);
        std::vector<F32> compute = drawSplat(splat, target, views[s.view], s.generation, s.what);
        EXPECT_EQ(countDifferent(plain[s.view][s.shows], compute), 0u) << s.what << ": expected the bytes of set " << s.shows;
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// A frame arranges its draws before it draws any: an arrangement whose sort is still running may be taken for a
// later draw, which waits for it first. Those kept are drawn as they were sorted; those that made room are sorted
// again at their draw, from the particles as they are then. Sorts held while arranging start at the first draw
// that needs one, and a splat destroyed with held sorts queued ends them.
TEST_F(PointSplatTest, ArrangementsMadeAheadAreKeptOrSortedAgain)
{
    const std::vector<View> views = {
        { { 0, 0, 64, 48 }, { 0.0f, 1.0f }, 6.5f, true, true },
        { { 4, 4, 40, 30 }, { 0.0f, 1.0f }, 6.5f, true, true },
        { { 8, 0, 48, 40 }, { 0.0f, 1.0f }, 6.5f, true, true },
        { { 1, 2, 60, 44 }, { 0.0f, 1.0f }, 9.8f, true, true },
    };
    std::vector<PointSet> sets(2, scatteredPoints(views[0].viewport, 3000, 9));
    for (ParticleRecord& r : sets[1].records)
        r.position = r.start = Vec4f(-r.position.y, r.position.x, r.position.z, 1.0f);
    FloatTarget target(Width, Height, GL_RGBA32F);
    std::vector<std::vector<std::vector<F32>>> plain = drawPlainOfEach(target, views, sets);

    for (bool held : { false, true })
    {
        PointSplat splat(nullptr, 2);
        setPoints(sets[0]);
        if (held)
            splat.holdSorts();
        for (const View& v : views)
        {
            begin(target, v);
            EXPECT_TRUE(splat.arrange(m_count, m_buffer, Mat4f(), v.pointSize, 1, v.depthTest && v.depthWrite));
            end(target);
        }
        // Unknown to the splat (the generation stays), the particles move: only a new sort sees it.
        setPoints(sets[1]);
        struct Step { const char* what; S32 view; S32 shows; };
        const Step steps[] = {
            { "the third view, kept", 2, 0 },
            { "the fourth view, kept", 3, 0 },
            { "the first view, sorted again", 0, 1 },
            { "the second view, sorted again", 1, 1 },
        };
        for (const Step& s : steps)
        {
            std::vector<F32> compute = drawSplat(splat, target, views[s.view], 1, s.what);
            EXPECT_EQ(countDifferent(plain[s.view][s.shows], compute), 0u)
                << s.what << (held ? " (sorts held)" : "") << ": expected the bytes of set " << s.shows;
        }
    }
    {
        PointSplat splat(nullptr, 2);
        splat.holdSorts();
        begin(target, views[0]);
        EXPECT_TRUE(splat.arrange(m_count, m_buffer, Mat4f(), views[0].pointSize, 1, true));
        end(target);
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

} // namespace FW

// geometry/BvhTest.cpp: the four CPU BVH builds, Morton codes and splits, and the checked file form.
#include "geometry/Bvh.hpp"

#include "base/Error.hpp"
#include "base/Stream.hpp"
#include "base/String.hpp"

#include "BvhTestSupport.hpp"
#include "io/File.hpp"
#include "io/SaveFaults.hpp"
#include "support/TempDir.hpp"
#include "support/HugeFile.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <functional>
#include <string>

using namespace FW;

namespace
{

// Tests that must hold for each builder loop over this list, so a builder added here also gets the
// tree checks, the round trip and the layout test.
const S32 Methods[] = { Bvh::Method_Median, Bvh::Method_Sah, Bvh::Method_Linear, Bvh::Method_SplitBvh };

// The minimum and maximum pick coordinates of the vertices without computing new ones, so checkBvh
// can compare this box with a node's box without a tolerance.
AABB triBox(const BvhTriangle& t)
{
    AABB b;
    b.min = min(t.vertices[0].p, min(t.vertices[1].p, t.vertices[2].p));
    b.max = max(t.vertices[0].p, max(t.vertices[1].p, t.vertices[2].p));
    return b;
}

// The comparisons are inclusive and exact: a box contains itself, and flat boxes work. A NaN
// coordinate on either side makes its comparison false, so a NaN box counts as not contained.
bool contains(const AABB& outer, const AABB& inner)
{
    return outer.min.x <= inner.min.x && outer.min.y <= inner.min.y && outer.min.z <= inner.min.z &&
           outer.max.x >= inner.max.x && outer.max.y >= inner.max.y && outer.max.z >= inner.max.z;
}

// Leaves of at most 8 in contiguous ranges that cover the index list, lane blocks that match the ranges, and (for
// the builds that keep whole triangles) boxes that contain their triangles.
void checkBvh(const Bvh& bvh, S32 method)
{
    SCOPED_TRACE(testing::Message() << "method " << method);
    // A fatal assertion here returns from this helper only, not from the test that called it.
    // These assertions guard the array accesses that follow them.
    ASSERT_FALSE(bvh.nodes.empty());
    // A node stores only the start of its range; rangeEnds() gives the matching end, one entry per
    // node, so node i covers triangleIndices from first up to but not including ends[i].
    std::vector<S32> ends = bvh.rangeEnds();
    std::vector<int> blockSeen(bvh.leafBlocks.size(), 0);
    std::vector<int> covered(bvh.triangleIndices.size(), 0);
    for (size_t i = 0; i < bvh.nodes.size(); i++)
    {
        const BvhNode& n = bvh.nodes[i];
        ASSERT_LE(n.first, ends[i]) << "node " << i;
        if (!n.isLeaf())
        {
            // Children come after their parent in the compact layout, and the second child is
            // always at child + 1, which is why the next check adds one before comparing with the
            // node count.
            ASSERT_GT(n.child, (S32)i);
            ASSERT_LT((size_t)n.child + 1, bvh.nodes.size());
            // The first child starts where its parent starts. Together with the tally of covered
            // entries below, this ties the ranges of inner nodes to those of their leaves.
            EXPECT_EQ(bvh.nodes[(size_t)n.child].first, n.first);
            // The split build is left out because its leaf may hold only a piece of a triangle, so
            // a node's box need not enclose the whole of it.
            if (method != Bvh::Method_SplitBvh)
            {
                EXPECT_TRUE(contains(n.box, bvh.nodes[(size_t)n.child].box)) << "node " << i;
                EXPECT_TRUE(contains(n.box, bvh.nodes[(size_t)n.child + 1].box)) << "node " << i;
            }
            continue;
        }
        // The start comes from the node and the end from rangeEnds(), so a leaf with entries 5 to
        // 8 has first 5, end 9 and count 4.
        S32 count = ends[i] - n.first;
        EXPECT_GE(count, 1) << "leaf " << i;
        EXPECT_LE(count, 8) << "leaf " << i;
        ASSERT_LT((size_t)n.block(), bvh.leafBlocks.size());
        blockSeen[(size_t)n.block()]++;
        const BvhLeafBlock& b = bvh.leafBlocks[(size_t)n.block()];
        for (S32 k = 0; k < 8; k++)
        {
            // Lanes past the count must repeat the leaf's first triangle. With a count of 3, lanes
            // 0, 1 and 2 match entries first, first + 1 and first + 2, and lanes 3 to 7 match
            // entry first again.
            S32 tri = bvh.triangleIndices[(size_t)(n.first + (k < count ? k : 0))];
            // One matrix element and one offset component stand for the whole lane. The comparison
            // is exact because the block is expected to hold the triangle's own values, unrounded.
            EXPECT_EQ(b.v[BvhLeafBlock::M01][k], (*bvh.triangles)[(size_t)tri].worldToLocal(0, 1)) << "leaf " << i << " lane " << k;
            EXPECT_EQ(b.v[BvhLeafBlock::OffsetZ][k], (*bvh.triangles)[(size_t)tri].worldToLocalOffset.z) << "leaf " << i << " lane " << k;
        }
        for (S32 r = n.first; r < ends[i]; r++)
        {
            // Each leaf adds one for every index entry it covers. After the loop a 0 means a gap
            // between leaves and a 2 means an overlap.
            covered[(size_t)r]++;
            if (method != Bvh::Method_SplitBvh)
            {
                EXPECT_TRUE(contains(n.box, triBox((*bvh.triangles)[(size_t)bvh.triangleIndices[(size_t)r]]))) << "leaf " << i;
            }
        }
    }
    for (int seen : blockSeen)
        EXPECT_EQ(seen, 1) << "every block belongs to one leaf";
    for (int c : covered)
        EXPECT_EQ(c, 1) << "the leaf ranges partition the index list";
    // Here too the split build is exempt: it may list one triangle in several leaves, so its index
    // list need not be a permutation.
    if (method != Bvh::Method_SplitBvh)
    {
        // Sorting a copy leaves the tree untouched. A permutation then reads 0, 1, 2 and so on, so
        // a repeated or skipped index shows at the first position where value and position differ.
        std::vector<S32> sorted = bvh.triangleIndices;
        std::sort(sorted.begin(), sorted.end());
        for (size_t i = 0; i < sorted.size(); i++)
            ASSERT_EQ(sorted[i], (S32)i) << "a permutation of the triangles";
    }
}

// Gives the bytes that save() writes to a stream, so that tests can compare, cut or edit a file
// without touching the disk.
std::vector<U8> saved(const Bvh& bvh)
{
    MemoryOutputStream out;
    bvh.save(out);
    return std::vector<U8>(out.getPtr(), out.getPtr() + out.getSize());
}

// Loads bytes; returns the error text ("" when none).
std::string loadError(const std::vector<BvhTriangle>& tris, const std::vector<U8>& bytes, Bvh*& out)
{
    // An error left pending by earlier code would otherwise be reported as this load's own.
    clearError();
    MemoryInputStream in(bytes.data(), (S32)bytes.size());
    // The object is handed out even when loading fails, so that a test can check what a refused
    // file leaves behind. The caller must delete it, and must keep tris alive because the tree is
    // given its address.
    out = new Bvh(&tris, in);
    // The text is copied into a std::string before the returned temporary ends, and the error is
    // cleared so that it does not reach the next load.
    return std::string(clearError().getPtr());
}

// Copying bytes avoids an unaligned write: after three indices the 8-byte node count sits at
// offset 20. There is no bounds check, so the buffer must already reach at + sizeof(T). Callers
// name T because it fixes the width written.
template <class T> void poke(std::vector<U8>& bytes, size_t at, T value) { std::memcpy(bytes.data() + at, &value, sizeof(T)); }

// The file form of an index list and a node array, written field by field.
std::vector<U8> fileOf(const std::vector<S32>& indices, const std::vector<BvhNode>& nodes)
{
    // Two 8-byte counts, 4 bytes per index and 32 bytes per node. Three indices and five nodes
    // take 16 + 12 + 160 = 188 bytes.
    std::vector<U8> b(16 + 4 * indices.size() + 32 * nodes.size());
    poke<U64>(b, 0, indices.size());
    for (size_t i = 0; i < indices.size(); i++)
        poke<S32>(b, 8 + 4 * i, indices[i]);
    // This is the offset of the node count, and it stays 8 bytes behind the node being written.
    // With three indices the count is at 20 and the first node at 28, with its box at 36, so the
    // loop adds 8, 12 and 16 to reach the fields.
    size_t at = 8 + 4 * indices.size();
    poke<U64>(b, at, nodes.size());
    for (const BvhNode& n : nodes)
    {
        poke<S32>(b, at + 8, n.child);
        poke<S32>(b, at + 12, n.first);
        // Gathering the six floats in order, minimum before maximum, keeps the file form
        // independent of how AABB is laid out in memory.
        F32 box[6] = { n.box.min.x, n.box.min.y, n.box.min.z, n.box.max.x, n.box.max.y, n.box.max.z };
        std::memcpy(b.data() + at + 16, box, 24);
        at += 32;
    }
    return b;
}

// A node no walk should read: a child link out of range, a range start and a box of nonsense.
BvhNode unusedNode(S32 k)
{
    BvhNode n;
    // The link differs for each k and lies far beyond the arrays built here, so a loader that
    // checked or followed it would refuse the file instead of passing by luck.
    n.child = 0x7FFFFFF0 - k;
    n.first = -77;
    n.box.min = Vec3f(NAN);
    n.box.max = Vec3f(-1e30f);
    return n;
}

// The same tree laid out as a builder may leave it: the pairs of children in reverse order of making (so that deeper
// pairs sit before their parents), an unused node before each pair, and unused nodes up to 2 x the triangles.
std::vector<BvhNode> scrambled(const Bvh& bvh)
{
    std::vector<S32> pairs;     // first child of each pair, in the order the walk meets them
    // The walk uses its own stack and starts at the root. The second child is pushed before the
    // first, so the first child's subtree is finished before the second's begins.
    std::vector<S32> stack{ 0 };
    while (!stack.empty())
    {
        const BvhNode& n = bvh.nodes[(size_t)stack.back()];
        stack.pop_back();
        if (n.isLeaf())
            continue;
        pairs.push_back(n.child);
        stack.push_back(n.child + 1);
        stack.push_back(n.child);
    }
    // Maps old node numbers to new ones. The root is in no pair, so its entry keeps the initial 0
    // and it stays at the front, where a walk starts.
    std::vector<S32> to(bvh.nodes.size(), 0);
    for (size_t p = 0; p < pairs.size(); p++)
    {
        // Each pair takes three slots, the first of them unused. With three pairs, pair 0 goes to
        // 8 and 9, pair 1 to 5 and 6, and pair 2 to 2 and 3; slots 1, 4 and 7 stay unused.
        S32 at = 1 + 3 * (S32)(pairs.size() - 1 - p) + 1;
        to[(size_t)pairs[p]] = at;
        to[(size_t)pairs[p] + 1] = at + 1;
    }
    // The first size is the root plus three slots per pair, the least that holds the layout; the
    // second pads the array to twice the triangle count. Every slot starts as an unused node, and
    // the real nodes then overwrite theirs.
    std::vector<BvhNode> out(std::max(1 + 3 * pairs.size(), 2 * bvh.triangles->size()));
    for (size_t i = 0; i < out.size(); i++)
        out[i] = unusedNode((S32)i);
    for (size_t i = 0; i < bvh.nodes.size(); i++)
    {
        BvhNode n = bvh.nodes[i];
        // Only inner nodes are relinked. A leaf's child field holds its block number, which must
        // not go through the map, and the range starts stay valid because the index list does not
        // move.
        if (!n.isLeaf())
            n.child = to[(size_t)n.child];
        out[(size_t)to[i]] = n;
    }
    return out;
}

// Whether both trees, walked from their roots, have the same boxes, ranges and leaf blocks.
void expectSameTree(const Bvh& a, const Bvh& b)
{
    // Index lists must match entry by entry because the ranges refer to positions in them. Nodes
    // are instead paired by the walk, since the two trees may number them differently.
    ASSERT_EQ(a.triangleIndices, b.triangleIndices);
    ASSERT_FALSE(a.nodes.empty());
    ASSERT_FALSE(b.nodes.empty());
    // Each entry holds a node number in a and its counterpart in b, beginning with the two roots.
    std::vector<std::pair<S32, S32>> stack{ std::make_pair(0, 0) };
    while (!stack.empty())
    {
        const BvhNode& p = a.nodes[(size_t)stack.back().first];
        const BvhNode& q = b.nodes[(size_t)stack.back().second];
        stack.pop_back();
        // Bytes are compared rather than values, so even 0 and -0 count as different boxes.
        ASSERT_EQ(std::memcmp(&p.box, &q.box, sizeof(AABB)), 0);
        ASSERT_EQ(p.first, q.first);
        ASSERT_EQ(p.isLeaf(), q.isLeaf());
        if (p.isLeaf())
        {
            ASSERT_EQ(p.block(), q.block());
            EXPECT_EQ(std::memcmp(&a.leafBlocks[(size_t)p.block()], &b.leafBlocks[(size_t)q.block()], sizeof(BvhLeafBlock)), 0);
            continue;
        }
        stack.push_back(std::make_pair(p.child, q.child));
        stack.push_back(std::make_pair(p.child + 1, q.child + 1));
    }
}

} // namespace

// Codes have 30 bits, ten per axis, and take coordinates in [0, 1]. In each group of three bits x
// has the highest, then y, then z: x alone sets bits 29, 26 and so on down to 2, and y alone bits
// 28 down to 1.
TEST(Bvh, MortonCodesAndSplits)
{
    EXPECT_EQ(mortonCode(0, 0, 0), 0u);
    EXPECT_EQ(mortonCode(1, 1, 1), 0x3FFFFFFFu);
    EXPECT_EQ(mortonCode(1, 0, 0), 0x24924924u);
    EXPECT_EQ(mortonCode(0, 1, 0), 0x12492492u);
    EXPECT_EQ(mortonCode(-5, 7, 0), mortonCode(0, 1, 0)) << "coordinates clamp";
    // NaN must count as 0 and not reach the conversion to an integer, whose result would be
    // undefined.
    EXPECT_EQ(mortonCode(NAN, NAN, 1), mortonCode(0, 0, 1));

    std::vector<std::pair<U32, S32>> pairs = { { 0b000, 0 }, { 0b001, 1 }, { 0b100, 2 }, { 0b101, 3 } };
    // The range is half open, and the result is the last position on the left side. Codes 0, 1, 4
    // and 5 first differ in bit 2, so positions 0 and 1 go left and the answer is 1.
    EXPECT_EQ(findSplit(pairs, 0, 4), 1);
    // With six equal codes there is no differing bit to split at, so the answer falls back to (0 +
    // 6) / 2 = 3.
    std::vector<std::pair<U32, S32>> same(6, std::make_pair(7u, 0));
    EXPECT_EQ(findSplit(same, 0, 6), 3) << "equal codes split in the middle";
}

// A flat axis has no extent to divide by: 0 / 0 would give NaN.
TEST(Bvh, FlatSceneGivesFiniteMortonCodes)
{
    // Every triangle in z = 0, and a column of triangles all at x = 0: flat axes must give coordinate 0, not NaN.
    std::vector<BvhTriangle> flat;
    for (int i = 0; i < 40; i++)
        flat.push_back(makeTri(Vec3f((F32)i, 0, 0), Vec3f((F32)i + 1, 0, 0), Vec3f((F32)i, 1, 0)));
    for (auto& p : computeMortonCodes(flat))
    {
        EXPECT_LT(p.first, 1u << 30);
        // The mask selects every third bit from bit 0 up, which are the places of z.
        EXPECT_EQ(p.first & 0x49249249u, 0u) << "z contributes nothing on a flat axis";
    }
    // The linear build prints a report, so its output is captured to keep it out of the test log.
    // Each capture has to be ended before the next one starts.
    testing::internal::CaptureStdout();
    Bvh bvh(&flat, Bvh::Method_Linear);
    testing::internal::GetCapturedStdout();
    checkBvh(bvh, Bvh::Method_Linear);
}

TEST(Bvh, SortedMortonCodesDoNotDependOnTheThreadCount)
{
    std::vector<BvhTriangle> tris = randomSoup(3000, 5);
    // The thread count outlives this test, so it is remembered here and put back at the end.
    int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    // The single-threaded result is the reference. Pairs compare by code and then by triangle
    // index, so equal codes have one fixed order as well.
    std::vector<std::pair<U32, S32>> one = computeMortonCodes(tris);
    EXPECT_TRUE(std::is_sorted(one.begin(), one.end()));
    // 5000 exceeds the 3000 triangles, so cutting the work into that many chunks leaves some of
    // them empty.
    for (int t : { 3, 8, 5000 })
    {
        omp_set_num_threads(t);
        EXPECT_EQ(computeMortonCodes(tris), one) << t << " chunks";
    }
    omp_set_num_threads(saved);
}

TEST(Bvh, SizesOfTheFirstSplits)
{
    // Nine triangles are the smallest input that must split, as a leaf takes at most eight. The
    // first eight of them form the largest input that fits in one leaf.
    std::vector<BvhTriangle> tris;
    for (int i = 0; i < 9; i++)
        tris.push_back(makeTri(Vec3f((F32)i, 0, 0), Vec3f((F32)i + 0.5f, 0, 0), Vec3f((F32)i, 0.5f, 0)));
    std::vector<BvhTriangle> eight(tris.begin(), tris.begin() + 8);
    for (S32 method : Methods)
    {
        testing::internal::CaptureStdout();
        Bvh small(&eight, method);
        Bvh nine(&tris, method);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(small.nodes.size(), 1u) << "method " << method << ": eight triangles make one leaf";
        // The field equals the leaf bit alone because the block number stored beside it is 0.
        EXPECT_EQ(small.nodes[0].child, BvhNode::LeafBit);
        // One split gives a root and two leaves.
        ASSERT_EQ(nine.nodes.size(), 3u) << "method " << method;
        checkBvh(nine, method);
    }
    Bvh median(&tris, Bvh::Method_Median);
    // Node 2 is the root's second child, so its range start equals the number of triangles on the
    // left: the nine are divided into 5 and 4.
    EXPECT_EQ(median.nodes[2].first, 5) << "the median keeps (0 + 9 - 1) / 2 + 1 = 5 on the left";
    std::vector<BvhTriangle> few(tris.begin(), tris.begin() + 3);
    Bvh three(&few, Bvh::Method_Median);
    for (S32 k = 3; k < 8; k++)
        EXPECT_EQ(three.leafBlocks[0].v[BvhLeafBlock::OffsetX][k], three.leafBlocks[0].v[BvhLeafBlock::OffsetX][0]);
}

TEST(Bvh, LinearBuildReportsItsNodes)
{
    std::vector<BvhTriangle> tris = randomSoup(500, 3);
    testing::internal::CaptureStdout();
    Bvh bvh(&tris, Bvh::Method_Linear);
    std::string out = testing::internal::GetCapturedStdout();
    // Every split adds two nodes to the single root, so n nodes come from (n - 1) / 2 splits. The
    // 1000 expected below is twice the 500 triangles.
    size_t splits = (bvh.nodes.size() - 1) / 2;
    EXPECT_EQ(out, std::to_string(2 * splits + 1) + " nodes out of 1000 allocated\n0 bad splits out of " + std::to_string(splits) + "\n");
    checkBvh(bvh, Bvh::Method_Linear);
}

TEST(Bvh, EveryMethodBuildsValidTrees)
{
    struct Scene { const char* name; std::vector<BvhTriangle> tris; };
    // Fifty copies of one triangle share a centroid, so no plane can separate them, yet the leaf
    // limit of eight still forces splits.
    std::vector<BvhTriangle> identical(50, makeTri(Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)));
    const Scene scenes[] = {
        { "soup", randomSoup(2000, 9, 40) },
        { "sphere", bumpySphere(20, 30) },
        { "identical", identical },
    };
    for (const Scene& s : scenes)
        for (S32 method : Methods)
        {
            SCOPED_TRACE(s.name);
            // Both streams are captured because the linear build reports on stdout while a failed
            // choice of split is reported on stderr.
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            Bvh bvh(&s.tris, method);
            testing::internal::GetCapturedStdout();
            std::string err = testing::internal::GetCapturedStderr();
            checkBvh(bvh, method);
            // The scene is recognised by its 50 triangles. The surface area build must report that
            // it found no split, and checkBvh has already shown that the tree is valid all the
            // same.
            if (method == Bvh::Method_Sah && s.tris.size() == identical.size())
            {
                EXPECT_NE(err.find("ERROR: Split was not chosen."), std::string::npos) << "coincident centroids";
            }
            EXPECT_GT(bvh.sahCost(), 0.0);
        }
}

TEST(Bvh, UnknownMethodSaysSoAndStillSplits)
{
    std::vector<BvhTriangle> tris = randomSoup(40, 2);
    testing::internal::CaptureStderr();
    Bvh bvh(&tris, 7);
    std::string err = testing::internal::GetCapturedStderr();
    // Only the first 50 characters, exactly these two lines, are compared. Forty triangles need at
    // least five leaves and so four splits, and further messages may follow.
    EXPECT_EQ(err.substr(0, 50), "METHOD NOT SUPPORTED\nERROR: Split was not chosen.\n");
    checkBvh(bvh, 7);
}

TEST(Bvh, EmptyInputGivesOneEmptyLeaf)
{
    // checkBvh does not fit here, since it expects at least one triangle in each leaf.
    std::vector<BvhTriangle> none;
    for (S32 method : Methods)
    {
        Bvh bvh(&none, method);
        ASSERT_EQ(bvh.nodes.size(), 1u);
        EXPECT_TRUE(bvh.nodes[0].isLeaf());
        EXPECT_TRUE(bvh.triangleIndices.empty());
        // The empty leaf still owns a block, so the rule of one block per leaf holds without a
        // special case.
        ASSERT_EQ(bvh.leafBlocks.size(), 1u);
        F32 t = 1e30f, u = 0, v = 0;
        S32 tri = -1;
        EXPECT_FALSE(bvh.intersect(Vec3f(0, 0, -1), Vec3f(0, 0, 1), t, u, v, tri));
        EXPECT_FALSE(bvh.intersectAny(Vec3f(0, 0, -1), Vec3f(0, 0, 1), 1e30f));
        // It saves and loads like any other.
        Bvh* back = nullptr;
        // With no indices the file is two counts and one node: 16 + 32 = 48 bytes.
        EXPECT_EQ(loadError(none, saved(bvh), back), "");
        EXPECT_EQ(back->nodes.size(), 1u);
        delete back;
    }
}

TEST(Bvh, SaveAndLoadRoundTrip)
{
    std::vector<BvhTriangle> tris = randomSoup(700, 4, 30);
    for (S32 method : Methods)
    {
        testing::internal::CaptureStdout();
        Bvh bvh(&tris, method);
        testing::internal::GetCapturedStdout();
        std::vector<U8> bytes = saved(bvh);
        // The size leaves no room for leaf blocks, so a load has to rebuild them from the
        // triangles and the index ranges. The comparison of blocks below checks that.
        ASSERT_EQ(bytes.size(), 16 + 4 * bvh.triangleIndices.size() + 32 * bvh.nodes.size());
        Bvh* back = nullptr;
        ASSERT_EQ(loadError(tris, bytes, back), "") << "method " << method;
        EXPECT_EQ(back->triangleIndices, bvh.triangleIndices);
        ASSERT_EQ(back->nodes.size(), bvh.nodes.size());
        EXPECT_EQ(std::memcmp(back->nodes.data(), bvh.nodes.data(), bvh.nodes.size() * sizeof(BvhNode)), 0);
        ASSERT_EQ(back->leafBlocks.size(), bvh.leafBlocks.size());
        EXPECT_EQ(std::memcmp(back->leafBlocks.data(), bvh.leafBlocks.data(), bvh.leafBlocks.size() * sizeof(BvhLeafBlock)), 0);
        // The file does not record which builder made the tree, so a loaded one has -1 here.
        EXPECT_EQ(back->method, -1);
        EXPECT_EQ(back->depth(), bvh.depth());
        EXPECT_EQ(saved(*back), bytes);
        delete back;
    }
}

TEST(Bvh, CutFilesAreRefused)
{
    std::vector<BvhTriangle> tris = randomSoup(60, 8);
    Bvh bvh(&tris, Bvh::Method_Sah);
    std::vector<U8> bytes = saved(bvh);
    // Tries every shorter length, from no bytes at all to one byte short, so the cut falls inside
    // each count, index and node field in turn.
    for (size_t len = 0; len < bytes.size(); len++)
    {
        Bvh* back = nullptr;
        std::string err = loadError(tris, std::vector<U8>(bytes.begin(), bytes.begin() + (S64)len), back);
        EXPECT_NE(err, "") << "cut at " << len;
        // A refused load must leave all three arrays empty rather than keep the part it had read.
        EXPECT_TRUE(back->nodes.empty() && back->triangleIndices.empty() && back->leafBlocks.empty()) << "cut at " << len;
        F32 t = 1e30f, u, v;
        S32 tri = -1;
        // A tree without even a root must still answer a ray query, with a miss.
        EXPECT_FALSE(back->intersect(Vec3f(0.5f, 0.5f, -1), Vec3f(0, 0, 1), t, u, v, tri));
        delete back;
    }
}

TEST(Bvh, LyingFilesAreRefused)
{
    std::vector<BvhTriangle> tris = randomSoup(60, 8);
    Bvh bvh(&tris, Bvh::Method_Median);
    // The median halves 60 into 30, then 15, then 8 and 7, which gives 8 leaves and 7 inner nodes.
    // The limits 15 and 8 in the expected messages below rest on this.
    ASSERT_EQ(bvh.nodes.size(), 15u);
    const std::vector<U8> good = saved(bvh);
    const size_t n = bvh.triangleIndices.size(), nodesAt = 16 + 4 * n;
    auto nodeAt = [&](size_t i) { return nodesAt + 32 * i; };
    // The loop puts the first leaf in leaf and overwrites leaf2 with each later one, so leaf2 ends
    // as the last leaf. The cases need two distinct leaves.
    S32 leaf = -1, leaf2 = -1, inner = 0;
    for (size_t i = 0; i < bvh.nodes.size(); i++)
        if (bvh.nodes[i].isLeaf())
            (leaf < 0 ? leaf : leaf2) = (S32)i;
    ASSERT_GE(leaf2, 0);

    struct Case { const char* name; std::function<void(std::vector<U8>&)> edit; const char* error; };
    const S32 second = bvh.nodes[0].child + 1;
    // Each case breaks one rule in a good file. Claiming 61 indices makes the loader read the node
    // count 4 bytes late, mixing in the root's child link, so it is far too large. Child 14 fails
    // because its partner would be node 15 of 15. A root made a leaf would hold all 60 triangles.
    const Case cases[] = {
        { "huge index count", [&](std::vector<U8>& b) { poke<U64>(b, 0, ~0ull); }, "expected at most 2147483647 triangle indices, got 18446744073709551615" },
        { "index count past the list", [&](std::vector<U8>& b) { poke<U64>(b, 0, 61); }, "expected 1 to 2147483647 nodes, got " },
        { "index count past the data", [&](std::vector<U8>& b) { b.resize(8 + 4 * 10); }, "expected 60 triangle indices, got 10" },
        { "index past the triangles", [&](std::vector<U8>& b) { poke<S32>(b, 8 + 4 * 3, 60); }, "expected triangle indices in [0, 60), got 60 at 3" },
        { "negative index", [&](std::vector<U8>& b) { poke<S32>(b, 8, -1); }, "got -1 at 0" },
        { "huge node count", [&](std::vector<U8>& b) { poke<U64>(b, 8 + 4 * n, 1ull << 40); }, "expected 1 to 2147483647 nodes, got 1099511627776" },
        { "node count past the data", [&](std::vector<U8>& b) { poke<U64>(b, 8 + 4 * n, 120); }, "expected 120 nodes, got 15" },
        { "no nodes", [&](std::vector<U8>& b) { poke<U64>(b, 8 + 4 * n, 0); }, "expected 1 to 2147483647 nodes, got 0" },
        { "cycle through the root", [&](std::vector<U8>& b) { poke<S32>(b, nodeAt((size_t)bvh.nodes[0].child), 0); }, "reached twice" },
        { "node its own child", [&](std::vector<U8>& b) { poke<S32>(b, nodeAt((size_t)second), second); }, "reached twice" },
        { "shared subtree", [&](std::vector<U8>& b) { poke<S32>(b, nodeAt((size_t)second), bvh.nodes[(size_t)bvh.nodes[0].child].child); }, "reached twice" },
        { "child past the end", [&](std::vector<U8>& b) { poke<S32>(b, nodeAt((size_t)inner), 14); }, "children below 15" },
        { "leaf block out of range", [&](std::vector<U8>& b) { poke<S32>(b, nodeAt((size_t)leaf), BvhNode::LeafBit | 9999); }, "distinct leaf block index" },
        { "leaf block twice", [&](std::vector<U8>& b) { poke<S32>(b, nodeAt((size_t)leaf), bvh.nodes[(size_t)leaf2].child); }, "distinct leaf block index" },
        { "leaf block past the leaves", [&](std::vector<U8>& b) { poke<S32>(b, nodeAt((size_t)leaf), BvhNode::LeafBit | 8); }, "expected leaf block indices below 8, got 8" },
        { "range start moved", [&](std::vector<U8>& b) { poke<S32>(b, nodeAt((size_t)second) + 4, 0); }, "second child to start inside" },
        { "range start past the parent's", [&](std::vector<U8>& b) { poke<S32>(b, nodeAt((size_t)second) + 4, 61); }, "second child to start inside [0, 60], got 61" },
        { "first child's start moved", [&](std::vector<U8>& b) { poke<S32>(b, nodeAt((size_t)bvh.nodes[0].child) + 4, 3); }, "to start at index 0, got 3" },
        { "root made a leaf", [&](std::vector<U8>& b) { poke<S32>(b, nodeAt(0), BvhNode::LeafBit); }, "expected at most 8 triangles in leaf 0, got 60" },
    };
    for (const Case& c : cases)
    {
        // Every case edits a fresh copy, so that no damage carries over to the next.
        std::vector<U8> bytes = good;
        c.edit(bytes);
        Bvh* back = nullptr;
        std::string err = loadError(tris, bytes, back);
        EXPECT_NE(err.find(c.error), std::string::npos) << c.name << ": expected \"" << c.error << "\", got \"" << err << "\"";
        EXPECT_TRUE(back->nodes.empty()) << c.name;
        delete back;
    }
}

TEST(Bvh, FilesAsBuildersLayThemOutLoad)
{
    // A node array of 2 x the triangles with its unused end, nodes no walk reaches between the pairs, and children
    // stored before their parent: the tree the walk from the root finds, laid out again as the build lays it out.
    std::vector<BvhTriangle> tris = randomSoup(300, 6, 12);
    for (S32 method : Methods)
    {
        SCOPED_TRACE(testing::Message() << "method " << method);
        testing::internal::CaptureStdout();
        Bvh bvh(&tris, method);
        testing::internal::GetCapturedStdout();
        std::vector<BvhNode> padded = bvh.nodes;
        // Pads the 300-triangle tree to 600 nodes with nodes that no link reaches; the loader must
        // ignore them, whatever they hold.
        for (size_t i = padded.size(); i < 2 * tris.size(); i++)
            padded.push_back(unusedNode((S32)i));
        for (const std::vector<BvhNode>& layout : { padded, scrambled(bvh) })
        {
            Bvh* back = nullptr;
            ASSERT_EQ(loadError(tris, fileOf(bvh.triangleIndices, layout), back), "");
            expectSameTree(bvh, *back);
            checkBvh(*back, method);
            EXPECT_EQ(back->depth(), bvh.depth());
            // The split build may number its nodes in another order than the loader does, so for
            // it only the tree's shape, contents and node count are compared.
            if (method != Bvh::Method_SplitBvh)
            {
                EXPECT_EQ(std::memcmp(back->nodes.data(), bvh.nodes.data(), bvh.nodes.size() * sizeof(BvhNode)), 0) << "numbered as the build numbers them";
            }
            EXPECT_EQ(back->nodes.size(), bvh.nodes.size());
            for (int i = 0; i < 50; i++)
            {
                // The origins step along x from 0 to 0.98, and the y slope cycles through seven
                // values from 0 to 0.06, so the rays take different paths through the tree.
                Vec3f o(0.02f * (F32)i, 0.5f, -1.0f), d(0.0f, 0.01f * (F32)(i % 7), 1.0f);
                F32 t0 = 1e30f, t1 = 1e30f, u0, v0, u1, v1;
                S32 tri0 = -1, tri1 = -1;
                // The return values are not needed: a miss leaves tri at -1, so comparing the
                // triangles also shows when only one of the trees was hit.
                bvh.intersect(o, d, t0, u0, v0, tri0);
                back->intersect(o, d, t1, u1, v1, tri1);
                EXPECT_EQ(tri0, tri1) << "ray " << i;
                EXPECT_EQ(t0, t1) << "ray " << i;
            }
            // Saved again, it is the compact form, which loads as it is.
            Bvh* again = nullptr;
            std::vector<U8> compact = saved(*back);
            ASSERT_EQ(loadError(tris, compact, again), "");
            EXPECT_EQ(saved(*again), compact);
            delete again;
            delete back;
        }
    }

    // A triangle in more than two leaves (the split build may list one in several), and an empty leaf.
    std::vector<BvhTriangle> two = { makeTri(Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)), makeTri(Vec3f(2, 0, 0), Vec3f(3, 0, 0), Vec3f(2, 1, 0)) };
    // The leaves take entries [0, 1), [1, 2), [2, 4) and [4, 4). Triangle 0 is thus in three
    // leaves, the third shared with triangle 1, and the last leaf is empty because it starts at
    // the end of the list.
    std::vector<S32> indices = { 0, 0, 0, 1 };
    AABB all;
    all.min = Vec3f(0, 0, 0);
    all.max = Vec3f(3, 1, 0);
    // Every node gets the box around both triangles, so no subtree can be skipped on account of
    // its box.
    auto node = [&](S32 child, S32 first) { BvhNode n; n.box = all; n.child = child; n.first = first; return n; };
    std::vector<BvhNode> nodes = { node(1, 0), node(BvhNode::LeafBit | 0, 0), node(3, 1), node(BvhNode::LeafBit | 1, 1),
                                   node(5, 2), node(BvhNode::LeafBit | 2, 2), node(BvhNode::LeafBit | 3, 4) };
    Bvh* back = nullptr;
    ASSERT_EQ(loadError(two, fileOf(indices, nodes), back), "");
    ASSERT_EQ(back->leafBlocks.size(), 4u);
    for (S32 want : { 0, 1 })
    {
        F32 t = 1e30f, u, v;
        S32 tri = -1;
        // The rays start over (0.2, 0.2) and (2.2, 0.2), one inside each triangle.
        EXPECT_TRUE(back->intersect(Vec3f(0.2f + 2.0f * (F32)want, 0.2f, -1.0f), Vec3f(0, 0, 1), t, u, v, tri));
        EXPECT_EQ(want, tri);
    }
    delete back;
}

// A split tree lists a triangle once for each piece its spatial splits cut it into, with no budget on how many:
// one triangle in three leaves loads from memory and from a file, and every leaf's copy is hit.
TEST(Bvh, OneTriangleInThreeLeavesLoads)
{
    std::vector<BvhTriangle> one = { makeTri(Vec3f(0, 0, 0), Vec3f(3, 0, 0), Vec3f(0, 3, 0)) };
    // Only the x extent varies, since the splits are along x; y covers the whole triangle and z is
    // flat.
    auto node = [&](S32 child, S32 first, F32 x0, F32 x1)
    {
        BvhNode n;
        n.box.min = Vec3f(x0, 0, 0);
        n.box.max = Vec3f(x1, 3, 0);
        n.child = child;
        n.first = first;
        return n;
    };
    // The root splits at x = 1 and its right child at x = 2; each leaf holds the triangle's piece on its side.
    const std::vector<U8> bytes = fileOf({ 0, 0, 0 }, { node(1, 0, 0, 3), node(BvhNode::LeafBit | 0, 0, 0, 1), node(3, 1, 1, 3),
                                                        node(BvhNode::LeafBit | 1, 1, 1, 2), node(BvhNode::LeafBit | 2, 2, 2, 3) });
    TempDir dir;
    dir.write("three.bvh", std::string(bytes.begin(), bytes.end()));
    for (bool fromFile : { false, true })
    {
        SCOPED_TRACE(fromFile ? "from a file" : "from memory");
        clearError();
        MemoryInputStream mem(bytes.data(), (S32)bytes.size());
        // The file is opened in both passes, though only the second reads it. The casts below give
        // both choices the common type InputStream&, which the conditional operator needs.
        File file(dir.fwPath("three.bvh"), File::ModeRead);
        Bvh bvh(&one, fromFile ? (InputStream&)file : (InputStream&)mem);
        EXPECT_STREQ("", clearError().getPtr());
        EXPECT_EQ(3u, bvh.leafBlocks.size());
        // One ray for each leaf's slab. All three hit the triangle, as x + 0.2 stays below 3, and
        // they start one unit in front of it, hence t = 1.
        for (F32 x : { 0.5f, 1.5f, 2.5f })
        {
            // t is both the farthest distance accepted and the result, so it is reset for each
            // ray.
            F32 t = 1e30f, u, v;
            S32 tri = -1;
            EXPECT_TRUE(bvh.intersect(Vec3f(x, 0.2f, -1.0f), Vec3f(0, 0, 1), t, u, v, tri)) << "x " << x;
            EXPECT_EQ(0, tri);
            EXPECT_FLOAT_EQ(1.0f, t);
        }
    }
}

TEST(Bvh, SavedFilesLoadAndFailedSavesKeepTheOldOne)
{
    std::vector<BvhTriangle> tris = randomSoup(200, 12);
    Bvh bvh(&tris, Bvh::Method_Sah);
    TempDir dir;
    const String name = dir.fwPath("tree.bvh");
    // An error pending from before is set aside and put back at the end, so that the checks below
    // see only errors of their own.
    String older = clearError();
    ASSERT_TRUE(bvh.save(name));
    const std::string before = dir.read("tree.bvh");
    EXPECT_EQ(saved(bvh), std::vector<U8>(before.begin(), before.end()));

    // A different builder gives different bytes, so a failed save that had still replaced the file
    // would show in the comparison.
    Bvh other(&tris, Bvh::Method_Median);
    test::withFullDisk(100, [&] { EXPECT_FALSE(other.save(name)); });
    EXPECT_STREQ((std::string("WriteFile() failed on '") + name.getPtr() + "'!").c_str(), getError().getPtr());
    clearError();
    EXPECT_EQ(before, dir.read("tree.bvh"));
    // The directory must hold nothing but the old file: a failed save may not leave a partial one
    // beside it.
    EXPECT_EQ(std::vector<std::string>{ "tree.bvh" }, test::listDir(dir.dir()));

    File file(name, File::ModeRead);
    Bvh back(&tris, file);
    EXPECT_FALSE(hasError()) << getError().getPtr();
    expectSameTree(bvh, back);
    restoreError(older);
}

// 2.5 GiB files that claim the most indices, or a few indices and the most nodes, are refused from their counts
// under a 1 GiB memory limit: the counts claim more bytes than the file holds.
TEST(Bvh, HugeFilesAreRefusedFromTheirCounts)
{
    std::vector<BvhTriangle> tris = randomSoup(16, 3);
    TempDir dir;
    // Gives the eight raw bytes of a count, as they stand at the head of a file.
    auto u64 = [](U64 v) { return std::string((const char*)&v, 8); };
    makeSparseFile(dir.path("indices.bvh"), u64(0x7FFFFFFF));
    // Sixteen zero indices, 64 bytes, are valid for 16 triangles, so the loader accepts the index
    // list and gets as far as the node count.
    makeSparseFile(dir.path("nodes.bvh"), u64(16) + std::string(64, '\0') + u64(0x7FFFFFFF));
    // The claimed indices alone would take about 8 GiB and the nodes about 64 GiB, so allocating
    // before checking the count against the file size would break the limit.
    LimitedRun run = runUnderMemoryLimit([&]
    {
        std::string out;
        for (const char* name : { "indices.bvh", "nodes.bvh" })
        {
            clearError();
            File file(dir.fwPath(name), File::ModeRead);
            Bvh bvh(&tris, file);
            out += std::to_string(bvh.nodes.size()) + " " + clearError().getPtr() + "\n";
        }
        return out;
    });
    EXPECT_EQ(0, run.exitCode) << run.output;
    // The byte counts are what is left after the part already read: 2684354560 - 8 for the index
    // file, and 2684354560 - 80 for the other, after two counts and 64 bytes of indices. The
    // leading 0 is the number of nodes kept.
    EXPECT_EQ("0 Bvh: expected 2147483647 triangle indices and a node count, got 2684354552 bytes\n"
              "0 Bvh: expected 2147483647 nodes, got 2684354480 bytes\n", run.output);
}

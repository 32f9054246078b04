// cuda/CudaKernelTest.cpp: parameter packing, block and grid sizes, and launches that stop before or at the driver.
#include "cuda/CudaKernel.hpp"
#include "cuda/CudaModule.hpp"
#include "CudaTestUtil.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace FW;
using FW::test::enterDeathTest;

namespace
{

// Exercises the kernel wrapper without a driver: the bytes of the parameter block, the grid
// arithmetic, and how far a launch gets. PackCase rows drive the first test; their three lists run
// in parallel, one entry per parameter. Where a test needs a module or function, it casts the
// address of a local int, which is good for null checks and copying but must not be dereferenced.
// Launches that reach the driver run in death tests, because the stub there ends the process.
struct PackCase
{
    const char*         name;
    std::vector<S32>    sizes;
    std::vector<S32>    aligns;
    std::vector<S32>    offsets;
    S32                 total;
};

} // namespace

TEST(CudaKernel, SetParamsPacksEachAtItsAlignment)
{
    // In the "2/2 1/1 8/8 1/1" row the first two parameters start at 0 and 2, the third moves from
    // 3 up to 8, and the fourth follows at 16, for a total of 17: padding goes before a parameter,
    // not after the last. An empty record still aligns: offset 4 rises to 8, no bytes are added,
    // and the next value also starts at 8.
    const PackCase cases[] = {
        { "none",           {},             {},             {},             0 },
        { "4/4 8/8 4/4",    { 4, 8, 4 },    { 4, 8, 4 },    { 0, 8, 16 },   20 },
        { "1/1 4/4",        { 1, 4 },       { 1, 4 },       { 0, 4 },       8 },
        { "2/2 1/1 8/8 1/1",{ 2, 1, 8, 1 }, { 2, 1, 8, 1 }, { 0, 2, 8, 16 },17 },
        { "16/16 after 1",  { 1, 16 },      { 1, 16 },      { 0, 16 },      32 },
        { "empty record",   { 4, 0, 4 },    { 4, 8, 4 },    { 0, 8, 8 },    12 },
    };
    for (const PackCase& c : cases)
    {
        std::vector<std::vector<U8>> values;
        std::vector<CudaKernel::Param> params;
        // Each parameter is filled with its own byte, 0x10 plus its index, so a copy from the
        // wrong source or to the wrong offset shows below.
        for (size_t i = 0; i < c.sizes.size(); i++)
            values.emplace_back((size_t)c.sizes[i], (U8)(0x10 + i));
        for (size_t i = 0; i < c.sizes.size(); i++)
            params.emplace_back(values[i].data(), c.sizes[i], c.aligns[i]);
        // Addresses are taken only once params has stopped growing; a reallocation would move its
        // elements and leave earlier pointers dangling.
        std::vector<const CudaKernel::Param*> ptrs;
        for (const CudaKernel::Param& p : params)
            ptrs.push_back(&p);

        CudaKernel k;
        k.setParams(ptrs.data(), (S32)ptrs.size());
        // A wrong size leaves the test here, before the loops index a block that may be too short.
        ASSERT_EQ(c.total, k.getParams().getSize()) << c.name;
        EXPECT_EQ(c.total, k.getParams().getCapacity()) << c.name << ": expected the block sized exactly";
        for (size_t i = 0; i < c.sizes.size(); i++)
            for (S32 b = 0; b < c.sizes[i]; b++)
                EXPECT_EQ(0x10 + (int)i, k.getParams()[c.offsets[i] + b]) << c.name << ": parameter " << i << " byte " << b;
    }
}

TEST(CudaKernel, TypedParamsTakeTheirOwnSizeAndAlignment)
{
    S32 a = 7;
    F64 b = 2.5;
    U8 c = 9;
    // The one-argument constructor takes size and alignment from the type: the S32 fills 0 to 3,
    // the F64 moves from 4 up to 8, and the U8 lands on 16, which makes 17 bytes.
    CudaKernel::Param pa(a), pb(b), pc(c);
    const CudaKernel::Param* ptrs[] = { &pa, &pb, &pc };
    CudaKernel k;
    k.setParams(ptrs, 3);
    ASSERT_EQ(17, k.getParams().getSize());
    S32 ra; F64 rb;
    memcpy(&ra, k.getParams().getPtr(0), 4);
    memcpy(&rb, k.getParams().getPtr(8), 8);
    EXPECT_EQ(7, ra);
    EXPECT_EQ(2.5, rb);
    EXPECT_EQ(9, k.getParams()[16]);
}

TEST(CudaKernel, GridSizes)
{
    // The default block is (32, 2): capability 10 without a driver.
    EXPECT_EQ(32, CudaKernel::getDefaultBlockSize().x);
    EXPECT_EQ(2, CudaKernel::getDefaultBlockSize().y);

    struct Case { const char* name; S32 n; Vec2i block; Vec2i wantBlock; Vec2i grid; };
    // A block with a component of zero or less is replaced as a whole: (-1, 64) becomes (32, 2),
    // not (32, 64). Threads are divided by the block's area, rounded up, so 100 over 64 gives 2.
    // The 65537 blocks of the third row exceed 65536, so x is halved to 32769 and y becomes 2. The
    // huge block's area is 2^32, which would wrap to 0 in 32 bits.
    const Case cases[] = {
        { "0 threads",          0,              Vec2i(0, 0),    Vec2i(32, 2),   Vec2i(0, 1) },
        { "100 threads",        100,            Vec2i(0, 0),    Vec2i(32, 2),   Vec2i(2, 1) },
        { "64 x 65537",         64 * 65537,     Vec2i(64, 1),   Vec2i(64, 1),   Vec2i(32769, 2) },
        { "negative block",     100,            Vec2i(-1, 64),  Vec2i(32, 2),   Vec2i(2, 1) },
        { "negative threads",   -5,             Vec2i(64, 1),   Vec2i(64, 1),   Vec2i(0, 1) },
        { "no S32 wrap",        0x7FFFFFFF,     Vec2i(64, 1),   Vec2i(64, 1),   Vec2i(65536, 512) },
        { "huge block",         100,            Vec2i(65536, 65536), Vec2i(65536, 65536), Vec2i(1, 1) },
    };
    for (const Case& c : cases)
    {
        CudaKernel k;
        k.setGrid(c.n, c.block);
        EXPECT_EQ(c.wantBlock.x, k.getBlockSize().x) << c.name;
        EXPECT_EQ(c.wantBlock.y, k.getBlockSize().y) << c.name;
        EXPECT_EQ(c.grid.x, k.getGridSize().x) << c.name;
        EXPECT_EQ(c.grid.y, k.getGridSize().y) << c.name;
    }

    struct Case2 { const char* name; Vec2i n; Vec2i block; Vec2i grid; };
    // With a 2-D thread count each axis is divided by its own block side and rounded up: 100 over
    // 16 gives 7, and 10 over 16 gives 1. In the last row, adding 1023 to round up would overflow
    // an S32.
    const Case2 cases2[] = {
        { "(100, 10) by 16",    Vec2i(100, 10),     Vec2i(16, 16),  Vec2i(7, 1) },
        { "default block",      Vec2i(100, 10),     Vec2i(0, 0),    Vec2i(4, 5) },
        { "no fold in 2-D",     Vec2i(200000, 1),   Vec2i(1, 1),    Vec2i(200000, 1) },
        { "empty axis",         Vec2i(0, 10),       Vec2i(8, 8),    Vec2i(0, 2) },
        { "no S32 wrap",        Vec2i(0x7FFFFFFF, 0x7FFFFFFF), Vec2i(1024, 1024), Vec2i(2097152, 2097152) },
    };
    for (const Case2& c : cases2)
    {
        CudaKernel k;
        k.setGrid(c.n, c.block);
        EXPECT_EQ(c.grid.x, k.getGridSize().x) << c.name;
        EXPECT_EQ(c.grid.y, k.getGridSize().y) << c.name;
    }
}

TEST(CudaKernel, LaunchesWithoutModuleFunctionOrGridDoNothing)
{
    CudaKernel none;
    EXPECT_FALSE(none.prepareLaunch());
    none.launch();
    EXPECT_EQ(0.0f, none.launchTimed());

    int dummy = 0;
    // The module pointer is not null here, so the missing function alone has to stop the launch.
    CudaKernel noFunction((CudaModule*)&dummy, NULL);
    EXPECT_FALSE(noFunction.prepareLaunch());

    // Without these checks each would reach cuParamSetSize and end the process.
    CudaKernel empty((CudaModule*)&dummy, (CUfunction)&dummy);
    empty.setGrid(0);
    EXPECT_FALSE(empty.prepareLaunch());
    empty.launch();
    EXPECT_EQ(0.0f, empty.launchTimed());
}

TEST(CudaKernel, CopiesCarryEverything)
{
    int dummy = 0;
    CudaKernel a((CudaModule*)&dummy, (CUfunction)&dummy);
    S32 v = 5;
    CudaKernel::Param p(v);
    const CudaKernel::Param* ptrs[] = { &p };
    // setParams returns the kernel itself, so the grid lands in a as well. 1000 threads over 10 x
    // 10 blocks give a grid of (10, 1).
    a.setParams(ptrs, 1).setGrid(1000, Vec2i(10, 10));
    CudaKernel b(a);
    CudaKernel c;
    c = a;
    // Self-assignment must leave the parameter block intact; the loop below checks c after it.
    c = c;
    for (const CudaKernel* k : { &b, &c })
    {
        EXPECT_EQ(a.getModule(), k->getModule());
        EXPECT_EQ(a.getHandle(), k->getHandle());
        ASSERT_EQ(4, k->getParams().getSize());
        // The first byte holds the whole value 5 because the machine is little-endian.
        EXPECT_EQ(5, k->getParams()[0]);
        EXPECT_EQ(10, k->getGridSize().x);
        EXPECT_EQ(10, k->getBlockSize().y);
    }
}

TEST(CudaKernelDeathTest, LaunchStopsAtTheFirstDriverCall)
{
    EXPECT_EXIT({
        enterDeathTest();
        int dummy = 0;
        CudaKernel k((CudaModule*)&dummy, (CUfunction)&dummy);
        k.setGrid(100).launch();
    }, testing::ExitedWithCode(1), "\ncuParamSetSize\\(\\): Built without FW_USE_CUDA!\n");
}

TEST(CudaKernelDeathTest, AlignmentMustBeAPowerOfTwo)
{
    // Zero needs its own case: the usual bit test n & (n - 1) gives 0 for it, as for a power of
    // two. The assertion may come from the Param constructor or from setParams, since both run
    // inside the statement.
    for (S32 align : { 0, 3, -4 })
        EXPECT_EXIT({
            enterDeathTest();
            S32 v = 1;
            CudaKernel::Param p(&v, 4, align);
            const CudaKernel::Param* ptrs[] = { &p };
            CudaKernel().setParams(ptrs, 1);
        }, testing::ExitedWithCode(1), "Assertion failed") << "alignment " << align;
}

// cuda/CudaModuleTest.cpp: the CUDA state without a driver: constant answers, init cycles, error texts, grid sizes, and the fatal paths.
#include "cuda/CudaKernel.hpp"
#include "cuda/CudaModule.hpp"
#include "CudaTestUtil.hpp"

#include <gtest/gtest.h>

using namespace FW;
using FW::test::enterDeathTest;

// Pins down what the CUDA module layer does without a driver: queries answer fixed values, the
// init flag goes up and down, and calls that need the driver end the process. That flag is static,
// so tests in one process share it, and the init test clears it at both ends. Tables drive the
// pure functions, while each fatal call runs in a child process of its own.
TEST(CudaModule, WithoutDriverQueriesAnswerConstantsAndPrintNothing)
{
    // The capture also covers any init that the first query sets off. An ASSERT in between could
    // return with stdout still captured; EXPECT goes on to the end.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CudaModule::isAvailable());
    EXPECT_EQ(10, CudaModule::getComputeCapability());
    for (S32 attrib : { 0, 1, (S32)CU_DEVICE_ATTRIBUTE_MAX_THREADS_PER_BLOCK, 1000 })
        EXPECT_EQ(0, CudaModule::getDeviceAttribute(attrib)) << "attribute " << attrib;
    EXPECT_EQ(0, CudaModule::getMemoryUsed());
    EXPECT_EQ(21, CudaModule::getDriverVersion());
    EXPECT_FALSE(CudaModule::hasTimerEvents());
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

TEST(CudaModule, StaticDeinitOnlyClearsTheInitFlag)
{
    // The first call clears whatever an earlier test left behind; the second must cope with a flag
    // that is already clear.
    CudaModule::staticDeinit();
    CudaModule::staticDeinit();         // nothing to release, before or after
    EXPECT_FALSE(CudaModule::isInited());
    CudaModule::staticInit();
    EXPECT_TRUE(CudaModule::isInited());
    CudaModule::staticDeinit();
    EXPECT_FALSE(CudaModule::isInited());
    EXPECT_FALSE(CudaModule::isAvailable());    // runs init again
    EXPECT_TRUE(CudaModule::isInited());
    // Clears the flag isAvailable has just set. With it still set, the sync calls below would end
    // the whole test process.
    CudaModule::staticDeinit();
    CudaModule::sync();                 // nothing to wait for before init (after it, the stub: see below)
    CudaModule::sync(false);
}

TEST(CudaModule, DecodeErrorKnowsOnlySuccess)
{
    struct Case { int res; const char* text; };
    const Case cases[] = {
        { 0, "No error" }, { 1, "Unknown CUresult" }, { 100, "Unknown CUresult" }, { 999, "Unknown CUresult" }, { -1, "Unknown CUresult" },
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.text, CudaModule::decodeError(c.res)) << c.res;
    CudaModule::checkError("cuInit", CUDA_SUCCESS);     // returns
}

TEST(CudaModule, SelectGridSizeFoldsXAbove65536)
{
    struct Case { S32 n; Vec2i grid; };
    // While x is above 65536 it is halved, rounding up, and y doubles: 131073 becomes 65537 by 2,
    // then 32769 by 4. That is 131076 blocks, three more than asked for, whereas rounding down
    // would lose some.
    const Case cases[] = {
        { 0, Vec2i(0, 1) }, { 1, Vec2i(1, 1) }, { 65536, Vec2i(65536, 1) }, { 65537, Vec2i(32769, 2) },
        { 131073, Vec2i(32769, 4) }, { 0x7FFFFFFF, Vec2i(65536, 32768) },
    };
    for (const Case& c : cases)
    {
        Vec2i g = CudaModule::selectGridSize(c.n);
        EXPECT_EQ(c.grid.x, g.x) << c.n;
        EXPECT_EQ(c.grid.y, g.y) << c.n;
        // The product needs 64 bits: 65536 x 32768 is 2^31, one more than an S32 holds.
        EXPECT_GE((S64)g.x * g.y, (S64)c.n) << "expected the grid to cover every block of " << c.n;
    }
}

TEST(CudaModuleDeathTest, DriverPathsEndTheProcessWithTheirMessage)
{
    struct Case { const char* what; void (*run)(); const char* message; };
    // The messages are regular expressions, hence the escaped parentheses. The lambdas capture
    // nothing, so they convert to plain function pointers. The sync row calls staticInit first
    // because sync before init simply returns.
    static const Case cases[] = {
        { "checkError",     [] { CudaModule::checkError("cuMemAlloc", CUDA_ERROR_OUT_OF_MEMORY); }, "\ncuMemAlloc\\(\\) failed: Unknown CUresult!\n" },
        { "startTimer",     [] { CudaModule::startTimer(); },                   "\ncuEventRecord\\(\\): Built without FW_USE_CUDA!\n" },
        { "endTimer",       [] { CudaModule::endTimer(); },                     "\ncuEventRecord\\(\\): Built without FW_USE_CUDA!\n" },
        { "sync after init",[] { CudaModule::staticInit(); CudaModule::sync(false); }, "\ncuCtxSynchronize\\(\\): Built without FW_USE_CUDA!\n" },
        { "image module",   [] { static const U8 image[4] = {}; CudaModule m(image); }, "\ncuModuleLoadData\\(\\): Built without FW_USE_CUDA!\n" },
        { "file module",    [] { CudaModule m(String("kernel.cubin")); },       "\ncuModuleLoad\\(\\): Built without FW_USE_CUDA!\n" },
        { "selectDevice",   [] { CudaModule::selectDevice(); },                 "\nCudaModule::selectDevice\\(\\): Built without FW_USE_CUDA!\n" },
        { "printDeviceInfo",[] { CudaModule::printDeviceInfo(); },              "\nCudaModule::printDeviceInfo\\(\\): Built without FW_USE_CUDA!\n" },
    };
    for (const Case& c : cases)
        EXPECT_EXIT({ enterDeathTest(); c.run(); }, testing::ExitedWithCode(1), c.message) << c.what;
}

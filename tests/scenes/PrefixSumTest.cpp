// scenes/PrefixSumTest.cpp: the GPU exclusive scan against std::exclusive_scan, the block sums and the total read-back.
#include "scenes/compute/PrefixSum.hpp"
#include "PassTestSupport.hpp"
#include "base/Error.hpp"
#include "base/Imports.hpp"
#include "gpu/GLContext.hpp"
#include "support/GLTestContext.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

using namespace FW;

namespace
{

const U32 Sentinel = 0xDEADBEEFu;

class PrefixSumTest : public SceneGLTest
{
protected:
    void setUpGL() override
    {
        initGpuPrefixSum(nullptr, "shaders/compute/prefix_scan.glsl", "shaders/compute/prefix_block_add.glsl");
        glGenBuffers(2, m_buffers);
    }
    void TearDown() override
    {
        if (m_buffers[0])
            glDeleteBuffers(2, m_buffers);
        GLTest::TearDown();
    }
    void upload(GLuint buffer, const std::vector<U32>& data)
    {
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
        glBufferData(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr)(data.size() * sizeof(U32)), data.data(), GL_STATIC_DRAW);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    }
    std::vector<U32> download(GLuint buffer, size_t count)
    {
        std::vector<U32> data(count);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
        glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, (GLsizeiptr)(count * sizeof(U32)), data.data());
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        return data;
    }
    GLuint values() const { return m_buffers[0]; }
    GLuint sums() const { return m_buffers[1]; }

    GLuint m_buffers[2] = { 0, 0 };
};

// Random per-cube counts (0 to 36, as the marching pass writes) with sentinels after the n values.
std::vector<U32> randomCounts(size_t n, size_t extra, U32 seed)
{
    std::mt19937 rng(seed);
    std::vector<U32> v(n + extra, Sentinel);
    for (size_t i = 0; i < n; i++)
        v[i] = rng() % 37u;
    return v;
}

} // namespace

TEST_F(PrefixSumTest, MatchesStdExclusiveScan)
{
    // One group (1, 1023, 1024), a second group just begun (1025), many groups, and the demo's million.
    const S32 cases[] = { 1, 1023, 1024, 1025, 4097, 100000, 1000000 };
    for (S32 n : cases)
    {
        SCOPED_TRACE(n);
        std::vector<U32> input = randomCounts((size_t)n, 1500, (U32)n);
        upload(values(), input);
        upload(sums(), std::vector<U32>(1025, Sentinel));

        gpuPrefixSum(nullptr, values(), sums(), n);
        ASSERT_FALSE(hasError()) << getError().getPtr();
        std::vector<U32> got = download(values(), input.size());

        std::vector<U32> expected(input.size());
        std::exclusive_scan(input.begin(), input.begin() + n, expected.begin(), 0u);
        std::copy(input.begin() + n, input.end(), expected.begin() + n);
        for (size_t i = 0; i < input.size(); i++)
            ASSERT_EQ(got[i], expected[i]) << "entry " << i << (i >= (size_t)n ? " (past n: must be left alone)" : "");

        // Block sums: entry k = the sum of the first k blocks.
        std::vector<U32> blockSums = download(sums(), 1025);
        S32 numBlocks = (n + 1023) / 1024;
        for (S32 k = 0; k <= numBlocks && k < 1024; k++)
        {
            U32 want = (k * 1024 < n) ? expected[(size_t)k * 1024] : expected[(size_t)n - 1] + input[(size_t)n - 1];
            ASSERT_EQ(blockSums[(size_t)k], want) << "block sum " << k;
        }
    }
}

TEST_F(PrefixSumTest, TotalIsTheSumOfTheFirst262144Values)
{
    // The demo's layout: the grid's counts first, older offsets past it, scanned over a million entries.
    std::vector<U32> input = randomCounts(1000000, 48576, 7);
    U64 gridSum = 0;
    for (size_t i = 0; i < 262144; i++)
        gridSum += input[i];
    for (size_t i = 262144; i < 1000000; i++)
        input[i] = 123456789u;     // stale offsets from a former frame must not reach the total
    upload(values(), input);
    upload(sums(), std::vector<U32>(1025, 0));
    gpuPrefixSum(nullptr, values(), sums(), 1000000);
    EXPECT_EQ(readGpuPrefixSumTotal(nullptr, sums()), (S32)gridSum);
    EXPECT_FALSE(hasError());

    // The grid's end holds the same total as an exclusive offset.
    std::vector<U32> got = download(values(), 262145);
    EXPECT_EQ((U64)got[262144], gridSum);
}

TEST_F(PrefixSumTest, BadArgumentsSetAnErrorAndChangeNothing)
{
    std::vector<U32> input = randomCounts(2048, 0, 3);
    upload(values(), input);
    upload(sums(), std::vector<U32>(1025, 0));

    clearError();
    gpuPrefixSum(nullptr, values(), sums(), GpuPrefixSumMaxValues + 1);
    EXPECT_TRUE(hasError());
    clearError();
    gpuPrefixSum(nullptr, values(), sums(), -1);
    EXPECT_TRUE(hasError());
    clearError();
    EXPECT_EQ(download(values(), 2048), input);

    // A block-sum buffer too small to hold entry 256.
    upload(sums(), std::vector<U32>(256, 5));
    EXPECT_EQ(readGpuPrefixSumTotal(nullptr, sums()), 0);
    EXPECT_TRUE(hasError());
    clearError();
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

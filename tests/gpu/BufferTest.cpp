// gpu/BufferTest.cpp: the owner and stale rules of FW::Buffer, its resizes, wrapping, stream form and lazy GL copies.
#include "gpu/Buffer.hpp"
#include "base/Error.hpp"
#include "base/Imports.hpp"
#include "base/Stream.hpp"
#include "support/GLTestContext.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace FW;

namespace
{

void fill(Buffer& b, U8 first)
{
    U8* p = b.getMutablePtr();
    for (S64 i = 0; i < b.getSize(); i++)
        p[i] = (U8)(first + i);
}

} // namespace

class BufferTest : public GLTest {};

TEST_F(BufferTest, ResizeKeepsTheLeadingBytes)
{
    Buffer b;
    b.resize(100);
    fill(b, 0);
    b.resize(50);
    ASSERT_EQ(b.getSize(), 50);
    for (int i = 0; i < 50; i++)
        ASSERT_EQ(b.getPtr()[i], i);
    b.resize(100);
    for (int i = 0; i < 50; i++)
        ASSERT_EQ(b.getPtr()[i], i);

    Buffer empty;
    empty.resize(10);              // nothing existed: nothing copied, no copy made
    EXPECT_EQ(empty.getExists(), 0u);
    empty.resize(0);
    EXPECT_EQ(empty.getSize(), 0);
}

TEST_F(BufferTest, HostOnlyOwnerRules)
{
    Buffer b(NULL, 16);
    EXPECT_EQ(b.getExists(), 0u);
    b.getMutablePtr();
    EXPECT_EQ(b.getOwner(), Buffer::Module_CPU);
    EXPECT_EQ(b.getExists(), (U32)Buffer::Module_CPU);
    EXPECT_EQ(b.getDirty(), (U32)(Buffer::Module_GL | Buffer::Module_Cuda));

    // Freeing the only copy does nothing.
    b.free(Buffer::Module_CPU);
    EXPECT_EQ(b.getExists(), (U32)Buffer::Module_CPU);

    // Ranges.
    const U8 src[4] = { 9, 8, 7, 6 };
    b.setRange(3, src, 4);
    U8 dst[4] = {};
    b.getRange(dst, 3, 4);
    EXPECT_EQ(std::memcmp(dst, src, 4), 0);
    b.clearRange(0, 0xAB, 3);
    EXPECT_EQ(b.getPtr()[2], 0xAB);

    Buffer other(NULL, 8);
    other.setRange(0, b, 3, 4);
    EXPECT_EQ(other.getPtr()[0], 9);
    EXPECT_EQ(other.getPtr()[3], 6);
}

TEST_F(BufferTest, WrappedHostMemoryIsWrittenBackAndNotFreed)
{
    std::vector<U8> mem(8, 0);
    {
        Buffer b;
        b.wrapCpu(mem.data(), 8);
        EXPECT_EQ(b.getWrapped(), Buffer::Module_CPU);
        b.getMutablePtr()[5] = 42;
        b.resize(100);         // wrapped: keeps its size
        EXPECT_EQ(b.getSize(), 8);
    }
    EXPECT_EQ(mem[5], 42);
}

TEST_F(BufferTest, HintsWithoutCuda)
{
    Buffer b;
    b.reset(4, Buffer::Hint_CudaGL, 4);         // alignment 4: the hint is simply dropped
    EXPECT_EQ(b.getHints(), 0u);
    b.reset(4, Buffer::Hint_PageLock, 16);      // page-locked memory needs the CUDA driver
    EXPECT_EQ(b.getHints(), 0u);
    EXPECT_EQ((uintptr_t)b.getMutablePtr() % 16, 0u);
    b.getMutablePtr()[3] = 1;
    b.resize(40, Buffer::Hint_PageLock, 16);
    EXPECT_EQ(b.getPtr()[3], 1);
}

TEST_F(BufferTest, StreamForm)
{
    const U8 bytes[3] = { 1, 2, 3 };
    Buffer b(bytes, 3);
    MemoryOutputStream out;
    b.writeToStream(out);
    const U8 expected[11] = { 3, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3 };
    ASSERT_EQ(out.getSize(), 11);
    EXPECT_EQ(std::memcmp(out.getPtr(), expected, 11), 0);

    // Same size: in place. Other size: re-initialised.
    Buffer c(NULL, 3);
    clearError();
    MemoryInputStream in(out.getPtr(), out.getSize());
    c.readFromStream(in);
    EXPECT_FALSE(hasError());
    EXPECT_EQ(c.getPtr()[2], 3);

    // Larger than one 64 KiB chunk.
    Buffer big(NULL, 200000);
    fill(big, 7);
    MemoryOutputStream bigOut;
    big.writeToStream(bigOut);
    Buffer d;
    MemoryInputStream bigIn(bigOut.getPtr(), bigOut.getSize());
    d.readFromStream(bigIn);
    ASSERT_EQ(d.getSize(), 200000);
    EXPECT_EQ(std::memcmp(d.getPtr(), big.getPtr(), 200000), 0);
}

TEST_F(BufferTest, HostileStreamsAreRefused)
{
    // A negative size.
    const U8 negative[8] = { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF };
    Buffer b;
    clearError();
    MemoryInputStream in(negative, 8);
    b.readFromStream(in);
    EXPECT_STREQ(getError().getPtr(), "Buffer::readFromStream(): Invalid size -1!");
    clearError();

    // 2^40 bytes claimed, 4 present: an error, no huge block, stops at the short read.
    const U8 huge[12] = { 0, 0, 0, 0, 0, 1, 0, 0, 1, 2, 3, 4 };
    MemoryInputStream in2(huge, 12);
    b.readFromStream(in2);
    EXPECT_STREQ(getError().getPtr(), "Unexpected end of stream!");
    EXPECT_EQ(b.getSize(), 0);
    clearError();

    // Every cut of a valid stream fails and leaves no buffer behind.
    const U8 valid[11] = { 3, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3 };
    for (int n = 0; n < 11; n++)
    {
        Buffer c(NULL, 5);
        MemoryInputStream cut(valid, n);
        c.readFromStream(cut);
        EXPECT_TRUE(hasError()) << "cut at " << n;
        clearError();
    }
}

TEST_F(BufferTest, CopiesOnlyOnDemand)
{
    Buffer b(NULL, 64);
    fill(b, 1);
    S64 up = Buffer::getNumGLUploads(), down = Buffer::getNumGLReadbacks();

    GLuint name = b.getGLBuffer();
    EXPECT_NE(name, 0u);
    EXPECT_EQ(Buffer::getNumGLUploads(), up + 1);   // created from the host copy
    EXPECT_EQ(b.getGLBuffer(), name);
    EXPECT_EQ(Buffer::getNumGLUploads(), up + 1);   // nothing again
    b.getPtr();
    EXPECT_EQ(Buffer::getNumGLReadbacks(), down);   // the host copy is still valid

    // Writing the host copy makes GL stale: one upload at the next GL request.
    b.getMutablePtr()[0] = 99;
    b.getGLBuffer();
    EXPECT_EQ(Buffer::getNumGLUploads(), up + 2);

    // Writing GL makes the host stale: one readback.
    GLuint mut = b.getMutableGLBuffer();
    const U8 v = 77;
    glBindBuffer(GL_ARRAY_BUFFER, mut);
    glBufferSubData(GL_ARRAY_BUFFER, 10, 1, &v);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(b.getPtr()[10], 77);
    EXPECT_EQ(b.getPtr()[0], 99);
    EXPECT_EQ(Buffer::getNumGLReadbacks(), down + 1);
}

TEST_F(BufferTest, FreeNeverLosesTheNewestCopy)
{
    Buffer b(NULL, 8);
    b.getGLBuffer();
    b.getMutablePtr()[3] = 5;       // GL now stale
    b.free(Buffer::Module_CPU);     // the GL copy is refreshed before the host copy goes
    EXPECT_EQ(b.getExists(), (U32)Buffer::Module_GL);
    EXPECT_EQ(b.getPtr()[3], 5);

    // Setting ranges on a GL-owned buffer writes GL; getRange reads it without moving the owner.
    b.getMutableGLBuffer();
    const U8 src[2] = { 1, 2 };
    b.setRange(6, src, 2);
    U8 dst[2] = {};
    b.getRange(dst, 6, 2);
    EXPECT_EQ(dst[1], 2);
    EXPECT_EQ(b.getOwner(), Buffer::Module_GL);
}

TEST_F(BufferTest, WrapGLReadsTheSize)
{
    GLuint name = 0;
    glGenBuffers(1, &name);
    glBindBuffer(GL_ARRAY_BUFFER, name);
    const U8 data[5] = { 5, 4, 3, 2, 1 };
    glBufferData(GL_ARRAY_BUFFER, 5, data, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    {
        Buffer b;
        b.wrapGL(name);
        EXPECT_EQ(b.getSize(), 5);
        EXPECT_EQ(b.getPtr()[0], 5);
    }
    // A wrapped GL buffer is not deleted by the Buffer.
    glBindBuffer(GL_ARRAY_BUFFER, name);
    GLint size = 0;
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 5);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteBuffers(1, &name);
}

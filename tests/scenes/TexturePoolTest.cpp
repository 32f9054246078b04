// scenes/TexturePoolTest.cpp: render textures shared by description, and the reset of the records, on the headless GL
// context.
#include "scenes/core/TexturePool.hpp"
#include "base/Imports.hpp"
#include "support/GLTestContext.hpp"

#include <gtest/gtest.h>

#include <memory>

using namespace FW;

namespace
{

// Checks a pool that hands out render textures by description and keeps a record, or slot, for
// each. Slots go from acquire to release and back, and the tests follow that through the slot's
// address, its inUse flag and the pool's count. Further tests cover the limit on slots, pointers
// the pool did not hand out, and a reset that forgets textures without deleting them.
class TexturePoolTest : public GLTest {};

const TextureDesc Rgba32f = {GL_RGBA32F, 64, 32, GL_RGBA, GL_FLOAT};

} // namespace

TEST_F(TexturePoolTest, EqualDescriptionsShareOnlyFreeSlots)
{
    auto pool = std::make_unique<TexturePool>();
    PooledTexture* a = pool->acquire(Rgba32f);
    PooledTexture* b = pool->acquire(Rgba32f);
    // The first slot is still in use, so an equal description must not share it.
    ASSERT_NE(a, b);
    EXPECT_NE(a->texture, b->texture);
    EXPECT_TRUE(a->inUse && b->inUse);
    EXPECT_EQ(pool->getCount(), 2u);

    // Release clears the flag and leaves the slot in place, so the pointer can still be read and
    // compared.
    pool->release(a);
    EXPECT_FALSE(a->inUse);
    EXPECT_EQ(pool->acquire(Rgba32f), a);
    EXPECT_EQ(pool->getCount(), 2u) << "a released slot is reused without a new texture";
}

TEST_F(TexturePoolTest, AnyDifferentFieldMakesANewTexture)
{
    auto pool = std::make_unique<TexturePool>();
    PooledTexture* base = pool->acquire(Rgba32f);
    // Freed first, so that a differing description is the only thing that can keep the variants
    // from getting this slot.
    pool->release(base);
    const TextureDesc variants[] = {
        {GL_RGBA16F, 64, 32, GL_RGBA, GL_FLOAT}, {GL_RGBA32F, 65, 32, GL_RGBA, GL_FLOAT},
        {GL_RGBA32F, 64, 33, GL_RGBA, GL_FLOAT}, {GL_RGBA32F, 64, 32, GL_RGB, GL_FLOAT},
        {GL_RGBA32F, 64, 32, GL_RGBA, GL_HALF_FLOAT},
    };
    for (const TextureDesc& d : variants)
        EXPECT_NE(pool->acquire(d), base);
    // The base plus five variants, each differing from it in one field.
    EXPECT_EQ(pool->getCount(), 6u);
}

TEST_F(TexturePoolTest, AllocateKeepsTheBinding)
{
    GLuint mine = 0;
    glGenTextures(1, &mine);
    glBindTexture(GL_TEXTURE_2D, mine);
    auto pool = std::make_unique<TexturePool>();
    // Unlike acquire, allocate adds a texture without claiming it: the slot starts out free.
    // Creating it needs a bind, so the caller's own texture has to be bound again afterwards.
    PooledTexture* slot = pool->allocate({GL_R32F, 16, 16, GL_RED, GL_FLOAT});
    EXPECT_FALSE(slot->inUse);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ((GLuint)bound, mine);

    glBindTexture(GL_TEXTURE_2D, slot->texture);
    GLint width = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(width, 16);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &mine);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(TexturePoolTest, ForeignPointersAreRefused)
{
    auto pool = std::make_unique<TexturePool>();
    PooledTexture* a = pool->acquire(Rgba32f);
    PooledTexture outside{};
    testing::internal::CaptureStdout();
    pool->release(&outside);
    // One byte into a slot lies within the pool's records but is not the start of one, so a range
    // check alone would accept it.
    pool->release((PooledTexture*)((char*)a + 1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cannot release the address\nCannot release the address\n");
    EXPECT_TRUE(a->inUse);
}

TEST_F(TexturePoolTest, The129thTextureEndsTheProcess)
{
    // EXPECT_EXIT runs the block in a child process, so the exit does not end the test run.
    // Nothing is released, so each request needs a new slot; 128 fit, and the one at i = 128 must
    // exit with code 1.
    EXPECT_EXIT({
        auto pool = std::make_unique<TexturePool>();
        for (int i = 0; i < 129; i++)
            pool->acquire({GL_R8, 1, 1, GL_RED, GL_UNSIGNED_BYTE});
    }, testing::ExitedWithCode(1), "");
}

TEST_F(TexturePoolTest, ResetZeroesTheRecordsButKeepsCountAndTextures)
{
    auto pool = std::make_unique<TexturePool>();
    PooledTexture* a = pool->acquire(Rgba32f);
    PooledTexture* b = pool->acquire({GL_R32F, 8, 8, GL_RED, GL_FLOAT});
    // One slot stays in use and one is free, so the reset is seen to clear both kinds.
    pool->release(b);
    // Copied before the reset, which zeroes the records and with them the only other copy of these
    // names.
    const GLuint names[2] = {a->texture, b->texture};

    pool->reset();
    for (PooledTexture* slot : {a, b})
    {
        EXPECT_EQ((TextureDesc{0, 0, 0, 0, 0}), slot->desc);
        EXPECT_EQ(0u, slot->texture);
        EXPECT_FALSE(slot->inUse);
    }
    EXPECT_EQ(2u, pool->getCount()) << "the count stays";
    for (GLuint name : names)
        EXPECT_TRUE(glIsTexture(name)) << "texture " << name << " is not deleted";

    // The zeroed records match no real description: the next one gets a new slot after them.
    PooledTexture* c = pool->acquire(Rgba32f);
    EXPECT_NE(a, c);
    EXPECT_EQ(3u, pool->getCount());
    EXPECT_NE(0u, c->texture);
    // The pool no longer knows these two textures, so the test deletes them itself.
    glDeleteTextures(2, names);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// platform/CacheDirectoryTest.cpp: cache and scratch folders as a plain user whose umask takes the owner's own rights.
#include "platform/CacheDirectory.hpp"
#include "platform/NewFile.hpp"
#include "support/OtherUser.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace FW;
using namespace FW::platform;

// The folders are made 0700 whatever the umask, so that the cache and the compiler's scratch folder stay usable, and
// the scratch folder goes with everything in it. Both ways of staging the cache's files.
TEST(CacheDirectory, AStrictUmaskLeavesEveryFolderUsable)
{
    FW_REQUIRE_ROOT();
    TempDir tmp("fw_cachedir");
    std::filesystem::permissions(tmp.dir(), std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
    std::string home = tmp.path("home");
    ASSERT_EQ(0, mkdir(home.c_str(), 0700));
    ASSERT_EQ(0, chown(home.c_str(), test::c_nobody, test::c_nobody));
    for (bool staged : { false, true })
        for (mode_t mask : { 0177, 0277, 0100, 0200 })
        {
            int result = test::asNobody([&] {
                NewFile::setStagingForced(staged);
                umask(mask);
                std::filesystem::remove_all(home + "/cache");
                String reason;
                CacheFolder cache;
                if (!cache.openCache((home + "/cache").c_str(), reason) || !cache.replaceFile("k.cubin", "cubin", 5) ||
                    cache.getOwnFileSize("k.cubin") != 5)
                    return 1;
                {
                    CacheFolder scratch;
                    if (!scratch.makeUnique(home.c_str(), "nvcc") || !scratch.replaceFile("in.cu", "x", 1))
                        return 2;
                }
                int names = 0;
                for (const auto& e : std::filesystem::directory_iterator(home))
                    names += (e.path().filename() != "cache") ? 1 : 0;
                return names == 0 ? 0 : 3;
            });
            EXPECT_EQ(0, result) << (staged ? "private folder" : "nameless") << ", umask 0" << std::oct << mask
                                 << ": 1 the cache failed, 2 the scratch folder failed, 3 a folder left";
        }
}

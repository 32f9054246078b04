// support/OtherUser.hpp: playing another user of the machine (nobody) from a test that runs as root.
#pragma once

#include "support/Display.hpp"   // for inCI

#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace FW
{
namespace test
{

const uid_t c_nobody = 65534;

// Drops the rights of this (forked) process to those of the user nobody; false when it cannot.
inline bool becomeNobody(void)
{
    return setgroups(0, nullptr) == 0 && setgid(c_nobody) == 0 && setuid(c_nobody) == 0;
}

// Runs body in a forked child that is the user nobody; returns body's result (its exit code), -1 when the child
// could not drop its rights or did not end normally.
template <class F> int asNobody(F&& body)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(becomeNobody() ? body() : 255);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

// The permission bits of path itself (not through a link); all ones when it cannot be examined.
inline unsigned modeOf(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (unsigned)(st.st_mode & 07777) : 0xFFFFFFFFu;
}

} // namespace test
} // namespace FW

// Playing another user takes root: a failure in CI, which runs the tests as root, and a skip elsewhere.
#define FW_REQUIRE_ROOT() \
    do { \
        if (geteuid() != 0) \
        { \
            if (::FW::test::inCI()) \
                FAIL() << "expected root in CI, to play another user"; \
            GTEST_SKIP() << "needs root to play another user"; \
        } \
    } while (0)

// io/SaveFaults.hpp: faults in the middle of a save for the writers' tests: a disk that fills, a process killed mid-write, a pipe.
#pragma once

#include "platform/FileSystem.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace FW
{
namespace test
{

namespace detail
{
inline S64 s_room = 0;      // bytes the full disk still takes
inline int s_signalFd = -1; // where the killed child says it is inside a write

inline S64 fullDiskHook(bool isWrite, int fd, void* buf, S64 n, S64 ofs)
{
    if (!isWrite)
        return platform::fileRawIo(false, fd, buf, n, ofs);
    if (s_room <= 0)
    {
        errno = ENOSPC;
        return -1;
    }
    S64 got = platform::fileRawIo(true, fd, buf, std::min(n, s_room), ofs);
    if (got > 0)
        s_room -= got;
    return got;
}

inline S64 stallHook(bool isWrite, int fd, void* buf, S64 n, S64 ofs)
{
    if (!isWrite)
        return platform::fileRawIo(false, fd, buf, n, ofs);
    // Half of the first write reaches the file, then the process waits to be killed.
    platform::fileRawIo(true, fd, buf, n / 2, ofs);
    char c = 'w';
    (void)!::write(s_signalFd, &c, 1);
    for (;;)
        pause();
}
} // namespace detail

// Runs save() on a disk that takes room more bytes: the writes after them fail with ENOSPC.
template <class F> void withFullDisk(S64 room, F&& save)
{
    detail::s_room = room;
    platform::setFileIoHook(detail::fullDiskHook);
    save();
    platform::setFileIoHook(nullptr);
}

// Runs save() in a child process that may hold at most maxFiles descriptors; its exit code (save's result), -1 when
// the limit could not be set or the child did not end normally.
template <class F> int withFileLimit(rlim_t maxFiles, F&& save)
{
    pid_t pid = fork();
    if (pid == 0)
    {
        struct rlimit limit;
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
            _exit(255);
        limit.rlim_cur = maxFiles;
        _exit(setrlimit(RLIMIT_NOFILE, &limit) == 0 ? save() : 255);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

// Runs save() in a child process that is killed (SIGKILL) inside its first write, and reaps it.
// False when the child never got to a write.
template <class F> bool killedMidSave(F&& save)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    pid_t pid = fork();
    if (pid == 0)
    {
        close(fds[0]);
        detail::s_signalFd = fds[1];
        platform::setFileIoHook(detail::stallHook);
        save();
        _exit(0);
    }
    close(fds[1]);
    char c = 0;
    bool stalled = (pid > 0 && read(fds[0], &c, 1) == 1);
    close(fds[0]);
    if (pid > 0)
    {
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    return stalled;
}

// Runs body in a forked child with mounts of its own (a tmpfs that stands for a small disk, /proc hidden), which end
// with it; returns body's exit code, -1 when the child could not get them (it needs root) or did not end normally.
template <class F> int withOwnMounts(F&& body)
{
    pid_t pid = fork();
    if (pid == 0)
    {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(255);
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

// The names in dir, sorted.
inline std::vector<std::string> listDir(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Whether dir holds a temporary of a save of the file prefix (ReplaceFile's "<prefix>.fwsave.<pid>.<random>").
inline bool hasTempOf(const std::string& dir, const std::string& prefix)
{
    const std::string start = prefix + ".fwsave.";
    for (const std::string& n : listDir(dir))
        if (n.compare(0, start.size(), start) == 0)
            return true;
    return false;
}

// Makes a pipe without a writer at path: opening it for reading would block for ever. A test that
// blocks anyway is ended by the alarm instead of hanging the run.
inline std::string makeFifo(const std::string& path)
{
    EXPECT_EQ(0, mkfifo(path.c_str(), 0600)) << "mkfifo " << path;
    alarm(20);
    return path;
}

} // namespace test
} // namespace FW

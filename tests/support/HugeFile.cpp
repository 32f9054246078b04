// support/HugeFile.cpp: sparse files and the memory-limited child.
#include "support/HugeFile.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace FW
{

// Creates sparse files and runs a callback in a forked child whose address space is capped. The
// child's standard output goes into a pipe, which the parent drains before collecting the exit
// code. Here ftruncate adds the zeros as a hole, so only prefix is written.
void makeSparseFile(const std::string& path, const std::string& prefix, S64 size)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << "cannot create " << path;
    ASSERT_EQ(::write(fd, prefix.data(), prefix.size()), (ssize_t)prefix.size());
    ASSERT_EQ(::ftruncate(fd, (off_t)size), 0) << "cannot extend " << path;
    ::close(fd);
}

LimitedRun runUnderMemoryLimit(const std::function<std::string()>& body)
{
    // Text still buffered at the fork would be copied into the child and flushed into the pipe as
    // its output.
    std::fflush(stdout);
    int fds[2];
    if (::pipe(fds) != 0)
        return LimitedRun{ -1, "pipe failed" };
    pid_t pid = ::fork();
    if (pid == 0)
    {
        ::close(fds[0]);
        ::dup2(fds[1], 1);
        ::setenv("FW_NO_DIALOGS", "1", 1);
#if !defined(__SANITIZE_ADDRESS__)
        // On top of what the child already maps (the parent's libraries and thread stacks come along).
        unsigned long long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r"))
        {
            if (std::fscanf(statm, "%llu", &pages) != 1)
                pages = 0;
            std::fclose(statm);
        }
        // The first field of statm is the total mapped size in pages, so 50,000 pages of 4096
        // bytes give 204,800,000 bytes plus 1 GiB.
        rlim_t bytes = (rlim_t)pages * (rlim_t)::sysconf(_SC_PAGESIZE) + ((rlim_t)1 << 30);
        struct rlimit limit = { bytes, bytes };
        ::setrlimit(RLIMIT_AS, &limit);
#endif
        ::alarm(120);
        std::string text = body();
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        ::_exit(0);
    }
    ::close(fds[1]);
    LimitedRun run{ -1, "" };
    char buf[4096];
    // Reading to end of file comes before waitpid: a child blocked on a full pipe would never
    // exit.
    for (ssize_t got; (got = ::read(fds[0], buf, sizeof(buf))) > 0; )
        run.output.append(buf, (size_t)got);
    ::close(fds[0]);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}

} // namespace FW

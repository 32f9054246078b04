// platform/posix/PosixSpawn.cpp: child processes with posix_spawnp and a pipe for their output.
#include "platform/Spawn.hpp"
#include "base/Error.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace FW
{
namespace platform
{

//------------------------------------------------------------------------

String findProgram(const String& name)
{
    if (name.isEmpty())
        return String();
    if (name.indexOf('/') >= 0)
        return (access(name.getPtr(), X_OK) == 0) ? name : String();
    const char* path = getenv("PATH");
    if (!path)
        return String();
    Array<String> dirs;
    String(path).split(':', dirs, true);
    for (const String& d : dirs)
    {
        String full = (d.isEmpty() ? String(".") : d) + "/" + name;
        struct stat st;
        if (stat(full.getPtr(), &st) == 0 && S_ISREG(st.st_mode) && access(full.getPtr(), X_OK) == 0)
            return full;
    }
    return String();
}

//------------------------------------------------------------------------

bool runProgram(const Array<String>& argv, String& output, S32& exitCode, S64 maxOutput,
                void (*pump)(void* user), void* user)
{
    output.reset();
    exitCode = -1;
    if (!argv.getSize() || argv[0].isEmpty())
    {
        setError("runProgram: no program given");
        return false;
    }

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
    {
        setError("runProgram: pipe() failed: %s", strerror(errno));
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);

    std::vector<char*> args;
    for (const String& a : argv)
        args.push_back(const_cast<char*>(a.getPtr()));
    args.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0].getPtr(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0)
    {
        close(fds[0]);
        setError("runProgram: cannot start '%s': %s", argv[0].getPtr(), strerror(rc));
        return false;
    }

    // Read until the child closes its end, pumping the caller's messages meanwhile.
    std::vector<char> bytes;
    char buf[4096];
    for (;;)
    {
        struct pollfd pfd = { fds[0], POLLIN, 0 };
        int ready = poll(&pfd, 1, 10);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0)
        {
            ssize_t n = read(fds[0], buf, sizeof(buf));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            S64 room = maxOutput - (S64)bytes.size();
            if (room > 0)
                bytes.insert(bytes.end(), buf, buf + (size_t)(n < room ? n : room));
        }
        if (pump)
            pump(user);
    }
    close(fds[0]);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
    {
        if (errno != EINTR)
        {
            status = -1;
            break;
        }
        if (pump)
            pump(user);
    }
    if (status != -1 && WIFEXITED(status))
        exitCode = WEXITSTATUS(status);
    else if (status != -1 && WIFSIGNALED(status))
        exitCode = 128 + WTERMSIG(status);
    output.set(bytes.data(), bytes.data() + bytes.size());
    return true;
}

//------------------------------------------------------------------------

} // namespace platform
} // namespace FW

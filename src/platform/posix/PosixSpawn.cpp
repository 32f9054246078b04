// platform/posix/PosixSpawn.cpp: child processes with posix_spawn, a pipe for their output and chosen standard error.
#include "platform/Spawn.hpp"
#include "base/Error.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs a child program to its end, optionally gathering its standard output, and turns the way it
// ended into one number. runProgram and runExact check the arguments and settle path and
// environment; both then go through spawnAndWait, which sets up the descriptors, drains the pipe
// with readAll and only then reaps the child with waitForExit. A true result means that the child
// was started, not that it succeeded: that is told by exitCode.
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
        // An empty or relative entry names the working directory, which may hold anything.
        if (!d.startsWith("/"))
            continue;
        String full = d + "/" + name;
        struct stat st;
        // For a folder X_OK means search permission, so access alone would accept one. The first
        // match in PATH order wins.
        if (stat(full.getPtr(), &st) == 0 && S_ISREG(st.st_mode) && access(full.getPtr(), X_OK) == 0)
            return full;
    }
    return String();
}

//------------------------------------------------------------------------

namespace
{

// Reads fd until the child closes its end, keeping at most maxOutput bytes, pumping meanwhile.
void readAll(int fd, std::vector<char>& bytes, S64 maxOutput, void (*pump)(void* user), void* user)
{
    char buf[4096];
    for (;;)
    {
        struct pollfd pfd = { fd, POLLIN, 0 };
        // The 10 ms limit keeps pump running while the child is silent.
        int ready = poll(&pfd, 1, 10);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0)
        {
            ssize_t n = read(fd, buf, sizeof(buf));
            if (n < 0 && errno == EINTR)
                continue;
            // Zero is the end of the pipe, reached once no process holds its write end, including
            // any the child passed it to.
            if (n <= 0)
                break;
            // Reading goes on past the limit and drops the excess, so the child never blocks on a
            // full pipe. With maxOutput 5000, two reads of 4096 keep 4096 and then 904 bytes.
            S64 room = maxOutput - (S64)bytes.size();
            if (room > 0)
                bytes.insert(bytes.end(), buf, buf + (size_t)(n < room ? n : room));
        }
        if (pump)
            pump(user);
    }
}

// Waits for pid; the exit status, 128 + signal number, or -1 when the wait failed.
S32 waitForExit(pid_t pid, void (*pump)(void* user), void* user)
{
    int status = 0;
    // waitpid blocks, so pump runs here only after a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0)
    {
        if (errno != EINTR)
            return -1;
        if (pump)
            pump(user);
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A child killed by SIGKILL (9) gives 137, which an ordinary exit with status 137 gives too.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// The common start of the program at path program (never searched): stdin from /dev/null, stdout into a pipe
// (captured) or /dev/null, stderr appended to stderrPath or /dev/null (inherited when keepStderr), every other
// descriptor closed in the child.
bool spawnAndWait(const String& program, const Array<String>& argv, char* const* envp, bool keepStderr,
                  const String& stderrPath, int stderrFd, std::vector<char>* bytes, S64 maxOutput, S32& exitCode,
                  void (*pump)(void* user), void* user)
{
    int fds[2] = { -1, -1 };
    if (bytes && pipe2(fds, O_CLOEXEC) != 0)
    {
        setError("runProgram: pipe() failed: %s", strerror(errno));
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (bytes)
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // stderrFd wins over stderrPath. The path is opened without O_CREAT, so the file must exist
    // already.
    if (!keepStderr)
    {
        // No O_CLOEXEC here: the descriptor must survive the exec as the child's stderr.
        if (stderrFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
        else if (stderrPath.isEmpty())
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        else
            posix_spawn_file_actions_addopen(&actions, 2, stderrPath.getPtr(), O_WRONLY | O_APPEND | O_NOFOLLOW, 0);
        // File actions run in the order they were added: this must follow the dup2 calls, whose
        // source descriptors it closes.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    }

    // The pointers borrow the strings of argv, which must stay unchanged until posix_spawn
    // returns.
    std::vector<char*> args;
    for (const String& a : argv)
        args.push_back(const_cast<char*>(a.getPtr()));
    args.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.getPtr(), &actions, nullptr, args.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds a write end, readAll would never see the end of the pipe.
    if (bytes)
        close(fds[1]);
    // posix_spawn returns the error number itself, hence strerror(rc) and not errno.
    if (rc != 0)
    {
        if (bytes)
            close(fds[0]);
        setError("runProgram: cannot start '%s': %s", argv[0].getPtr(), strerror(rc));
        return false;
    }

    if (bytes)
    {
        // Drained before the wait: a child with more output than the pipe holds would block in
        // write and never exit.
        readAll(fds[0], *bytes, maxOutput, pump, user);
        close(fds[0]);
    }
    exitCode = waitForExit(pid, pump, user);
    return true;
}

} // namespace

//------------------------------------------------------------------------

bool runProgram(const Array<String>& argv, String& output, S32& exitCode, S64 maxOutput,
                void (*pump)(void* user), void* user)
{
    // Set before any check, so a failed start leaves empty output and -1.
    output.reset();
    exitCode = -1;
    if (!argv.getSize() || argv[0].isEmpty())
    {
        setError("runProgram: no program given");
        return false;
    }
    // posix_spawnp would search empty and relative PATH entries too; the program is found here instead.
    String program = argv[0];
    // Only program takes the path found; the child still sees argv[0] as the caller gave it.
    if (program.indexOf('/') < 0)
    {
        program = findProgram(argv[0]);
        if (program.isEmpty())
        {
            setError("runProgram: cannot start '%s': %s", argv[0].getPtr(), strerror(ENOENT));
            return false;
        }
    }
    std::vector<char> bytes;
    if (!spawnAndWait(program, argv, environ, true, String(), -1, &bytes, maxOutput, exitCode, pump, user))
        return false;
    output.set(bytes.data(), bytes.data() + bytes.size());
    return true;
}

//------------------------------------------------------------------------

static bool runExact(const Array<String>& argv, const Array<String>& env, const String& stderrPath, int stderrFd,
                     String* output, S32& exitCode, S64 maxOutput)
{
    // A null output means no capture: the child's stdout goes to /dev/null and maxOutput has no
    // effect.
    if (output)
        output->reset();
    exitCode = -1;
    if (!argv.getSize() || !argv[0].startsWith("/"))
    {
        setError("runProgram: expected an absolute program path, got '%s'", argv.getSize() ? argv[0].getPtr() : "");
        return false;
    }
    std::vector<char*> envp;
    // env is the child's whole environment; nothing of the caller's own is added.
    for (const String& e : env)
        envp.push_back(const_cast<char*>(e.getPtr()));
    envp.push_back(nullptr);

    std::vector<char> bytes;
    if (!spawnAndWait(argv[0], argv, envp.data(), false, stderrPath, stderrFd, output ? &bytes : nullptr, maxOutput, exitCode, nullptr, nullptr))
        return false;
    if (output)
        output->set(bytes.data(), bytes.data() + bytes.size());
    return true;
}

// The -1 descriptor makes spawnAndWait choose by stderrPath, where an empty path means /dev/null.
bool runProgramExact(const Array<String>& argv, const Array<String>& env, const String& stderrPath,
                     String* output, S32& exitCode, S64 maxOutput)
{
    return runExact(argv, env, stderrPath, -1, output, exitCode, maxOutput);
}

// stderrFd stays open and remains the caller's to close; a negative one leads to /dev/null.
bool runProgramExact(const Array<String>& argv, const Array<String>& env, int stderrFd,
                     String* output, S32& exitCode, S64 maxOutput)
{
    return runExact(argv, env, String(), stderrFd, output, exitCode, maxOutput);
}

//------------------------------------------------------------------------

void getEnvironment(Array<String>& env)
{
    // Appends to env without clearing it.
    for (char** e = environ; e && *e; e++)
        env.add(String(*e));
}

S32 getProcessId(void)
{
    return (S32)getpid();
}

// Signal 0 only checks, sending nothing. Zero and negative pids are refused first, as kill takes
// them for process groups. A child that ended but was not yet waited for still counts as existing.
bool processExists(S32 pid)
{
    // EPERM: it exists but belongs to someone else.
    return pid > 0 && (kill((pid_t)pid, 0) == 0 || errno == EPERM);
}

//------------------------------------------------------------------------

} // namespace platform
} // namespace FW

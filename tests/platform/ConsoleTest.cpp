// platform/ConsoleTest.cpp: one key press from a terminal (a pseudo-terminal here) and from a pipe.
#include "platform/Console.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace FW;

namespace
{

// Runs waitForKeyPress in a child whose standard input is fd; returns what it read and whether the terminal
// (when it is one) was back in line mode with echo afterwards, through a pipe. Feeds input after the child started.
struct KeyResult { int key = -2; int lineModeRestored = -1; };

KeyResult readKeyInChild(int stdinFd, int feedFd, const char* input, size_t length, int terminal = -1)
{
    int result[2];
    if (pipe(result) != 0)
        return KeyResult();
    pid_t pid = fork();
    if (pid == 0)
    {
        dup2(stdinFd, STDIN_FILENO);
        KeyResult r;
        r.key = platform::waitForKeyPress();
        termios t;
        r.lineModeRestored = (tcgetattr(STDIN_FILENO, &t) == 0) ? ((t.c_lflag & ICANON) && (t.c_lflag & ECHO)) : -1;
        ssize_t ignored = write(result[1], &r, sizeof(r));
        (void)ignored;
        _exit(0);
    }
    close(result[1]);
    // On a terminal, type only once the child has left line mode, as a person would after the prompt.
    termios t;
    for (int i = 0; terminal >= 0 && i < 1000 && tcgetattr(terminal, &t) == 0 && (t.c_lflag & ICANON); i++)
        usleep(10000);
    if (length > 0)
    {
        ssize_t fed = write(feedFd, input, length);
        EXPECT_EQ(fed, (ssize_t)length);
    }
    KeyResult r;
    pollfd p = {result[0], POLLIN, 0};
    if (poll(&p, 1, 10000) == 1 && read(result[0], &r, sizeof(r)) != (ssize_t)sizeof(r))
        r = KeyResult();
    close(result[0]);
    if (r.key == -2)
        kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return r;
}

} // namespace

TEST(Console, TerminalKeyNeedsNoEnterAndIsNotEchoed)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);

    KeyResult r = readKeyInChild(slave, master, "k", 1, master);
    EXPECT_EQ(r.key, 'k') << "a key without Enter must be read at once (-2: still waiting after 10 s)";
    EXPECT_EQ(r.lineModeRestored, 1) << "the terminal must be back in line mode with echo";

    // Nothing came back to the terminal: the key was not echoed.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    char echoed[16];
    EXPECT_LE(read(master, echoed, sizeof(echoed)), 0) << "the key was echoed";
    close(slave);
    close(master);
}

TEST(Console, PipeGivesOneByteAndEndOfInput)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    KeyResult r = readKeyInChild(fds[0], fds[1], "xy\n", 3);
    EXPECT_EQ(r.key, 'x');
    EXPECT_EQ(r.lineModeRestored, -1) << "a pipe is no terminal";
    close(fds[1]);
    r = readKeyInChild(fds[0], fds[1], "", 0);
    EXPECT_EQ(r.key, 'y') << "the rest stays for the next reader";
    close(fds[0]);

    int empty[2];
    ASSERT_EQ(pipe(empty), 0);
    close(empty[1]);
    r = readKeyInChild(empty[0], -1, "", 0);
    EXPECT_EQ(r.key, -1) << "the end of the input";
    close(empty[0]);
}

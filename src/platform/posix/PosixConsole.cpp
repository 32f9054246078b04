// platform/posix/PosixConsole.cpp: one key press from standard input, raw and silent on a terminal (termios).
#include "platform/Console.hpp"

#include <cerrno>
#include <termios.h>
#include <unistd.h>

namespace FW
{
namespace platform
{
namespace
{

int readByte(void)
{
    unsigned char c = 0;
    for (;;)
    {
        ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got == 1)
            return c;
        if (got < 0 && errno == EINTR)
            continue;
        return -1;
    }
}

} // namespace

int waitForKeyPress(void)
{
    termios saved;
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0)
        return readByte();

    // No line editing and no echo: the first key comes at once and stays off the screen.
    termios raw = saved;
    raw.c_lflag &= (tcflag_t)~(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0)
        return readByte();
    int key = readByte();
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return key;
}

} // namespace platform
} // namespace FW

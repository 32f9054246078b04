// support/Output.cpp: redirecting and capturing standard output with descriptors.
#include "support/Output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace FW
{

void stdoutToStderr(void)
{
    fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    // Fully buffered, so that a death test also shows that the fatal path writes its output out.
    setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
}

CapturedStdout::CapturedStdout(void)
{
    int pipes[2];
    if (pipe(pipes) != 0)
        return;
    fflush(stdout);
    m_saved = dup(STDOUT_FILENO);
    dup2(pipes[1], STDOUT_FILENO);
    close(pipes[1]);
    m_read = pipes[0];
    // Never block the writer: what a test prints is small, and finish drains it.
    fcntl(m_read, F_SETFL, O_NONBLOCK);
}

CapturedStdout::~CapturedStdout(void)
{
    finish();
}

std::string CapturedStdout::finish(void)
{
    if (m_saved < 0)
        return m_text;
    fflush(stdout);
    dup2(m_saved, STDOUT_FILENO);
    close(m_saved);
    m_saved = -1;
    char buf[4096];
    ssize_t n;
    while ((n = read(m_read, buf, sizeof(buf))) > 0)
        m_text.append(buf, (size_t)n);
    close(m_read);
    m_read = -1;
    return m_text;
}

} // namespace FW

// support/Output.hpp: what a test needs of the process's standard output: fatal messages for death tests, and capture.
#pragma once

#include <string>

namespace FW
{

// Sends standard output to standard error. Fatal failures print to standard output, and a death test
// matches standard error, so a death test's statement calls this first. Standard output is then fully buffered.
void    stdoutToStderr      (void);

// Collects everything written to standard output (through stdio or the descriptor) while it lives.
class CapturedStdout
{
public:
                    CapturedStdout  (void);
                    ~CapturedStdout (void);
                    CapturedStdout  (const CapturedStdout&) = delete;
    CapturedStdout& operator=       (const CapturedStdout&) = delete;

    // Ends the capture (once) and returns what was written.
    std::string     finish          (void);

private:
    int             m_saved = -1;
    int             m_read  = -1;
    std::string     m_text;
};

} // namespace FW

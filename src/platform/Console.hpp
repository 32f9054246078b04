// platform/Console.hpp: the seam for the console: one key press read from standard input.
#pragma once

namespace FW
{
namespace platform
{

// Waits for one key press on standard input and returns its byte (the first byte of a key that sends several).
// On a terminal the key is taken without Enter and is not echoed, and the terminal's mode is restored afterwards;
// from a pipe or a file one byte is read. -1 at the end of the input or on a read error.
int     waitForKeyPress     (void);

} // namespace platform
} // namespace FW

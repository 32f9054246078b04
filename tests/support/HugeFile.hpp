// support/HugeFile.hpp: files far larger than any reader can use, sparse so that they cost no disk, and a forked
// child that reads one under an address-space limit, so that a reader which holds the file ends that child alone.
#pragma once

#include "base/Defs.hpp"

#include <functional>
#include <string>

namespace FW
{

// 2.5 GiB: past every S32 size, and more than the limit below can hold.
const S64 HugeFileBytes = (S64)5 << 29;

// Writes prefix at the start of path, then extends the file with zeros to size bytes without writing them.
void            makeSparseFile      (const std::string& path, const std::string& prefix, S64 size = HugeFileBytes);

struct LimitedRun
{
    int             exitCode;       // the child's exit code; -1 when a signal ended it
    std::string     output;         // what the child wrote to standard output, then what body returned
};

// Runs body in a forked child with dialogs off and an address-space limit of 1 GiB above what the child maps when it
// starts (none under AddressSanitizer, whose shadow memory needs far more: there only the outcome is checked). The child ends with 0 after body, or,
// when a reader runs out of memory, with the fatal "Out of memory!" and 1; after 120 s an alarm ends a reader
// that never stops.
LimitedRun      runUnderMemoryLimit (const std::function<std::string()>& body);

} // namespace FW

// scenes/compute/PrefixSum.hpp: in-place exclusive prefix sums of U32 values on the GPU, in blocks of 1024 values.
#pragma once

#include "base/Defs.hpp"
#include "base/Imports.hpp"     // for GLuint

#include <string>

namespace FW
{

class GLContext;

// Values per work group of the scan; the block-sum buffer gets one total per block.
constexpr S32   GpuPrefixSumBlockSize   = 1024;
// Most values one call can scan: the block totals are scanned again by a single work group of 1024.
constexpr S32   GpuPrefixSumMaxValues   = GpuPrefixSumBlockSize * GpuPrefixSumBlockSize;
// Entries the block-sum buffer must hold (the second pass scans all 1024 of them).
constexpr S32   GpuPrefixSumNumBlockSums = GpuPrefixSumBlockSize;

// Builds the scan and the block-add compute programs, each under its file name as key, and keeps the keys for
// gpuPrefixSum. A program that does not build is fatal.
void    initGpuPrefixSum        (GLContext* gl, const std::string& scanFile, const std::string& blockAddFile);
// Builds the two programs of the last initGpuPrefixSum again from their files (nothing before one); in a
// ShaderReload, one that does not build keeps the one running.
void    reloadGpuPrefixSum      (GLContext* gl);
// Replaces the first n U32 of the buffer values with their exclusive prefix sums (entry i: the sum of entries 0 to
// i - 1, wrapping modulo 2^32); entries from n on are left alone. sums must hold 1024 U32: afterwards its entry k is
// the sum of the first k blocks of 1024 values (entries at or past the block count are scratch). The results are
// fenced for storage reads, vertex fetch and mapping. Needs initGpuPrefixSum first. Sets an error and changes nothing
// when n lies outside [0, 1048576].
void    gpuPrefixSum            (GLContext* gl, GLuint values, GLuint sums, S32 n);
// Returns entry 256 of the scanned block sums (bytes 1024 to 1027), the sum of the first 262,144 values; waits for
// the GPU. Returns 0 and sets an error when the buffer holds fewer than 1028 bytes or cannot be mapped.
S32     readGpuPrefixSumTotal   (GLContext* gl, GLuint sums);

} // namespace FW

// platform/Memory.hpp: hints to the system about how a large block of memory will be used.
#pragma once

#include <cstddef>

namespace FW
{
namespace platform
{

// Asks for the whole pages inside [p, p + bytes) to be backed by huge pages when first touched, so that filling a
// large fresh array takes a few page faults instead of one per small page. Only a hint: failure changes nothing.
void    adviseHugePages     (void* p, size_t bytes);

} // namespace platform
} // namespace FW

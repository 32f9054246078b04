// base/Array.cpp: the out-of-line failure of the containers.
#include "base/Array.hpp"

#include "base/Error.hpp"

namespace FW
{

void failCapacityOverflow()
{
    fail("Out of memory!");
    failParkOrExit(); // fail returned: another failure is being reported, and the caller cannot go on
}

} // namespace FW

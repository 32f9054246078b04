// base/CudaImports.hpp: the CUDA driver entries of the import table, each a stub in this build without CUDA.
#pragma once

#include "base/CudaTypes.hpp"
#include "base/Imports.hpp"

namespace FW
{

// CUDA: NAME(args) is the fatal failure "NAME(): Built without FW_USE_CUDA!" (should that failure
// return, CUDA_ERROR_NOT_INITIALIZED). isAvailable_NAME() is false and initialises nothing.

#define FW_IMPORT_STUB_CUDA(NAME, PARAMS, ARGS) \
    CUresult NAME PARAMS; \
    inline bool isAvailable_##NAME(void) { return false; }

FW_IMPORTS_CUDA(FW_IMPORT_STUB_CUDA)

#undef FW_IMPORT_STUB_CUDA

} // namespace FW

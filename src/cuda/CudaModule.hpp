// cuda/CudaModule.hpp: the CUDA start-up and error check that buffers and textures call on their CUDA paths.
#pragma once

#include "base/CudaTypes.hpp"       // for CUresult
#include "base/Defs.hpp"

namespace FW
{

// This build has no CUDA: callers guard their CUDA paths with the isAvailable_cu* queries, so neither
// function runs in practice. Both are fatal failures when reached.
class CudaModule
{
public:
    static void     staticInit      (void);                             // fatal: "CudaModule::staticInit(): Built without FW_USE_CUDA!"
    static void     checkError      (const char* funcName, CUresult res);   // fatal "NAME() failed: error N!" for any result but CUDA_SUCCESS
};

} // namespace FW

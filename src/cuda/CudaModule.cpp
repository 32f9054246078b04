// cuda/CudaModule.cpp: the CUDA start-up and error check of a build without CUDA.
#include "cuda/CudaModule.hpp"
#include "base/Error.hpp"

namespace FW
{

void CudaModule::staticInit(void)
{
    fail("CudaModule::staticInit(): Built without FW_USE_CUDA!");
}

void CudaModule::checkError(const char* funcName, CUresult res)
{
    if (res != CUDA_SUCCESS)
        fail("%s() failed: error %d!", funcName, (int)res);
}

} // namespace FW

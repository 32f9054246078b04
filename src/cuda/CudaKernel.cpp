// cuda/CudaKernel.cpp: parameter packing, grid folding and kernel launches through the driver.
#include "cuda/CudaKernel.hpp"
#include "cuda/CudaModule.hpp"
#include "base/CudaImports.hpp"
#include "base/Error.hpp"
#include "base/Timer.hpp"

#include <cstring>

namespace FW
{

namespace
{

// Blocks needed for count items in groups of size; counts of 0 or fewer need none. 64-bit, so that
// count + size - 1 cannot wrap to a negative grid.
S32 blocksFor(S64 count, S64 size)
{
    // An empty count needs no block, and with the usual size of 1 or more the division below then
    // only sees positive numbers.
    if (count <= 0)
        return 0;
    // Rounds up: 1000 threads in blocks of 32 x 4 = 128 give 1127 / 128 = 8 blocks, the last one
    // only partly needed.
    return (S32)((count + size - 1) / size);
}

} // namespace

//------------------------------------------------------------------------

CudaKernel::CudaKernel(CudaModule* module, CUfunction function)
:   m_module    (module),
    m_function  (function),
    m_async     (false),
    m_stream    (NULL),
    m_gridSize  (1),
    m_blockSize (1)
{
}

CudaKernel& CudaKernel::operator=(const CudaKernel& other)
{
    m_module = other.m_module;
    m_function = other.m_function;
    // Only the array copy is guarded against self-assignment; the other members are plain values
    // that can be assigned to themselves.
    if (&other != this)
        m_params = other.m_params;
    m_async = other.m_async;
    m_stream = other.m_stream;
    m_gridSize = other.m_gridSize;
    m_blockSize = other.m_blockSize;
    return *this;
}

//------------------------------------------------------------------------

CudaKernel& CudaKernel::setParams(const Param* const* params, S32 numParams)
{
    FW_ASSERT((numParams == 0 || params) && "CudaKernel::setParams needs the parameter list");
    // The first pass only measures, in 64 bits, so that the total can be checked before it is
    // narrowed to S32 and the array is sized once.
    S64 size = 0;
    for (S32 i = 0; i < numParams; i++)
    {
        S32 align = params[i]->align;
        // A zero or non-power-of-two alignment would break the mask and let parameters overlap.
        FW_ASSERT(align > 0 && (align & (align - 1)) == 0 && "CudaKernel::setParams: an alignment must be a power of two");
        FW_ASSERT(params[i]->size >= 0 && "CudaKernel::setParams: negative parameter size");
        // Rounds the offset up to the alignment, then adds the size: a 4-byte value followed by an
        // 8-byte one aligned to 8 goes from 4 to 8 and ends at 16.
        size = ((size + align - 1) & -(S64)align) + params[i]->size;
    }
    FW_ASSERT_CMP(size, <=, (S64)0x7FFFFFFF, "CudaKernel::setParams: parameters too large");

    m_params.reset((S32)size);
    S64 ofs = 0;
    for (S32 i = 0; i < numParams; i++)
    {
        S32 align = params[i]->align;
        // Must round exactly as the measuring pass does, or the copies would no longer fit the
        // array.
        ofs = (ofs + align - 1) & -(S64)align;
        // An empty parameter still moves the offset to its alignment but copies nothing, so its
        // value pointer is not read.
        if (params[i]->size)
            memcpy(m_params.getPtr((S32)ofs), params[i]->value, (size_t)params[i]->size);
        ofs += params[i]->size;
    }
    return *this;
}

Vec2i CudaKernel::getDefaultBlockSize(void)
{
    return (CudaModule::getComputeCapability() < 20) ? Vec2i(32, 2) : Vec2i(32, 4);
}

CudaKernel& CudaKernel::setGrid(S32 numThreads, const Vec2i& blockSize)
{
    // One side of 0 or less replaces the whole block size: (64, 0) gives the default, not 64 by
    // something.
    m_blockSize = (min(blockSize.x, blockSize.y) <= 0) ? getDefaultBlockSize() : blockSize;
    m_gridSize = CudaModule::selectGridSize(blocksFor(numThreads, (S64)m_blockSize.x * m_blockSize.y));
    return *this;
}

CudaKernel& CudaKernel::setGrid(const Vec2i& sizeThreads, const Vec2i& blockSize)
{
    m_blockSize = (min(blockSize.x, blockSize.y) <= 0) ? getDefaultBlockSize() : blockSize;
    // Each axis is rounded up on its own: 100 x 10 threads in 32 x 4 blocks give a 4 x 3 grid.
    m_gridSize = Vec2i(blocksFor(sizeThreads.x, m_blockSize.x), blocksFor(sizeThreads.y, m_blockSize.y));
    return *this;
}

//------------------------------------------------------------------------

CudaKernel& CudaKernel::launch(void)
{
    if (prepareLaunch())
        launchGrid();
    return *this;
}

F32 CudaKernel::launchTimed(bool yieldCpu)
{
    // Preparation comes before the clock starts, so handing over parameters, globals and texture
    // references is not part of the time.
    if (!prepareLaunch())
        return 0.0f;

    // Earlier work must not count.
    CudaModule::sync(false);
    // The timer events are created by staticInit, so it has to run before they are asked about.
    CudaModule::staticInit();
    if (CudaModule::hasTimerEvents())
    {
        CudaModule::startTimer();
        launchGrid();
        return CudaModule::endTimer(yieldCpu);
    }

    // Without events the CPU clock is used. The launch may return before the grid is done, so the
    // second sync belongs inside the measured span.
    S64 start = Timer::queryTicks();
    launchGrid();
    CudaModule::sync(false);
    return Timer::ticksToSeconds(Timer::queryTicks() - start);
}

CudaKernel& CudaKernel::sync(bool yieldCpu)
{
    CudaModule::sync(yieldCpu);
    return *this;
}

bool CudaKernel::prepareLaunch(void)
{
    // An empty grid is a normal result of setGrid with no threads, so it is answered with false
    // before any driver call.
    if (!m_module || !m_function || min(m_gridSize.x, m_gridSize.y) <= 0)
        return false;

    // Size, bytes and block shape are stored on the function handle, which findKernel returns
    // again for the same name. Another kernel object of that function overwrites them, so
    // launchGrid must follow before the next prepareLaunch.
    CudaModule::checkError("cuParamSetSize", cuParamSetSize(m_function, (unsigned int)m_params.getSize()));
    if (m_params.getSize())
        CudaModule::checkError("cuParamSetv", cuParamSetv(m_function, 0, m_params.getPtr(), (unsigned int)m_params.getSize()));
    CudaModule::checkError("cuFuncSetBlockShape", cuFuncSetBlockShape(m_function, m_blockSize.x, m_blockSize.y, 1));
    m_module->updateGlobals(false, NULL);
    m_module->updateTexRefs(m_function);
    return true;
}

void CudaKernel::launchGrid(void)
{
    // Without the driver's asynchronous entry point an async kernel falls back to the plain
    // launch, and its stream is then ignored.
    if (m_async && isAvailable_cuLaunchGridAsync())
        CudaModule::checkError("cuLaunchGridAsync", cuLaunchGridAsync(m_function, m_gridSize.x, m_gridSize.y, m_stream));
    else
        CudaModule::checkError("cuLaunchGrid", cuLaunchGrid(m_function, m_gridSize.x, m_gridSize.y));
}

} // namespace FW

// cuda/CudaKernel.hpp: one launch of one kernel of a loaded CUDA module: packed parameters, block and grid sizes.
#pragma once

#include "base/Array.hpp"
#include "base/Defs.hpp"
#include "base/CudaTypes.hpp"
#include "base/Math.hpp"

namespace FW
{

class CudaModule;

// A value object made by CudaModule::getKernel. It does not keep its module alive. In this build a launch
// that passes prepareLaunch's checks ends the process at "cuParamSetSize(): Built without FW_USE_CUDA!".
class CudaKernel
{
public:
    // One launch parameter: its bytes, size and alignment (a power of two).
    struct Param
    {
        S32         size;
        S32         align;
        const void* value;

        template <class T> Param(const T& v) : size((S32)sizeof(T)), align((S32)alignof(T)), value(&v) {}
        Param(const void* v, S32 size, S32 align) : size(size), align(align), value(v) {}
    };

public:
                    CudaKernel          (CudaModule* module = NULL, CUfunction function = NULL);
                    CudaKernel          (const CudaKernel& other) { operator=(other); }
                    ~CudaKernel         (void) {}
    CudaKernel&     operator=           (const CudaKernel& other);

    CudaModule*     getModule           (void) const    { return m_module; }
    CUfunction      getHandle           (void) const    { return m_function; }
    const Array<U8>& getParams          (void) const    { return m_params; }        // the packed bytes
    Vec2i           getGridSize         (void) const    { return m_gridSize; }
    Vec2i           getBlockSize        (void) const    { return m_blockSize; }

    // Packs the parameters in order, each at its own alignment; asserts that every alignment is a power of two.
    CudaKernel&     setParams           (const Param* const* params, S32 numParams);
    static Vec2i    getDefaultBlockSize (void);                                     // (32, 2) below compute capability 2.0, else (32, 4)
    // 1-D: enough blocks for numThreads (none for 0 or fewer), folded so that x stays at most 65536.
    // A block size with a side of 0 or less means the default.
    CudaKernel&     setGrid             (S32 numThreads, const Vec2i& blockSize = Vec2i(0));
    // 2-D: enough blocks along each axis (none along an axis of 0 or fewer threads); no limit on x.
    CudaKernel&     setGrid             (const Vec2i& sizeThreads, const Vec2i& blockSize = Vec2i(0));
    CudaKernel&     setAsync            (bool async, CUstream stream = NULL) { m_async = async; m_stream = stream; return *this; }

    CudaKernel&     launch              (void);                                     // nothing without module, function or grid
    F32             launchTimed         (bool yieldCpu = true);                     // seconds; 0 without module, function or grid
    CudaKernel&     sync                (bool yieldCpu = true);                     // CudaModule::sync

    bool            prepareLaunch       (void);                                     // false without module, function or grid; else hands everything to the driver
    void            launchGrid          (void);                                     // starts the grid

private:
    CudaModule*     m_module;
    CUfunction      m_function;
    Array<U8>       m_params;
    bool            m_async;
    CUstream        m_stream;
    Vec2i           m_gridSize;
    Vec2i           m_blockSize;
};

} // namespace FW

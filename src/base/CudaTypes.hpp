// base/CudaTypes.hpp: the CUDA driver types that the CUDA entries of the import table are written in (the build has no CUDA headers).
#pragma once

#include "base/Defs.hpp"

#include <cstddef>
#include <cstdint>

namespace FW
{

//------------------------------------------------------------------------
// CUDA driver types, as the prototypes of the table need them (the build has no CUDA headers).

enum CUresult
{
    // Zero is the one value that means success, so a result must be compared with this name; as a
    // truth value it reads the other way round.
    CUDA_SUCCESS                    = 0,
    CUDA_ERROR_INVALID_VALUE        = 1,
    CUDA_ERROR_OUT_OF_MEMORY        = 2,
    // The value a stub of the import table gives back if its fatal failure should return.
    CUDA_ERROR_NOT_INITIALIZED      = 3,
    CUDA_ERROR_DEINITIALIZED        = 4,
    CUDA_ERROR_NO_DEVICE            = 100,
    CUDA_ERROR_INVALID_DEVICE       = 101,
    CUDA_ERROR_INVALID_IMAGE        = 200,
    CUDA_ERROR_INVALID_CONTEXT      = 201,
    CUDA_ERROR_NOT_FOUND            = 500,
    // In the driver's event and stream queries this means the work is still running, so a polling
    // loop must not treat it as a failure.
    CUDA_ERROR_NOT_READY            = 600,
    CUDA_ERROR_LAUNCH_FAILED        = 700,
    CUDA_ERROR_UNKNOWN              = 999
};

// A plain int, so the compiler accepts any integer here, and 0 is a valid device rather than a
// null handle.
typedef int                         CUdevice;
// An integer, not a pointer: the host cannot dereference it by mistake, and adding to it counts
// bytes, not elements.
typedef unsigned long long          CUdeviceptr;
// The struct tags of these handles are only declared, which makes each handle a distinct pointer
// type: passing a CUmodule for a CUcontext does not compile.
typedef struct CUctx_st*            CUcontext;
typedef struct CUmod_st*            CUmodule;
typedef struct CUfunc_st*           CUfunction;
typedef struct CUarray_st*          CUarray;
typedef struct CUtexref_st*         CUtexref;
typedef struct CUevent_st*          CUevent;
typedef struct CUstream_st*         CUstream;

enum CUdevice_attribute
{
    CU_DEVICE_ATTRIBUTE_MAX_THREADS_PER_BLOCK           = 1,
    CU_DEVICE_ATTRIBUTE_MAX_BLOCK_DIM_X                 = 2,
    CU_DEVICE_ATTRIBUTE_MAX_BLOCK_DIM_Y                 = 3,
    CU_DEVICE_ATTRIBUTE_MAX_BLOCK_DIM_Z                 = 4,
    CU_DEVICE_ATTRIBUTE_MAX_GRID_DIM_X                  = 5,
    CU_DEVICE_ATTRIBUTE_MAX_GRID_DIM_Y                  = 6,
    CU_DEVICE_ATTRIBUTE_MAX_GRID_DIM_Z                  = 7,
    CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_BLOCK     = 8,
    CU_DEVICE_ATTRIBUTE_TOTAL_CONSTANT_MEMORY           = 9,
    CU_DEVICE_ATTRIBUTE_WARP_SIZE                       = 10,
    CU_DEVICE_ATTRIBUTE_MAX_PITCH                       = 11,
    CU_DEVICE_ATTRIBUTE_MAX_REGISTERS_PER_BLOCK         = 12,
    CU_DEVICE_ATTRIBUTE_CLOCK_RATE                      = 13,
    CU_DEVICE_ATTRIBUTE_TEXTURE_ALIGNMENT               = 14,
    CU_DEVICE_ATTRIBUTE_GPU_OVERLAP                     = 15,
    CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT            = 16,
    CU_DEVICE_ATTRIBUTE_KERNEL_EXEC_TIMEOUT             = 17,
    CU_DEVICE_ATTRIBUTE_INTEGRATED                      = 18,
    CU_DEVICE_ATTRIBUTE_CAN_MAP_HOST_MEMORY             = 19,
    CU_DEVICE_ATTRIBUTE_COMPUTE_MODE                    = 20
};

// The driver takes these as an array of keys beside a parallel array of void* values; a plain
// number such as a buffer size is stored in the pointer itself.
enum CUjit_option
{
    CU_JIT_MAX_REGISTERS                = 0,
    CU_JIT_THREADS_PER_BLOCK            = 1,
    CU_JIT_WALL_TIME                    = 2,
    CU_JIT_INFO_LOG_BUFFER              = 3,
    CU_JIT_INFO_LOG_BUFFER_SIZE_BYTES   = 4,
    CU_JIT_ERROR_LOG_BUFFER             = 5,
    CU_JIT_ERROR_LOG_BUFFER_SIZE_BYTES  = 6,
    CU_JIT_OPTIMIZATION_LEVEL           = 7,
    CU_JIT_TARGET_FROM_CUCONTEXT        = 8,
    CU_JIT_TARGET                       = 9,
    CU_JIT_FALLBACK_STRATEGY            = 10
};

// The values are codes, not sizes: HALF is 0x10 and takes 2 bytes per channel, FLOAT is 0x20 and
// takes 4.
enum CUarray_format
{
    CU_AD_FORMAT_UNSIGNED_INT8  = 0x01,
    CU_AD_FORMAT_UNSIGNED_INT16 = 0x02,
    CU_AD_FORMAT_UNSIGNED_INT32 = 0x03,
    CU_AD_FORMAT_SIGNED_INT8    = 0x08,
    CU_AD_FORMAT_SIGNED_INT16   = 0x09,
    CU_AD_FORMAT_SIGNED_INT32   = 0x0a,
    CU_AD_FORMAT_HALF           = 0x10,
    CU_AD_FORMAT_FLOAT          = 0x20
};

// WRAP and MIRROR take effect only with normalized texture coordinates.
enum CUaddress_mode
{
    CU_TR_ADDRESS_MODE_WRAP     = 0,
    CU_TR_ADDRESS_MODE_CLAMP    = 1,
    CU_TR_ADDRESS_MODE_MIRROR   = 2,
    CU_TR_ADDRESS_MODE_BORDER   = 3
};

enum CUfilter_mode
{
    CU_TR_FILTER_MODE_POINT     = 0,
    CU_TR_FILTER_MODE_LINEAR    = 1
};

// Numbering starts at 1, so a zero-filled copy descriptor names no memory type; both sides must be
// set.
enum CUmemorytype
{
    CU_MEMORYTYPE_HOST          = 0x01,
    CU_MEMORYTYPE_DEVICE        = 0x02,
    CU_MEMORYTYPE_ARRAY         = 0x03,
    CU_MEMORYTYPE_UNIFIED       = 0x04
};

// Context flags combine by OR: CU_CTX_BLOCKING_SYNC | CU_CTX_MAP_HOST is 0x0C.
constexpr unsigned int CU_CTX_SCHED_AUTO                = 0x00;
constexpr unsigned int CU_CTX_SCHED_SPIN                = 0x01;
constexpr unsigned int CU_CTX_SCHED_YIELD               = 0x02;
constexpr unsigned int CU_CTX_BLOCKING_SYNC             = 0x04;
constexpr unsigned int CU_CTX_MAP_HOST                  = 0x08;
constexpr unsigned int CU_EVENT_DEFAULT                 = 0x00;
constexpr unsigned int CU_EVENT_BLOCKING_SYNC           = 0x01;
// Shares the value 0x01 with CU_TRSF_READ_AS_INTEGER but belongs to a different call, so the
// compiler will not notice a swap.
constexpr unsigned int CU_TRSA_OVERRIDE_FORMAT          = 0x01;
constexpr unsigned int CU_TRSF_READ_AS_INTEGER          = 0x01;
constexpr unsigned int CU_TRSF_NORMALIZED_COORDINATES   = 0x02;
constexpr int          CU_PARAM_TR_DEFAULT              = -1;

struct CUdevprop
{
    int maxThreadsPerBlock;
    int maxThreadsDim[3];
    int maxGridSize[3];
    int sharedMemPerBlock;
    int totalConstantMemory;
    int SIMDWidth;
    int memPitch;
    int regsPerBlock;
    int clockRate;
    int textureAlign;
};

// The memory type of each side selects which of its Host, Device and Array members counts. In
// pitched memory the copy starts at Y * pitch + XInBytes: with pitch 256, Y 3 and XInBytes 8 that
// is byte 776. X and width are in bytes, Y and Height in rows.
struct CUDA_MEMCPY2D
{
    size_t          srcXInBytes;
    size_t          srcY;
    CUmemorytype    srcMemoryType;
    const void*     srcHost;
    CUdeviceptr     srcDevice;
    CUarray         srcArray;
    size_t          srcPitch;
    size_t          dstXInBytes;
    size_t          dstY;
    CUmemorytype    dstMemoryType;
    void*           dstHost;
    CUdeviceptr     dstDevice;
    CUarray         dstArray;
    size_t          dstPitch;
    size_t          WidthInBytes;
    size_t          Height;
};

// As the 2D copy, with slices srcHeight or dstHeight rows apart: pitch 256, height 64, Z 2, Y 3
// and XInBytes 8 start at (2 * 64 + 3) * 256 + 8 = 33544. The LOD members must be 0 and the
// reserved ones null.
struct CUDA_MEMCPY3D
{
    size_t          srcXInBytes;
    size_t          srcY;
    size_t          srcZ;
    size_t          srcLOD;
    CUmemorytype    srcMemoryType;
    const void*     srcHost;
    CUdeviceptr     srcDevice;
    CUarray         srcArray;
    void*           reserved0;
    size_t          srcPitch;
    size_t          srcHeight;
    size_t          dstXInBytes;
    size_t          dstY;
    size_t          dstZ;
    size_t          dstLOD;
    CUmemorytype    dstMemoryType;
    void*           dstHost;
    CUdeviceptr     dstDevice;
    CUarray         dstArray;
    void*           reserved1;
    size_t          dstPitch;
    size_t          dstHeight;
    size_t          WidthInBytes;
    size_t          Height;
    size_t          Depth;
};

// Width counts elements, whereas the copies use bytes: 256 elements of four HALF channels need a
// WidthInBytes of 256 * 4 * 2 = 2048. A Height of 0 makes the array one-dimensional.
struct CUDA_ARRAY_DESCRIPTOR
{
    size_t          Width;
    size_t          Height;
    CUarray_format  Format;
    unsigned int    NumChannels;
};

struct CUDA_ARRAY3D_DESCRIPTOR
{
    size_t          Width;
    size_t          Height;
    size_t          Depth;
    CUarray_format  Format;
    unsigned int    NumChannels;
    unsigned int    Flags;
};

} // namespace FW

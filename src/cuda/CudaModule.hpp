// cuda/CudaModule.hpp: the process-wide CUDA state (context, device, timer events) and one loaded GPU code module with its name caches.
#pragma once

#include "base/Array.hpp"
#include "base/Defs.hpp"
#include "base/Hash.hpp"
#include "base/CudaTypes.hpp"
#include "base/Math.hpp"
#include "base/String.hpp"

namespace FW
{

class Buffer;
class CudaKernel;
class Image;

// This build has no CUDA driver: staticInit finds it unavailable before any driver call, the queries
// answer constants, and everything that needs a module, a kernel or a timer reaches a driver stub,
// which ends the process with "<name>(): Built without FW_USE_CUDA!".
class CudaModule
{
public:
    // Process-wide state.
    static void         staticInit          (void);                                 // once per init cycle; returns at once without a driver
    static void         staticDeinit        (void);                                 // releases events and context; nothing before staticInit
    static bool         isAvailable         (void);                                 // runs staticInit; false without a driver
    static void         checkError          (const char* funcName, CUresult res);   // 0: nothing; else fatal "<name>() failed: <decodeError>!"
    static const char*  decodeError         (int res);                              // "No error" for 0, "Unknown CUresult" for anything else
    static S32          getDriverVersion    (void);                                 // major x 10 + minor: 21
    static S32          getComputeCapability(void);                                 // 10 without a driver
    static S32          getDeviceAttribute  (S32 attrib);                           // 0 without a driver
    static S64          getMemoryUsed       (void);                                 // bytes in use on the device; 0 without a driver
    static void         sync                (bool yieldCpu = true);                 // after staticInit: waits for the device (a driver stub here)
    static void         startTimer          (void);                                 // records the start event (a driver stub here)
    static F32          endTimer            (bool yieldCpu = true);                 // seconds since startTimer (a driver stub here)
    static Vec2i        selectGridSize      (S32 numBlocks);                        // (n, 1), x halved (rounded up) and y doubled while x > 65536
    static CUdevice     selectDevice        (void);                                 // fatal "CudaModule::selectDevice(): Built without FW_USE_CUDA!"
    static void         printDeviceInfo     (void);                                 // fatal "CudaModule::printDeviceInfo(): Built without FW_USE_CUDA!"

    static bool         isInited            (void)  { return s_inited; }           // staticInit ran since start or the last staticDeinit
    static bool         hasTimerEvents      (void)  { return s_startEvent != NULL; } // the timing events exist (never without a driver)

    // A loaded module. Each constructor runs staticInit and loads through the driver (a stub here).
    explicit            CudaModule          (const void* cubin);                    // from a module image in memory (cuModuleLoadData)
    explicit            CudaModule          (const String& cubinFile);              // from a file (cuModuleLoad)
                        ~CudaModule         (void);                                 // deletes the global buffers, unloads the module

    CUmodule            getHandle           (void) const    { return m_module; }
    bool                hasKernel           (const String& name)    { return findKernel(name) != NULL; }
    CudaKernel          getKernel           (const String& name);                   // fatal "CudaModule: Kernel not found '<name>'!" when missing
    CUfunction          findKernel          (const String& name);                   // cached; tries "__globfunc_<name>" too; null when missing
    Buffer&             getGlobal           (const String& name);                   // cached wrapper of the module global, owned by the module
    void                updateGlobals       (bool async = false, CUstream stream = NULL);  // device copies of every global made current and owned
    CUtexref            getTexRef           (const String& name);                   // cached texture reference
    void                setTexRef           (const String& name, Buffer& buf, CUarray_format format, S32 numComponents);
    void                setTexRef           (const String& name, CUdeviceptr ptr, S64 size, CUarray_format format, S32 numComponents);
    void                setTexRef           (const String& name, const Image& image, bool wrap = true, bool bilinear = true, bool normalizedCoords = true, bool asUnsigned = false); // fatal: not in this build
    void                unsetTexRef         (const String& name);
    void                setTexRefMode2D     (const String& name, bool wrap = true, bool bilinear = true, bool normalizedCoords = true);  // fatal: not in this build
    void                setTexRefMode2D     (CUtexref texRef, bool wrap = true, bool bilinear = true, bool normalizedCoords = true);     // fatal: not in this build
    void                updateTexRefs       (CUfunction kernel);                    // fatal: not in this build
    void*               getSurfRef          (const String& name);                   // fatal: needs CUDA 3.1; null
    void                setSurfRef          (const String& name, const Image& image);   // fatal: needs CUDA 3.1

private:
                        CudaModule          (const CudaModule&) = delete;
    CudaModule&         operator=           (const CudaModule&) = delete;

private:
    static bool         s_inited;
    static bool         s_available;
    static CUdevice     s_device;
    static CUcontext    s_context;
    static CUevent      s_startEvent;
    static CUevent      s_endEvent;

    CUmodule            m_module = NULL;
    Hash<String, CUfunction> m_kernels;
    Array<Buffer*>      m_globals;
    Hash<String, S32>   m_globalHash;
    Array<CUtexref>     m_texRefs;
    Hash<String, S32>   m_texRefHash;
};

} // namespace FW

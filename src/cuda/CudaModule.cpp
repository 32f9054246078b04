// cuda/CudaModule.cpp: CUDA start-up and tear-down, device queries, timers, and module loading with kernel, global and texture-reference caches.
#include "cuda/CudaModule.hpp"
#include "cuda/CudaKernel.hpp"
#include "base/CudaImports.hpp"
#include "base/Error.hpp"
#include "base/Main.hpp"
#include "gpu/Buffer.hpp"
#include "gpu/GLContext.hpp"

namespace FW
{

bool        CudaModule::s_inited        = false;
bool        CudaModule::s_available     = false;
CUdevice    CudaModule::s_device        = 0;
CUcontext   CudaModule::s_context       = NULL;
CUevent     CudaModule::s_startEvent    = NULL;
CUevent     CudaModule::s_endEvent      = NULL;

//------------------------------------------------------------------------

void CudaModule::staticInit(void)
{
    // Many queries here call staticInit themselves, so repeated calls must cost nothing. A start
    // that found no CUDA is not tried again either, until staticDeinit clears the flag.
    if (s_inited)
        return;
    // Set before the work, so that a nested call during start-up returns at once instead of
    // recursing.
    s_inited = true;
    s_available = false;
    setTeardownHook(Teardown_CudaModule, staticDeinit);

    // A missing driver or a failing cuInit is a normal answer that leaves s_available false. From
    // here on, errors are fatal through checkError.
    if (!isAvailable_cuInit())
        return;
    if (cuInit(0) != CUDA_SUCCESS)
        return;
    s_available = true;

    s_device = selectDevice();
    printDeviceInfo();

    if (isAvailable_cuGLCtxCreate())
    {
        // cuGLCtxCreate ties the CUDA context to the current OpenGL context, so OpenGL has to be
        // up first.
        GLContext::staticInit();
        checkError("cuGLCtxCreate", cuGLCtxCreate(&s_context, 0, s_device));
    }
    else
        checkError("cuCtxCreate", cuCtxCreate(&s_context, 0, s_device));

    // Events are optional: without them the handles stay null, and sync waits on the whole context
    // instead.
    if (isAvailable_cuEventCreate())
    {
        checkError("cuEventCreate", cuEventCreate(&s_startEvent, 0));
        checkError("cuEventCreate", cuEventCreate(&s_endEvent, 0));
    }
}

//------------------------------------------------------------------------

void CudaModule::staticDeinit(void)
{
    if (!s_inited)
        return;
    // Makes a second tear-down do nothing and lets a later staticInit start again from the
    // beginning.
    s_inited = false;

    // Events belong to the context, so they are destroyed before it. Each handle is nulled
    // afterwards, so that a new start without event support does not find a stale one.
    if (s_startEvent)
        checkError("cuEventDestroy", cuEventDestroy(s_startEvent));
    s_startEvent = NULL;
    if (s_endEvent)
        checkError("cuEventDestroy", cuEventDestroy(s_endEvent));
    s_endEvent = NULL;
    if (s_context)
        checkError("cuCtxDestroy", cuCtxDestroy(s_context));
    s_context = NULL;
    s_device = 0;
}

//------------------------------------------------------------------------

bool CudaModule::isAvailable(void)
{
    // The first query starts CUDA up, with the fatal errors that this can bring.
    staticInit();
    return s_available;
}

void CudaModule::checkError(const char* funcName, CUresult res)
{
    if (res != CUDA_SUCCESS)
        fail("%s() failed: %s!", funcName, decodeError(res));
}

const char* CudaModule::decodeError(int res)
{
    // Every code but CUDA_SUCCESS gets the same text, so the function name in checkError's message
    // is what tells failures apart.
    return (res == CUDA_SUCCESS) ? "No error" : "Unknown CUresult";
}

S32 CudaModule::getDriverVersion(void)
{
    // A constant: no driver is asked and no start-up is triggered.
    return 21;
}

S32 CudaModule::getComputeCapability(void)
{
    staticInit();
    // Without CUDA the answer is the lowest class rather than 0, so getDefaultBlockSize still
    // yields a usable (32, 2).
    if (!s_available)
        return 10;
    int major = 0, minor = 0;
    checkError("cuDeviceComputeCapability", cuDeviceComputeCapability(&major, &minor, s_device));
    // Capability 1.3 becomes 13 and 2.0 becomes 20, the form that callers compare against.
    return major * 10 + minor;
}

S32 CudaModule::getDeviceAttribute(S32 attrib)
{
    staticInit();
    // The 0 cannot be told from an attribute whose value is 0; isAvailable tells the two cases
    // apart.
    if (!s_available)
        return 0;
    int value = 0;
    checkError("cuDeviceGetAttribute", cuDeviceGetAttribute(&value, (CUdevice_attribute)attrib, s_device));
    return value;
}

S64 CudaModule::getMemoryUsed(void)
{
    staticInit();
    if (!s_available)
        return 0;
    size_t free = 0, total = 0;
    cuMemGetInfo(&free, &total);
    // Counted for the whole device, so memory held by other processes and by the driver is
    // included.
    return (S64)total - (S64)free;
}

//------------------------------------------------------------------------

void CudaModule::sync(bool yieldCpu)
{
    // Does not start CUDA: before staticInit there is no context and no work to wait for.
    if (!s_inited)
        return;
    // With the flag set, waiting on the end event lets the CPU sleep instead of spinning on the whole context.
    if (yieldCpu && s_endEvent)
        checkError("cuEventSynchronize", cuEventSynchronize(s_endEvent));
    else
        checkError("cuCtxSynchronize", cuCtxSynchronize());
}

void CudaModule::startTimer(void)
{
    staticInit();
    // The event goes into the command stream and is stamped when the device reaches it, not when
    // this call returns. launchTimed syncs first so that no earlier work lies behind the stamp.
    checkError("cuEventRecord", cuEventRecord(s_startEvent, NULL));
}

F32 CudaModule::endTimer(bool yieldCpu)
{
    staticInit();
    checkError("cuEventRecord", cuEventRecord(s_endEvent, NULL));
    // The elapsed time can only be read once both events have completed, so the wait must stand
    // between recording the end event and the query.
    sync(yieldCpu);
    float ms = 0.0f;
    checkError("cuEventElapsedTime", cuEventElapsedTime(&ms, s_startEvent, s_endEvent));
    // The driver reports milliseconds: 250 becomes 0.25 seconds.
    return ms * 1.0e-3f;
}

Vec2i CudaModule::selectGridSize(S32 numBlocks)
{
    Vec2i size(numBlocks, 1);
    // Halves x, rounding up, and doubles y until x fits, so the grid never holds fewer blocks than
    // asked but may hold more: 200001 becomes 100001 x 2, then 50001 x 4 = 200004. A count of 0
    // stays (0, 1), which prepareLaunch turns down.
    while (size.x > 65536)
    {
        size.x = (S32)(((S64)size.x + 1) / 2);     // 64-bit: x + 1 wraps for the largest counts
        size.y *= 2;
    }
    return size;
}

CUdevice CudaModule::selectDevice(void)
{
    fail("CudaModule::selectDevice(): Built without FW_USE_CUDA!");
    return 0;
}

void CudaModule::printDeviceInfo(void)
{
    fail("CudaModule::printDeviceInfo(): Built without FW_USE_CUDA!");
}

//------------------------------------------------------------------------

CudaModule::CudaModule(const void* cubin)
{
    // Loading needs a current context, which staticInit creates.
    staticInit();
    checkError("cuModuleLoadData", cuModuleLoadData(&m_module, cubin));
}

CudaModule::CudaModule(const String& cubinFile)
{
    staticInit();
    checkError("cuModuleLoad", cuModuleLoad(&m_module, cubinFile.getPtr()));
}

CudaModule::~CudaModule(void)
{
    // The buffers wrap memory that belongs to the module, so they go before it is unloaded.
    // References from getGlobal end here too.
    for (Buffer* b : m_globals)
        delete b;
    m_globals.reset();
    if (m_module)
        checkError("cuModuleUnload", cuModuleUnload(m_module));
}

//------------------------------------------------------------------------

CudaKernel CudaModule::getKernel(const String& name)
{
    // The strict form of findKernel: a missing name is fatal here, so the returned kernel has a
    // function handle.
    CUfunction kernel = findKernel(name);
    if (!kernel)
        fail("CudaModule: Kernel not found '%s'!", name.getPtr());
    return CudaKernel(this, kernel);
}

CUfunction CudaModule::findKernel(const String& name)
{
    if (CUfunction* found = m_kernels.search(name))
        return *found;

    // Only the handle counts: a missing name is a normal answer here, not an error.
    CUfunction kernel = NULL;
    cuModuleGetFunction(&kernel, m_module, name.getPtr());
    // The second try uses the prefixed name, but the handle is cached under the name the caller
    // gave, so the next search succeeds at once. Names that are not found are not cached and ask
    // the driver again.
    if (!kernel)
        cuModuleGetFunction(&kernel, m_module, (String("__globfunc_") + name).getPtr());
    if (!kernel)
        return NULL;
    m_kernels.add(name, kernel);
    return kernel;
}

Buffer& CudaModule::getGlobal(const String& name)
{
    // The hash holds indices into m_globals, which holds pointers. The array may grow without
    // moving the buffers, so returned references stay valid until the module is destroyed.
    if (S32* found = m_globalHash.search(name))
        return *m_globals[*found];

    CUdeviceptr ptr = 0;
    size_t size = 0;
    checkError("cuModuleGetGlobal", cuModuleGetGlobal(&ptr, &size, m_module, name.getPtr()));

    Buffer* buffer = new Buffer;
    buffer->wrapCuda(ptr, (S64)size);
    // The size before the add is the index that the new buffer is about to get, so these two lines
    // must keep their order.
    m_globalHash.add(name, m_globals.getSize());
    m_globals.add(buffer);
    return *buffer;
}

void CudaModule::updateGlobals(bool async, CUstream stream)
{
    // Reaches only globals that getGlobal has been asked for; others have no Buffer and are left
    // alone.
    for (Buffer* b : m_globals)
        b->setOwner(Buffer::Module_Cuda, true, async, stream);
}

//------------------------------------------------------------------------

CUtexref CudaModule::getTexRef(const String& name)
{
    if (S32* found = m_texRefHash.search(name))
        return m_texRefs[*found];

    CUtexref texRef = NULL;
    // Unlike a missing kernel in findKernel, an unknown texture name is fatal.
    checkError("cuModuleGetTexRef", cuModuleGetTexRef(&texRef, m_module, name.getPtr()));
    m_texRefHash.add(name, m_texRefs.getSize());
    m_texRefs.add(texRef);
    return texRef;
}

void CudaModule::setTexRef(const String& name, Buffer& buf, CUarray_format format, S32 numComponents)
{
    // CUDA has to own the buffer before its device address is taken on the next line.
    buf.setOwner(Buffer::Module_Cuda, false);
    setTexRef(name, buf.getCudaPtr(), buf.getSize(), format, numComponents);
}

void CudaModule::setTexRef(const String& name, CUdeviceptr ptr, S64 size, CUarray_format format, S32 numComponents)
{
    CUtexref texRef = getTexRef(name);
    checkError("cuTexRefSetFormat", cuTexRefSetFormat(texRef, format, numComponents));
    // Binds the address as it is now, so a buffer whose memory moves must be set again. The null
    // first argument means that no byte offset is reported back, so ptr must already meet the
    // device's texture alignment.
    checkError("cuTexRefSetAddress", cuTexRefSetAddress(NULL, texRef, ptr, (size_t)size));
}

void CudaModule::setTexRef(const String& name, const Image& image, bool wrap, bool bilinear, bool normalizedCoords, bool asUnsigned)
{
    (void)name; (void)image; (void)wrap; (void)bilinear; (void)normalizedCoords; (void)asUnsigned;
    fail("CudaModule::setTexRef(Image): Built without FW_USE_CUDA!");
}

void CudaModule::unsetTexRef(const String& name)
{
    CUtexref texRef = getTexRef(name);
    // Address and size 0 unbind the memory; the reference itself stays cached and can be bound
    // again.
    checkError("cuTexRefSetAddress", cuTexRefSetAddress(NULL, texRef, 0, 0));
}

void CudaModule::setTexRefMode2D(const String& name, bool wrap, bool bilinear, bool normalizedCoords)
{
    // The name is looked up first, so an unknown one fails in getTexRef before the mode is
    // considered.
    setTexRefMode2D(getTexRef(name), wrap, bilinear, normalizedCoords);
}

void CudaModule::setTexRefMode2D(CUtexref texRef, bool wrap, bool bilinear, bool normalizedCoords)
{
    (void)texRef; (void)wrap; (void)bilinear; (void)normalizedCoords;
    fail("CudaModule::setTexRefMode2D(): Built without FW_USE_CUDA!");
}

void CudaModule::updateTexRefs(CUfunction kernel)
{
    (void)kernel;
    // prepareLaunch calls this as its last step, whether or not the kernel uses textures.
    fail("CudaModule::updateTexRefs(): Built without FW_USE_CUDA!");
}

void* CudaModule::getSurfRef(const String& name)
{
    (void)name;
    fail("CudaModule: getSurfRef() requires CUDA 3.1 or later!");
    return NULL;
}

void CudaModule::setSurfRef(const String& name, const Image& image)
{
    (void)name; (void)image;
    fail("CudaModule: setSurfRef() requires CUDA 3.1 or later!");
}

} // namespace FW

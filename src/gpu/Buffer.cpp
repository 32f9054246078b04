// gpu/Buffer.cpp: the owner and stale-mask rules of FW::Buffer, its allocations, copies and stream form.
#include "gpu/Buffer.hpp"
#include "base/CudaImports.hpp"
#include "base/Error.hpp"
#include "base/Memory.hpp"
#include "base/Profiler.hpp"
#include "cuda/CudaModule.hpp"
#include "gpu/GLContext.hpp"

#include <atomic>
#include <cstring>
#include <vector>

namespace FW
{

namespace
{

// Counts of transfers, not bytes, over all buffers; atomic so that buffers used on different
// threads can share them.
std::atomic<S64> s_numGLUploads(0);
std::atomic<S64> s_numGLReadbacks(0);

// CUDA paths run only when the driver is there; in this build it never is.
inline bool isCudaAvailable(void)    { return isAvailable_cuInit(); }
inline bool isInteropAvailable(void) { return isCudaAvailable() && isAvailable_cuGLRegisterBufferObject(); }

// GL objects are released only while GL is alive: a buffer destroyed after the GL tear-down
// (a static, say) must not end a clean exit with "Failed to import glDeleteBuffers()!".
inline bool isGLAlive(void)          { return GLContext::isStaticInitialized() && isAvailable_glDeleteBuffers(); }

// Returns hints without those that cannot be honoured here. ok turns false only when Hint_CudaGL
// was asked for with align 1 and interop is missing; with align 16, say, the hint is dropped and
// ok stays true.
U32 validateHints(U32 hints, int align, bool* ok)
{
    if (ok)
        *ok = true;
    // Page-locked host memory comes from the CUDA driver.
    if ((hints & Buffer::Hint_PageLock) && !isCudaAvailable())
        hints &= ~(U32)Buffer::Hint_PageLock;
    if (hints & Buffer::Hint_CudaGL)
    {
        // A mapped GL buffer starts wherever the driver puts it, and cudaAlloc uses that address
        // as it is, so no alignment above 1 can be promised.
        if (align != 1 || !isInteropAvailable())
        {
            if (align == 1 && ok)
                *ok = false;
            hints &= ~(U32)Buffer::Hint_CudaGL;
        }
    }
    return hints;
}

// Binds a buffer to GL_ARRAY_BUFFER for the scope and restores the old binding.
class ArrayBufferBinding
{
public:
    explicit ArrayBufferBinding(GLuint buffer)
    {
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &m_old);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
    }
    ~ArrayBufferBinding(void)
    {
        glBindBuffer(GL_ARRAY_BUFFER, (GLuint)m_old);
    }
private:
    GLint m_old = 0;
};

} // namespace

//------------------------------------------------------------------------

bool Buffer::init(S64 size, U32 hints, int align)
{
    FW_ASSERT(size >= 0 && "Buffer: negative size");
    FW_ASSERT(align > 0 && "Buffer: alignment must be positive");

    bool ok;
    // The stored hints are the validated ones, so later code can test m_hints without asking again
    // whether CUDA is there.
    m_hints     = validateHints(hints, align, &ok);
    m_align     = align;
    m_size      = size;
    m_cudaGLReg = false;
    // The pointers are overwritten, not freed: a buffer that may hold copies must go through
    // deinit first, as wrap, resize and set do.
    forgetCopies();
    return ok;
}

// Resets the bookkeeping and releases nothing. m_exists holds a bit for each allocated copy,
// m_dirty for each stale one, m_owner is the side last asked for, and m_wrapped the side whose
// memory belongs to the caller. Size, hints and alignment stay as they are.
void Buffer::forgetCopies(void)
{
    m_wrapped   = 0;
    m_owner     = 0;
    m_exists    = 0;
    m_dirty     = 0;
    m_cpuPtr    = NULL;
    m_cpuBase   = NULL;
    m_glBuffer  = 0;
    m_cudaPtr   = 0;
    m_cudaBase  = 0;
}

void Buffer::deinit(void)
{
    // Land the latest data in wrapped memory first.
    if (m_wrapped)
        setOwner((Module)m_wrapped, false);

    // CUDA goes before GL: with Hint_CudaGL this copy is a mapping of m_glBuffer, which has to be
    // unmapped before the object is unregistered and deleted.
    if ((m_exists & Module_Cuda) && m_wrapped != Module_Cuda)
        cudaFree(m_cudaPtr, m_cudaBase, m_glBuffer, m_hints);

    if (m_exists & Module_GL)
    {
        // A wrapped GL object stays with its caller, so only the CUDA registration that this
        // buffer added to it is undone.
        if (m_wrapped != Module_GL)
            glFree(m_glBuffer, m_cudaGLReg);
        else if (m_cudaGLReg)
        {
            CudaModule::checkError("cuGLUnregisterBufferObject", cuGLUnregisterBufferObject(m_glBuffer));
            m_cudaGLReg = false;
        }
    }

    if ((m_exists & Module_CPU) && m_wrapped != Module_CPU)
        cpuFree(m_cpuPtr, m_cpuBase, m_hints);

    forgetCopies();
}

// Drops the old contents and marks module as the one existing copy, its owner and the wrapped
// side. Callers store their pointer or buffer name after this returns, because init clears them
// all.
void Buffer::wrap(Module module, S64 size, U32 hints)
{
    int align = m_align;
    deinit();
    init(size, hints, align);
    m_wrapped = module;
    m_owner   = module;
    m_exists  = module;
}

void Buffer::wrapCpu(void* ptr, S64 size)
{
    FW_ASSERT((ptr || size == 0) && size >= 0 && "Buffer::wrapCpu needs memory for a positive size");
    wrap(Module_CPU, size, m_hints & ~(U32)Hint_PageLock);     // not the driver's memory
    // m_cpuBase stays null, as it marks a block that this buffer has to free.
    m_cpuPtr = (U8*)ptr;
}

// Takes the block over, where wrapCpu only borrows it: m_cpuBase is set, so cpuFree later releases
// it through trackedRealloc. The block must therefore be one that trackedRealloc can free.
void Buffer::adoptCpu(void* ptr, S64 size)
{
    FW_ASSERT(ptr && size >= 0 && "Buffer::adoptCpu needs a block");
    U32 hints = m_hints & ~(U32)Hint_PageLock;     // not the driver's memory
    int align = m_align;
    deinit();
    init(size, hints, align);
    // The pointer is used unshifted, unlike in cpuAlloc, which pads the block to reach the
    // alignment.
    FW_ASSERT((uintptr_t)ptr % (uintptr_t)align == 0 && "Buffer::adoptCpu: memory not aligned as the buffer asks");
    m_cpuPtr  = (U8*)ptr;
    m_cpuBase = (U8*)ptr;
    m_exists  = Module_CPU;
    m_owner   = Module_CPU;
}

void Buffer::wrapGL(GLuint glBuffer)
{
    FW_ASSERT(glBuffer != 0 && "Buffer::wrapGL needs a buffer object");
    GLint size = 0;
    {
        // The size comes from the GL object itself, so m_size matches its storage; the scope
        // restores the caller's binding before errors are checked.
        ArrayBufferBinding bind(glBuffer);
        glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    }
    GLContext::checkErrors();

    wrap(Module_GL, size, m_hints);
    m_glBuffer = glBuffer;
}

void Buffer::wrapCuda(CUdeviceptr cudaPtr, S64 size)
{
    FW_ASSERT((cudaPtr || size == 0) && size >= 0 && "Buffer::wrapCuda needs device memory for a positive size");
    // With Hint_CudaGL left on, setOwner and cudaFree would take the caller's device memory for a
    // mapping of a GL buffer and try to unmap it.
    wrap(Module_Cuda, size, m_hints & ~(U32)Hint_CudaGL);
    m_cudaPtr = cudaPtr;
}

void Buffer::resize(S64 size, U32 hints, int align)
{
    FW_ASSERT(size >= 0 && "Buffer::resize: negative size");
    FW_ASSERT(align > 0 && "Buffer::resize: alignment must be positive");
    // The comparison below needs validated hints: asking for Hint_PageLock without CUDA gives the
    // hints already stored, and the call returns without reallocating.
    U32 newHints = validateHints(hints, align, NULL);
    if (size == m_size && newHints == m_hints && align == m_align)
        return;

    // Wrapped memory keeps its size; only the other copies go.
    if (m_wrapped)
    {
        // free skips the wrapped module and those with no copy, so all three can be named without
        // checking which one is wrapped.
        free(Module_CPU);
        free(Module_GL);
        free(Module_Cuda);
        // The hints change only after the frees, since cpuFree and cudaFree choose their release
        // call by the hints the memory was allocated with.
        m_hints = newHints;
        m_align = align;
        return;
    }

    // There are no bytes to carry over, so nothing is allocated here; the first access on some
    // side does that.
    if (size == 0 || m_size == 0 || m_exists == 0)
    {
        deinit();
        init(size, hints, align);
        return;
    }

    S64 keep = min(m_size, size);
    // Data owned by CUDA is copied from device to device, without a trip through the host. Interop
    // is left out because its device copy can only be a mapping of a GL buffer.
    if (m_owner == Module_Cuda && !(newHints & Hint_CudaGL))
    {
        CUdeviceptr cudaPtr = 0, cudaBase = 0;
        bool reg = false;
        cudaAlloc(cudaPtr, cudaBase, reg, 0, size, newHints, align);
        // The copy has to come before deinit, which frees the source. Null host pointers on both
        // ends make it a device-to-device copy.
        memcpyXtoX(NULL, cudaPtr, NULL, getCudaPtr(), keep, false, NULL);
        deinit();
        init(size, hints, align);
        m_cudaPtr  = cudaPtr;
        m_cudaBase = cudaBase;
        m_exists   = Module_Cuda;
        m_owner    = Module_Cuda;
        return;
    }

    U8* cpuPtr = NULL;
    U8* cpuBase = NULL;
    cpuAlloc(cpuPtr, cpuBase, size, newHints, align);
    // getPtr gives the old data on the host whichever side owned it; keep is the smaller of the
    // two sizes, so growing from 100 to 150 bytes copies 100 and leaves the last 50 undefined.
    std::memcpy(cpuPtr, getPtr(), (size_t)keep);
    deinit();
    init(size, hints, align);
    m_cpuPtr  = cpuPtr;
    m_cpuBase = cpuBase;
    // m_owner stays 0: the host copy is current, but no side has claimed the buffer yet. getRange
    // then reads the host copy, and setRange from another buffer may still pick CUDA.
    m_exists  = Module_CPU;
}

void Buffer::set(const void* ptr, S64 size)
{
    FW_ASSERT(size >= 0 && (ptr || size == 0) && "Buffer::set needs data for a positive size");
    // A new size drops every copy and lets go of wrapped memory. With the same size the copies
    // stay, and setRange writes on the side that owns the data.
    if (size != m_size)
    {
        U32 hints = m_hints;
        int align = m_align;
        deinit();
        init(size, hints, align);
    }
    setRange(0, ptr, size);
}

void Buffer::free(Module module)
{
    // Nothing happens when the copy does not exist, is the only one, or is wrapped.
    if (!(m_exists & module) || m_exists == (U32)module || (m_wrapped & module))
        return;

    // Brings this copy up to date first, so that it can serve as the source if no other copy is
    // current.
    setOwner(module, false);

    // Move ownership to a valid copy; when there is none, refresh the first other copy from this one
    // before it goes, so that freeing never loses the newest data.
    static const Module order[] = { Module_CPU, Module_GL, Module_Cuda };
    Module next = Module_None;
    for (Module o : order)
        if (o != module && (m_exists & o) && !(m_dirty & o))
        {
            next = o;
            break;
        }
    if (next == Module_None)
    {
        for (Module o : order)
            if (o != module && (m_exists & o))
            {
                next = o;
                break;
            }
        FW_ASSERT(next != Module_None && "Buffer: the last copy of the data cannot be freed");
        // With interop, moving to GL may already unmap the CUDA copy; cudaFree below then finds
        // null pointers and does nothing.
        setOwner(next, false);
    }
    m_owner = next;

    switch (module)
    {
    case Module_CPU:    cpuFree(m_cpuPtr, m_cpuBase, m_hints); break;
    case Module_GL:     glFree(m_glBuffer, m_cudaGLReg); break;
    case Module_Cuda:   cudaFree(m_cudaPtr, m_cudaBase, m_glBuffer, m_hints); break;
    default:            FW_ASSERT(false && "Buffer: no such module"); break;
    }
    m_exists &= ~(U32)module;
    m_dirty &= ~(U32)module;
}

//------------------------------------------------------------------------

void Buffer::setOwner(Module module, bool modify, bool async, CUstream cudaStream, S64 validSize)
{
    FW_ASSERT((module == Module_CPU || module == Module_GL || module == Module_Cuda) && "Buffer::setOwner: no such module");
    // validSize is how many leading bytes must be carried over, -1 meaning all. The refreshed copy
    // is marked current as a whole, so its bytes past validSize must not be relied on.
    if (validSize == -1)
        validSize = m_size;
    FW_ASSERT_CMP(validSize, >=, 0, "Buffer::setOwner: validSize out of range");
    FW_ASSERT_CMP(validSize, <=, m_size, "Buffer::setOwner: validSize out of range");

    // Interop: release the CUDA mapping before GL uses the buffer again.
    if ((m_hints & Hint_CudaGL) && (m_exists & Module_Cuda) &&
        ((module != Module_Cuda && modify) || (module == Module_GL && (m_dirty & Module_GL))))
    {
        CudaModule::checkError("cuGLUnmapBufferObject", cuGLUnmapBufferObject(m_glBuffer));
        m_cudaPtr = 0;
        m_cudaBase = 0;
        m_exists &= ~(U32)Module_Cuda;
        // The mapping and the GL object share one storage, so after unmapping GL holds what CUDA
        // wrote. If CUDA wrote last and the host now wants to write, takeCpu finds GL current and
        // reads the data from there.
        m_dirty &= ~(U32)Module_GL;
    }

    // The owner's copy is kept current, so asking for the same side again copies nothing.
    if (module != (Module)m_owner)
    {
        // The driver can go on using host memory after the call returns only when that memory is
        // page-locked.
        bool asyncCopy = (async && (m_hints & Hint_PageLock));
        if (module == Module_CPU)
            takeCpu(asyncCopy, cudaStream, validSize);
        // An interop CUDA copy is a mapping of the GL buffer, which must exist first.
        if (module == Module_GL || (module == Module_Cuda && (m_hints & Hint_CudaGL)))
            takeGL(module, validSize);
        if (module == Module_Cuda)
            takeCuda(asyncCopy, cudaStream, validSize);
        m_owner = module;
    }

    // Reading leaves the other copies as they were; writing marks them all stale, even those that
    // do not exist. A bit in m_dirty therefore counts only together with the same bit in m_exists.
    if (modify)
        m_dirty = Module_All - module;
}

void Buffer::takeCpu(bool asyncCopy, CUstream cudaStream, S64 validSize)
{
    if (!(m_exists & Module_CPU))
    {
        cpuAlloc(m_cpuPtr, m_cpuBase, m_size, m_hints, m_align);
        m_exists |= Module_CPU;
        // A new host block is marked stale so that validateCpu fills it instead of taking it for
        // current.
        m_dirty |= Module_CPU;
    }
    validateCpu(asyncCopy, cudaStream, validSize);
}

// module tells why GL is needed: for Module_GL a stale object is refreshed, while for an interop
// CUDA request it only has to exist.
void Buffer::takeGL(Module module, S64 validSize)
{
    if (!(m_exists & Module_GL))
    {
        // If CUDA alone is current, this brings the data to the host for the upload. On a fresh
        // buffer it allocates no host copy, and glAlloc gets NULL, which leaves the object's
        // contents undefined.
        validateCpu(false, NULL, validSize);
        glAlloc(m_glBuffer, m_size, (m_exists & Module_CPU) ? m_cpuPtr : NULL);
        m_exists |= Module_GL;
        m_dirty &= ~(U32)Module_GL;
    }
    else if (module == Module_GL && (m_dirty & Module_GL))
    {
        validateCpu(false, NULL, validSize);
        if (validSize && (m_exists & Module_CPU))
        {
            profilePush("glBufferSubData");
            {
                ArrayBufferBinding bind(m_glBuffer);
                glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)validSize, m_cpuPtr);
            }
            profilePop();
            s_numGLUploads++;
            GLContext::checkErrors();
        }
        m_dirty &= ~(U32)Module_GL;
    }
}

void Buffer::takeCuda(bool asyncCopy, CUstream cudaStream, S64 validSize)
{
    if (!(m_exists & Module_Cuda))
    {
        cudaAlloc(m_cudaPtr, m_cudaBase, m_cudaGLReg, m_glBuffer, m_size, m_hints, m_align);
        m_exists |= Module_Cuda;
        // A new mapping shows the GL buffer's bytes, so it is as current as GL is. Separate device
        // memory starts out stale and is filled below.
        if ((m_hints & Hint_CudaGL) && !(m_dirty & Module_GL))
            m_dirty &= ~(U32)Module_Cuda;
        else
            m_dirty |= Module_Cuda;
    }
    if (m_dirty & Module_Cuda)
    {
        // Data held by GL also passes through the host here, as there is no direct copy between a
        // GL object and separate device memory.
        validateCpu(false, NULL, validSize);
        if ((m_exists & Module_CPU) && validSize)
            memcpyXtoX(NULL, m_cudaPtr, m_cpuPtr, 0, validSize, asyncCopy, cudaStream);
        m_dirty &= ~(U32)Module_Cuda;
    }
}

// Makes the host copy current from GL or else CUDA, without changing the owner. It is the common
// step by which data passes between GL and CUDA when they do not share storage.
void Buffer::validateCpu(bool async, CUstream cudaStream, S64 validSize)
{
    if ((m_exists & Module_CPU) && !(m_dirty & Module_CPU))
        return;
    // Cleared even when no source is found below: with no current copy anywhere, there is nothing
    // to wait for.
    m_dirty &= ~(U32)Module_CPU;

    Module src = Module_None;
    if ((m_exists & Module_GL) && !(m_dirty & Module_GL))
        src = Module_GL;
    else if ((m_exists & Module_Cuda) && !(m_dirty & Module_Cuda))
        src = Module_Cuda;
    if (src == Module_None)
        return;     // a fresh buffer's contents are undefined

    // Allocated only once a source is known, so that callers can tell from m_exists whether there
    // is host data to upload.
    if (!(m_exists & Module_CPU))
    {
        cpuAlloc(m_cpuPtr, m_cpuBase, m_size, m_hints, m_align);
        m_exists |= Module_CPU;
    }

    // With validSize 0 the caller needs the memory but not the old contents.
    if (!validSize)
        return;
    if (src == Module_GL)
    {
        profilePush("glGetBufferSubData");
        {
            ArrayBufferBinding bind(m_glBuffer);
            glGetBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)validSize, m_cpuPtr);
        }
        profilePop();
        s_numGLReadbacks++;
        GLContext::checkErrors();
    }
    else
        memcpyXtoX(m_cpuPtr, 0, NULL, m_cudaPtr, validSize, async && isAvailable_cuMemcpyDtoHAsync(), cudaStream);
}

//------------------------------------------------------------------------

void Buffer::getRange(void* dst, S64 srcOfs, S64 size, bool async, CUstream cudaStream) const
{
    FW_ASSERT(size >= 0 && srcOfs >= 0 && "Buffer::getRange: negative offset or size");
    FW_ASSERT_CMP(srcOfs + size, <=, m_size, "Buffer::getRange: range outside the buffer");
    FW_ASSERT((dst || size == 0) && "Buffer::getRange needs a destination");
    if (size == 0)
        return;

    // Reads straight from the owner's copy and creates or refreshes no other, so a small read from
    // GL costs no full readback. With no owner and no host copy, dst is left untouched.
    if (m_owner == Module_GL)
    {
        {
            ArrayBufferBinding bind(m_glBuffer);
            glGetBufferSubData(GL_ARRAY_BUFFER, (GLintptr)srcOfs, (GLsizeiptr)size, dst);
        }
        s_numGLReadbacks++;
        GLContext::checkErrors();
    }
    else if (m_owner == Module_Cuda)
        memcpyXtoX(dst, 0, NULL, m_cudaPtr + (CUdeviceptr)srcOfs, size, async && (m_hints & Hint_PageLock), cudaStream);
    else if (m_exists & Module_CPU)
        std::memcpy(dst, m_cpuPtr + srcOfs, (size_t)size);
}

void Buffer::setRange(S64 dstOfs, const void* src, S64 size, bool async, CUstream cudaStream)
{
    FW_ASSERT(size >= 0 && dstOfs >= 0 && "Buffer::setRange: negative offset or size");
    FW_ASSERT_CMP(dstOfs + size, <=, m_size, "Buffer::setRange: range outside the buffer");
    FW_ASSERT((src || size == 0) && "Buffer::setRange needs a source");
    if (size == 0)
        return;

    // The bytes go to the side that owns the data, so changing a small range does not move the
    // whole buffer.
    if (m_owner == Module_GL)
    {
        GLuint buffer = getMutableGLBuffer();
        {
            ArrayBufferBinding bind(buffer);
            glBufferSubData(GL_ARRAY_BUFFER, (GLintptr)dstOfs, (GLsizeiptr)size, src);
        }
        s_numGLUploads++;
        GLContext::checkErrors();
    }
    else if (m_owner == Module_Cuda)
        memcpyXtoX(NULL, getMutableCudaPtr(dstOfs), src, 0, size, async && (m_hints & Hint_PageLock), cudaStream);
    else
        std::memmove(getMutablePtr(dstOfs), src, (size_t)size);
}

void Buffer::setRange(S64 dstOfs, const Buffer& source, S64 srcOfs, S64 size, bool async, CUstream cudaStream)
{
    FW_ASSERT(size >= 0 && dstOfs >= 0 && srcOfs >= 0 && "Buffer::setRange: negative offset or size");
    FW_ASSERT_CMP(dstOfs + size, <=, m_size, "Buffer::setRange: range outside the buffer");
    FW_ASSERT_CMP(srcOfs + size, <=, source.m_size, "Buffer::setRange: range outside the source");
    if (size == 0)
        return;

    Buffer& src = const_cast<Buffer&>(source);     // reading may refresh the source's host copy
    // These two flags choose the route. Current device data goes straight across if this buffer is
    // on CUDA or unowned. Otherwise, a source without a current host copy is read directly into
    // this buffer's host memory, and one with it goes through the setRange for host pointers.
    bool srcCudaValid = (src.m_exists & Module_Cuda) && !(src.m_dirty & Module_Cuda);
    bool srcCpuValid = (src.m_exists & Module_CPU) && !(src.m_dirty & Module_CPU);

    if (srcCudaValid && (m_owner == Module_Cuda || m_owner == 0))
        memcpyXtoX(NULL, getMutableCudaPtr(dstOfs), NULL, src.m_cudaPtr + (CUdeviceptr)srcOfs, size, async, cudaStream);
    else if (!srcCpuValid)
        src.getRange(getMutablePtr(dstOfs), srcOfs, size, async, cudaStream);
    else
        setRange(dstOfs, src.getPtr(srcOfs), size, async, cudaStream);
}

void Buffer::clearRange(S64 dstOfs, int value, S64 size, bool async, CUstream cudaStream)
{
    FW_ASSERT(size >= 0 && dstOfs >= 0 && "Buffer::clearRange: negative offset or size");
    FW_ASSERT_CMP(dstOfs + size, <=, m_size, "Buffer::clearRange: range outside the buffer");
    (void)async;
    (void)cudaStream;
    if (size == 0)
        return;
    // Only CUDA is cleared in place; data owned by GL is cleared in host memory. On both paths
    // just the low byte of value is used.
    if (m_owner == Module_Cuda)
        CudaModule::checkError("cuMemsetD8", cuMemsetD8(getMutableCudaPtr(dstOfs), (unsigned char)value, (size_t)size));
    else
        std::memset(getMutablePtr(dstOfs), value, (size_t)size);
}

//------------------------------------------------------------------------

void Buffer::readFromStream(InputStream& s)
{
    // The data moves in pieces of 64 KiB: 150000 bytes take two of 65536 and a last one of 18928.
    const S32 chunk = 65536;
    S64 size = 0;
    s >> size;
    if (hasError())
        return;
    if (size < 0)
    {
        setError("Buffer::readFromStream(): Invalid size %lld!", (long long)size);
        return;
    }

    if (size == m_size)
    {
        // Same size: overwrite in place, on the owner's side.
        std::vector<U8> tmp((size_t)min(size, (S64)chunk));
        for (S64 ofs = 0; ofs < size; ofs += chunk)
        {
            S32 n = (S32)min(size - ofs, (S64)chunk);
            // A short read ends the loop with the earlier chunks already written and the rest of
            // the old contents kept.
            if (s.readFully(tmp.data(), n) != n)
                return;
            setRange(ofs, tmp.data(), n);
        }
        return;
    }

    // Another size: collect what the stream really holds before allocating the whole block, so that
    // a damaged size cannot ask for more memory than the data that arrives.
    std::vector<U8> data;
    for (S64 ofs = 0; ofs < size; ofs += chunk)
    {
        S32 n = (S32)min(size - ofs, (S64)chunk);
        data.resize((size_t)(ofs + n));
        if (s.readFully(data.data() + ofs, n) != n)
        {
            // Here a short read leaves an empty buffer, as the old contents do not fit the new
            // size and the new ones are incomplete.
            reset(0);
            return;
        }
    }
    reset(size);
    setRange(0, data.data(), size);
}

void Buffer::writeToStream(OutputStream& s) const
{
    const S32 chunk = 65536;
    // The size comes first as an S64, then the raw bytes, which is the order readFromStream
    // expects.
    s << (S64)m_size;
    std::vector<U8> tmp((size_t)min(m_size, (S64)chunk));
    for (S64 ofs = 0; ofs < m_size; ofs += chunk)
    {
        S32 n = (S32)min(m_size - ofs, (S64)chunk);
        // getRange reads each chunk from the owner's side, so saving a GL or CUDA buffer creates
        // no full host copy.
        getRange(tmp.data(), ofs, n);
        s.write(tmp.data(), n);
    }
}

S64 Buffer::getNumGLUploads(void)   { return s_numGLUploads.load(); }
S64 Buffer::getNumGLReadbacks(void) { return s_numGLReadbacks.load(); }

//------------------------------------------------------------------------

void Buffer::checkSize(S64 size, int bits, const char* funcName)
{
    // Sizes must fit in the given number of bits: with 32, 4294967295 passes and 4294967296 fails.
    // At 63 bits only the sign is tested, because shifting a signed 1 that far would overflow.
    if (size < 0 || (bits < 63 && size >= ((S64)1 << bits)))
        fail("Buffer too large for %s()!", funcName);
}

void Buffer::cpuAlloc(U8*& cpuPtr, U8*& cpuBase, S64 size, U32 hints, int align)
{
    FW_ASSERT(align > 0 && "Buffer: alignment must be positive");
    if (hints & Hint_PageLock)
    {
        checkSize(size, 32, "cuMemAllocHost");
        void* p = NULL;
        CudaModule::checkError("cuMemAllocHost", cuMemAllocHost(&p, (size_t)max(size + align - 1, (S64)1)));
        cpuBase = (U8*)p;
    }
    else
    {
        checkSize(size, 63, "malloc");
        // At least one byte, so that an empty buffer still has an address.
        cpuBase = (U8*)trackedRealloc(NULL, (size_t)max(size + align - 1, (S64)1));
    }
    // Moves up to the next aligned address inside the align - 1 spare bytes. For align 16, a base
    // 5 past a multiple moves by 11; a base already on a multiple gives 16, which the outer modulo
    // turns into 0.
    cpuPtr = cpuBase + ((align - (S64)((uintptr_t)cpuBase % (uintptr_t)align)) % align);
}

void Buffer::cpuFree(U8*& cpuPtr, U8*& cpuBase, U32 hints)
{
    // The base is freed, not the shifted cpuPtr, and hints must be those of the allocation so that
    // the matching call gets it. A null base, as wrapped memory has, is skipped.
    if (cpuBase)
    {
        if (hints & Hint_PageLock)
            CudaModule::checkError("cuMemFreeHost", cuMemFreeHost(cpuBase));
        else
            trackedRealloc(cpuBase, 0);
    }
    cpuPtr = NULL;
    cpuBase = NULL;
}

void Buffer::glAlloc(GLuint& glBuffer, S64 size, const void* data)
{
    GLContext::staticInit();
    glGenBuffers(1, &glBuffer);
    checkSize(size, 63, "glBufferData");
    {
        ArrayBufferBinding bind(glBuffer);
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)size, data, GL_STATIC_DRAW);
    }
    // Without data glBufferData only reserves storage, so it does not count as an upload.
    if (data && size)
        s_numGLUploads++;
    GLContext::checkErrors();
}

void Buffer::glFree(GLuint& glBuffer, bool& cudaRegistered)
{
    // CUDA has to let go of the object before GL deletes it.
    if (glBuffer && cudaRegistered)
        CudaModule::checkError("cuGLUnregisterBufferObject", cuGLUnregisterBufferObject(glBuffer));
    cudaRegistered = false;
    if (glBuffer && isGLAlive())
    {
        glDeleteBuffers(1, &glBuffer);
        GLContext::checkErrors();
    }
    glBuffer = 0;
}

void Buffer::cudaAlloc(CUdeviceptr& cudaPtr, CUdeviceptr& cudaBase, bool& cudaRegistered, GLuint glBuffer, S64 size, U32 hints, int align)
{
    CudaModule::staticInit();
    if (hints & Hint_CudaGL)
    {
        FW_ASSERT(glBuffer != 0 && "Buffer: CUDA-GL sharing needs the GL copy first");
        // Registration is done once and outlasts the mappings: setOwner unmaps without clearing
        // the flag, so the next request only maps again.
        if (!cudaRegistered)
        {
            CudaModule::checkError("cuGLRegisterBufferObject", cuGLRegisterBufferObject(glBuffer));
            cudaRegistered = true;
        }
        size_t mapped = 0;
        CudaModule::checkError("cuGLMapBufferObject", cuGLMapBufferObject(&cudaBase, &mapped, glBuffer));
        cudaPtr = cudaBase;
        return;
    }
    checkSize(size, 32, "cuMemAlloc");
    CudaModule::checkError("cuMemAlloc", cuMemAlloc(&cudaBase, (size_t)max(size + align - 1, (S64)1)));
    // The same rounding as in cpuAlloc, so cudaBase has to be kept for cuMemFree.
    cudaPtr = cudaBase + (CUdeviceptr)((align - (S64)(cudaBase % (CUdeviceptr)align)) % align);
}

void Buffer::cudaFree(CUdeviceptr& cudaPtr, CUdeviceptr& cudaBase, GLuint glBuffer, U32 hints)
{
    // Both are 0 when the copy was never made or setOwner has already unmapped it.
    if (cudaBase || cudaPtr)
    {
        if (hints & Hint_CudaGL)
            CudaModule::checkError("cuGLUnmapBufferObject", cuGLUnmapBufferObject(glBuffer));
        else
            CudaModule::checkError("cuMemFree", cuMemFree(cudaBase));
    }
    cudaPtr = 0;
    cudaBase = 0;
}

void Buffer::memcpyXtoX(void* dstHost, CUdeviceptr dstDevice, const void* srcHost, CUdeviceptr srcDevice, S64 size, bool async, CUstream cudaStream)
{
    if (size <= 0)
        return;

    CUresult res;
    // The non-null host pointer gives the direction: srcHost means host to device, dstHost device
    // to host, neither device to device. Callers pass NULL or 0 for the ends they do not use.
    if (srcHost)
    {
        profilePush("cuMemcpyHtoD");
        // Falls back to the blocking copy when the driver does not offer the asynchronous call.
        res = (async && isAvailable_cuMemcpyHtoDAsync()) ? cuMemcpyHtoDAsync(dstDevice, srcHost, (size_t)size, cudaStream) : cuMemcpyHtoD(dstDevice, srcHost, (size_t)size);
        profilePop();
    }
    else if (dstHost)
    {
        profilePush("cuMemcpyDtoH");
        res = (async && isAvailable_cuMemcpyDtoHAsync()) ? cuMemcpyDtoHAsync(dstHost, srcDevice, (size_t)size, cudaStream) : cuMemcpyDtoH(dstHost, srcDevice, (size_t)size);
        profilePop();
    }
    else
    {
        profilePush("cuMemcpyDtoD");
        res = cuMemcpyDtoD(dstDevice, srcDevice, (size_t)size);
        profilePop();
    }

    if (res == CUDA_SUCCESS)
        return;
    // A single byte cannot be halved any further, so this is where the driver's error is reported.
    if (size == 1)
        CudaModule::checkError("cuMemcpyXtoX", res);

    // Retry in halves: some drivers refuse large single copies.
    S64 half = size / 2;
    memcpyXtoX(dstHost, dstDevice, srcHost, srcDevice, half, async, cudaStream);
    // Null ends stay null rather than being moved by half, or the direction test would go wrong.
    // The second part takes the odd byte: 5 bytes split into 2 and 3.
    memcpyXtoX(dstHost ? (U8*)dstHost + half : NULL, dstDevice ? dstDevice + (CUdeviceptr)half : 0,
               srcHost ? (const U8*)srcHost + half : NULL, srcDevice ? srcDevice + (CUdeviceptr)half : 0, size - half, async, cudaStream);
}

} // namespace FW

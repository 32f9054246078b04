// gpu/Buffer.hpp: a block of bytes with lazily made copies on the CPU, in an OpenGL buffer object and in CUDA memory.
#pragma once

#include "base/CudaTypes.hpp"       // for CUdeviceptr, CUstream
#include "base/Defs.hpp"
#include "base/Imports.hpp"         // for GLuint
#include "base/Stream.hpp"

namespace FW
{

// One module owns the newest data; a copy is refreshed only when code asks for the block on that side,
// and a write through one side marks the others stale. In this build CUDA is never available, so the
// CUDA side is reached only by explicit requests for it (which end in the driver stubs).
class Buffer : public Serializable
{
public:
    enum Module
    {
        Module_CPU      = 1 << 0,
        Module_GL       = 1 << 1,
        Module_Cuda     = 1 << 2,

        Module_All      = (1 << 3) - 1,
        Module_None     = 0
    };

    enum Hint
    {
        Hint_None       = 0,
        Hint_PageLock   = 1 << 0,   // host copy is page-locked driver memory; dropped while CUDA is unavailable
        Hint_CudaGL     = 1 << 1,   // CUDA copy is the GL buffer mapped into CUDA; needs alignment 1 and interop

        Hint_All        = (1 << 2) - 1
    };

public:
                    Buffer              (void)                              { init(0, 0, 1); }
                    Buffer              (const void* ptr, S64 size, U32 hints = Hint_None, int align = 1) { init(size, hints, align); if (ptr) setRange(0, ptr, size); }
    virtual         ~Buffer             (void)                              { deinit(); }

    // Life cycle.
    void            wrapCpu             (void* ptr, S64 size);             // external host memory, written back on deinit
    void            adoptCpu            (void* ptr, S64 size);             // host memory from trackedRealloc, owned and freed from now on
    void            wrapGL              (GLuint glBuffer);                  // existing GL buffer; size read from GL
    void            wrapCuda            (CUdeviceptr cudaPtr, S64 size);    // external device memory
    void            resize              (S64 size)                          { resize(size, m_hints, m_align); }
    void            resize              (S64 size, U32 hints, int align);  // keeps min(old, new) bytes; asserts size >= 0
    void            reset               (S64 size = 0)                      { reset(size, m_hints, m_align); }
    void            reset               (S64 size, U32 hints, int align)   { deinit(); init(size, hints, align); }     // contents lost
    void            set                 (const void* ptr, S64 size);       // re-inits on a size change, then copies size bytes in
    void            set                 (const Buffer& other)               { if (&other != this) { reset(other.getSize()); setRange(0, other, 0, other.getSize()); } }
    void            free                (Module module);                    // drops that copy unless it is the only one or wrapped

    // Queries.
    S64             getSize             (void) const                        { return m_size; }
    U32             getHints            (void) const                        { return m_hints; }    // the hints actually in force
    int             getAlign            (void) const                        { return m_align; }
    Module          getOwner            (void) const                        { return (Module)m_owner; }
    U32             getExists           (void) const                        { return m_exists; }   // mask of allocated copies
    U32             getDirty            (void) const                        { return m_dirty; }    // mask of stale copies
    Module          getWrapped          (void) const                        { return (Module)m_wrapped; }

    // Access: each makes the requested side valid first; the mutable forms make it the owner and mark the others stale.
    void            setOwner            (Module module, bool modify, bool async = false, CUstream cudaStream = NULL, S64 validSize = -1);
    const U8*       getPtr              (S64 ofs = 0)                       { setOwner(Module_CPU, false); return m_cpuPtr + ofs; }
    U8*             getMutablePtr       (S64 ofs = 0)                       { setOwner(Module_CPU, true); return m_cpuPtr + ofs; }
    GLuint          getGLBuffer         (void)                              { setOwner(Module_GL, false); return m_glBuffer; }
    GLuint          getMutableGLBuffer  (void)                              { setOwner(Module_GL, true); return m_glBuffer; }
    CUdeviceptr     getCudaPtr          (S64 ofs = 0)                       { setOwner(Module_Cuda, false); return m_cudaPtr + (CUdeviceptr)ofs; }
    CUdeviceptr     getMutableCudaPtr   (S64 ofs = 0)                       { setOwner(Module_Cuda, true); return m_cudaPtr + (CUdeviceptr)ofs; }

    // Ranges: bounds are asserted; size 0 does nothing.
    void            getRange            (void* dst, S64 srcOfs, S64 size, bool async = false, CUstream cudaStream = NULL) const;   // from the owner's copy, ownership unchanged
    void            setRange            (S64 dstOfs, const void* src, S64 size, bool async = false, CUstream cudaStream = NULL);   // into the owner's side
    void            setRange            (S64 dstOfs, const Buffer& src, S64 srcOfs, S64 size, bool async = false, CUstream cudaStream = NULL);
    void            clearRange          (S64 dstOfs, int value, S64 size, bool async = false, CUstream cudaStream = NULL);

    // Serializable: S64 little-endian size, then the bytes, in 64 KiB chunks.
    // A negative size or a short stream sets the thread's error and stops; the buffer then holds what arrived.
    virtual void    readFromStream      (InputStream& s);
    virtual void    writeToStream       (OutputStream& s) const;

    // Counts of host<->GL transfers since the start (glBufferData with data or glBufferSubData; glGetBufferSubData).
    static S64      getNumGLUploads     (void);
    static S64      getNumGLReadbacks   (void);

private:
                    Buffer              (const Buffer&) = delete;
    Buffer&         operator=           (const Buffer&) = delete;

    bool            init                (S64 size, U32 hints, int align);  // false only for Hint_CudaGL with align 1 and no interop
    void            deinit              (void);
    void            forgetCopies        (void);                             // no copies, owner or wrapped memory; frees nothing
    void            wrap                (Module module, S64 size, U32 hints); // deinit and init, then module as the wrapped owner; the caller sets its pointer
    // The steps of setOwner: each makes its module's copy when it is missing and brings it up to date. takeGL also
    // makes the GL buffer that an interop CUDA copy maps, but updates one that exists only when GL takes it.
    void            takeCpu             (bool asyncCopy, CUstream cudaStream, S64 validSize);
    void            takeGL              (Module module, S64 validSize);
    void            takeCuda            (bool asyncCopy, CUstream cudaStream, S64 validSize);
    void            validateCpu         (bool async, CUstream cudaStream, S64 validSize);

    static void     cpuAlloc            (U8*& cpuPtr, U8*& cpuBase, S64 size, U32 hints, int align);
    static void     cpuFree             (U8*& cpuPtr, U8*& cpuBase, U32 hints);
    static void     glAlloc             (GLuint& glBuffer, S64 size, const void* data);
    static void     glFree              (GLuint& glBuffer, bool& cudaRegistered);
    static void     cudaAlloc           (CUdeviceptr& cudaPtr, CUdeviceptr& cudaBase, bool& cudaRegistered, GLuint glBuffer, S64 size, U32 hints, int align);
    static void     cudaFree            (CUdeviceptr& cudaPtr, CUdeviceptr& cudaBase, GLuint glBuffer, U32 hints);
    static void     checkSize           (S64 size, int bits, const char* funcName);

    static void     memcpyXtoX          (void* dstHost, CUdeviceptr dstDevice, const void* srcHost, CUdeviceptr srcDevice, S64 size, bool async, CUstream cudaStream);

private:
    U32             m_hints;            // hints in force
    int             m_align;            // of the host and CUDA copies
    S64             m_size;
    U32             m_wrapped;          // module whose memory came from outside; 0 when all memory is owned
    U32             m_owner;            // module with the newest data; 0 = none yet
    U32             m_exists;           // modules with a copy allocated
    U32             m_dirty;            // modules whose copy is stale; never contains m_owner

    U8*             m_cpuPtr;           // aligned host copy
    U8*             m_cpuBase;          // the host allocation
    GLuint          m_glBuffer;         // 0 = none
    CUdeviceptr     m_cudaPtr;
    CUdeviceptr     m_cudaBase;
    bool            m_cudaGLReg;        // GL buffer registered with CUDA
};

} // namespace FW

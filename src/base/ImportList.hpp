// base/ImportList.hpp: the late-bound import table's entries, in their fixed order, as X-macro lists.
#pragma once

// A list expanded with its parameter lists needs the types they are written in: base/CudaTypes.hpp for
// FW_IMPORTS_CUDA, <GL/glext.h> for FW_IMPORTS_GL and base/Win32Types.hpp for the WGL and Win32 lists.
// Expansions that keep only the names (the entry indices, the name table) need none of them.

//------------------------------------------------------------------------
// The table, in its fixed order: CUDA 0-98, OpenGL 99-233, WGL 234-236, Win32 237-247.

// CUDA driver entries 0-98: X(name, params, args); every one returns CUresult.
#define FW_IMPORTS_CUDA(X) \
    X(cuInit, (unsigned int Flags), (Flags)) \
    X(cuDeviceGet, (CUdevice* device, int ordinal), (device, ordinal)) \
    X(cuDeviceGetCount, (int* count), (count)) \
    X(cuDeviceGetName, (char* name, int len, CUdevice dev), (name, len, dev)) \
    X(cuDeviceComputeCapability, (int* major, int* minor, CUdevice dev), (major, minor, dev)) \
    X(cuDeviceGetProperties, (CUdevprop* prop, CUdevice dev), (prop, dev)) \
    X(cuDeviceGetAttribute, (int* pi, CUdevice_attribute attrib, CUdevice dev), (pi, attrib, dev)) \
    X(cuCtxAttach, (CUcontext* pctx, unsigned int flags), (pctx, flags)) \
    X(cuCtxDetach, (CUcontext ctx), (ctx)) \
    X(cuCtxGetDevice, (CUdevice* device), (device)) \
    X(cuCtxSynchronize, (), ()) \
    X(cuModuleLoad, (CUmodule* module, const char* fname), (module, fname)) \
    X(cuModuleLoadData, (CUmodule* module, const void* image), (module, image)) \
    X(cuModuleLoadDataEx, (CUmodule* module, const void* image, unsigned int numOptions, CUjit_option* options, void** optionValues), (module, image, numOptions, options, optionValues)) \
    X(cuModuleLoadFatBinary, (CUmodule* module, const void* fatCubin), (module, fatCubin)) \
    X(cuModuleUnload, (CUmodule hmod), (hmod)) \
    X(cuModuleGetFunction, (CUfunction* hfunc, CUmodule hmod, const char* name), (hfunc, hmod, name)) \
    X(cuModuleGetTexRef, (CUtexref* pTexRef, CUmodule hmod, const char* name), (pTexRef, hmod, name)) \
    X(cuMemFreeHost, (void* p), (p)) \
    X(cuFuncSetBlockShape, (CUfunction hfunc, int x, int y, int z), (hfunc, x, y, z)) \
    X(cuFuncSetSharedSize, (CUfunction hfunc, unsigned int bytes), (hfunc, bytes)) \
    X(cuArrayDestroy, (CUarray hArray), (hArray)) \
    X(cuTexRefCreate, (CUtexref* pTexRef), (pTexRef)) \
    X(cuTexRefDestroy, (CUtexref hTexRef), (hTexRef)) \
    X(cuTexRefSetArray, (CUtexref hTexRef, CUarray hArray, unsigned int Flags), (hTexRef, hArray, Flags)) \
    X(cuTexRefSetFormat, (CUtexref hTexRef, CUarray_format fmt, int NumPackedComponents), (hTexRef, fmt, NumPackedComponents)) \
    X(cuTexRefSetAddressMode, (CUtexref hTexRef, int dim, CUaddress_mode am), (hTexRef, dim, am)) \
    X(cuTexRefSetFilterMode, (CUtexref hTexRef, CUfilter_mode fm), (hTexRef, fm)) \
    X(cuTexRefSetFlags, (CUtexref hTexRef, unsigned int Flags), (hTexRef, Flags)) \
    X(cuTexRefGetArray, (CUarray* phArray, CUtexref hTexRef), (phArray, hTexRef)) \
    X(cuTexRefGetAddressMode, (CUaddress_mode* pam, CUtexref hTexRef, int dim), (pam, hTexRef, dim)) \
    X(cuTexRefGetFilterMode, (CUfilter_mode* pfm, CUtexref hTexRef), (pfm, hTexRef)) \
    X(cuTexRefGetFormat, (CUarray_format* pFormat, int* pNumChannels, CUtexref hTexRef), (pFormat, pNumChannels, hTexRef)) \
    X(cuTexRefGetFlags, (unsigned int* pFlags, CUtexref hTexRef), (pFlags, hTexRef)) \
    X(cuParamSetSize, (CUfunction hfunc, unsigned int numbytes), (hfunc, numbytes)) \
    X(cuParamSeti, (CUfunction hfunc, int offset, unsigned int value), (hfunc, offset, value)) \
    X(cuParamSetf, (CUfunction hfunc, int offset, float value), (hfunc, offset, value)) \
    X(cuParamSetv, (CUfunction hfunc, int offset, void* ptr, unsigned int numbytes), (hfunc, offset, ptr, numbytes)) \
    X(cuParamSetTexRef, (CUfunction hfunc, int texunit, CUtexref hTexRef), (hfunc, texunit, hTexRef)) \
    X(cuLaunch, (CUfunction f), (f)) \
    X(cuLaunchGrid, (CUfunction f, int grid_width, int grid_height), (f, grid_width, grid_height)) \
    X(cuLaunchGridAsync, (CUfunction f, int grid_width, int grid_height, CUstream hStream), (f, grid_width, grid_height, hStream)) \
    X(cuEventCreate, (CUevent* phEvent, unsigned int Flags), (phEvent, Flags)) \
    X(cuEventRecord, (CUevent hEvent, CUstream hStream), (hEvent, hStream)) \
    X(cuEventQuery, (CUevent hEvent), (hEvent)) \
    X(cuEventSynchronize, (CUevent hEvent), (hEvent)) \
    X(cuEventElapsedTime, (float* pMilliseconds, CUevent hStart, CUevent hEnd), (pMilliseconds, hStart, hEnd)) \
    X(cuStreamCreate, (CUstream* phStream, unsigned int Flags), (phStream, Flags)) \
    X(cuStreamQuery, (CUstream hStream), (hStream)) \
    X(cuStreamSynchronize, (CUstream hStream), (hStream)) \
    X(cuGLInit, (), ()) \
    X(cuGLRegisterBufferObject, (GLuint buffer), (buffer)) \
    X(cuGLUnmapBufferObject, (GLuint buffer), (buffer)) \
    X(cuGLUnregisterBufferObject, (GLuint buffer), (buffer)) \
    X(cuDeviceTotalMem, (size_t* bytes, CUdevice dev), (bytes, dev)) \
    X(cuCtxCreate, (CUcontext* pctx, unsigned int flags, CUdevice dev), (pctx, flags, dev)) \
    X(cuModuleGetGlobal, (CUdeviceptr* dptr, size_t* bytes, CUmodule hmod, const char* name), (dptr, bytes, hmod, name)) \
    X(cuMemGetInfo, (size_t* free, size_t* total), (free, total)) \
    X(cuMemAlloc, (CUdeviceptr* dptr, size_t bytesize), (dptr, bytesize)) \
    X(cuMemAllocPitch, (CUdeviceptr* dptr, size_t* pPitch, size_t WidthInBytes, size_t Height, unsigned int ElementSizeBytes), (dptr, pPitch, WidthInBytes, Height, ElementSizeBytes)) \
    X(cuMemFree, (CUdeviceptr dptr), (dptr)) \
    X(cuMemGetAddressRange, (CUdeviceptr* pbase, size_t* psize, CUdeviceptr dptr), (pbase, psize, dptr)) \
    X(cuMemAllocHost, (void** pp, size_t bytesize), (pp, bytesize)) \
    X(cuMemcpyHtoD, (CUdeviceptr dstDevice, const void* srcHost, size_t ByteCount), (dstDevice, srcHost, ByteCount)) \
    X(cuMemcpyDtoH, (void* dstHost, CUdeviceptr srcDevice, size_t ByteCount), (dstHost, srcDevice, ByteCount)) \
    X(cuMemcpyDtoD, (CUdeviceptr dstDevice, CUdeviceptr srcDevice, size_t ByteCount), (dstDevice, srcDevice, ByteCount)) \
    X(cuMemcpyDtoA, (CUarray dstArray, size_t dstOffset, CUdeviceptr srcDevice, size_t ByteCount), (dstArray, dstOffset, srcDevice, ByteCount)) \
    X(cuMemcpyAtoD, (CUdeviceptr dstDevice, CUarray srcArray, size_t srcOffset, size_t ByteCount), (dstDevice, srcArray, srcOffset, ByteCount)) \
    X(cuMemcpyHtoA, (CUarray dstArray, size_t dstOffset, const void* srcHost, size_t ByteCount), (dstArray, dstOffset, srcHost, ByteCount)) \
    X(cuMemcpyAtoH, (void* dstHost, CUarray srcArray, size_t srcOffset, size_t ByteCount), (dstHost, srcArray, srcOffset, ByteCount)) \
    X(cuMemcpyAtoA, (CUarray dstArray, size_t dstOffset, CUarray srcArray, size_t srcOffset, size_t ByteCount), (dstArray, dstOffset, srcArray, srcOffset, ByteCount)) \
    X(cuMemcpyHtoAAsync, (CUarray dstArray, size_t dstOffset, const void* srcHost, size_t ByteCount, CUstream hStream), (dstArray, dstOffset, srcHost, ByteCount, hStream)) \
    X(cuMemcpyAtoHAsync, (void* dstHost, CUarray srcArray, size_t srcOffset, size_t ByteCount, CUstream hStream), (dstHost, srcArray, srcOffset, ByteCount, hStream)) \
    X(cuMemcpy2D, (const CUDA_MEMCPY2D* pCopy), (pCopy)) \
    X(cuMemcpy2DUnaligned, (const CUDA_MEMCPY2D* pCopy), (pCopy)) \
    X(cuMemcpy3D, (const CUDA_MEMCPY3D* pCopy), (pCopy)) \
    X(cuMemcpyHtoDAsync, (CUdeviceptr dstDevice, const void* srcHost, size_t ByteCount, CUstream hStream), (dstDevice, srcHost, ByteCount, hStream)) \
    X(cuMemcpyDtoHAsync, (void* dstHost, CUdeviceptr srcDevice, size_t ByteCount, CUstream hStream), (dstHost, srcDevice, ByteCount, hStream)) \
    X(cuMemcpy2DAsync, (const CUDA_MEMCPY2D* pCopy, CUstream hStream), (pCopy, hStream)) \
    X(cuMemcpy3DAsync, (const CUDA_MEMCPY3D* pCopy, CUstream hStream), (pCopy, hStream)) \
    X(cuMemsetD8, (CUdeviceptr dstDevice, unsigned char uc, size_t N), (dstDevice, uc, N)) \
    X(cuMemsetD16, (CUdeviceptr dstDevice, unsigned short us, size_t N), (dstDevice, us, N)) \
    X(cuMemsetD32, (CUdeviceptr dstDevice, unsigned int ui, size_t N), (dstDevice, ui, N)) \
    X(cuMemsetD2D8, (CUdeviceptr dstDevice, size_t dstPitch, unsigned char uc, size_t Width, size_t Height), (dstDevice, dstPitch, uc, Width, Height)) \
    X(cuMemsetD2D16, (CUdeviceptr dstDevice, size_t dstPitch, unsigned short us, size_t Width, size_t Height), (dstDevice, dstPitch, us, Width, Height)) \
    X(cuMemsetD2D32, (CUdeviceptr dstDevice, size_t dstPitch, unsigned int ui, size_t Width, size_t Height), (dstDevice, dstPitch, ui, Width, Height)) \
    X(cuArrayCreate, (CUarray* pHandle, const CUDA_ARRAY_DESCRIPTOR* pAllocateArray), (pHandle, pAllocateArray)) \
    X(cuArrayGetDescriptor, (CUDA_ARRAY_DESCRIPTOR* pArrayDescriptor, CUarray hArray), (pArrayDescriptor, hArray)) \
    X(cuArray3DCreate, (CUarray* pHandle, const CUDA_ARRAY3D_DESCRIPTOR* pAllocateArray), (pHandle, pAllocateArray)) \
    X(cuArray3DGetDescriptor, (CUDA_ARRAY3D_DESCRIPTOR* pArrayDescriptor, CUarray hArray), (pArrayDescriptor, hArray)) \
    X(cuTexRefSetAddress, (size_t* ByteOffset, CUtexref hTexRef, CUdeviceptr dptr, size_t bytes), (ByteOffset, hTexRef, dptr, bytes)) \
    X(cuTexRefGetAddress, (CUdeviceptr* pdptr, CUtexref hTexRef), (pdptr, hTexRef)) \
    X(cuGLCtxCreate, (CUcontext* pCtx, unsigned int Flags, CUdevice device), (pCtx, Flags, device)) \
    X(cuGLMapBufferObject, (CUdeviceptr* dptr, size_t* size, GLuint buffer), (dptr, size, buffer)) \
    X(cuCtxDestroy, (CUcontext ctx), (ctx)) \
    X(cuCtxPopCurrent, (CUcontext* pctx), (pctx)) \
    X(cuCtxPushCurrent, (CUcontext ctx), (ctx)) \
    X(cuStreamDestroy, (CUstream hStream), (hStream)) \
    X(cuEventDestroy, (CUevent hEvent), (hEvent)) \

// OpenGL entries 99-233: X(result, name, params, args, core version x 10 or 0, extension or nullptr).
#define FW_IMPORTS_GL(X) \
    X(void, glGenVertexArrays, (GLsizei n, GLuint *arrays), (n, arrays), 30, "GL_ARB_vertex_array_object") \
    X(void, glBindVertexArray, (GLuint array), (array), 30, "GL_ARB_vertex_array_object") \
    X(void, glDeleteVertexArrays, (GLsizei n, const GLuint *arrays), (n, arrays), 30, "GL_ARB_vertex_array_object") \
    X(void, glActiveTexture, (GLenum texture), (texture), 13, nullptr) \
    X(void, glAttachShader, (GLuint program, GLuint shader), (program, shader), 20, nullptr) \
    X(void, glBindBuffer, (GLenum target, GLuint buffer), (target, buffer), 15, nullptr) \
    X(void, glBindFramebuffer, (GLenum target, GLuint framebuffer), (target, framebuffer), 30, "GL_ARB_framebuffer_object") \
    X(void, glBindRenderbuffer, (GLenum target, GLuint renderbuffer), (target, renderbuffer), 30, "GL_ARB_framebuffer_object") \
    X(void, glBlendEquation, (GLenum mode), (mode), 14, nullptr) \
    X(void, glBufferData, (GLenum target, GLsizeiptr size, const void *data, GLenum usage), (target, size, data, usage), 15, nullptr) \
    X(void, glBufferSubData, (GLenum target, GLintptr offset, GLsizeiptr size, const void *data), (target, offset, size, data), 15, nullptr) \
    X(void, glCompileShader, (GLuint shader), (shader), 20, nullptr) \
    X(GLuint, glCreateProgram, (), (), 20, nullptr) \
    X(GLuint, glCreateShader, (GLenum type), (type), 20, nullptr) \
    X(void, glDeleteBuffers, (GLsizei n, const GLuint *buffers), (n, buffers), 15, nullptr) \
    X(void, glDeleteFramebuffers, (GLsizei n, const GLuint *framebuffers), (n, framebuffers), 30, "GL_ARB_framebuffer_object") \
    X(void, glDeleteProgram, (GLuint program), (program), 20, nullptr) \
    X(void, glDeleteRenderbuffers, (GLsizei n, const GLuint *renderbuffers), (n, renderbuffers), 30, "GL_ARB_framebuffer_object") \
    X(void, glDeleteShader, (GLuint shader), (shader), 20, nullptr) \
    X(void, glDisableVertexAttribArray, (GLuint index), (index), 20, nullptr) \
    X(void, glDrawBuffers, (GLsizei n, const GLenum *bufs), (n, bufs), 20, nullptr) \
    X(void, glEnableVertexAttribArray, (GLuint index), (index), 20, nullptr) \
    X(void, glFramebufferRenderbuffer, (GLenum target, GLenum attachment, GLenum renderbuffertarget, GLuint renderbuffer), (target, attachment, renderbuffertarget, renderbuffer), 30, "GL_ARB_framebuffer_object") \
    X(void, glFramebufferTexture2D, (GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level), (target, attachment, textarget, texture, level), 30, "GL_ARB_framebuffer_object") \
    X(void, glGenBuffers, (GLsizei n, GLuint *buffers), (n, buffers), 15, nullptr) \
    X(void, glGenFramebuffers, (GLsizei n, GLuint *framebuffers), (n, framebuffers), 30, "GL_ARB_framebuffer_object") \
    X(void, glGenRenderbuffers, (GLsizei n, GLuint *renderbuffers), (n, renderbuffers), 30, "GL_ARB_framebuffer_object") \
    X(GLint, glGetAttribLocation, (GLuint program, const GLchar *name), (program, name), 20, nullptr) \
    X(void, glGetBufferParameteriv, (GLenum target, GLenum pname, GLint *params), (target, pname, params), 15, nullptr) \
    X(void, glGetBufferSubData, (GLenum target, GLintptr offset, GLsizeiptr size, void *data), (target, offset, size, data), 15, nullptr) \
    X(void, glGetProgramInfoLog, (GLuint program, GLsizei bufSize, GLsizei *length, GLchar *infoLog), (program, bufSize, length, infoLog), 20, nullptr) \
    X(void, glGetProgramiv, (GLuint program, GLenum pname, GLint *params), (program, pname, params), 20, nullptr) \
    X(void, glGetShaderInfoLog, (GLuint shader, GLsizei bufSize, GLsizei *length, GLchar *infoLog), (shader, bufSize, length, infoLog), 20, nullptr) \
    X(void, glGetShaderiv, (GLuint shader, GLenum pname, GLint *params), (shader, pname, params), 20, nullptr) \
    X(GLint, glGetUniformLocation, (GLuint program, const GLchar *name), (program, name), 20, nullptr) \
    X(void, glLinkProgram, (GLuint program), (program), 20, nullptr) \
    X(void, glProgramParameteriARB, (GLuint program, GLenum pname, GLint value), (program, pname, value), 0, "GL_ARB_geometry_shader4") \
    X(void, glRenderbufferStorage, (GLenum target, GLenum internalformat, GLsizei width, GLsizei height), (target, internalformat, width, height), 30, "GL_ARB_framebuffer_object") \
    X(void, glShaderSource, (GLuint shader, GLsizei count, const GLchar *const*string, const GLint *length), (shader, count, string, length), 20, nullptr) \
    X(void, glTexImage3D, (GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height, GLsizei depth, GLint border, GLenum format, GLenum type, const GLvoid *pixels), (target, level, internalFormat, width, height, depth, border, format, type, pixels), 12, nullptr) \
    X(void, glUniform1f, (GLint location, GLfloat v0), (location, v0), 20, nullptr) \
    X(void, glUniform1fv, (GLint location, GLsizei count, const GLfloat *value), (location, count, value), 20, nullptr) \
    X(void, glUniform1i, (GLint location, GLint v0), (location, v0), 20, nullptr) \
    X(void, glUniform1ui, (GLint location, GLuint v0), (location, v0), 30, nullptr) \
    X(void, glUniform1iv, (GLint location, GLsizei count, const GLint *value), (location, count, value), 20, nullptr) \
    X(void, glUniform2f, (GLint location, GLfloat v0, GLfloat v1), (location, v0, v1), 20, nullptr) \
    X(void, glUniform2fv, (GLint location, GLsizei count, const GLfloat *value), (location, count, value), 20, nullptr) \
    X(void, glUniform3f, (GLint location, GLfloat v0, GLfloat v1, GLfloat v2), (location, v0, v1, v2), 20, nullptr) \
    X(void, glUniform3fv, (GLint location, GLsizei count, const GLfloat *value), (location, count, value), 20, nullptr) \
    X(void, glUniform4f, (GLint location, GLfloat v0, GLfloat v1, GLfloat v2, GLfloat v3), (location, v0, v1, v2, v3), 20, nullptr) \
    X(void, glUniform4i, (GLint location, GLint v0, GLint v1, GLint v2, GLint v3), (location, v0, v1, v2, v3), 20, nullptr) \
    X(void, glUniform2i, (GLint location, GLint v0, GLint v1), (location, v0, v1), 20, nullptr) \
    X(void, glUniform3i, (GLint location, GLint v0, GLint v1, GLint v2), (location, v0, v1, v2), 20, nullptr) \
    X(void, glUniform4fv, (GLint location, GLsizei count, const GLfloat *value), (location, count, value), 20, nullptr) \
    X(void, glUniformMatrix2fv, (GLint location, GLsizei count, GLboolean transpose, const GLfloat *value), (location, count, transpose, value), 20, nullptr) \
    X(void, glUniformMatrix3fv, (GLint location, GLsizei count, GLboolean transpose, const GLfloat *value), (location, count, transpose, value), 20, nullptr) \
    X(void, glUniformMatrix4fv, (GLint location, GLsizei count, GLboolean transpose, const GLfloat *value), (location, count, transpose, value), 20, nullptr) \
    X(void, glUseProgram, (GLuint program), (program), 20, nullptr) \
    X(void, glVertexAttrib2f, (GLuint index, GLfloat x, GLfloat y), (index, x, y), 20, nullptr) \
    X(void, glVertexAttrib3f, (GLuint index, GLfloat x, GLfloat y, GLfloat z), (index, x, y, z), 20, nullptr) \
    X(void, glVertexAttrib4f, (GLuint index, GLfloat x, GLfloat y, GLfloat z, GLfloat w), (index, x, y, z, w), 20, nullptr) \
    X(void, glVertexAttribPointer, (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride, const void *pointer), (index, size, type, normalized, stride, pointer), 20, nullptr) \
    X(void, glWindowPos2i, (GLint x, GLint y), (x, y), 14, nullptr) \
    X(void, glBindFragDataLocationEXT, (GLuint program, GLuint color, const GLchar *name), (program, color, name), 0, "GL_EXT_gpu_shader4") \
    X(void, glBlitFramebuffer, (GLint srcX0, GLint srcY0, GLint srcX1, GLint srcY1, GLint dstX0, GLint dstY0, GLint dstX1, GLint dstY1, GLbitfield mask, GLenum filter), (srcX0, srcY0, srcX1, srcY1, dstX0, dstY0, dstX1, dstY1, mask, filter), 30, "GL_ARB_framebuffer_object") \
    X(void, glRenderbufferStorageMultisample, (GLenum target, GLsizei samples, GLenum internalformat, GLsizei width, GLsizei height), (target, samples, internalformat, width, height), 30, "GL_ARB_framebuffer_object") \
    X(void, glUniform1d, (GLint location, GLdouble x), (location, x), 40, "GL_ARB_gpu_shader_fp64") \
    X(void, glUniform1dv, (GLint location, GLsizei count, const GLdouble *value), (location, count, value), 40, "GL_ARB_gpu_shader_fp64") \
    X(void, glTexRenderbufferNV, (GLenum target, GLuint renderbuffer), (target, renderbuffer), 0, "GL_NV_explicit_multisample") \
    X(void, glRenderbufferStorageMultisampleCoverageNV, (GLenum target, GLsizei coverageSamples, GLsizei colorSamples, GLenum internalformat, GLsizei width, GLsizei height), (target, coverageSamples, colorSamples, internalformat, width, height), 0, "GL_NV_framebuffer_multisample_coverage") \
    X(void, glGetRenderbufferParameterivEXT, (GLenum target, GLenum pname, GLint *params), (target, pname, params), 0, "GL_EXT_framebuffer_object") \
    X(void, glDispatchCompute, (GLuint num_groups_x, GLuint num_groups_y, GLuint num_groups_z), (num_groups_x, num_groups_y, num_groups_z), 43, "GL_ARB_compute_shader") \
    X(void, glBindImageTexture, (GLuint unit, GLuint texture, GLint level, GLboolean layered, GLint layer, GLenum access, GLenum format), (unit, texture, level, layered, layer, access, format), 42, "GL_ARB_shader_image_load_store") \
    X(void, glMemoryBarrier, (GLbitfield barriers), (barriers), 42, "GL_ARB_shader_image_load_store") \
    X(void, glBindBufferBase, (GLenum target, GLuint index, GLuint buffer), (target, index, buffer), 30, "GL_ARB_uniform_buffer_object") \
    X(void *, glMapBufferRange, (GLenum target, GLintptr offset, GLsizeiptr length, GLbitfield access), (target, offset, length, access), 30, "GL_ARB_map_buffer_range") \
    X(GLboolean, glUnmapBuffer, (GLenum target), (target), 15, nullptr) \
    X(void, glPatchParameteri, (GLenum pname, GLint value), (pname, value), 40, "GL_ARB_tessellation_shader") \
    X(void, glBindFragDataLocation, (GLuint program, GLuint color, const GLchar *name), (program, color, name), 30, nullptr) \
    X(void, glGetProgramBinary, (GLuint program, GLsizei bufSize, GLsizei *length, GLenum *binaryFormat, void *binary), (program, bufSize, length, binaryFormat, binary), 41, "GL_ARB_get_program_binary") \
    X(void, glGenQueries, (GLsizei n, GLuint *ids), (n, ids), 15, nullptr) \
    X(void, glQueryCounter, (GLuint id, GLenum target), (id, target), 33, "GL_ARB_timer_query") \
    X(void, glGetQueryObjectiv, (GLuint id, GLenum pname, GLint *params), (id, pname, params), 15, nullptr) \
    X(void, glGetQueryObjectui64v, (GLuint id, GLenum pname, GLuint64 *params), (id, pname, params), 33, "GL_ARB_timer_query") \
    X(void, glBeginQuery, (GLenum target, GLuint id), (target, id), 15, nullptr) \
    X(void, glEndQuery, (GLenum target), (target), 15, nullptr) \
    X(GLuint, glGenPathsNV, (GLsizei range), (range), 0, "GL_NV_path_rendering") \
    X(void, glDeletePathsNV, (GLuint path, GLsizei range), (path, range), 0, "GL_NV_path_rendering") \
    X(GLboolean, glIsPathNV, (GLuint path), (path), 0, "GL_NV_path_rendering") \
    X(void, glPathCommandsNV, (GLuint path, GLsizei numCommands, const GLubyte *commands, GLsizei numCoords, GLenum coordType, const void *coords), (path, numCommands, commands, numCoords, coordType, coords), 0, "GL_NV_path_rendering") \
    X(void, glPathCoordsNV, (GLuint path, GLsizei numCoords, GLenum coordType, const void *coords), (path, numCoords, coordType, coords), 0, "GL_NV_path_rendering") \
    X(void, glPathSubCommandsNV, (GLuint path, GLsizei commandStart, GLsizei commandsToDelete, GLsizei numCommands, const GLubyte *commands, GLsizei numCoords, GLenum coordType, const void *coords), (path, commandStart, commandsToDelete, numCommands, commands, numCoords, coordType, coords), 0, "GL_NV_path_rendering") \
    X(void, glPathSubCoordsNV, (GLuint path, GLsizei coordStart, GLsizei numCoords, GLenum coordType, const void *coords), (path, coordStart, numCoords, coordType, coords), 0, "GL_NV_path_rendering") \
    X(void, glPathStringNV, (GLuint path, GLenum format, GLsizei length, const void *pathString), (path, format, length, pathString), 0, "GL_NV_path_rendering") \
    X(void, glPathGlyphsNV, (GLuint firstPathName, GLenum fontTarget, const void *fontName, GLbitfield fontStyle, GLsizei numGlyphs, GLenum type, const void *charcodes, GLenum handleMissingGlyphs, GLuint pathParameterTemplate, GLfloat emScale), (firstPathName, fontTarget, fontName, fontStyle, numGlyphs, type, charcodes, handleMissingGlyphs, pathParameterTemplate, emScale), 0, "GL_NV_path_rendering") \
    X(void, glPathGlyphRangeNV, (GLuint firstPathName, GLenum fontTarget, const void *fontName, GLbitfield fontStyle, GLuint firstGlyph, GLsizei numGlyphs, GLenum handleMissingGlyphs, GLuint pathParameterTemplate, GLfloat emScale), (firstPathName, fontTarget, fontName, fontStyle, firstGlyph, numGlyphs, handleMissingGlyphs, pathParameterTemplate, emScale), 0, "GL_NV_path_rendering") \
    X(void, glWeightPathsNV, (GLuint resultPath, GLsizei numPaths, const GLuint *paths, const GLfloat *weights), (resultPath, numPaths, paths, weights), 0, "GL_NV_path_rendering") \
    X(void, glCopyPathNV, (GLuint resultPath, GLuint srcPath), (resultPath, srcPath), 0, "GL_NV_path_rendering") \
    X(void, glInterpolatePathsNV, (GLuint resultPath, GLuint pathA, GLuint pathB, GLfloat weight), (resultPath, pathA, pathB, weight), 0, "GL_NV_path_rendering") \
    X(void, glTransformPathNV, (GLuint resultPath, GLuint srcPath, GLenum transformType, const GLfloat *transformValues), (resultPath, srcPath, transformType, transformValues), 0, "GL_NV_path_rendering") \
    X(void, glPathParameterivNV, (GLuint path, GLenum pname, const GLint *value), (path, pname, value), 0, "GL_NV_path_rendering") \
    X(void, glPathParameteriNV, (GLuint path, GLenum pname, GLint value), (path, pname, value), 0, "GL_NV_path_rendering") \
    X(void, glPathParameterfvNV, (GLuint path, GLenum pname, const GLfloat *value), (path, pname, value), 0, "GL_NV_path_rendering") \
    X(void, glPathParameterfNV, (GLuint path, GLenum pname, GLfloat value), (path, pname, value), 0, "GL_NV_path_rendering") \
    X(void, glPathDashArrayNV, (GLuint path, GLsizei dashCount, const GLfloat *dashArray), (path, dashCount, dashArray), 0, "GL_NV_path_rendering") \
    X(void, glPathStencilFuncNV, (GLenum func, GLint ref, GLuint mask), (func, ref, mask), 0, "GL_NV_path_rendering") \
    X(void, glPathStencilDepthOffsetNV, (GLfloat factor, GLfloat units), (factor, units), 0, "GL_NV_path_rendering") \
    X(void, glStencilFillPathNV, (GLuint path, GLenum fillMode, GLuint mask), (path, fillMode, mask), 0, "GL_NV_path_rendering") \
    X(void, glStencilStrokePathNV, (GLuint path, GLint reference, GLuint mask), (path, reference, mask), 0, "GL_NV_path_rendering") \
    X(void, glStencilFillPathInstancedNV, (GLsizei numPaths, GLenum pathNameType, const void *paths, GLuint pathBase, GLenum fillMode, GLuint mask, GLenum transformType, const GLfloat *transformValues), (numPaths, pathNameType, paths, pathBase, fillMode, mask, transformType, transformValues), 0, "GL_NV_path_rendering") \
    X(void, glStencilStrokePathInstancedNV, (GLsizei numPaths, GLenum pathNameType, const void *paths, GLuint pathBase, GLint reference, GLuint mask, GLenum transformType, const GLfloat *transformValues), (numPaths, pathNameType, paths, pathBase, reference, mask, transformType, transformValues), 0, "GL_NV_path_rendering") \
    X(void, glPathCoverDepthFuncNV, (GLenum func), (func), 0, "GL_NV_path_rendering") \
    X(void, glPathColorGenNV, (GLenum color, GLenum genMode, GLenum colorFormat, const GLfloat *coeffs), (color, genMode, colorFormat, coeffs), 0, "GL_NV_path_rendering") \
    X(void, glPathTexGenNV, (GLenum texCoordSet, GLenum genMode, GLint components, const GLfloat *coeffs), (texCoordSet, genMode, components, coeffs), 0, "GL_NV_path_rendering") \
    X(void, glPathFogGenNV, (GLenum genMode), (genMode), 0, "GL_NV_path_rendering") \
    X(void, glCoverFillPathNV, (GLuint path, GLenum coverMode), (path, coverMode), 0, "GL_NV_path_rendering") \
    X(void, glCoverStrokePathNV, (GLuint path, GLenum coverMode), (path, coverMode), 0, "GL_NV_path_rendering") \
    X(void, glCoverFillPathInstancedNV, (GLsizei numPaths, GLenum pathNameType, const void *paths, GLuint pathBase, GLenum coverMode, GLenum transformType, const GLfloat *transformValues), (numPaths, pathNameType, paths, pathBase, coverMode, transformType, transformValues), 0, "GL_NV_path_rendering") \
    X(void, glCoverStrokePathInstancedNV, (GLsizei numPaths, GLenum pathNameType, const void *paths, GLuint pathBase, GLenum coverMode, GLenum transformType, const GLfloat *transformValues), (numPaths, pathNameType, paths, pathBase, coverMode, transformType, transformValues), 0, "GL_NV_path_rendering") \
    X(void, glGetPathParameterivNV, (GLuint path, GLenum pname, GLint *value), (path, pname, value), 0, "GL_NV_path_rendering") \
    X(void, glGetPathParameterfvNV, (GLuint path, GLenum pname, GLfloat *value), (path, pname, value), 0, "GL_NV_path_rendering") \
    X(void, glGetPathCommandsNV, (GLuint path, GLubyte *commands), (path, commands), 0, "GL_NV_path_rendering") \
    X(void, glGetPathCoordsNV, (GLuint path, GLfloat *coords), (path, coords), 0, "GL_NV_path_rendering") \
    X(void, glGetPathDashArrayNV, (GLuint path, GLfloat *dashArray), (path, dashArray), 0, "GL_NV_path_rendering") \
    X(void, glGetPathMetricsNV, (GLbitfield metricQueryMask, GLsizei numPaths, GLenum pathNameType, const void *paths, GLuint pathBase, GLsizei stride, GLfloat *metrics), (metricQueryMask, numPaths, pathNameType, paths, pathBase, stride, metrics), 0, "GL_NV_path_rendering") \
    X(void, glGetPathMetricRangeNV, (GLbitfield metricQueryMask, GLuint firstPathName, GLsizei numPaths, GLsizei stride, GLfloat *metrics), (metricQueryMask, firstPathName, numPaths, stride, metrics), 0, "GL_NV_path_rendering") \
    X(void, glGetPathSpacingNV, (GLenum pathListMode, GLsizei numPaths, GLenum pathNameType, const void *paths, GLuint pathBase, GLfloat advanceScale, GLfloat kerningScale, GLenum transformType, GLfloat *returnedSpacing), (pathListMode, numPaths, pathNameType, paths, pathBase, advanceScale, kerningScale, transformType, returnedSpacing), 0, "GL_NV_path_rendering") \
    X(void, glGetPathColorGenivNV, (GLenum color, GLenum pname, GLint *value), (color, pname, value), 0, "GL_NV_path_rendering") \
    X(void, glGetPathColorGenfvNV, (GLenum color, GLenum pname, GLfloat *value), (color, pname, value), 0, "GL_NV_path_rendering") \
    X(void, glGetPathTexGenivNV, (GLenum texCoordSet, GLenum pname, GLint *value), (texCoordSet, pname, value), 0, "GL_NV_path_rendering") \
    X(void, glGetPathTexGenfvNV, (GLenum texCoordSet, GLenum pname, GLfloat *value), (texCoordSet, pname, value), 0, "GL_NV_path_rendering") \
    X(GLboolean, glIsPointInFillPathNV, (GLuint path, GLuint mask, GLfloat x, GLfloat y), (path, mask, x, y), 0, "GL_NV_path_rendering") \
    X(GLboolean, glIsPointInStrokePathNV, (GLuint path, GLfloat x, GLfloat y), (path, x, y), 0, "GL_NV_path_rendering") \
    X(GLfloat, glGetPathLengthNV, (GLuint path, GLsizei startSegment, GLsizei numSegments), (path, startSegment, numSegments), 0, "GL_NV_path_rendering") \
    X(GLboolean, glPointAlongPathNV, (GLuint path, GLsizei startSegment, GLsizei numSegments, GLfloat distance, GLfloat *x, GLfloat *y, GLfloat *tangentX, GLfloat *tangentY), (path, startSegment, numSegments, distance, x, y, tangentX, tangentY), 0, "GL_NV_path_rendering") \

// WGL entries 234-236: X(result, name, params, args).
#define FW_IMPORTS_WGL(X) \
    X(BOOL, wglChoosePixelFormatARB, (HDC hdc, const int* piAttribIList, const FLOAT* pfAttribFList, UINT nMaxFormats, int* piFormats, UINT* nNumFormats), (hdc, piAttribIList, pfAttribFList, nMaxFormats, piFormats, nNumFormats)) \
    X(BOOL, wglSwapIntervalEXT, (int interval), (interval)) \
    X(BOOL, wglGetPixelFormatAttribivARB, (HDC hdc, int iPixelFormat, int iLayerPlane, UINT nAttributes, const int* piAttributes, int* piValues), (hdc, iPixelFormat, iLayerPlane, nAttributes, piAttributes, piValues)) \

// Win32 entries 237-247: X(result, name, params, args).
#define FW_IMPORTS_WIN32(X) \
    X(VOID, InitializeConditionVariable, (PCONDITION_VARIABLE ConditionVariable), (ConditionVariable)) \
    X(BOOL, SleepConditionVariableCS, (PCONDITION_VARIABLE ConditionVariable, PCRITICAL_SECTION CriticalSection, DWORD dwMilliseconds), (ConditionVariable, CriticalSection, dwMilliseconds)) \
    X(VOID, WakeAllConditionVariable, (PCONDITION_VARIABLE ConditionVariable), (ConditionVariable)) \
    X(VOID, WakeConditionVariable, (PCONDITION_VARIABLE ConditionVariable), (ConditionVariable)) \
    X(MMRESULT, waveOutOpen, (LPHWAVEOUT phwo, UINT uDeviceID, LPCWAVEFORMATEX pwfx, DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen), (phwo, uDeviceID, pwfx, dwCallback, dwInstance, fdwOpen)) \
    X(MMRESULT, waveOutClose, (HWAVEOUT hwo), (hwo)) \
    X(MMRESULT, waveOutPrepareHeader, (HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh), (hwo, pwh, cbwh)) \
    X(MMRESULT, waveOutUnprepareHeader, (HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh), (hwo, pwh, cbwh)) \
    X(MMRESULT, waveOutWrite, (HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh), (hwo, pwh, cbwh)) \
    X(MMRESULT, waveOutReset, (HWAVEOUT hwo), (hwo)) \
    X(BOOL, PathRelativePathToA, (LPSTR pszPath, LPCSTR pszFrom, DWORD dwAttrFrom, LPCSTR pszTo, DWORD dwAttrTo), (pszPath, pszFrom, dwAttrFrom, pszTo, dwAttrTo))

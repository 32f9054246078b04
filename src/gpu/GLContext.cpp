// gpu/GLContext.cpp: context creation and sharing, the head context, pixel formats, swaps and the GL error check.
#include "gpu/GLContext.hpp"
#include "base/Error.hpp"
#include "base/Hash.hpp"
#include "base/Main.hpp"
#include "gpu/Buffer.hpp"
#include "platform/GLLoader.hpp"
#include "platform/GLSystem.hpp"
#include "platform/MessageBox.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

namespace FW
{

namespace
{

bool                        s_inited            = false;
bool                        s_headless          = false;    // the head is a context made outside this class
GLContext*                  s_head              = nullptr;
platform::NativeWindow*     s_headWindow        = nullptr;
GLContext*                  s_current           = nullptr;

// The cached pixel-format choice: only the last one is kept.
bool                        s_formatKnown       = false;
GLContext::Config           s_formatConfig;
bool                        s_formatIsDefault   = true;     // no configuration list: the default request
platform::PixelFormat       s_format;

Hash<String, GLContext::Program*>* s_programs     = nullptr;  // the program cache; made at the first store

bool                        s_stereoKnown       = false;
bool                        s_stereoAvailable   = false;

// What wglSwapIntervalEXT last asked of which context; the driver call is made only on a change.
const GLContext*            s_intervalContext   = nullptr;
int                         s_intervalValue     = INT_MIN;
bool                        s_intervalResult    = false;

bool swapIntervalShim(int interval)
{
    if (s_intervalContext == s_current && s_intervalValue == interval)
        return s_intervalResult;
    s_intervalContext = s_current;
    s_intervalValue = interval;
    // Refused under Xvfb and by some drivers; never fatal.
    s_intervalResult = platform::setGLSwapInterval(interval);
    return s_intervalResult;
}

void* glProcLoader(const char* name)
{
    return platform::getGLProcAddress(name);
}

// The message of a pending error of the window layer, made fatal with the call that failed.
void failPlatformCall(const char* name)
{
    String err = clearError();
    fail("%s() failed!\n%s", name, err.getPtr());
}

void makeRawCurrent(GLContext* ctx)
{
    bool ok = ctx ? platform::makeGLCurrent(ctx->getWindow(), ctx->getHandle())
                  : platform::makeGLCurrent(nullptr, nullptr);
    if (!ok)
        failPlatformCall("wglMakeCurrent");
    s_current = ctx;
}

} // namespace

//------------------------------------------------------------------------

GLContext::GLContext(platform::NativeWindow* window, const Config& config)
:   m_window    (window),
    m_config    (config)
{
    FW_ASSERT(window && "GLContext needs a native window");
    staticInit();
    createNative();
}

//------------------------------------------------------------------------

void GLContext::createNative(void)
{
    // The window was created for the cached format (prepareWindowFormat); choose again only for a new configuration.
    prepareWindowFormat(m_config);

    GLContext* old = s_current;
    bool share = (s_head != nullptr);
    if (share && s_current != s_head)
        makeRawCurrent(s_head);     // SDL shares with the current context, and the head is the sharing root

    m_context = platform::createGLContext(m_window, share);
    if (!m_context)
    {
        clearError();
        fail(share ? "wglShareLists() failed!" : "wglCreateContext() failed!");
        return;
    }

    // The new context is current now; record it, set it up, then give the old one back.
    makeRawCurrent(this);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    checkErrors();
    if (old && old != this)
        makeRawCurrent(old);
}

//------------------------------------------------------------------------

GLContext::~GLContext(void)
{
    if (s_current == this)
    {
        if (this == s_head)
            makeRawCurrent(nullptr);
        else
        {
            checkErrors();
            makeRawCurrent(s_head);
            checkErrors();
        }
    }
    if (s_intervalContext == this)
        s_intervalContext = nullptr;
    platform::deleteGLContext(m_context);
}

//------------------------------------------------------------------------

void GLContext::makeCurrent(void)
{
    if (s_current == this)
        return;
    checkErrors();
    makeRawCurrent(this);
    checkErrors();
}

//------------------------------------------------------------------------

void GLContext::swapBuffers(void)
{
    // Swaps of an offscreen surface do not wait for the frame; glFinish makes frame times honest.
    glFinish();
    checkErrors();
    if (isAvailable_wglSwapIntervalEXT())
        wglSwapIntervalEXT(0);
    platform::swapGLWindow(m_window);
}

//------------------------------------------------------------------------

void GLContext::setView(const Vec2i& pos, const Vec2i& size)
{
    FW_ASSERT(size.x > 0 && size.y > 0 && "GLContext::setView needs a positive size");
    glViewport(pos.x, pos.y, size.x, size.y);
    m_viewPos = pos;
    m_viewSize = size;
    m_viewScale = Vec2f(2.0f / (F32)size.x, 2.0f / (F32)size.y);
}

//------------------------------------------------------------------------

void GLContext::setAttrib(S32 loc, S32 size, GLenum type, S32 stride, Buffer* buffer, S64 ofs)
{
    // -1: the program optimised the attribute away.
    if (loc < 0)
        return;
    glBindBuffer(GL_ARRAY_BUFFER, buffer ? buffer->getGLBuffer() : 0);
    glEnableVertexAttribArray(loc);
    glVertexAttribPointer(loc, size, type, GL_FALSE, stride, (const void*)(uintptr_t)ofs);
    if (m_numAttribs < loc + 1)
        m_numAttribs = loc + 1;
}

//------------------------------------------------------------------------

void GLContext::resetAttribs(void)
{
    // The index binding, not GL_ARRAY_BUFFER: mesh drawing leaves its index buffer bound there.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    for (S32 i = 0; i < m_numAttribs; i++)
        glDisableVertexAttribArray(i);
    m_numAttribs = 0;
}

//------------------------------------------------------------------------

// Drawing routines look their program up on every call. A small direct-mapped memo in front of the
// table answers repeated ids from the id's first and last bytes (two word loads) and its length, without
// hashing the whole id or, for a literal, building a String; only ids past 16 bytes compare their middle.
// A memo entry points at the key inside the table, so every store, which alone moves keys, empties it.
namespace
{
struct ProgramMemo
{
    U64                 head    = 0;
    U64                 tail    = 0;
    const char*         chars   = nullptr;  // the key's bytes in the table
    S32                 len     = 0;
    GLContext::Program* prog    = nullptr;  // null: empty
};
const int               s_memoBits = 6;
const int               s_memoSize = 1 << s_memoBits;
ProgramMemo             s_programMemo[s_memoSize];

inline U64 loadU64(const char* p) { U64 w; memcpy(&w, p, 8); return w; }
inline U32 loadU32(const char* p) { U32 w; memcpy(&w, p, 4); return w; }

// Two words that together hold every byte of an id of up to 16 bytes, read without passing its end.
inline void endWords(const char* id, S32 len, U64& head, U64& tail)
{
    if (len >= 8)
    {
        head = loadU64(id);
        tail = loadU64(id + len - 8);
    }
    else if (len >= 4)
    {
        head = loadU32(id);
        tail = loadU32(id + len - 4);
    }
    else
    {
        head = (len > 0) ? (U8)id[0] | ((U64)(U8)id[len >> 1] << 8) : 0;
        tail = (len > 0) ? (U8)id[len - 1] : 0;
    }
}

// Bytes [8, len - 8) of two ids of the same length; the end words cover the rest.
inline bool sameMiddle(const char* a, const char* b, S32 len)
{
    for (S32 i = 8; i < len - 8; i += 8)
        if (loadU64(a + i) != loadU64(b + i))
            return false;
    return true;
}

ProgramMemo& memoFor(U64 head, U64 tail, S32 len)
{
    U64 h = (head * 0x9E3779B97F4A7C15ull) ^ ((tail + (U64)len) * 0xC2B2AE3D27D4EB4Full);
    return s_programMemo[h >> (64 - s_memoBits)];  // the top bits, which every input bit reaches
}

void clearProgramMemo(void)
{
    for (ProgramMemo& m : s_programMemo)
        m = ProgramMemo();
}

__attribute__((noinline)) GLContext::Program* lookUpProgramSlow(const char* chars, S32 len, const String* id, ProgramMemo& memo, U64 head, U64 tail)
{
    if (!s_programs)
        return nullptr;
    String made;
    if (!id)
    {
        made.set(chars, chars + len);
        id = &made;
    }
    S32 slot = s_programs->find(*id);
    if (slot == -1)
        return nullptr;
    const Hash<String, GLContext::Program*>::Entry& entry = s_programs->getSlot(slot);
    memo.head = head;
    memo.tail = tail;
    memo.chars = entry.key.getPtr();
    memo.len = len;
    memo.prog = entry.value;
    return entry.value;
}

inline GLContext::Program* lookUpProgram(const char* chars, S32 len, const String* id)
{
    U64 head, tail;
    endWords(chars, len, head, tail);
    ProgramMemo& memo = memoFor(head, tail, len);
    if (memo.prog && memo.len == len && memo.head == head && memo.tail == tail && (len <= 16 || sameMiddle(memo.chars, chars, len)))
        return memo.prog;
    return lookUpProgramSlow(chars, len, id, memo, head, tail);
}
} // namespace

GLContext::Program* GLContext::getProgram(const String& id)
{
    return lookUpProgram(id.getPtr(), id.getLength(), &id);
}

GLContext::Program* GLContext::getProgram(const char* id)
{
    return lookUpProgram(id ? id : "", id ? (S32)strlen(id) : 0, nullptr);
}

//------------------------------------------------------------------------

void GLContext::setProgram(const String& id, Program* prog)
{
    Program* old = getProgram(id);
    if (old == prog)
        return;
    clearProgramMemo();
    if (old)
    {
        s_programs->remove(id);
        delete old;
    }
    if (!prog)
        return;
    if (!s_programs)
        s_programs = new Hash<String, Program*>;
    s_programs->add(id, prog);
}

//------------------------------------------------------------------------

void GLContext::prepareWindowFormat(const Config& config)
{
    // The display's configurations can be listed only once GL is loaded; inside the start-up this returns at once.
    staticInit();
    if (s_formatKnown && s_formatConfig == config)
    {
        platform::setGLWindowFormat(s_formatIsDefault ? nullptr : &s_format);
        return;
    }

    s_formatKnown = true;
    s_formatConfig = config;
    S32 index = -1;
    if (!choosePixelFormat(index, config))
    {
        fail("No appropriate pixel format found!");
        return;
    }
    s_formatIsDefault = (index < 0);
    if (!s_formatIsDefault)
    {
        Array<platform::PixelFormat> formats;
        platform::queryPixelFormats(formats);
        s_format = formats[index];
    }
    platform::setGLWindowFormat(s_formatIsDefault ? nullptr : &s_format);
}

//------------------------------------------------------------------------

void GLContext::staticInit(void)
{
    if (s_inited)
        return;
    s_inited = true;

    // Priority and affinity stay as they are: real-time classes need privileges on Linux, and a
    // pinned first context makes Mesa's software renderer single-threaded.
    s_formatKnown = false;
    s_stereoKnown = false;
    platform::installFailMessageBox();
    setTeardownHook(Teardown_GLContext, staticDeinit);

    // A headless test context made with EGL serves as the head; it also provided the GL loader.
    if (platform::isForeignGLContextCurrent())
    {
        s_headless = true;
        if (!isVersionSupported((const char*)glGetString(GL_VERSION)))
            fail("OpenGL 2.0 or later is required!");
        initGLImports();
        return;
    }

    // A first window and context with the default request, for the version test and the imports.
    if (!platform::initVideo())
        failPlatformCall("CreateWindow");
    platform::setGLWindowFormat(nullptr);
    platform::NativeWindow* legacyWindow = platform::createWindow(Vec2i(1, 1));
    if (!legacyWindow)
        failPlatformCall("CreateWindow");
    platform::NativeGLContext* legacyContext = platform::createGLContext(legacyWindow, false);
    if (!legacyContext)
        failPlatformCall("wglCreateContext");
    if (!platform::makeGLCurrent(legacyWindow, legacyContext))
        failPlatformCall("wglMakeCurrent");

    if (!isVersionSupported((const char*)glGetString(GL_VERSION)))
        fail("OpenGL 2.0 or later is required!");

    platform::setGLProcLoader(glProcLoader);
    platform::setSwapIntervalSetter(swapIntervalShim);
    initGLImports();

    // The head: a hidden window of its own with the default configuration, the root of all sharing.
    Config headConfig;
    prepareWindowFormat(headConfig);
    s_headWindow = platform::createWindow(Vec2i(1, 1));
    if (!s_headWindow)
        failPlatformCall("GetDC");
    s_head = new GLContext(s_headWindow, headConfig);   // leaves the head current: nothing was recorded before

    platform::deleteGLContext(legacyContext);
    platform::destroyWindow(legacyWindow);
}

//------------------------------------------------------------------------

void GLContext::staticDeinit(void)
{
    if (!s_inited)
        return;

    // Temporary textures and cached programs go while the head is still current; programs check
    // the initialised flag, so it is cleared only after them.
    if (s_head)
        s_head->makeCurrent();
    staticDeinitDraw();
    if (s_programs)
    {
        for (S32 slot = s_programs->firstSlot(); slot != -1; slot = s_programs->nextSlot(slot))
            delete s_programs->getSlot(slot).value;
        delete s_programs;
        s_programs = nullptr;
        clearProgramMemo();
    }
    s_inited = false;

    delete s_head;
    s_head = nullptr;
    platform::destroyWindow(s_headWindow);
    s_headWindow = nullptr;
    s_current = nullptr;
    s_headless = false;
    s_formatKnown = false;
    s_intervalContext = nullptr;
    s_intervalValue = INT_MIN;
}

//------------------------------------------------------------------------

bool GLContext::isStaticInitialized(void)
{
    return s_inited;
}

//------------------------------------------------------------------------

GLContext* GLContext::getCurrent(void)
{
    return s_current;
}

//------------------------------------------------------------------------

GLContext* GLContext::getHead(void)
{
    return s_head;
}

//------------------------------------------------------------------------

bool GLContext::isStereoAvailable(void)
{
    staticInit();
    if (!s_stereoKnown)
    {
        Config stereo;
        stereo.isStereo = true;
        S32 format = -1;
        s_stereoAvailable = choosePixelFormat(format, stereo);
        s_stereoKnown = true;
    }
    return s_stereoAvailable;
}

//------------------------------------------------------------------------

void GLContext::checkErrors(void)
{
    if (!s_current && !s_headless && !platform::isForeignGLContextCurrent())
        return;
    GLenum err = glGetError();
    if (err != GL_NO_ERROR)
        fail("Caught GL error 0x%04x (%s)!", (U32)err, getErrorName(err));
}

//------------------------------------------------------------------------

bool GLContext::choosePixelFormat(S32& format, const Config& config)
{
    Array<platform::PixelFormat> formats;
    if (platform::queryPixelFormats(formats))
    {
        S32 best = scorePixelFormats(formats.getPtr(), formats.getSize(), config);
        if (best >= 0)
        {
            format = best;
            return true;
        }
    }

    // No list, or nothing passed: the default request (8/8/8/8, depth 24, stencil 8, double), never stereo.
    if (config.isStereo)
        return false;
    format = -1;
    return true;
}

//------------------------------------------------------------------------

S32 GLContext::scorePixelFormats(const platform::PixelFormat* formats, S32 numFormats, const Config& config)
{
    struct Row
    {
        S32 platform::PixelFormat::* field;
        S64 min;
        S64 max;
        S32 weight;     // -1: required
    };
    const S64 stereo = config.isStereo ? 1 : 0;
    const S64 samplesMin = (config.numSamples <= 1) ? 0 : config.numSamples;
    const S64 samplesMax = (config.numSamples <= 1) ? 1 : config.numSamples;
    const Row rows[] =
    {
        { &platform::PixelFormat::drawToWindow, 1, 1, -1 },
        { &platform::PixelFormat::rgba,         1, 1, -1 },
        { &platform::PixelFormat::doubleBuffer, 1, 1, -1 },
        { &platform::PixelFormat::supportGL,    1, 1, -1 },
        { &platform::PixelFormat::stereo,       stereo, stereo, -1 },
        { &platform::PixelFormat::acceleration, 0, 0, 56 },
        { &platform::PixelFormat::depthBits,    24, INT_MAX, 48 },
        { &platform::PixelFormat::stencilBits,  8, INT_MAX, 40 },
        { &platform::PixelFormat::samples,      samplesMin, samplesMax, 32 },
        { &platform::PixelFormat::accumBits,    0, 0, 16 },
        { &platform::PixelFormat::auxBuffers,   0, 0, 16 },
        { &platform::PixelFormat::overlays,     0, 0, 16 },
        { &platform::PixelFormat::underlays,    0, 0, 16 },
        { &platform::PixelFormat::redBits,      8, 8, 8 },
        { &platform::PixelFormat::greenBits,    8, 8, 8 },
        { &platform::PixelFormat::blueBits,     8, 8, 8 },
        { &platform::PixelFormat::alphaBits,    8, 8, 0 },
    };

    // The best score starts below every possible score, so a format that passes only the required
    // rows is still accepted; ties keep the lower index because a later format must be strictly better.
    S32 bestIndex = -1;
    S64 bestScore = INT64_MIN;
    for (S32 i = 0; i < numFormats; i++)
    {
        S64 score = 0;
        bool rejected = false;
        for (const Row& row : rows)
        {
            S64 v = formats[i].*row.field;
            S64 penalty = row.min - v;
            if (penalty < v - row.max)
                penalty = v - row.max;
            if (penalty < 0)
                penalty = 0;
            if (row.weight < 0)
            {
                if (penalty != 0)
                {
                    rejected = true;
                    break;
                }
                continue;
            }
            // A penalty so large that it would overflow ranks the format last.
            if (penalty > (INT64_MAX >> row.weight) / 2)
                penalty = (INT64_MAX >> row.weight) / 2;
            score -= penalty << row.weight;
            if (score <= bestScore)
            {
                rejected = true;
                break;
            }
        }
        if (!rejected && score > bestScore)
        {
            bestScore = score;
            bestIndex = i;
        }
    }
    return bestIndex;
}

//------------------------------------------------------------------------

bool GLContext::isVersionSupported(const char* version)
{
    if (!version)
        return false;
    const char* dot = version;
    while (*dot && *dot != '.')
        dot++;
    if (!*dot || dot == version)
        return false;

    // The whole number before the dot: "10.0" is version ten, not zero.
    const char* start = dot;
    while (start > version && start[-1] >= '0' && start[-1] <= '9')
        start--;
    if (start == dot)
        return false;
    S64 major = 0;
    for (const char* p = start; p < dot && major < 1000; p++)
        major = major * 10 + (*p - '0');
    return major >= 2;
}

//------------------------------------------------------------------------

const char* GLContext::getErrorName(GLenum error)
{
    switch (error)
    {
    case GL_INVALID_ENUM:                   return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE:                  return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION:              return "GL_INVALID_OPERATION";
    case GL_STACK_OVERFLOW:                 return "GL_STACK_OVERFLOW";
    case GL_STACK_UNDERFLOW:                return "GL_STACK_UNDERFLOW";
    case GL_OUT_OF_MEMORY:                  return "GL_OUT_OF_MEMORY";
    case GL_INVALID_FRAMEBUFFER_OPERATION:  return "GL_INVALID_FRAMEBUFFER_OPERATION";
    default:                                return "unknown";
    }
}

//------------------------------------------------------------------------

} // namespace FW

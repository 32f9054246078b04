// gpu/GLContext.hpp: the OpenGL context of a window, the process-wide GL start-up, and the shader-program cache.
#pragma once

#include "base/Imports.hpp"     // for the GL types and the late-bound GL functions
#include "base/Math.hpp"
#include "base/String.hpp"

namespace FW
{

class Buffer;
class Image;

namespace platform
{
struct Font;
struct NativeWindow;
struct NativeGLContext;
struct PixelFormat;
} // namespace platform

//------------------------------------------------------------------------

class GLContext
{
public:
    // Pixel-format request of a window and its context; equal when both fields are.
    struct Config
    {
        S32     numSamples;             // multisample count; 1 or less: none
        bool    isStereo;               // quad-buffered stereo

                Config      (void) : numSamples(1), isStereo(false) {}

        bool    operator==  (const Config& o) const { return numSamples == o.numSamples && isStereo == o.isStereo; }
        bool    operator!=  (const Config& o) const { return !(*this == o); }
    };

    // A linked GLSL program. Built programs usually live in the program cache, which owns them.
    class Program
    {
    public:
        // Thrown by the constructors when asked to, with the text the fatal path would print.
        struct ShaderCompilationException
        {
            String  msg;
            explicit ShaderCompilationException(const String& m) : msg(m) {}
        };

        // Each constructor starts GL (GLContext::staticInit) and compiles and links the stages. A stage
        // that does not compile, or a link that fails, throws ShaderCompilationException when
        // throwOnError is set and is a fatal failure otherwise. A constructor that throws deletes
        // the GL objects it made first.
        Program(const String& vertexSource, const String& fragmentSource, bool throwOnError = false);
        Program(const char* vertexSource, const char* fragmentSource, bool throwOnError = false); // keeps two literals off the compute form
        // An empty tessellation source leaves its stage out.
        Program(const String& vertexSource, const String& tessControlSource, const String& tessEvalSource,
                const String& fragmentSource, bool throwOnError = false);
        // With a non-empty geometry source, its primitive types and vertex count are set on the program
        // (GL_ARB_geometry_shader4), or, with core geometry shaders and no extension, declared in the source
        // after its #version and #extension lines (a source that declares other values then fails to compile).
        // Neither available: the fatal failure "glProgramParameteriARB() not available!".
        Program(const String& vertexSource, GLenum geomInputType, GLenum geomOutputType, S32 geomVerticesOut,
                const String& geometrySource, const String& fragmentSource, bool throwOnError = false);
        // A compute program: its shader sits in the vertex slot; the fragment slot stays 0.
        explicit Program(const String& computeSource, bool throwOnError = false);
        // Deletes the program, then its shaders.
        ~Program();

        Program(const Program&) = delete;
        Program& operator=(const Program&) = delete;

        GLuint  getHandle           (void) const    { return m_glProgram; }
        // Shader names of the stages (0: not built). The compute shader is the vertex shader.
        GLuint  getVertexShader     (void) const    { return m_glVertexShader; }
        GLuint  getTessControlShader(void) const    { return m_glTessCtrlShader; }
        GLuint  getTessEvalShader   (void) const    { return m_glTessEvalShader; }
        GLuint  getGeometryShader   (void) const    { return m_glGeometryShader; }
        GLuint  getFragmentShader   (void) const    { return m_glFragmentShader; }

        // Location of an attribute or uniform; -1 when the program has none of that name.
        S32     getAttribLoc        (const String& name) const;
        S32     getUniformLoc       (const String& name) const;
        // glUseProgram of this program.
        void    use                 (void);

        // Compiles one shader and returns its name. Failure: "glCompileShader(<typeStr>) failed!" with
        // "\n\n<log>" when there is a log; thrown (the shader deleted first) or fatal.
        static GLuint createGLShader(GLenum type, const String& typeStr, const String& source, bool throwOnError);
        // Links a program. Failure: "glLinkProgram() failed!" with "\n\n<log>"; thrown or fatal.
        static void linkGLProgram   (GLuint prog, bool throwOnError);
        // The geometry source with the layout declarations that core geometry shaders take for these values, after
        // its leading #version and #extension lines, and a #line that keeps the source's own line numbers. The types
        // must be ones a geometry stage takes (input) and makes (output).
        static String declareGeometryLayout(const String& source, GLenum inputType, GLenum outputType, S32 verticesOut);

    private:
        void    init                (const String& vertexSource, const String& tessControlSource, const String& tessEvalSource,
                                     GLenum geomInputType, GLenum geomOutputType, S32 geomVerticesOut,
                                     const String& geometrySource, const String& fragmentSource, bool throwOnError);
        void    initCompute         (const String& computeSource, bool throwOnError);
        void    release             (void);

    private:
        GLuint  m_glVertexShader    = 0;    // the compute shader of a compute program
        GLuint  m_glTessCtrlShader  = 0;
        GLuint  m_glTessEvalShader  = 0;
        GLuint  m_glGeometryShader  = 0;
        GLuint  m_glFragmentShader  = 0;    // 0 for a compute program
        GLuint  m_glProgram         = 0;
    };

public:
    // Public methods

    // Makes a context for the window (GLContext::staticInit first), sharing its objects with the head
    // context, and sets pack and unpack alignment to 1. The context that was current stays current;
    // when none was, this one becomes current. Failures are fatal ("No appropriate pixel format
    // found!", "wglCreateContext() failed!"...).
    GLContext(platform::NativeWindow* window, const Config& config);
    // Wraps the headless context that is already current (GL tests, offscreen tools) with a view of
    // the given size: no native window, never made current through this class (gpu/GLContextDraw.cpp).
    explicit GLContext(const Vec2i& viewSize);
    // Deletes the context. When it is current, the head becomes current (none when this is the head).
    ~GLContext();

    GLContext(const GLContext&) = delete;
    GLContext& operator=(const GLContext&) = delete;

    platform::NativeWindow*     getWindow       (void) const    { return m_window; }
    platform::NativeGLContext*  getHandle       (void) const    { return m_context; }
    const Config&               getConfig       (void) const    { return m_config; }
    const Vec2i&                getViewPos      (void) const    { return m_viewPos; }
    const Vec2i&                getViewSize     (void) const    { return m_viewSize; }
    const Vec2f&                getViewScale    (void) const    { return m_viewScale; }    // 2 / view size
    S32                         getNumAttribs   (void) const    { return m_numAttribs; }   // one past the highest attribute setAttrib enabled

    // Makes this context current; nothing when it is already. Checks GL errors before and after.
    void                makeCurrent     (void);
    // glFinish, checkErrors, swap interval 0 when the control exists, then presents the back buffer.
    void                swapBuffers     (void);
    // glViewport, and the view position, size and scale (2 / size).
    void                setView         (const Vec2i& pos, const Vec2i& size);

    // Vertex attributes of the current program. A negative location is ignored. With a buffer, its GL
    // side is made valid and bound to GL_ARRAY_BUFFER and ofs is an offset in it; without one, 0 is
    // bound and ofs is a client-memory address.
    void                setAttrib       (S32 loc, S32 size, GLenum type, S32 stride, Buffer* buffer, S64 ofs);
    void                setAttrib       (S32 loc, S32 size, GLenum type, S32 stride, const void* ptr) { setAttrib(loc, size, type, stride, nullptr, (S64)(uintptr_t)ptr); }
    // Unbinds GL_ELEMENT_ARRAY_BUFFER and disables every attribute array that setAttrib enabled.
    void                resetAttribs    (void);

    // The program cache, one table for all contexts.
    // The program stored under id; null when there is none (the table is not created by a lookup).
    static Program*     getProgram      (const String& id);
    static Program*     getProgram      (const char* id);  // the same for a C string (null reads as ""), without building a String
    // Stores prog under id and takes ownership. The program stored there before is deleted (unless it
    // is prog itself, then nothing happens); a null prog just drops the entry.
    static void         setProgram      (const String& id, Program* prog);

    // 2-D drawing and text (gpu/GLContextDraw.cpp). Positions go through the vector-graphics transform
    // to clip space; colours are packed ABGR. Text lines are rendered and uploaded anew on every call.
    enum FontStyle { FontStyle_Normal = 0, FontStyle_Bold = 1, FontStyle_Italic = 2 };
    // The installed font closest to the face name, with a cell height of height pixels (style: FontStyle
    // bits). No usable font is the fatal failure "CreateFontIndirect() failed!...". Until the first call
    // the context uses "Arial", 16, bold (opened at first use).
    void                setFont         (const String& name, S32 height, U32 style);
    // Makes font (owned from now on) the current font and deletes the previous one; null is fatal.
    void                selectFont      (platform::Font* font);
    // The current font, opened first when none is set.
    platform::Font*     getFont         (void);
    // Cell height of the current font in pixels.
    S32                 getFontHeight   (void);
    // Size in pixels of the text: widest line x sum of line heights; trailing empty lines do not count,
    // other empty lines count as " "; no lines give (0, 0).
    Vec2i               getStringSize   (const String& str);
    // Draws the text with its block aligned at pos (align (0, 0): bottom-left, (1, 1): top-right;
    // each line by its own width), an outline in the background colour when its alpha is non-zero.
    // Returns the size of the whole text; nothing is drawn when it is empty or both colours are clear.
    Vec2i               drawString      (const String& str, const Vec4f& pos, const Vec2f& align, U32 abgr, U32 bgAbgr);
    Vec2i               drawString      (const String& str, const Vec2f& pos, const Vec2f& align, U32 abgr, U32 bgAbgr) { return drawString(str, Vec4f(pos.x, pos.y, 0.0f, 1.0f), align, abgr, bgAbgr); }
    // drawString with a black outline whose alpha is the square of the text's alpha.
    Vec2i               drawLabel       (const String& str, const Vec4f& pos, const Vec2f& align, U32 abgr);
    Vec2i               drawLabel       (const String& str, const Vec2f& pos, const Vec2f& align, U32 abgr) { return drawLabel(str, Vec4f(pos.x, pos.y, 0.0f, 1.0f), align, abgr); }
    // Clears the back buffer to black and draws the text centred in white, 32-pixel regular "Arial"
    // (the window's modal scope uses it). The font and GL state are restored afterwards.
    void                drawModalMessage(const String& msg);
    // Triangles (three vertices each) of 20-byte vertices {Vec4f clip position, F32 alpha} in one colour;
    // nothing (and no program made) when the colour's alpha is 0.
    void                drawVG          (const F32* vertices, S32 numVertices, U32 abgr);
    // Antialiased line one pixel wide from p0 to p1.
    void                strokeLine      (const Vec4f& p0, const Vec4f& p1, U32 abgr);
    // Antialiased filled rectangle / one-pixel outline centred at pos: localSize through the transform
    // plus screenSize pixels.
    void                fillRect        (const Vec4f& pos, const Vec2f& localSize, const Vec2f& screenSize, U32 abgr);
    void                strokeRect      (const Vec4f& pos, const Vec2f& localSize, const Vec2f& screenSize, U32 abgr);
    // The image at pos, aligned as text is; topToBottom puts its first row at the top. An empty image draws nothing.
    void                drawImage       (const Image& image, const Vec4f& pos, const Vec2f& align, bool topToBottom = true);
    // A quad from posLo to posHi (posLo's z and w) with the texture bound to unit texUnit.
    void                drawTexture     (S32 texUnit, const Vec4f& posLo, const Vec4f& posHi, const Vec2f& texLo, const Vec2f& texHi);
    // The transform from window pixels (origin bottom-left, y up) to clip space.
    Mat4f               getVGXform      (void) const;
    // The transform from a mouse position (pixels, y down) to the space before the projection.
    Mat4f               pixelToUserXform(const Mat4f& projection) const;
    // The vector-graphics transform in use (identity at construction).
    const Mat4f&        getCurrentVGXform(void) const   { return m_vgXform; }
    void                setVGXform      (const Mat4f& xform) { m_vgXform = xform; }
    // Steps of the text path. uploadString renders a line into a temporary texture on unit 0 and
    // returns the texture size; drawStringQuad draws it; bindTempTexture binds a cached texture of at
    // least size (powers of two unless that would reach 262144 texels) and returns its size.
    Vec2i               uploadString    (const String& str, const Vec2i& strSize);
    void                drawStringQuad  (const Vec4f& pos, const Vec2i& strSize, const Vec2i& texSize, const Vec4f& color);
    static Vec2i        bindTempTexture (const Vec2i& size);
    // Pure helpers of the text path (tested alone).
    // The size bindTempTexture uses for a request.
    static Vec2i        getTempTextureSize(const Vec2i& size);
    // A distance from the view's lower or left edge in clip units (clip + w), moved by pixels and
    // snapped to the nearest pixel edge (pixel + 0.5 rounded down); pixelSize is one pixel in clip units.
    static F32          snapToPixel     (F32 clip, F32 pixels, F32 pixelSize);
    // Number and total bytes of the cached temporary textures.
    static S32          getNumTempTextures(void);
    static S64          getTempTextureBytes(void);

    // Process-wide OpenGL services.
    // One-time start-up: the head context (hidden window, version test, GL imports, pixel format),
    // current afterwards. When a headless context is already current (GL tests), it becomes the head.
    static void         staticInit      (void);
    // Tear-down: deletes the cached programs, then the head context and its window.
    static void         staticDeinit    (void);
    static bool         isStaticInitialized(void);
    // The context last made current through this class (null: none, or a headless test context).
    static GLContext*   getCurrent      (void);
    static GLContext*   getHead         (void);
    // Whether a stereo pixel format exists (asked once, then cached).
    static bool         isStereoAvailable(void);
    // Nothing without a current context; otherwise a pending GL error is the fatal failure
    // "Caught GL error 0x%04x (%s)!".
    static void         checkErrors     (void);
    // Chooses the display's configuration for config into format (an index of platform::queryPixelFormats,
    // or -1 for the default request). False when nothing fits (always for stereo without a format list).
    static bool         choosePixelFormat(S32& format, const Config& config);
    // Chooses the pixel format for config (cached while the configuration stays the same) and makes
    // it the format of the next native window; a window must be made this way before a context of
    // that configuration is made on it. Nothing fits: the fatal failure "No appropriate pixel format found!".
    static void         prepareWindowFormat(const Config& config);

    // Pure helpers (tested alone).
    // Index of the best-scoring configuration for config (ties: the lowest index), -1 when none passes the required attributes.
    static S32          scorePixelFormats(const platform::PixelFormat* formats, S32 numFormats, const Config& config);
    // Whether a GL_VERSION string names version 2.0 or later (the whole major number is read).
    static bool         isVersionSupported(const char* version);
    // "GL_INVALID_ENUM" ... for the GL error codes, "unknown" for others.
    static const char*  getErrorName    (GLenum error);

private:
    void                createNative    (void);
    // Releases what the 2-D drawing keeps process-wide (its temporary textures); part of staticDeinit.
    static void         staticDeinitDraw(void);

private:
    // Private data
    platform::NativeWindow*     m_window        = nullptr;  // not owned
    platform::NativeGLContext*  m_context       = nullptr;
    Config                      m_config;
    Vec2i                       m_viewPos       = Vec2i(0, 0);
    Vec2i                       m_viewSize      = Vec2i(1, 1);
    Vec2f                       m_viewScale     = Vec2f(2.0f, 2.0f);
    S32                         m_numAttribs    = 0;
    Mat4f                       m_vgXform;                  // identity; the 2-D drawing's transform to clip space

    // The current font; deletes it with the context (gpu/GLContextDraw.cpp).
    struct FontSlot
    {
        platform::Font*         font            = nullptr;
                                FontSlot        (void) {}
                                ~FontSlot       (void);
                                FontSlot        (const FontSlot&) = delete;
        FontSlot&               operator=       (const FontSlot&) = delete;
    };
    FontSlot                    m_font;
};

//------------------------------------------------------------------------
} // namespace FW

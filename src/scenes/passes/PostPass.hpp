// scenes/passes/PostPass.hpp: the wiring the full-screen post-processing passes share: their programs, the display
// program and its flipped quad, and the check of a pass's textures.
#pragma once

#include "base/Math.hpp"

#include <GL/gl.h>

#include <string>

namespace FW
{

class GLContext;

// The key and files of the display program the bright pass, bloom and tone mapper share (the last built wins).
extern const char* const g_displayImageKey;     // "display_image"
// Builds "display_image" from quad.vertex and decl, knobs, display.glsl; a failed build is fatal.
void    loadDisplayProgram  (GLContext* gl);
// Builds a filter pass's program under key from quad.vertex and decl, knobs, fragmentFile, then "display_image"; a
// failed build is fatal.
void    loadFilterPrograms  (GLContext* gl, const std::string& fragmentFile, const std::string& key);

// Draws the 4-vertex strip over the whole target with "posAttrib" and "texAttrib" of the program in use: texture
// v runs up the target, or, flipped, down it (v = 1 at the bottom edge). Depth testing is off for the draw and
// then as it was; the attribute arrays end disabled.
void    drawPassQuad        (GLContext* gl, GLuint program, bool flipped);

// Makes a pass's framebuffer with a GL_RGBA renderbuffer of the size as its colour attachment; leaves
// framebuffer 0 bound.
void    makePassFramebuffer (const Vec2i& size, GLuint& framebuffer, GLuint& renderbuffer);

// Draws the upright quad with the program in use into output (level 0), attached to framebuffer in the
// renderbuffer's place, over the current viewport; the framebuffer bound on entry is bound again.
void    drawIntoTexture     (GLContext* gl, GLuint program, GLuint framebuffer, GLuint output);

// Draws the texture to the framebuffer in use with the display program under displayKey ("display_image"), flipped
// vertically, from texture unit 0. The program must have been built (loadDisplayProgram).
void    displayTexture      (GLContext* gl, const std::string& displayKey, GLuint texture);

// True when a pass may render from input into output: output is a texture and not the input (a feedback loop
// would read what it writes). Otherwise sets "<pass>: expected ..., got ..." and returns false.
bool    checkPassTextures   (const char* pass, GLuint input, GLuint output);

} // namespace FW

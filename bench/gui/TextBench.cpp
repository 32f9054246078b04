// gui/TextBench.cpp: the overlay's text path (labels per frame, one line's rasterise-and-upload) against SDL_ttf. Run under xvfb-run.
#include "gpu/GLContext.hpp"
#include "gui/Window.hpp"
#include "platform/Font.hpp"

#include <SDL.h>
#include <SDL_ttf.h>
#include <benchmark/benchmark.h>

#include <vector>

namespace FW
{

namespace
{

const char* s_line = "Camera speed (+/-, mouse wheel) = 0.2 units/sec";

GLContext* getGL(void)
{
    // Made on first use and kept for the rest of the process, so the three benchmarks share one
    // hidden window and its GL context.
    static Window* s_window = nullptr;
    if (!s_window)
    {
        s_window = new Window;
        s_window->setSize(Vec2i(800, 600));
        s_window->setVisible(false);
    }
    GLContext* gl = s_window->getGL();
    // Set on every call, not just the first, so each benchmark starts with the view covering the
    // full 800 x 600 window.
    gl->setView(Vec2i(0, 0), Vec2i(800, 600));
    return gl;
}

void BM_GLContext_DrawLabels(benchmark::State& state)
{
    GLContext* gl = getGL();
    gl->setVGXform(gl->getVGXform());
    S32 n = (S32)state.range(0);
    // One label is drawn before timing starts, which keeps first-use work for this string out of
    // the loop. If its width is not positive, SkipWithError makes the loop below run no
    // iterations.
    Vec2i size = gl->drawLabel(s_line, Vec2f(10.0f, 10.0f), Vec2f(0.0f, 0.0f), 0xFFFFFFFFu);
    if (size.x <= 0)
        state.SkipWithError("no text size");
    for (auto _ : state)
    {
        glClear(GL_COLOR_BUFFER_BIT);
        // Rows are 16 pixels apart and wrap after 35: label 34 sits at y = 554, inside the
        // 600-pixel view, and label 35 returns to y = 10.
        for (S32 i = 0; i < n; i++)
            gl->drawLabel(s_line, Vec2f(10.0f, 10.0f + (F32)(i % 35) * 16.0f), Vec2f(0.0f, 0.0f), 0xFFFFFFFFu);
        // Waits until the GL has finished, so the time covers the drawing and not just the queuing
        // of commands.
        glFinish();
    }
    state.counters["labels"] = (double)n;
}
BENCHMARK(BM_GLContext_DrawLabels)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_GLContext_UploadString(benchmark::State& state)
{
    GLContext* gl = getGL();
    // Measured once outside the loop, which leaves only the upload call and the finish to be
    // timed.
    Vec2i size = gl->getStringSize(s_line);
    for (auto _ : state)
    {
        gl->uploadString(s_line, size);
        glFinish();
    }
    state.counters["width"] = size.x;
}
BENCHMARK(BM_GLContext_UploadString)->Name("BM_GLContext_UploadString/line")->Unit(benchmark::kMicrosecond);

void BM_SDLttf_RenderUpload(benchmark::State& state)
{
    GLContext* gl = getGL();
    TTF_Init();
    TTF_Font* font = TTF_OpenFont(platform::getFontFile(gl->getFont()), 16);
    if (!font)
    {
        state.SkipWithError("TTF_OpenFont failed");
        return;
    }
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    // Storage is allocated once, and the loop only replaces its contents. Anything beyond 512 x 32
    // is cut off by the min calls.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 512, 32, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    SDL_Color white = { 255, 255, 255, 255 };
    for (auto _ : state)
    {
        SDL_Surface* s = TTF_RenderUTF8_Blended(font, s_line, white);
        // GL counts the row length in pixels while pitch is in bytes, hence the division by 4 for
        // 32-bit pixels. Without it, padded surface rows would come out skewed.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, s->pitch / 4);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, min(s->w, 512), min(s->h, 32), GL_BGRA, GL_UNSIGNED_BYTE, s->pixels);
        // Unpack state belongs to the context that the other benchmarks share, so it goes back to
        // the default of tightly packed rows.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glFinish();
        SDL_FreeSurface(s);
    }
    glDeleteTextures(1, &tex);
    TTF_CloseFont(font);
}
BENCHMARK(BM_SDLttf_RenderUpload)->Name("BM_SDLttf_RenderUpload/line")->Unit(benchmark::kMicrosecond);

} // namespace

} // namespace FW

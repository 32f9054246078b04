// platform/posix/GLLoader.cpp: holds the GL loader and swap-interval control that GLContext::staticInit (or a
// headless test fixture) installs.
#include "platform/GLLoader.hpp"

#include <atomic>

namespace FW
{
namespace platform
{

static std::atomic<GLProcLoader>        s_glProcLoader{nullptr};
static std::atomic<SwapIntervalSetter>  s_swapIntervalSetter{nullptr};

void                setGLProcLoader         (GLProcLoader loader)           { s_glProcLoader.store(loader); }
GLProcLoader        getGLProcLoader         (void)                          { return s_glProcLoader.load(); }
void                setSwapIntervalSetter   (SwapIntervalSetter setter)     { s_swapIntervalSetter.store(setter); }
SwapIntervalSetter  getSwapIntervalSetter   (void)                          { return s_swapIntervalSetter.load(); }

} // namespace platform
} // namespace FW

// gpu/GLContextDraw.cpp: the 2-D drawing of GLContext. For now only the modal message's panel; the
// shapes, text and images come with the text renderer.
#include "gpu/GLContext.hpp"

namespace FW
{

//------------------------------------------------------------------------

void GLContext::drawModalMessage(const String& msg)
{
    (void)msg; // the text needs the font renderer
    // A dark veil over the frame and a white panel across the middle third, drawn with scissored
    // clears so no program or attribute state is touched.
    glPushAttrib(GL_SCISSOR_BIT | GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.2f, 0.2f, 0.2f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(m_viewPos.x + m_viewSize.x / 4, m_viewPos.y + m_viewSize.y / 3, m_viewSize.x / 2, m_viewSize.y / 3);
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glPopAttrib();
    checkErrors();
}

//------------------------------------------------------------------------

void GLContext::staticDeinitDraw(void)
{
    // No process-wide drawing state yet (the temporary-texture cache comes with the text renderer).
}

//------------------------------------------------------------------------

} // namespace FW

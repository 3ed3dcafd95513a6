#pragma once

// Small OpenGL immediate-mode drawings shared by the solver's viewer overlays, in the current colour and
// the current context (the host's viewer drawing call).

#include <GL/gl.h>

namespace Zelkor::Binoq {

// The closed outline of the rectangle with corners (x0, y0) and (x1, y1).
inline void DrawRectangleOutline(float x0, float y0, float x1, float y1)
{
    glBegin(GL_LINE_LOOP);
    glVertex2f(x0, y0);
    glVertex2f(x1, y0);
    glVertex2f(x1, y1);
    glVertex2f(x0, y1);
    glEnd();
}

} // namespace Zelkor::Binoq

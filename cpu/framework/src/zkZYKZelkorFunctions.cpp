/*
 * Small helpers for knobs and for overlays drawn in the viewer with immediate-mode OpenGL: number
 * knobs with a range, hit tests for lines and crosses, and the drawing of crosses, locators,
 * tracks and a message band. The hit tests take a tolerance per axis, in the same units as the
 * points. gl_drawCrossHair and gl_drawTrack use the caller's current colour, while gl_drawLocator
 * and gl_drawUserMessage set their own and leave it changed.
 */
#include "framework/zkZYKZelkorFunctions.h"

#include <Qv/Image/GL.h>
#include <Qv/Image/KnobClosure.h>
#include <Qv/Image/KnobDeclarations.h>

#include <GL/gl.h>

#include <cmath>

namespace Zelkor {

using namespace Qv::Image;

namespace {

// The knob must be made first, as the range and flags apply to it. storeType has to match T, which
// is why the two public functions fix the pair.
template <class T> void addNumberParam(Knob_Closure& f, T* value, int storeType, const char* name, const char* label,
                                       double min, double max, bool flagA, bool flagB)
{
    f.makeKnob(FloatKnobKind, storeType, value, name, label);
    SetRange(f, min, max);
    if (flagA)
        SetFlags(f, 16);
    if (flagB)
        SetFlags(f, 4);
}

} // namespace

void addFloatParam(Knob_Closure& f, float* value, const char* name, const char* label, double min, double max,
                   bool flagA, bool flagB)
{
    addNumberParam(f, value, FloatStore, name, label, min, max, flagA, flagB);
}

void addDoubleParam(Knob_Closure& f, double* value, const char* name, const char* label, double min, double max,
                    bool flagA, bool flagB)
{
    addNumberParam(f, value, DoubleStore, name, label, min, max, flagA, flagB);
}

// Takes the position along the longer axis of the segment and compares the point there with p. For
// a = (0, 0), b = (10, 5), p = (4, 3) and tolerance 1, s = 0.4 gives (4, 2), which is 1 away in y,
// so p is near.
bool pointNearInterval(const GvVec2& a, const GvVec2& b, const GvVec2& p, const GvVec2& tolerance)
{
    const float dx = b.x - a.x, dy = b.y - a.y;
    float s = 0.0f;
    bool degenerate = false;
    if (std::fabs(dx) > std::fabs(dy)) {
        // dx is the larger extent here, so the segment is practically a point; dividing by it is
        // avoided and p is compared with a alone.
        if (std::fabs(dx) < 1e-7f) {
            degenerate = true;
        } else {
            // The ends are widened by the tolerance, so s may fall slightly below 0 or above 1.
            if (p.x < std::fmin(a.x, b.x) - tolerance.x || p.x > std::fmax(a.x, b.x) + tolerance.x)
                return false;
            s = (p.x - a.x) / dx;
        }
    } else {
        if (std::fabs(dy) < 1e-7f) {
            degenerate = true;
        } else {
            if (p.y < std::fmin(a.y, b.y) - tolerance.y || p.y > std::fmax(a.y, b.y) + tolerance.y)
                return false;
            s = (p.y - a.y) / dy;
        }
    }
    if (degenerate)
        return std::fabs(a.x - p.x) <= tolerance.x && std::fabs(a.y - p.y) <= tolerance.y;
    return std::fabs(a.x + s * dx - p.x) <= tolerance.x && std::fabs(a.y + s * dy - p.y) <= tolerance.y;
}

// Tests an upright cross whose arms reach size to each side of c.
bool pointNearSimpleCrossHair(const GvVec2& c, const GvVec2& p, float size, const GvVec2& tolerance)
{
    return pointNearInterval(GvVec2(c.x - size, c.y), GvVec2(c.x + size, c.y), p, tolerance) ||
           pointNearInterval(GvVec2(c.x, c.y - size), GvVec2(c.x, c.y + size), p, tolerance);
}

namespace {
void line(float x0, float y0, float x1, float y1)
{
    glVertex2f(x0, y0);
    glVertex2f(x1, y1);
}
} // namespace

// Draws the diagonals of a square with half side s, so each arm is about 1.41 * s long.
void gl_drawCrossHair(const GvVec2& c, float s)
{
    glBegin(GL_LINES);
    line(c.x - s, c.y - s, c.x + s, c.y + s);
    line(c.x - s, c.y + s, c.x + s, c.y - s);
    glEnd();
}

void gl_drawLocator(const GvVec2& c, float s, bool highlighted)
{
    if (!highlighted) {
        glColor3f(1, 1, 0);
        glBegin(GL_LINES);
        line(c.x - 4 * s, c.y, c.x + 4 * s, c.y);
        line(c.x, c.y - 4 * s, c.x, c.y + 4 * s);
        glEnd();
        return;
    }
    glColor3f(0, 0, 0);
    gl_circlef(c.x, c.y, 0, 2 * s, 0, false, 1.0f);
    glColor3f(1, 1, 1);
    glBegin(GL_LINES);
    // The arms stop s short of the centre, leaving it open, and are drawn after the black circle
    // so that they lie over it.
    line(c.x - 4 * s, c.y, c.x - s, c.y);
    line(c.x + 4 * s, c.y, c.x + s, c.y);
    line(c.x, c.y + 4 * s, c.x, c.y + s);
    line(c.x, c.y - 4 * s, c.x, c.y - s);
    glEnd();
}

// Fewer than two points draw nothing.
void gl_drawTrack(const std::vector<GvVec2>& points)
{
    glBegin(GL_LINE_STRIP);
    for (const GvVec2& p : points)
        glVertex2f(p.x, p.y);
    glEnd();
}

void gl_drawUserMessage(const std::string& text, int width, int height, int bandWidth, int bandTop)
{
    if (text.empty())
        return;
    // Both matrices are saved and replaced so that one unit is one pixel from the lower left
    // corner; each push needs its pop at the end.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, width, 0, height, 0, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();

    const float top = float(bandTop);
    glColor4f(1, 0, 0, 0.5f);
    glBegin(GL_QUADS);
    glVertex2f(-0.5f, top - 0.5f);
    glVertex2f(float(bandWidth) - 0.5f, top - 0.5f);
    glVertex2f(float(bandWidth) - 0.5f, top - 27.5f);
    glVertex2f(-0.5f, top - 27.5f);
    glEnd();

    // Has to come before glRasterPos2f, which captures the current colour for the text.
    glColor3f(1, 1, 1);
    // An estimate of 5.3 pixels per byte, used to centre the text in width: 20 characters give
    // 106, so in a width of 640 they start at 267.
    const int textWidth = int(double(text.size()) * 5.3);
    glRasterPos2f(float(width - textWidth) * 0.5f, top - 18.5f);
    gl_text(text.c_str());

    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
}

} // namespace Zelkor

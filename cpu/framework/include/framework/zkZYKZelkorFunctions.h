#pragma once

#include <imaging/zkVector.h>

#include <string>
#include <vector>

namespace Qv::Image {
class Knob_Closure;
}

// Knob builders, viewer hit tests and overlay drawing for CPU nodes. Positions are in the viewer's
// drawing coordinates; the drawing functions draw in OpenGL immediate mode into the current context
// (the host's viewer drawing call).
namespace Zelkor {

// A number knob storing into a float (or double) with a slider range; flagA sets host flag 16 and
// flagB host flag 4 on it.
void addFloatParam(Qv::Image::Knob_Closure& f, float* value, const char* name, const char* label, double min,
                   double max, bool flagA = false, bool flagB = false);
void addDoubleParam(Qv::Image::Knob_Closure& f, double* value, const char* name, const char* label, double min,
                    double max, bool flagA = false, bool flagB = false);

// Whether p lies within the tolerance box (half-widths x and y) of the segment a-b: the segment point
// is taken at p's position along the segment's longer axis. A segment shorter than 1e-7 on both axes
// is the point a.
bool pointNearInterval(const GvVec2& a, const GvVec2& b, const GvVec2& p, const GvVec2& tolerance);
// Whether p is near the horizontal or the vertical arm (half-length size) of a cross-hair at c.
bool pointNearSimpleCrossHair(const GvVec2& c, const GvVec2& p, float size, const GvVec2& tolerance);

// The two diagonals of a square of half-size s about c, in the current colour.
void gl_drawCrossHair(const GvVec2& c, float s);
// A locator at c: a yellow cross of arm 4s, or highlighted a black circle of radius 2s and four white
// arms from 4s to s.
void gl_drawLocator(const GvVec2& c, float s, bool highlighted);
// A line strip through the points, in the current colour.
void gl_drawTrack(const std::vector<GvVec2>& points);
// A translucent red band 27 units high under bandTop, bandWidth wide, with the text in white centred
// on a viewport of width x height (5.3 units a byte). Nothing for an empty text. The matrix stacks are
// restored; the projection matrix mode stays selected.
void gl_drawUserMessage(const std::string& text, int width, int height, int bandWidth, int bandTop);

} // namespace Zelkor

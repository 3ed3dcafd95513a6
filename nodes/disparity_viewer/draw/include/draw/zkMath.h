#pragma once

#include <sstream>
#include <string>

// The viewer's numeric helpers: segment clipping, a cancellation-free quadratic solver and the text of
// a number as the standard stream writes it.
namespace Zelkor::Math {

// Result codes of ClipLine.
enum ClipCode : int {
    kClipInside = 0,      // whole segment inside; nothing moved (a point: strictly inside)
    kClipStartMoved = 1,  // start moved onto the rectangle
    kClipEndMoved = 2,    // end moved onto the rectangle
    kClipBothMoved = 3,   // both moved
    kClipOutside = 4      // nothing inside; points unchanged
};

// Liang-Barsky clip of the segment (x0, y0) - (x1, y1) to xmin <= x <= xmax, ymin <= y <= ymax (limits
// inclusive). Moves the end points in place and answers a ClipCode. t0 and t1 receive the segment
// parameters (0 at the old start, 1 at the old end) of the visible part; a degenerate segment (both
// deltas below 1e-6) leaves them untouched and is inside only when strictly inside. A segment with a
// coordinate that is not a finite number is outside.
int ClipLine(float* t0, float* t1, float* x0, float* y0, float* x1, float* y1, float xmin, float ymin, float xmax,
             float ymax);

} // namespace Zelkor::Math

// The real roots of a x^2 + b x + c, not ordered; answers how many were written (0, 1 or 2). |a| below
// 2^-124 solves the linear equation (none when |b| is below it too); a discriminant at or below 2^-124
// (a double root, a tangent) gives none.
int ZkQuadraticRoots(double& r1, double& r2, double a, double b, double c);

namespace Zelkor::String {

// The value written by a default output string stream: six significant digits, general notation.
template <class T> std::string GenericToString(const T& value)
{
    std::ostringstream stream;
    if constexpr (std::is_same_v<T, float>)
        stream << double(value);
    else
        stream << value;
    return stream.str();
}

} // namespace Zelkor::String

/*
 * Converts a parallax limit between a percentage of the image width and pixels; both directions
 * refuse an unusable width or a non-finite result and then leave the output argument untouched.
 */
#include "displays/zkParallaxLimits.h"

#include <cmath>

namespace Zelkor::Viewer {

namespace {

bool usableWidth(double width) { return std::isfinite(width) && width > 0.0; }

} // namespace

bool PercentToPixels(double width, double percent, double& pixels)
{
    if (!usableWidth(width))
        return false;
    const double b = width * percent / 100.0;
    if (!std::isfinite(b))
        return false;
    const double f = std::floor(b);
    // Halves round towards positive infinity: 2.5 gives 3, -2.5 gives -2.
    pixels = b - f < 0.5 ? f : f + 1.0;
    return true;
}

bool PixelsToPercent(double width, double pixels, double& percent)
{
    if (!usableWidth(width))
        return false;
    const double p = 100.0 * pixels / width;
    if (!std::isfinite(p))
        return false;
    percent = p;
    return true;
}

} // namespace Zelkor::Viewer

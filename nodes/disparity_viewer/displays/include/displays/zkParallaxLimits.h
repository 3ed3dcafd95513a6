#pragma once

// The coupling of the viewer's parallax limits: the percent limits are the masters, the pixel limits
// follow the width of the input. Both answer false, leaving the result unchanged, when the width is not a
// positive finite number (no input connected) or the result would not be finite.
namespace Zelkor::Viewer {

// pixels = W pct / 100 rounded to the nearest whole number, halves upwards (-2.5 gives -2, 2.5 gives 3).
bool PercentToPixels(double width, double percent, double& pixels);

// percent = 100 pixels / W, not rounded.
bool PixelsToPercent(double width, double pixels, double& percent);

} // namespace Zelkor::Viewer

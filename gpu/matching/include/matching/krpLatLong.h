#pragma once

// Lat-long (equirectangular) frames: the size of the full frame an image belongs to, and a blur and a
// rescale that treat the frame as the sphere it maps. Such a frame covers 360 degrees horizontally, so its
// left and right edges meet, and a row at latitude phi holds 1 / cos(phi) times more pixels per degree than
// the equator. Row y of a frame of height H lies at latitude pi ((y + 0.5) / H - 0.5), counted from the
// frame's first row.
//
// Algorithm classes that hold a Format switch to lat-long kernel variants when it is valid.

#include "KRP/Image/Image.h"
#include "KRP/Math/Rect.h"

namespace KRP::LatLong {

// The size of a full lat-long frame in pixels; unset (-1, -1) by default.
class Format {
public:
    Format() = default;
    Format(int width, int height) : _width(width), _height(height) {}

    void setWidth(int width) { _width = width; }
    void setHeight(int height) { _height = height; }
    int getWidth() const { return _width; }
    int getHeight() const { return _height; }

    // Both sides positive.
    bool isValid() const { return _width > 0 && _height > 0; }

private:
    int _width = -1;
    int _height = -1;
};

// Gaussian blur of standard deviation sigma (pixels, along the equator) of an image that is a whole lat-long
// frame: rows wrap around horizontally, columns stop at the poles (the edge rows repeat). One launch of
// krpLLGaussianBlurKernel on the source's device with flags 19 over region (cut to the destination). b is
// the reach of the filter: taps up to ceil(b) pixels from the centre vertically. c scales the horizontal
// sigma. With compensate true the horizontal sigma and reach grow by 1 / cos(latitude) (up to half the
// frame's width), so that the blur covers the same solid angle at every latitude; with false it stays
// c sigma on every row. Source and destination have 1 to 4 float channels, the same count, and do not share
// pixels; sigma and b are finite and non-negative. Mismatched arguments raise Zelkor::Base::Assert.
void GaussianBlur(KRP::Image::Image const& source, KRP::Image::Image const& destination, float sigma, float b,
                  float c, bool compensate, Zelkor::Math::Rect<int> const& region);
// The same over the destination's bounds.
void GaussianBlur(KRP::Image::Image const& source, KRP::Image::Image const& destination, float sigma, float b,
                  float c, bool compensate);
// The same with b = (6 sigma + 1) / sqrt(pi) (in single precision) and c = 1.
void GaussianBlur(KRP::Image::Image const& source, KRP::Image::Image const& destination, float sigma,
                  bool compensate);

// Bilinear resampling of a lat-long frame of sourceFormat's size into one of destinationFormat's size,
// wrapping horizontally and clamping at the poles: destination pixel (x, y), counted from the destination's
// corner, samples the source at ((x + 0.5) sw / dw - 0.5, (y + 0.5) sh / dh - 0.5) counted from the
// source's corner. One launch of krpLLBilinearRescaleKernel on the source's device with flags 19 over region
// (cut to the destination). Both formats valid and the source at least as large as its format; the images
// have 1 to 4 float channels, the same count.
void BilinearRescale(KRP::Image::Image const& source, KRP::Image::Image const& destination,
                     Zelkor::Math::Rect<int> const& region, Format const& sourceFormat,
                     Format const& destinationFormat);
// The same over the destination's bounds, each image taken as a whole frame of its own size.
void BilinearRescale(KRP::Image::Image const& source, KRP::Image::Image const& destination);

} // namespace KRP::LatLong

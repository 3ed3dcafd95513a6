#pragma once

namespace Qv::Image {

class Knob;
class Knob_Closure;

// A reconstruction filter for Iop::sample: a weight for a distance from the sample point, in pixels of
// the sample's footprint. The filters that meet a pixel centre with weight 1 and every other centre with
// weight 0 (Impulse, Triangle, Box, CatmullRom and the Lanczos filters) give a pixel's value exactly when
// sampled at its centre with a footprint of one pixel; Cubic, Mitchell and Gaussian smooth.
class Filter {
public:
  enum Type : int {
    Impulse = 0,     // the pixel under the point
    Triangle = 1,    // bilinear
    Box = 2,         // the pixels within half a footprint
    Cubic = 3,       // cubic B-spline
    CatmullRom = 4,  // the interpolating cubic with slope one half
    Mitchell = 5,    // the cubic with B = C = 1/3
    Gaussian = 6,    // standard deviation half a pixel
    Lanczos2 = 7,
    Lanczos3 = 8,
    Lanczos4 = 9,
    TypeCount = 10,
  };

  explicit Filter(int type = Triangle) : _type(type) {}

  int type() const { return _type; }
  void type(int type) { _type = type; }
  // The filter's name ("Triangle"); the names end with a null entry (the options of the filter knob).
  static const char* const* names();

  // Checks the type and prepares the filter for sampling; a type outside the list becomes Triangle.
  // Calling it again after a type change takes the new type.
  void initialize();
  // The half width of the filter in footprints (0 for Impulse).
  double support() const { return _support; }
  // The weight at a distance of t footprints from the sample point.
  double weight(double t) const;

  // Declares the enumeration knob of the filter list bound to this filter's type (default label
  // "filter").
  Knob* knobs(Knob_Closure& f, const char* name = "filter", const char* label = "filter");

private:
  int _type;
  double _support = 1.0;
};

} // namespace Qv::Image

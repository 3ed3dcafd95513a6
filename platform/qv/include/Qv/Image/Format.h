#pragma once

#include "Qv/Image/Box.h"

#include <string>

namespace Qv::Image {

// An image format: width and height in pixels and the pixel aspect (pixel width over pixel height).
class Format {
public:
  Format() = default;
  Format(int width, int height, double pixelAspect = 1.0, std::string name = {})
      : _width(width), _height(height), _pixelAspect(pixelAspect), _name(std::move(name)) {}

  int width() const { return _width; }
  int height() const { return _height; }
  double pixel_aspect() const { return _pixelAspect; }
  const std::string& name() const { return _name; }
  // The format's whole area, (0, 0, width, height).
  Box box() const { return Box(0, 0, _width, _height); }
  // True for a positive width and height and a finite positive pixel aspect.
  bool valid() const;

  bool operator==(const Format& other) const = default;

private:
  int _width = 0;
  int _height = 0;
  double _pixelAspect = 1.0;
  std::string _name;
};

} // namespace Qv::Image

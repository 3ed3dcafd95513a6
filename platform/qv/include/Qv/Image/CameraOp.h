#pragma once

#include "Qv/Image/AxisOp.h"

namespace Qv::Image {

// A camera: the AxisOp knobs place it (it looks down its local -z axis, local +y up), and the knobs
// "focal" (focal length, film units, default 50), "haperture" and "vaperture" (horizontal and vertical
// film aperture, default 24.576 and 18.672), "win_translate" (x, y; default 0, 0), "win_scale"
// (x, y; default 1, 1) and "skew" (default 0) shape its projection. All per view and animatable.
// "gl_color" (the colour of its lines in the 3-D viewer) and "tile_color" (its colour in the node graph)
// are colour words 0xRRGGBBAA, default 0 (the host's own colours); they do not change its hash.
//
// projection() maps a camera-space point p = (x, y, z, 1) to clip coordinates c; the normalised
// position (c0/c3, c1/c3) has x running from -1 to 1 across the format's width and y in the same units
// (so y covers -h/(w*pixel aspect)..h/(w*pixel aspect) across the height). With a = 2*focal/haperture:
//   row 0: ( a/wsx, skew*a/wsx, wtx/wsx, 0 )
//   row 1: ( 0,     a/wsy,      wty/wsy, 0 )
//   row 2: ( 0,     0,          -(F+N)/(F-N), -2*F*N/(F-N) )   (depth, N = 0.1, F = 10000)
//   row 3: ( 0,     0,          -1,     0 )
// that is x_ndc = (a*(x + skew*y)/(-z) - wtx)/wsx and y_ndc = (a*y/(-z) - wty)/wsy, where (wtx, wty)
// is win_translate and (wsx, wsy) win_scale. The vertical aperture does not enter the projection (the
// format fixes the image's height); it is published as film_height().
// Example: a camera at the origin without rotation sees (0, 0, -10) at the format's centre, and a
// point with a*x/(-z) = 1 on the format's right edge.
// Turned into a pixel projection of a W x H format with pixel aspect pa (y scaled by W*pa/H, then
// -1..1 mapped to 0..W and 0..H) and decomposed into camera parameters, a camera reads back as:
// focal length focal/wsx, pixel aspect pa*wsx/wsy, skew angle -atan(skew*wsy/wsx) in degrees,
// centre shift (W/2 * wtx/wsx, W*pa/2 * wty/wsy), centre = translate, rotation angles = rotate.
class CameraOp : public AxisOp {
public:
  explicit CameraOp(Node* node) : AxisOp(node) {}

  const char* Class() const override { return "Camera"; }
  const char* node_help() const override;
  void knobs(Knob_Closure& f) override;
  void append(Hash& hash) override;

  Matrix4 projection() const;
  double focal_length() const { return _focal; }
  double film_width() const { return _haperture; }
  double film_height() const { return _vaperture; }
  unsigned gl_color() const { return _glColor; }
  unsigned tile_color() const { return _tileColor; }

  static constexpr double kNear = 0.1;
  static constexpr double kFar = 10000.0;

protected:
  double _focal = 50.0;
  double _haperture = 24.576;
  double _vaperture = 18.672;
  double _winTranslate[2] = {0, 0};
  double _winScale[2] = {1, 1};
  double _skew = 0.0;
  unsigned _glColor = 0;
  unsigned _tileColor = 0;
};

} // namespace Qv::Image

#pragma once

// Camera projections split into intrinsics, rotation and centre, and the camera parameters derived from
// them.
//
// A projection P (3x4) maps homogeneous world points to homogeneous pixel positions of the input format:
// x = P (X, Y, Z, 1), pixel = (x0 / x2, x1 / x2), y up. Projections are compared only up to scale.

#include "binoq/zkMatrixTypes.h"

namespace Zelkor::Binoq {

// The parameters of one camera decomposed from a projection.
class CameraData {
public:
  // The six scalar fields 0, the three vectors zero.
  CameraData();

  void setWidth(double width) { _width = width; }
  void setHeight(double height) { _height = height; }
  void setPixelAspect(double pixelAspect) { _pixelAspect = pixelAspect; }
  void setPixelSize(double pixelSize) { _pixelSize = pixelSize; }
  void setFocalLength(double focalLength) { _focalLength = focalLength; }
  void setSkewAngle(double degrees) { _skewAngle = degrees; }
  void setCentreShift(double x, double y) { _centreShift = Vector2d(x, y); }
  void setRotation(double xDegrees, double yDegrees, double zDegrees)
  {
    _rotation = Vector3d(xDegrees, yDegrees, zDegrees);
  }
  void setCentre(double x, double y, double z) { _centre = Vector3d(x, y, z); }

  // Format width and height in pixels, as passed to the decomposition.
  double getFormatWidth() const { return _width; }
  double getFormatHeight() const { return _height; }
  // Ratio of the vertical to the horizontal focal length of the intrinsic matrix.
  double getFormatPixelAspect() const { return _pixelAspect; }
  // Film aperture divided by the format width (film units per pixel).
  double getFormatPixelSize() const { return _pixelSize; }
  // Horizontal focal length in film units.
  double getFocalLength() const { return _focalLength; }
  // Skew of the pixel axes, in degrees.
  double getSkewAngle() const { return _skewAngle; }
  // Principal point offsets: (0.5 width + K(0,2), 0.5 height + K(1,2)).
  const Vector2d& getCentreShift() const { return _centreShift; }
  // Rotation angles about x, y and z, in degrees.
  const Vector3d& getRotation() const { return _rotation; }
  // Camera centre in world units.
  const Vector3d& getCentre() const { return _centre; }

private:
  double _width;
  double _height;
  double _pixelAspect;
  double _pixelSize;
  double _focalLength;
  double _skewAngle;
  Vector2d _centreShift;
  Vector3d _rotation;
  Vector3d _centre;
};

// Splits the left 3x3 block M of P (an RQ decomposition through Householder QR) into an upper-triangular
// intrinsic matrix K and an orthogonal matrix R with K R = M / m, m the magnitude of K's bottom-right
// entry before normalisation (1, or -1 for a negative entry, when that magnitude is below the smallest
// normal float). K's diagonal is normalised to (fx, fy, -1) with positive focal lengths in pixels: the
// camera looks down its -z axis. So R is a rotation when det M < 0, as for every host camera, and a
// rotation times -1 when det M > 0 (for example the same projection multiplied by -1). Degenerate or
// non-finite input gives meaningless or non-finite output; there is no failure result.
void DecomposeCameraProjection(Matrix33d& K, Matrix33d& R, const Matrix34d& P);

// As above, and the camera centre: the null vector of P, dehomogenised. When the left 3x3 block is
// singular (|det| below the smallest normal float) the homogeneous centre is not divided.
void DecomposeCameraProjection(Matrix33d& K, Matrix33d& R, Vector3d& centre, const Matrix34d& P);

// The camera parameters of P for a format of width x height pixels with the given pixel aspect, and the
// horizontal film aperture (film units): pixel size = aperture / width; focal length = pixel size K(0,0);
// pixel aspect = K(1,1) / K(0,0); skew angle = -atan(K(0,1) / (K(1,1) / pixelAspect)) in degrees; centre
// shift, rotation (degrees; gimbal case when |R(2,1)| > 0.999999) and centre as the accessors say.
CameraData DecomposeCameraProjection(const Matrix34d& P, double width, double height, double pixelAspect,
                                     double filmAperture);

} // namespace Zelkor::Binoq

#pragma once

// Pixel projections of host cameras.
//
// A projection P (3x4) maps homogeneous world points to homogeneous pixel positions of the input format:
// x = P (X, Y, Z, 1), pixel = (x0 / x2, x1 / x2), one unit per pixel, y up. The camera's normalised
// horizontal range -1..1 becomes 0..width. Every projection handed out has been divided by its Frobenius
// norm before the pixel scaling; callers compare projections only up to scale.

#include "binoq/zkMatrixTypes.h"

namespace Qv::Image {
class CameraOp;
class Format;
class Matrix4;
class Op;
}

namespace Zelkor::Binoq {

// The pixel projection of a camera for a format, with w, h and a the format's width, height and pixel
// aspect: Q = rows 0, 1 and 3 of S * projection * view (double precision), S the identity with
// S(1,1) = (w / h) a; Q is divided by its Frobenius norm; P = K0 Q with K0 rows (w/2, 0, w/2),
// (0, h/2, h/2), (0, 0, 1). False, with P untouched, when the format has no area or no finite positive
// pixel aspect, or Q is not finite or zero.
bool BuildProjection(Matrix34d& P, const Qv::Image::Matrix4& view, const Qv::Image::Matrix4& projection,
                     const Qv::Image::Format& format);

// The host camera on the node's input (input, viewOffset): the input itself when it is a camera, or,
// when it is a "JoinViews" node (a camera rig, one camera per view), the camera joined into the view that
// input is read in, through any number of joins. Null when there is none.
const Qv::Image::CameraOp* GetCameraFromInput(const Qv::Image::Op* node, int input, int viewOffset);

// The pixel projection of the host camera on the node's input (input, viewOffset) (GetCameraFromInput) (callers pass offset
// 0 for the left and 1 for the right view of a split camera input), for the format of the image on the
// node's input 0 (offset 0), which is validated first if it was not. False, with nothing written, when
// the node is null, that input is missing or not a camera, or input 0 is missing or not an image.
// Otherwise the camera's horizontal and vertical film apertures are written first, and the result is
// BuildProjection's with the camera's view matrix (the inverse of its world transform) and its
// projection matrix: false, with P untouched, when the projection is not finite.
bool GetProjectionFromInput(Qv::Image::Op* node, Matrix34d& P, double& horizontalAperture, double& verticalAperture,
                            int input, int viewOffset);

} // namespace Zelkor::Binoq

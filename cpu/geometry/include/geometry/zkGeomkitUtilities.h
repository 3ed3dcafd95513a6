#pragma once

#include "imaging/zkBox.h"
#include "imaging/zkMatrix.h"
#include "imaging/zkVector.h"

#include "binoq/zkMatrixTypes.h"

// Small stateless functions of two-view and camera geometry. Lines are (a, b, c) with a x + b y + c = 0;
// boxes are (x min, x max, y min, y max).
namespace Zelkor::Geomkit::GeomkitUtilities {

// |a x + b y + c| / sqrt(a^2 + b^2). A line at infinity (a = b = 0) is reported on standard error and
// gives positive infinity.
double computePerpendicularDistance(const GvVec2& point, const GvVec3& line);
// The intersection of two lines; false (out unchanged) for parallel lines.
bool getLineIntersection(const GvVec3& first, const GvVec3& second, GvVec2& out);
// True when every entry of P is within the tolerance of [I | 0].
bool isCanonical(const Matrix34d& P, double tolerance);
// H with P H = [diag(1, 1, -1) | 0], from the pseudo-inverse of P completed by the row (0, 0, 0, 1).
Matrix44d getCanonicalH(const Matrix34d& P);
// The segment of a line inside a box (bounds included); false when the line misses it or is at infinity.
bool getLineWithinBoundary(const GvVec3& line, const GvBox2& box, GvLine2& out);

} // namespace Zelkor::Geomkit::GeomkitUtilities

namespace Zelkor::Math {

// A = R Q with R upper triangular (positive diagonal where the decomposition allows) and Q orthogonal:
// the QR decomposition of the row-reversed transpose, with the signs of R's negative diagonal entries
// moved into Q. A singular A gives an R with a zero on its diagonal; det Q may be -1.
void rq(const Matrix33d& A, Matrix33d& R, Matrix33d& Q);

} // namespace Zelkor::Math

// The 4x4 camera matrix (row-vector form, as the Gv matrices) of a camera at eye looking at target: the
// translation by -eye, then GvLookAtMatrix(target - eye), then a roll of the image axes by roll radians.
GvMatrix44 GvLookAtCameraMatrix(const GvVec3& eye, const GvVec3& target, float roll);

#pragma once

#include "geometry/zkArchiveTraits.h"
#include "imaging/zkBox.h"
#include "imaging/zkVector.h"

#include "binoq/zkMatrixTypes.h"

#include <vector>

namespace Zelkor::Geomkit {

class ProjectionMatrix;
struct FeatureMatch;

// The nine values of a 3x3 matrix, row-major (f0 = F00, f1 = F01, ..., f8 = F22).
using Vector9d = Eigen::Matrix<double, 9, 1, kFixedVectorOptions>;

// The epipolar relation x2^T F x1 = 0 between two cameras, in conditioned coordinates (each camera's
// working box mapped to -1 .. 1); x1 is the first (left) feature of a match, x2 the second. Defined up to
// scale; every producer here normalises F to unit Frobenius norm unless said otherwise. Degenerate input
// gives non-finite values, which the callers test.
class FundamentalMatrix {
public:
    FundamentalMatrix() : _F(Matrix33d::Zero()) {}
    explicit FundamentalMatrix(const Matrix33d& F) : _F(F) {}

    const Matrix33d& getMatrix() const { return _F; }
    void setMatrix(const Matrix33d& F) { _F = F; }

    // F = [e2]x P2 P1^+ from two projections in the same coordinates (e2 = P2 C1), normalised. Two
    // projections with one centre give a zero, non-finite result.
    void set(const ProjectionMatrix& P1, const ProjectionMatrix& P2);
    // This F becomes the pixel form T^T Fc T of a conditioned matrix for a box (one box for both images),
    // normalised.
    void scaleConditionedFundamentalMatrix(const Matrix33d& conditioned, const ZkRectI& box);
    FundamentalMatrix getScaledMatrix(const ZkRectI& box) const;

    // The right null vectors of M and of M^T, each divided by its third element (M e1 = 0, M^T e2 = 0).
    static void getEpipoles(VectorXd& e1, VectorXd& e2, const Matrix33d& M);
    void getConditionedEpipoles(VectorXd& e1, VectorXd& e2) const { getEpipoles(e1, e2, _F); }
    void getScaledEpipoles(VectorXd& e1, VectorXd& e2, const ZkRectI& box) const;

    static Matrix33d vectorToMatrix(const Vector9d& f);
    static Vector9d matrixToVector(const Matrix33d& F);

    // F^T (x2, 1): the epipolar line of a second-image point in the first image; F (x1, 1) the line of a
    // first-image point in the second image.
    GvVec3 image1_epipolar_line(const GvVec2& x2) const;
    GvVec3 image2_epipolar_line(const GvVec2& x1) const;
    double image1_epipolar_distance(const GvVec2& x1, const GvVec2& x2) const;
    double image2_epipolar_distance(const GvVec2& x1, const GvVec2& x2) const;

    // The plane homography compatible with F, [e2]x F + e2 v^T, v least-squares over the matches; normalised.
    Matrix33d getAverageConditionedHomography(const std::vector<FeatureMatch*>& matches) const;

    // The essential matrix E = K F K, K = diag(h, aspect h, -1), at the one focal length h (conditioned
    // units: multiply by width / 2 for pixels) that makes the two largest singular values of E equal: a
    // grid over 0.2 .. 9.9, refined by Brent's minimiser within 0.1 of the best grid value. focal keeps
    // its value when no grid value gives a finite cost; aspect is the box's width / height.
    void getEssentialMatrixConstantFocalLength(Matrix33d& E, double& focal, double aspect) const;

private:
    Matrix33d _F;

    ZK_STORED_BODY()
};

// The error measures of a match under F (a 9-vector, row-major); x1, x2 are the conditioned positions.
struct FeatureMatchErrorFinder {
    // Sampson error r^2 / ((F x1)0^2 + (F x1)1^2 + (F^T x2)0^2 + (F^T x2)1^2), r = x2^T F x1. No guard: a
    // zero denominator gives a non-finite value.
    static double getCorrectedFeatureMatchError(const FeatureMatch* match, const Vector9d& f);
    static double sampsonError(const GvVec2& x1, const GvVec2& x2, const Vector9d& f);
    // The one-sided error r^2 / ((F x1)0^2 + (F x1)1^2): squared distance of x2 from x1's epipolar line.
    static double getFeatureMatchError(const FeatureMatch* match, const Vector9d& f);
    static double getFeatureMatchError(const FeatureMatch* match, const Matrix33d& F);
    static double oneSidedError(const GvVec2& x1, const GvVec2& x2, const Vector9d& f);
};

// The cost 1 - s2 / s1 of a focal value h: singular values of K F K with K = diag(h, aspect h, -1).
class FocalLengthCostFunction {
public:
    FocalLengthCostFunction(const Matrix33d& F, double aspect) : _F(F), _aspect(aspect) {}
    double f(double h) const;

private:
    Matrix33d _F;
    double _aspect;
};

// The epipolar line of a point as a foot point (the point's projection onto the line) and a unit
// direction. A vertical line is not handled.
struct GetEpipolarLine {
    static void getEpipolarLineInImage1(const Matrix33d& F, const GvVec2& p, GvVec2& foot, GvVec2& direction);
    static void getEpipolarLineInImage2(const Matrix33d& F, const GvVec2& p, GvVec2& foot, GvVec2& direction);
};

} // namespace Zelkor::Geomkit

ZK_STORED_CLASS(Zelkor::Geomkit::FundamentalMatrix, 0, track_never)

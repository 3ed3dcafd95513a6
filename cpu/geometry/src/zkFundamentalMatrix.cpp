/*
 * Builds and uses a fundamental matrix F, for which x2^T F x1 = 0 holds between matching points of
 * two images. F comes from two projection matrices or from rescaling a conditioned one, and yields
 * epipoles, epipolar lines, a homography and an essential matrix with its focal length. The match
 * error functions take F as nine values in row order and read conditioned positions, so their F
 * must be in conditioned coordinates as well.
 */
#include "geometry/zkFundamentalMatrix.h"

#include "geometry/zkFeature.h"
#include "geometry/zkGeomkitUtilities.h"
#include "geometry/zkProjectionMatrix.h"

#include "binoq/zkPseudoInverse.h"

#include <Eigen/Dense>
#include <boost/math/tools/minima.hpp>

#include <cfloat>
#include <cmath>

namespace Zelkor::Geomkit {

namespace {

// The matrix whose product with x is the cross product v x x.
Matrix33d crossMatrix(const Vector3d& v)
{
    Matrix33d m;
    m << 0.0, -v(2), v(1), v(2), 0.0, -v(0), -v(1), v(0), 0.0;
    return m;
}

// Pixel to conditioned coordinates of a box (inclusive), sizes formed in single precision.
Matrix33d conditioning(const ZkRectI& box)
{
    const double w = double(float(box.r - box.x + 1));
    const double h = double(float(box.t - box.y + 1));
    Matrix33d t;
    // Maps the box's edges to -1 and 1. For x = 100 and r = 299, w is 200 and the shift -400 / 200
    // = -2, so 100 goes to -1 and 300 to 1.
    t << 2.0 / w, 0.0, -(box.x + box.r + 1) / w, 0.0, 2.0 / h, -(box.y + box.t + 1) / h, 0.0, 0.0, 1.0;
    return t;
}

} // namespace

void FundamentalMatrix::set(const ProjectionMatrix& P1, const ProjectionMatrix& P2)
{
    const VectorXd& c = P1.getCentre();
    // The second epipole is the image of the first camera's centre. The two centres must differ:
    // for a shared one e2 is zero, and so is F before the division by its norm.
    const Vector3d e2 = P2.getMatrix() * Vector4d(c(0), c(1), c(2), 1.0);
    const MatrixXd P1plus = Zelkor::Numerics::PseudoInverse(MatrixXd(P1.getMatrix()));
    const Matrix33d F = crossMatrix(e2) * P2.getMatrix() * P1plus;
    _F = F / F.norm();
}

void FundamentalMatrix::scaleConditionedFundamentalMatrix(const Matrix33d& conditioned, const ZkRectI& box)
{
    const Matrix33d T = conditioning(box);
    // With conditioned points T x, the constraint (T x2)^T F (T x1) = 0 gives T^T F T for pixels.
    // One box serves both images, so they must share the same size.
    const Matrix33d F = T.transpose() * conditioned * T;
    _F = F / F.norm();
}

// Expects the stored matrix to be in conditioned coordinates; the result applies to pixels.
FundamentalMatrix FundamentalMatrix::getScaledMatrix(const ZkRectI& box) const
{
    FundamentalMatrix scaled;
    scaled.scaleConditionedFundamentalMatrix(_F, box);
    return scaled;
}

void FundamentalMatrix::getEpipoles(VectorXd& e1, VectorXd& e2, const Matrix33d& M)
{
    // Singular values come in descending order, so the last columns belong to the smallest one,
    // which is zero for a rank 2 matrix.
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(M, Eigen::ComputeFullU | Eigen::ComputeFullV);
    // M = U S V^T: the right null vector of M is V's last column, that of M^T is U's last column.
    e1 = svd.matrixV().col(2) / svd.matrixV()(2, 2);
    // Scales the epipole to (x, y, 1). An epipole at infinity has third component 0 and gives no
    // finite result.
    e2 = svd.matrixU().col(2) / svd.matrixU()(2, 2);
}

void FundamentalMatrix::getScaledEpipoles(VectorXd& e1, VectorXd& e2, const ZkRectI& box) const
{
    getEpipoles(e1, e2, getScaledMatrix(box).getMatrix());
}

// Row order, the inverse of matrixToVector: f(5) is F(1, 2).
Matrix33d FundamentalMatrix::vectorToMatrix(const Vector9d& f)
{
    Matrix33d F;
    for (int i = 0; i < 9; ++i)
        F(i / 3, i % 3) = f(i);
    return F;
}

Vector9d FundamentalMatrix::matrixToVector(const Matrix33d& F)
{
    Vector9d f;
    for (int i = 0; i < 9; ++i)
        f(i) = F(i / 3, i % 3);
    return f;
}

GvVec3 FundamentalMatrix::image1_epipolar_line(const GvVec2& x2) const
{
    const Vector3d l = _F.transpose() * Vector3d(x2.x, x2.y, 1.0);
    return {float(l(0)), float(l(1)), float(l(2))};
}

GvVec3 FundamentalMatrix::image2_epipolar_line(const GvVec2& x1) const
{
    const Vector3d l = _F * Vector3d(x1.x, x1.y, 1.0);
    return {float(l(0)), float(l(1)), float(l(2))};
}

double FundamentalMatrix::image1_epipolar_distance(const GvVec2& x1, const GvVec2& x2) const
{
    return GeomkitUtilities::computePerpendicularDistance(x1, image1_epipolar_line(x2));
}

double FundamentalMatrix::image2_epipolar_distance(const GvVec2& x1, const GvVec2& x2) const
{
    return GeomkitUtilities::computePerpendicularDistance(x2, image2_epipolar_line(x1));
}

// Homographies compatible with F have the form A + e2 v^T, with A = [e2]x F. Only the three values
// of v are free, and they are fitted to all matches by linear least squares.
Matrix33d FundamentalMatrix::getAverageConditionedHomography(const std::vector<FeatureMatch*>& matches) const
{
    VectorXd e1, e2v;
    getConditionedEpipoles(e1, e2v);
    const Vector3d e2(e2v(0), e2v(1), e2v(2));
    const Matrix33d A = crossMatrix(e2) * _F;
    // Residual of a match: x2 x (A x1 + e2 (x1 . v)) = a + b (x1 . v).
    Matrix33d normal = Matrix33d::Zero();
    Vector3d rhs = Vector3d::Zero();
    for (const FeatureMatch* match : matches) {
        const GvVec2& p1 = match->first->getConditionedPosition();
        const GvVec2& p2 = match->second->getConditionedPosition();
        const Vector3d x1(p1.x, p1.y, 1.0), x2(p2.x, p2.y, 1.0);
        const Vector3d a = x2.cross(A * x1);
        const Vector3d b = x2.cross(e2);
        // The residual's derivative by v is b x1^T, so the normal equations collect |b|^2 x1 x1^T
        // on the left and -(b . a) x1 on the right.
        normal += b.squaredNorm() * (x1 * x1.transpose());
        rhs -= b.dot(a) * x1;
    }
    const Vector3d v = Zelkor::Numerics::PseudoInverse(normal) * rhs;
    const Matrix33d H = A + e2 * v.transpose();
    return H / H.norm();
}

// An essential matrix has two equal non-zero singular values. The cost is 0 when the trial focal
// length h achieves that, and grows as they part: values 3 and 2.4 give 1 - 0.8 = 0.2.
double FocalLengthCostFunction::f(double h) const
{
    const Vector3d k(h, _aspect * h, -1.0);
    const Eigen::Matrix3d M = k.asDiagonal() * _F * k.asDiagonal();
    const Eigen::Vector3d s = Eigen::JacobiSVD<Eigen::Matrix3d>(M).singularValues();
    return 1.0 - s(1) / s(0);
}

void FundamentalMatrix::getEssentialMatrixConstantFocalLength(Matrix33d& E, double& focal, double aspect) const
{
    const FocalLengthCostFunction cost(_F, aspect);
    double best = FLT_MAX;
    // A coarse scan from 0.2 to 9.9 in steps of 0.1 finds the right valley first, as the minimiser
    // below only searches locally. A NaN cost never compares as smaller; if no cost does, focal
    // keeps the caller's value.
    for (int g = 1; g <= 98; ++g) {
        const double h = 0.1 + 0.1 * g;
        const double c = cost.f(h);
        if (c < best) {
            best = c;
            focal = h;
        }
    }
    if (best < FLT_MAX) {
        // Searches one grid step to either side, to 10 bits of precision. The result replaces the
        // grid value only if its cost is no higher.
        const auto refined = boost::math::tools::brent_find_minima([&cost](double h) { return cost.f(h); },
                                                                   focal - 0.1, focal + 0.1, 10);
        if (std::isfinite(refined.first) && refined.second <= best)
            focal = refined.first;
    }
    const Vector3d k(focal, aspect * focal, -1.0);
    E = k.asDiagonal() * _F * k.asDiagonal();
}

namespace {

// r is x2^T F x1; a0 and a1 are the first two components of F x1, b0 and b1 those of F^T x2.
struct EpipolarTerms {
    double r, a0, a1, b0, b1;
};

EpipolarTerms epipolarTerms(const GvVec2& x1, const GvVec2& x2, const Vector9d& f)
{
    const double u1 = x1.x, v1 = x1.y, u2 = x2.x, v2 = x2.y;
    const double a0 = f(0) * u1 + f(1) * v1 + f(2); // (F x1)
    const double a1 = f(3) * u1 + f(4) * v1 + f(5);
    const double a2 = f(6) * u1 + f(7) * v1 + f(8);
    const double b0 = f(0) * u2 + f(3) * v2 + f(6); // (F^T x2)
    const double b1 = f(1) * u2 + f(4) * v2 + f(7);
    return {u2 * a0 + v2 * a1 + a2, a0, a1, b0, b1};
}

} // namespace

// Approximates the squared distance of the match from the constraint, shared between both images.
// The scale of f cancels out. With f(5) = -1, f(7) = 1 and the rest 0, heights 0.3 and 0.1 give r
// = 0.2 and 0.04 / 2 = 0.02.
double FeatureMatchErrorFinder::sampsonError(const GvVec2& x1, const GvVec2& x2, const Vector9d& f)
{
    const EpipolarTerms t = epipolarTerms(x1, x2, f);
    return t.r * t.r / (t.a0 * t.a0 + t.a1 * t.a1 + t.b0 * t.b0 + t.b1 * t.b1);
}

// Squared distance of x2 from the line F x1, in the second image only. The example of sampsonError
// gives 0.04 / 1 = 0.04 here.
double FeatureMatchErrorFinder::oneSidedError(const GvVec2& x1, const GvVec2& x2, const Vector9d& f)
{
    const EpipolarTerms t = epipolarTerms(x1, x2, f);
    return t.r * t.r / (t.a0 * t.a0 + t.a1 * t.a1);
}

double FeatureMatchErrorFinder::getCorrectedFeatureMatchError(const FeatureMatch* match, const Vector9d& f)
{
    return sampsonError(match->first->getConditionedPosition(), match->second->getConditionedPosition(), f);
}

double FeatureMatchErrorFinder::getFeatureMatchError(const FeatureMatch* match, const Vector9d& f)
{
    return oneSidedError(match->first->getConditionedPosition(), match->second->getConditionedPosition(), f);
}

double FeatureMatchErrorFinder::getFeatureMatchError(const FeatureMatch* match, const Matrix33d& F)
{
    return getFeatureMatchError(match, FundamentalMatrix::matrixToVector(F));
}

namespace {

// Treats the line as y = y0 + slope * x and projects p onto it, so lb must not be zero. For the
// line (1, 2, -4) and p = (0, 0), y0 is 2, the slope -0.5 and the foot (0.8, 1.6).
void epipolarLine(const Vector3d& l, const GvVec2& p, GvVec2& foot, GvVec2& direction)
{
    const float la = float(l(0)), lb = float(l(1)), lc = float(l(2));
    GvVec2 d(1.0f, -la / lb);
    const float length = d.Length();
    direction = length > 0.0f ? GvVec2(d.x / length, d.y / length) : GvVec2(0.0f, 0.0f);
    const float y0 = -lc / lb;
    const float denominator = direction.x * direction.x + direction.y * direction.y;
    const float t = (p.x * direction.x + (p.y - y0) * direction.y) / denominator;
    foot = GvVec2(t * direction.x, t * direction.y + y0);
}

} // namespace

// p plays two parts: as a point of image 2 it defines the line, and its same coordinates are then
// projected onto that line in image 1.
void GetEpipolarLine::getEpipolarLineInImage1(const Matrix33d& F, const GvVec2& p, GvVec2& foot, GvVec2& direction)
{
    epipolarLine(F.transpose() * Vector3d(p.x, p.y, 1.0), p, foot, direction);
}

void GetEpipolarLine::getEpipolarLineInImage2(const Matrix33d& F, const GvVec2& p, GvVec2& foot, GvVec2& direction)
{
    epipolarLine(F * Vector3d(p.x, p.y, 1.0), p, foot, direction);
}

} // namespace Zelkor::Geomkit

#include "geometry/zkFundamentalMatrixCalculator.h"

#include "geometry/zkFeature.h"
#include "geometry/zkSampsonDistanceFit.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>

namespace Zelkor::Geomkit {

namespace {

const GvVec2& x1Of(const FeatureMatch* m) { return m->first->getConditionedPosition(); }
const GvVec2& x2Of(const FeatureMatch* m) { return m->second->getConditionedPosition(); }

// Row of the design matrix of the epipolar constraint x2^T F x1 = 0.
Eigen::Matrix<double, 1, 9> designRow(const FeatureMatch* m)
{
    const double u1 = x1Of(m).x, v1 = x1Of(m).y, u2 = x2Of(m).x, v2 = x2Of(m).y;
    Eigen::Matrix<double, 1, 9> row;
    row << u2 * u1, u2 * v1, u2, v2 * u1, v2 * v1, v2, u1, v1, 1.0;
    return row;
}

Vector9d normalised(const Vector9d& f)
{
    const double n = f.norm();
    return n > 0.0 ? Vector9d(f / n) : f;
}

// det(a A + B) = c0 a^3 + c1 a^2 + c2 a + c3, exactly from four evaluations.
Eigen::Vector4d cubicCoefficients(const Matrix33d& A, const Matrix33d& B)
{
    auto p = [&](double a) { return Matrix33d(a * A + B).determinant(); };
    const double p0 = p(0.0), p1 = p(1.0), pm1 = p(-1.0), p2 = p(2.0);
    const double c3 = p0;
    const double c1 = (p1 + pm1) / 2.0 - p0;
    const double odd = (p1 - pm1) / 2.0; // c0 + c2
    const double c0 = (p2 - 4.0 * c1 - c3 - 2.0 * odd) / 6.0;
    return {c0, c1, odd - c0, c3};
}

// Two vectors that span the null space of a 7x9 matrix of rank 7, by Gauss-Jordan elimination with full
// pivoting: each step pivots on the largest entry of the block not yet eliminated (rows and columns
// swapped into place, so that block stays contiguous); the two columns left without a pivot are set to
// 1 in turn (the other to 0) and the pivot columns solved for. The largest pivots leave free the columns
// in which the null space is largest (for a rectified pair, those of y2 and y1). False when the rank is
// below 7: a pivot that is not finite or not above kSmallestRelativePivot times the first (largest) one,
// where the sample fixes no pencil of matrices.
constexpr double kSmallestRelativePivot = 1e-12;

bool nullSpaceOfSevenRows(const Eigen::Matrix<double, 7, 9>& design, Vector9d& f1, Vector9d& f2)
{
    double a[7][9];
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 9; ++c)
            a[r][c] = design(r, c);
    int columnOf[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    double smallest = 0.0;
    for (int k = 0; k < 7; ++k) {
        // The largest entry (row by row, without branches), then the first of that size in row-major
        // order.
        double rowLargest[7];
        double largest = 0.0;
        for (int r = k; r < 7; ++r) {
            double m = 0.0;
            for (int c = k; c < 9; ++c) {
                const double v = std::fabs(a[r][c]);
                m = v > m ? v : m;
            }
            rowLargest[r] = m;
            largest = m > largest ? m : largest;
        }
        if (k == 0)
            smallest = kSmallestRelativePivot * largest;
        if (!(largest > smallest) || !std::isfinite(largest))
            return false;
        int row = k;
        while (rowLargest[row] != largest)
            ++row;
        int column = k;
        while (std::fabs(a[row][column]) != largest)
            ++column;
        // Columns before k are never read again.
        if (row != k)
            for (int c = k; c < 9; ++c)
                std::swap(a[k][c], a[row][c]);
        if (column != k) {
            for (int r = 0; r < 7; ++r)
                std::swap(a[r][k], a[r][column]);
            std::swap(columnOf[k], columnOf[column]);
        }
        const double inverse = 1.0 / a[k][k];
        for (int c = k + 1; c < 9; ++c)
            a[k][c] *= inverse;
        for (int r = 0; r < 7; ++r) {
            if (r == k)
                continue;
            const double factor = a[r][k];
            for (int c = k + 1; c < 9; ++c)
                a[r][c] -= factor * a[k][c];
        }
    }
    for (auto [f, free] : {std::pair<Vector9d*, int>{&f1, 7}, {&f2, 8}}) {
        f->setZero();
        (*f)(columnOf[free]) = 1.0;
        for (int k = 0; k < 7; ++k)
            (*f)(columnOf[k]) = -a[k][free];
    }
    return true;
}

// The real roots of c0 a^3 + c1 a^2 + c2 a + c3 in closed form (a lower degree when the leading
// coefficients vanish), each polished by two Newton steps; their count (at most 3) in roots.
int realCubicRoots(const Eigen::Vector4d& c, double roots[3])
{
    if (!c.allFinite())
        return 0;
    const double scale = c.cwiseAbs().maxCoeff();
    if (scale == 0.0)
        return 0;
    const Eigen::Vector4d k = c / scale;
    int count = 0;
    if (std::fabs(k(0)) < 1e-12) {
        if (std::fabs(k(1)) < 1e-12) {
            if (k(2) != 0.0)
                roots[count++] = -k(3) / k(2);
            return count;
        }
        const double disc = k(2) * k(2) - 4.0 * k(1) * k(3);
        if (disc < 0.0)
            return 0;
        const double q = -0.5 * (k(2) + std::copysign(std::sqrt(disc), k(2)));
        roots[count++] = q / k(1);
        if (q != 0.0)
            roots[count++] = k(3) / q;
    } else {
        // a^3 + b a^2 + p a + q, depressed by a = t - b / 3: t^3 + P t + Q.
        const double b = k(1) / k(0), p = k(2) / k(0), q = k(3) / k(0);
        const double P = p - b * b / 3.0;
        const double Q = 2.0 * b * b * b / 27.0 - b * p / 3.0 + q;
        const double disc = Q * Q / 4.0 + P * P * P / 27.0;
        if (disc > 0.0) {
            const double s = std::sqrt(disc);
            roots[count++] = std::cbrt(-Q / 2.0 + s) + std::cbrt(-Q / 2.0 - s) - b / 3.0;
        } else {
            const double r = std::sqrt(std::max(0.0, -P / 3.0));
            const double argument = r > 0.0 ? std::clamp(-Q / (2.0 * r * r * r), -1.0, 1.0) : 0.0;
            const double phi = std::acos(argument);
            for (int i = 0; i < 3; ++i)
                roots[count++] = 2.0 * r * std::cos((phi + 2.0 * M_PI * i) / 3.0) - b / 3.0;
        }
    }
    for (int i = 0; i < count; ++i) {
        double& x = roots[i];
        for (int step = 0; step < 2; ++step) {
            const double f = ((k(0) * x + k(1)) * x + k(2)) * x + k(3);
            const double d = (3.0 * k(0) * x + 2.0 * k(1)) * x + k(2);
            if (d != 0.0 && std::isfinite(f / d))
                x -= f / d;
        }
    }
    return count;
}

} // namespace

void FundamentalMatrixCalculator::setFeatureMatches(std::vector<FeatureMatch*>* matches)
{
    _matches = matches;
    capturePositions();
    _golden.clear();
    if (!matches)
        return;
    for (FeatureMatch* m : *matches)
        if (m->user || (m->first && m->first->getIsGolden()))
            _golden.push_back(m);
}

int FundamentalMatrixCalculator::calculateFundamentalFromNPoints(const std::vector<FeatureMatch*>& sample,
                                                                 std::vector<Vector9d>& solutions) const
{
    Eigen::Matrix<double, 7, 9> design;
    for (int i = 0; i < 7; ++i)
        design.row(i) = designRow(sample[std::size_t(i)]);
    return solveSevenPoint(design, solutions);
}

int FundamentalMatrixCalculator::calculateFundamentalFromSample(const int* sample, std::vector<Vector9d>& solutions) const
{
    Eigen::Matrix<double, 7, 9> design;
    for (int i = 0; i < 7; ++i) {
        const std::size_t k = std::size_t(sample[i]);
        const double u1 = _packed.u1[k], v1 = _packed.v1[k], u2 = _packed.u2[k], v2 = _packed.v2[k];
        design.row(i) << u2 * u1, u2 * v1, u2, v2 * u1, v2 * v1, v2, u1, v1, 1.0;
    }
    return solveSevenPoint(design, solutions);
}

int FundamentalMatrixCalculator::solveSevenPoint(const Eigen::Matrix<double, 7, 9>& design, std::vector<Vector9d>& solutions)
{
    Vector9d f1, f2;
    if (!design.allFinite() || !nullSpaceOfSevenRows(design, f1, f2))
        return 0;
    const Matrix33d F1 = FundamentalMatrix::vectorToMatrix(f1), F2 = FundamentalMatrix::vectorToMatrix(f2);
    // det(a F1 + (1 - a) F2) = det(a (F1 - F2) + F2).
    double roots[3];
    const int count = realCubicRoots(cubicCoefficients(F1 - F2, F2), roots);
    for (int i = 0; i < count; ++i)
        solutions.push_back(roots[i] * f1 + (1.0 - roots[i]) * f2);
    return count;
}

void FundamentalMatrixCalculator::capturePositions()
{
    _packed.assign(_matches);
    _lastRefit.valid = false;
}

double FundamentalMatrixCalculator::calculateFundamentalMatrixError(const Vector9d& f, double bound) const
{
    return truncatedSampsonSum(normalised(f), threshold, _packed, bound);
}

int FundamentalMatrixCalculator::getNumGoldenMatchesSatisfied(const Vector9d& f) const
{
    // Called for every candidate of the search: most lists have no golden match.
    if (_golden.empty())
        return 0;
    const Vector9d fn = normalised(f);
    int count = 0;
    for (const FeatureMatch* m : _golden)
        if (double(float(sampsonError(x1Of(m), x2Of(m), fn))) < threshold)
            ++count;
    return count;
}

void FundamentalMatrixCalculator::searchBatch(Mapsac::Batch<Vector9d>& batch)
{
    const int threads = std::min(mtGetNProcs(), int(batch.results.size())), thread = mtGetProcID();
    if (thread >= threads)
        return;
    auto solve = [this](const int* sample, std::vector<Vector9d>& candidates) {
        calculateFundamentalFromSample(sample, candidates);
    };
    auto golden = [this](const Vector9d& f) { return getNumGoldenMatchesSatisfied(f); };
    // Most candidates lose to the best by far: the screen shows it at a fraction of the sum's cost; the
    // others get the sum itself, so every comparison has the outcome and every kept error the value of
    // calculateFundamentalMatrixError.
    auto error = [this](const Vector9d& f, double bound) {
        const Vector9d fn = normalised(f);
        if (bound < Mapsac::kLargeError && truncatedSampsonSumExceeds(fn, threshold, _packed, bound))
            return Mapsac::kLargeError;
        return truncatedSampsonSum(fn, threshold, _packed, bound);
    };
    Mapsac::searchShare(thread, threads, batch, solve, golden, error, [this] { return isInterrupted(); });
}

int FundamentalMatrixCalculator::linearRefit(const Vector9d& f, Vector9d& fitted, int& fittedInliers) const
{
    // The search's best candidate is refitted for the stop and again as the refinement's start.
    if (_lastRefit.valid && _lastRefit.f == f) {
        fitted = _lastRefit.fitted;
        fittedInliers = _lastRefit.fittedInliers;
        return _lastRefit.inliers;
    }
    const int inliers = linearRefitOnce(f, fitted, fittedInliers);
    _lastRefit = {true, f, fitted, inliers, fittedInliers};
    return inliers;
}

int FundamentalMatrixCalculator::linearRefitOnce(const Vector9d& f, Vector9d& fitted, int& fittedInliers) const
{
    constexpr int kInverseIterations = 3;
    fitted = f;
    const double* u1 = _packed.u1.data();
    const double* v1 = _packed.v1.data();
    const double* u2 = _packed.u2.data();
    const double* v2 = _packed.v2.data();
    auto isInlier = [&](const Vector9d& g, std::size_t i) {
        const double a0 = g(0) * u1[i] + g(1) * v1[i] + g(2), a1 = g(3) * u1[i] + g(4) * v1[i] + g(5);
        const double b0 = g(0) * u2[i] + g(3) * v2[i] + g(6), b1 = g(1) * u2[i] + g(4) * v2[i] + g(7);
        const double r = u2[i] * a0 + v2[i] * a1 + g(6) * u1[i] + g(7) * v1[i] + g(8);
        return threshold * (a0 * a0 + a1 * a1 + b0 * b0 + b1 * b1) > r * r;
    };
    // The linear least-squares F of f's inliers: the eigenvector of A^T A (A their design matrix) of the
    // smallest eigenvalue, by inverse iteration from f, which lies close to it.
    Eigen::Matrix<double, 9, 9> AtA = Eigen::Matrix<double, 9, 9>::Zero();
    int inliers = 0;
    for (std::size_t i = 0; i < _packed.count; ++i) {
        if (!isInlier(f, i))
            continue;
        ++inliers;
        Vector9d row;
        row << u2[i] * u1[i], u2[i] * v1[i], u2[i], v2[i] * u1[i], v2[i] * v1[i], v2[i], u1[i], v1[i], 1.0;
        AtA.noalias() += row * row.transpose();
    }
    fittedInliers = 0;
    if (inliers < 8 || !AtA.allFinite())
        return inliers;
    const Eigen::LDLT<Eigen::Matrix<double, 9, 9>> factors(AtA);
    fitted = normalised(f);
    for (int step = 0; step < kInverseIterations; ++step)
        fitted = normalised(Vector9d(factors.solve(fitted)));
    if (!fitted.allFinite())
        return inliers;
    for (std::size_t i = 0; i < _packed.count; ++i)
        fittedInliers += isInlier(fitted, i) ? 1 : 0;
    return inliers;
}

int FundamentalMatrixCalculator::inliersForTheStop(const Vector9d& f) const
{
    Vector9d fitted;
    int fittedInliers = 0;
    return std::max(linearRefit(f, fitted, fittedInliers), fittedInliers);
}

void FundamentalMatrixCalculator::calculateFundamentalMatrixWithMapsac(FundamentalMatrix& F)
{
    capturePositions();
    const int workers = std::max(1, mtGetNProcs());
    auto run = [&](Mapsac::Batch<Vector9d>& batch) {
        Mapsac::runBatch(
            batch, workers, [&] { forkMember(&FundamentalMatrixCalculator::searchBatch, &batch); }, [&] { searchBatch(batch); });
    };
    const Mapsac::Candidate<Vector9d> best = Mapsac::search<Vector9d>(
        int(_matches->size()), 7, sampleCount, run, [this](const Vector9d& f) { return inliersForTheStop(f); },
        [this] { return isInterrupted(); }, _samplesDrawn);
    if (isInterrupted())
        return;
    int bestCount = 0;
    double bestError = Mapsac::kLargeError;
    Vector9d linear;
    if (calculateFundamentalOverconstrained(_golden, linear)) {
        F.setMatrix(FundamentalMatrix::vectorToMatrix(linear));
        bestCount = getNumGoldenMatchesSatisfied(linear);
        bestError = calculateFundamentalMatrixError(linear, Mapsac::kLargeError);
    }
    if (!best.found)
        return;
    const int count = getNumGoldenMatchesSatisfied(best.model);
    if (count > bestCount) {
        F.setMatrix(FundamentalMatrix::vectorToMatrix(best.model));
    } else if (count == bestCount && calculateFundamentalMatrixError(best.model, bestError) < bestError) {
        F.setMatrix(FundamentalMatrix::vectorToMatrix(best.model));
    }
}

void FundamentalMatrixCalculator::calculateInlierMatches(const FundamentalMatrix& F)
{
    if (!inlierMatches || !_matches)
        return;
    inlierMatches->clear();
    if (outlierMatches)
        outlierMatches->clear();
    const Vector9d f = normalised(FundamentalMatrix::matrixToVector(F.getMatrix()));
    for (FeatureMatch* m : *_matches) {
        if (threshold > sampsonError(x1Of(m), x2Of(m), f))
            inlierMatches->push_back(m);
        else if (outlierMatches)
            outlierMatches->push_back(m);
    }
}

void FundamentalMatrixCalculator::splitCapturedMatches(const FundamentalMatrix& F)
{
    inlierMatches->clear();
    if (outlierMatches)
        outlierMatches->clear();
    const Vector9d f = normalised(FundamentalMatrix::matrixToVector(F.getMatrix()));
    for (std::size_t i = 0; i < _packed.count; ++i) {
        // The operations of sampsonError, in its order.
        const double u1 = _packed.u1[i], v1 = _packed.v1[i], u2 = _packed.u2[i], v2 = _packed.v2[i];
        const double a0 = f(0) * u1 + f(1) * v1 + f(2), a1 = f(3) * u1 + f(4) * v1 + f(5);
        const double a2 = f(6) * u1 + f(7) * v1 + f(8);
        const double b0 = f(0) * u2 + f(3) * v2 + f(6), b1 = f(1) * u2 + f(4) * v2 + f(7);
        const double r = u2 * a0 + v2 * a1 + a2;
        FeatureMatch* m = (*_matches)[i];
        if (threshold > r * r / (a0 * a0 + a1 * a1 + b0 * b0 + b1 * b1))
            inlierMatches->push_back(m);
        else if (outlierMatches)
            outlierMatches->push_back(m);
    }
}

void FundamentalMatrixCalculator::makeFundamentalRank2(Matrix33d& F)
{
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(F, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Vector3d s = svd.singularValues();
    s(2) = 0.0;
    F = svd.matrixU() * s.asDiagonal() * svd.matrixV().transpose();
}

void FundamentalMatrixCalculator::calculateFundamentalMatrixNonLinear(FundamentalMatrix& F)
{
    if (isInterrupted())
        return;
    Vector9d f = normalised(FundamentalMatrix::matrixToVector(F.getMatrix()));
    if (SampsonDistanceFit(*inlierMatches, robustScale()).fitNineValues(f))
        F.setMatrix(FundamentalMatrix::vectorToMatrix(f));
}

void FundamentalMatrixCalculator::calculateFundamentalMatrixNonLinearRankConstrained(FundamentalMatrix& F)
{
    if (isInterrupted())
        return;
    Matrix33d rankTwo = F.getMatrix();
    SampsonDistanceFit(*inlierMatches, robustScale()).fitRankTwo(rankTwo);
    F.setMatrix(rankTwo);
}

void FundamentalMatrixCalculator::refine(FundamentalMatrix& F)
{
    if (inlierMatches->size() >= 10)
        calculateFundamentalMatrixNonLinear(F);
    Matrix33d rankTwo = F.getMatrix();
    makeFundamentalRank2(rankTwo);
    F.setMatrix(rankTwo);
    calculateFundamentalMatrixNonLinearRankConstrained(F);
}

bool FundamentalMatrixCalculator::calculateFundamentalMatrix(FundamentalMatrix& F)
{
    if (!_matches || !inlierMatches || _matches->size() < 7)
        return false;
    calculateFundamentalMatrixWithMapsac(F);
    if (isInterrupted()) {
        calculateInlierMatches(F);
        return false;
    }
    // The refinement starts from the linear least-squares F of the search's inliers when that holds at
    // least as many (it averages out the noise of the seven sampled matches), made rank 2 and split
    // again. F is refined through its seven values on the inliers, splits the matches again and is
    // refined again until the split holds; the inliers of the last split are those of the F returned.
    Matrix33d rankTwo = F.getMatrix();
    Vector9d fitted;
    int fittedInliers = 0;
    if (const int inliers = linearRefit(FundamentalMatrix::matrixToVector(rankTwo), fitted, fittedInliers);
        fittedInliers > 0 && inliers <= fittedInliers)
        rankTwo = FundamentalMatrix::vectorToMatrix(fitted);
    makeFundamentalRank2(rankTwo);
    F.setMatrix(rankTwo);
    splitCapturedMatches(F);
    for (int round = 0; round < kRefinementRounds; ++round) {
        const std::vector<FeatureMatch*> previous = *inlierMatches;
        calculateFundamentalMatrixNonLinearRankConstrained(F);
        splitCapturedMatches(F);
        if (isInterrupted())
            return false;
        if (*inlierMatches == previous)
            break;
    }
    return true;
}

bool FundamentalMatrixCalculator::calculateFundamentalMatrixLinear(FundamentalMatrix& F)
{
    if (!_matches || !inlierMatches || _matches->size() < 7)
        return false;
    calculateFundamentalMatrixWithMapsac(F);
    calculateInlierMatches(F);
    return true;
}

bool FundamentalMatrixCalculator::optimizeFundamentalMatrix(FundamentalMatrix& F)
{
    if (!inlierMatches || inlierMatches->size() < 7)
        return false;
    refine(F);
    return true;
}

double FundamentalMatrixCalculator::getRobustTransferError(const FundamentalMatrix& F) const
{
    if (!_matches)
        return 0.0;
    const Vector9d f = normalised(FundamentalMatrix::matrixToVector(F.getMatrix()));
    double sum = 0.0;
    for (const FeatureMatch* m : *_matches) {
        const double e = oneSidedError(x1Of(m), x2Of(m), f);
        sum += std::isfinite(e) ? std::min(e / threshold, 2.0) : 2.0;
    }
    return sum;
}

double FundamentalMatrixCalculator::getGRICscore(const FundamentalMatrix& F) const
{
    const double n = _matches ? double(_matches->size()) : 0.0;
    return getRobustTransferError(F) + n * 4.1588830833596715 + 7.0 * std::log(4.0 * n);
}

bool calculateFundamentalOverconstrained(const std::vector<FeatureMatch*>& matches, Vector9d& f)
{
    if (matches.size() < 8)
        return false;
    Eigen::Matrix<double, Eigen::Dynamic, 9> design(Eigen::Index(matches.size()), 9);
    for (std::size_t i = 0; i < matches.size(); ++i)
        design.row(Eigen::Index(i)) = designRow(matches[i]);
    if (!design.allFinite())
        return false;
    const Eigen::JacobiSVD<Eigen::Matrix<double, Eigen::Dynamic, 9>> svd(design, Eigen::ComputeFullV);
    Matrix33d F = FundamentalMatrix::vectorToMatrix(svd.matrixV().col(8));
    FundamentalMatrixCalculator::makeFundamentalRank2(F);
    f = FundamentalMatrix::matrixToVector(F);
    return true;
}

} // namespace Zelkor::Geomkit

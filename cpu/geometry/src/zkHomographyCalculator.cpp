/*
 * Estimates the homography that carries the first feature of each match onto the second, robustly
 * against wrong matches. A random search over four-match samples picks a model, the matches are
 * then split into inliers and outliers by squared transfer error, and a least-squares pass over
 * the inliers refines the result. Each stage reads what the one before left in the shared matrix
 * and lists, so their order is fixed. A solved flag lets later calls reuse the result, and an
 * interruption leaves it unset.
 */
#include "geometry/zkHomographyCalculator.h"

#include "geometry/zkFeature.h"

#include "binoq/zkLevenbergMarquardt.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>

namespace Zelkor::Geomkit {

namespace {

// Scales h to unit length; a zero vector is returned as it is, which avoids dividing by zero.
Vector9d normalised(const Vector9d& h)
{
    const double n = h.norm();
    return n > 0.0 ? Vector9d(h / n) : h;
}

// Squared distance in the second image between x2 and the mapped x1. The scale of h cancels in u /
// w and v / w. A point mapped to infinity (w = 0) gives an infinite or NaN error, which callers
// must handle.
float transfer(const GvVec2& x1, const GvVec2& x2, const Vector9d& h)
{
    const double u = h(0) * x1.x + h(1) * x1.y + h(2);
    const double v = h(3) * x1.x + h(4) * x1.y + h(5);
    const double w = h(6) * x1.x + h(7) * x1.y + h(8);
    const float dx = x2.x - float(u / w), dy = x2.y - float(v / w);
    return dx * dx + dy * dy;
}

// Residuals x2 - H x1 (dehomogenised, single precision) of point pairs, H from the normalised parameters.
class TransferFunction : public Numerics::LeastSquaresFunction {
public:
    // Nine parameters and two residuals per point pair. The point vectors are held by reference,
    // so they must outlive this object.
    TransferFunction(const std::vector<GvVec2>& source, const std::vector<GvVec2>& target)
        : LeastSquaresFunction(9, 2 * int(source.size())), _source(source), _target(target)
    {
    }
    void f(const VectorXd& x, VectorXd& residuals) override
    {
        // Normalising here makes the residuals independent of the length of x, so the minimiser
        // may let the nine parameters drift in scale without changing the fit.
        const Vector9d h = normalised(Vector9d(x));
        for (std::size_t i = 0; i < _source.size(); ++i) {
            const GvVec2& p = _source[i];
            const double w = h(6) * p.x + h(7) * p.y + h(8);
            residuals(Eigen::Index(2 * i)) = double(_target[i].x - float((h(0) * p.x + h(1) * p.y + h(2)) / w));
            residuals(Eigen::Index(2 * i + 1)) = double(_target[i].y - float((h(3) * p.x + h(4) * p.y + h(5)) / w));
        }
    }

private:
    const std::vector<GvVec2>& _source;
    const std::vector<GvVec2>& _target;
};

bool refine(Matrix33d& H, const std::vector<GvVec2>& source, const std::vector<GvVec2>& target)
{
    VectorXd x = normalised(FundamentalMatrix::matrixToVector(H));
    TransferFunction function(source, target);
    Numerics::LevenbergMarquardt(function).minimize(x);
    // A diverged minimisation is dropped here, leaving the caller's H as it was.
    if (!x.allFinite())
        return false;
    H = FundamentalMatrix::vectorToMatrix(normalised(Vector9d(x)));
    return true;
}

void positionsOf(const std::vector<FeatureMatch*>& matches, std::vector<GvVec2>& source, std::vector<GvVec2>& target)
{
    source.clear();
    target.clear();
    for (const FeatureMatch* m : matches) {
        source.push_back(m->first->getConditionedPosition());
        target.push_back(m->second->getConditionedPosition());
    }
}

} // namespace

float HomographyCalculator::transferError(const FeatureMatch* m, const Vector9d& h)
{
    return transfer(m->first->getConditionedPosition(), m->second->getConditionedPosition(), h);
}

// Keeps the caller's pointer, so the vector must stay alive while this object uses it. The golden
// subset is collected once here, which spares the search from testing every match for each
// candidate.
void HomographyCalculator::setFeatureMatches(std::vector<FeatureMatch*>* matches)
{
    _matches = matches;
    _golden.clear();
    if (!matches)
        return;
    for (FeatureMatch* m : *matches)
        if (m->first && m->first->getIsGolden())
            _golden.push_back(m);
}

// Solves for eight entries with the ninth fixed at 1. Multiplying x2 = u / w out by w gives one
// linear equation, and y2 gives another, so four matches fill the 8x8 system. For example (2, 3)
// -> (4, 5) gives the rows 2 3 1 0 0 0 -8 -12 = 4 and 0 0 0 2 3 1 -10 -15 = 5.
void HomographyCalculator::calculateHomographyFromFourPoints(const std::vector<FeatureMatch*>& sample, Vector9d& h)
{
    Eigen::Matrix<double, 8, 8> A;
    Eigen::Matrix<double, 8, 1> b;
    for (int i = 0; i < 4; ++i) {
        const GvVec2& p1 = sample[std::size_t(i)]->first->getConditionedPosition();
        const GvVec2& p2 = sample[std::size_t(i)]->second->getConditionedPosition();
        const double x1 = p1.x, y1 = p1.y, x2 = p2.x, y2 = p2.y;
        A.row(2 * i) << x1, y1, 1.0, 0.0, 0.0, 0.0, -x1 * x2, -y1 * x2;
        A.row(2 * i + 1) << 0.0, 0.0, 0.0, x1, y1, 1.0, -x1 * y2, -y1 * y2;
        b(2 * i) = x2;
        b(2 * i + 1) = y2;
    }
    const Eigen::Matrix<double, 8, 1> solution = A.householderQr().solve(b);
    h << solution, 1.0;
}

// Sum of the squared errors, each capped at threshold so that a wrong match costs a fixed amount
// however far off it is. With threshold 4, errors of 1, 9 and NaN add up to 1 + 4 + 4 = 9.
double HomographyCalculator::calculateHomographyError(const Vector9d& h, double bound) const
{
    const Vector9d hn = normalised(h);
    double sum = 0.0;
    for (const FeatureMatch* m : *_matches) {
        const double e = double(transferError(m, hn));
        sum += std::isfinite(e) ? std::min(e, threshold) : threshold;
        // The sum can't shrink, so a candidate already above the bound is abandoned without
        // visiting the remaining matches.
        if (sum > bound)
            return Mapsac::kLargeError;
    }
    return sum;
}

int HomographyCalculator::getNumGoldenMatchesSatisfied(const Vector9d& h) const
{
    const Vector9d hn = normalised(h);
    int count = 0;
    for (const FeatureMatch* m : _golden)
        if (threshold > double(transferError(m, hn)))
            ++count;
    return count;
}

// Runs on every worker of the fork, each taking its own share of the batch. Workers beyond the
// number of result slots return at once.
void HomographyCalculator::searchBatch(Mapsac::Batch<Vector9d>& batch)
{
    const int threads = std::min(mtGetNProcs(), int(batch.results.size())), thread = mtGetProcID();
    if (thread >= threads)
        return;
    const std::vector<FeatureMatch*>& matches = *_matches;
    // Local to this call, so concurrent workers don't overwrite each other's samples.
    std::vector<FeatureMatch*> sampleMatches(4);
    auto solve = [&](const int* sample, std::vector<Vector9d>& candidates) {
        for (int i = 0; i < 4; ++i)
            sampleMatches[std::size_t(i)] = matches[std::size_t(sample[i])];
        Vector9d h;
        calculateHomographyFromFourPoints(sampleMatches, h);
        candidates.push_back(h);
    };
    auto golden = [this](const Vector9d& h) { return getNumGoldenMatchesSatisfied(h); };
    auto error = [this](const Vector9d& h, double bound) { return calculateHomographyError(h, bound); };
    Mapsac::searchShare(thread, threads, batch, solve, golden, error, [this] { return isInterrupted(); });
}

int HomographyCalculator::countInliers(const Vector9d& h) const
{
    const Vector9d hn = normalised(h);
    int count = 0;
    // A NaN error makes the comparison false, so such a match isn't counted.
    for (const FeatureMatch* m : *_matches)
        count += threshold > double(transferError(m, hn)) ? 1 : 0;
    return count;
}

void HomographyCalculator::calculateHomographyWithMapsac()
{
    const int workers = std::max(1, mtGetNProcs());
    auto run = [&](Mapsac::Batch<Vector9d>& batch) {
        Mapsac::runBatch(
            batch, workers, [&] { forkMember(&HomographyCalculator::searchBatch, &batch); }, [&] { searchBatch(batch); });
    };
    const Mapsac::Candidate<Vector9d> best = Mapsac::search<Vector9d>(
        int(_matches->size()), 4, sampleCount, run, [this](const Vector9d& h) { return countInliers(h); },
        [this] { return isInterrupted(); }, _samplesDrawn);
    if (isInterrupted())
        return;
    // With no finite model found, _H keeps its previous value.
    if (best.found && best.model.allFinite())
        _H = FundamentalMatrix::vectorToMatrix(normalised(best.model));
}

// Splits the matches by the current _H. The inlier list is required and the outlier list optional;
// non-finite errors fail the comparison and count as outliers.
void HomographyCalculator::calculateInlierMatches()
{
    if (!inlierMatches || !_matches)
        return;
    inlierMatches->clear();
    if (outlierMatches)
        outlierMatches->clear();
    const Vector9d h = FundamentalMatrix::matrixToVector(_H);
    for (FeatureMatch* m : *_matches) {
        if (threshold > double(transferError(m, h)))
            inlierMatches->push_back(m);
        else if (outlierMatches)
            outlierMatches->push_back(m);
    }
}

// Adopts a homography from the caller and marks it solved, so a later calculateHomography returns
// without searching. Fewer than four matches leave everything unchanged.
void HomographyCalculator::calculateInlierMatches(const Matrix33d& H)
{
    if (!_matches || _matches->size() < 4)
        return;
    _H = H;
    _solved = true;
    calculateInlierMatches();
}

void HomographyCalculator::calculateHomographyNonLinear()
{
    // Four matches already determine a homography exactly, so refinement needs at least a fifth.
    if (isInterrupted() || !inlierMatches || inlierMatches->size() < 5)
        return;
    HomographyOptimizer::optimizeHomography(_H, *inlierMatches);
}

bool HomographyCalculator::calculateHomography()
{
    if (_solved)
        return true;
    if (!_matches || _matches->size() < 4)
        return false;
    calculateHomographyWithMapsac();
    calculateInlierMatches();
    calculateHomographyNonLinear();
    // Returning before the flag is set means the next call runs the whole estimation again.
    if (isInterrupted())
        return false;
    _solved = true;
    return true;
}

bool HomographyCalculator::optimizeHomography()
{
    if (_solved)
        calculateHomographyNonLinear();
    return _solved;
}

// Solves first if needed, then adds a capped error per match to penalties that depend on n. Errors
// are in units of threshold and capped at 4, so one of 8 * threshold counts the same as a NaN.
// With 100 perfect matches the score is 277.26 + 8 * ln(400), about 325.2.
double HomographyCalculator::getGRICscore()
{
    calculateHomography();
    const double n = _matches ? double(_matches->size()) : 0.0;
    double sum = 0.0;
    if (_matches) {
        const Vector9d h = FundamentalMatrix::matrixToVector(_H);
        for (const FeatureMatch* m : *_matches) {
            const double e = double(transferError(m, h));
            sum += std::isfinite(e) ? std::min(e / threshold, 4.0) : 4.0;
        }
    }
    return sum + n * 2.772588722239781 + 8.0 * std::log(4.0 * n);
}

// Turns a homography between conditioned coordinates into one between pixels of box. T maps the
// box to [-1, 1] on both axes and Tinv undoes it. The bounds are inclusive, hence the + 1: x = 0
// and r = 99 give w = 100, with 0 going to -1, 50 to 0 and 100 to 1.
Matrix33d HomographyCalculator::scaleConditionedHomography(const Matrix33d& H, const ZkRectI& box)
{
    const double w = double(float(box.r - box.x + 1)), h = double(float(box.t - box.y + 1));
    Matrix33d T, Tinv;
    T << 2.0 / w, 0.0, -(box.x + box.r + 1) / w, 0.0, 2.0 / h, -(box.y + box.t + 1) / h, 0.0, 0.0, 1.0;
    Tinv << w / 2.0, 0.0, (box.x + box.r + 1) / 2.0, 0.0, h / 2.0, (box.y + box.t + 1) / 2.0, 0.0, 0.0, 1.0;
    return Tinv * H * T;
}

bool HomographyOptimizer::optimizeHomography(Matrix33d& H, const std::vector<GvVec2>& source,
                                             const std::vector<GvVec2>& target)
{
    // The vectors are paired by index, so unequal sizes are refused, and H is left unchanged.
    if (source.size() != target.size() || source.size() < 5)
        return false;
    return refine(H, source, target);
}

bool HomographyOptimizer::optimizeHomography(Matrix33d& H, const std::vector<FeatureMatch*>& matches)
{
    if (matches.size() < 5)
        return false;
    std::vector<GvVec2> source, target;
    positionsOf(matches, source, target);
    return refine(H, source, target);
}

} // namespace Zelkor::Geomkit

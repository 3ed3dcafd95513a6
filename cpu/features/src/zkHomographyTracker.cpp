/*
 * Tracks features between two cameras where the motion around them is close to a homography.
 * initializeTrack collects the matches the cameras already share and builds a search tree over
 * them; calculateHomography fits a local homography to the ones near a feature, and
 * extendFeatureTrack follows the feature with it, until postTrack clears this state. trackPosition
 * does the actual following: it aligns windows over the mip levels and accepts the result on its
 * correlation. trackFeature uses none of the stored matches and works on two plain images, with an
 * exhaustive search to find the right peak first.
 */
#include "features/zkHomographyTracker.h"

#include "features/zkBilinearSample.h"

#include <geometry/zkCamera.h>
#include <geometry/zkFeature.h>
#include <geometry/zkFeatureTrack.h>
#include <geometry/zkHomographyCalculator.h>
#include <geometry/zkScene.h>
#include <geometry/zkStructureAndMotionParameters.h>
#include <geometry/zkZeroPlacement.h>

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace Zelkor::Geomkit {

namespace {

constexpr double kTiny = 1.1754943508222875e-38;

// Flattens H row by row, so h[6] to h[8] hold the row that gives the denominator.
HomographyMotionPredictor predictorOf(const Matrix33d& H)
{
    HomographyMotionPredictor predictor;
    for (int i = 0; i < 9; ++i)
        predictor.h[std::size_t(i)] = float(H(i / 3, i % 3));
    return predictor;
}

// A window of the first image around a position, sampled every other pixel, ready to be correlated with
// windows of the second image that a predictor maps it to.
class VerificationWindow {
public:
    // Samples the first image once and keeps the mapped positions and the sums, so that trying
    // another displacement costs samples of the second image alone. A half of 4 steps through -4,
    // -2, 0, 2 and 4, which makes 25 samples.
    VerificationWindow(const ZkTextureF& first, const GvVec2& centre, int half, const HomographyMotionPredictor& predictor)
    {
        const auto& h = predictor.h;
        for (int i = -half; i <= half; i += 2)
            for (int j = -half; j <= half; j += 2) {
                const float s = centre.x + float(j), t = centre.y + float(i);
                const float w = h[6] * s + h[7] * t + h[8];
                _mapped.push_back(std::fabs(w) > 1.1754944e-38f
                                      ? GvVec2((h[0] * s + h[1] * t + h[2]) / w, (h[3] * s + h[4] * t + h[5]) / w)
                                      : GvVec2(s, t));
                const double a = bilinearSample(first, s, t)[0];
                _values.push_back(a);
                _sum += a;
                _squares += a * a;
            }
    }
    // The normalised cross-correlation with the mapped window shifted by e in the second image; -1 when a
    // sample leaves it.
    float correlate(const ZkTextureF& second, const GvVec2& e) const
    {
        const float x0 = float(second.xIndexer.origin), x1 = float(second.xIndexer.origin + second.width() - 1);
        const float y0 = float(second.yIndexer.origin), y1 = float(second.yIndexer.origin + second.height() - 1);
        double sb = 0.0, sab = 0.0, sbb = 0.0;
        for (std::size_t k = 0; k < _values.size(); ++k) {
            const GvVec2 q = _mapped[k] + e;
            // A NaN position fails these comparisons and also ends in -1.
            if (!(q.x >= x0 && q.x <= x1 && q.y >= y0 && q.y <= y1))
                return -1.0f;
            const double b = bilinearSample(second, q.x, q.y)[0];
            sb += b;
            sab += _values[k] * b;
            sbb += b * b;
        }
        const double n = double(_values.size());
        // Rounding can push the variance of a flat window slightly below 0, which the square root
        // could not take; the small term in the divisor prevents a division by 0.
        const double varianceA = std::max(0.0, _squares - _sum * _sum / n), varianceB = std::max(0.0, sbb - sb * sb / n);
        return float((sab - _sum * sb / n) / (std::sqrt(varianceA * varianceB) + 4.7019774e-38));
    }

private:
    std::vector<GvVec2> _mapped;
    std::vector<double> _values;
    double _sum = 0.0;
    double _squares = 0.0;
};

// Correlations over the whole-pixel displacements (i, j) of a square, |i| and |j| at most radius.
class SearchSquare {
public:
    explicit SearchSquare(int radius)
        : _radius(radius), _side(2 * radius + 1), _values(std::size_t(_side) * std::size_t(_side), -1.0f)
    {
    }
    // Stored row by row: with radius 2 the side is 5, (-2, -2) is element 0 and (0, 0) is element
    // 12.
    float& at(int i, int j) { return _values[std::size_t(j + _radius) * std::size_t(_side) + std::size_t(i + _radius)]; }
    float at(int i, int j) const { return _values[std::size_t(j + _radius) * std::size_t(_side) + std::size_t(i + _radius)]; }
    // The displacement of the highest correlation (no displacement when it ties, else the first in row
    // order).
    void best(int& bestI, int& bestJ) const
    {
        bestI = bestJ = 0;
        for (int j = -_radius; j <= _radius; ++j)
            for (int i = -_radius; i <= _radius; ++i)
                if (at(i, j) > at(bestI, bestJ))
                    bestI = i, bestJ = j;
    }
    // The highest local maximum more than 2 pixels from (bestI, bestJ); -1 when there is none.
    float rival(int bestI, int bestJ) const
    {
        // The distance is the larger of the two axis differences. A slope falling away from the
        // best peak does not count: at 3 pixels it still has a higher neighbour at 2 pixels, so
        // isPeak refuses it.
        float highest = -1.0f;
        for (int j = -_radius; j <= _radius; ++j)
            for (int i = -_radius; i <= _radius; ++i)
                if (std::max(std::abs(i - bestI), std::abs(j - bestJ)) > 2 && at(i, j) > highest && isPeak(i, j))
                    highest = at(i, j);
        return highest;
    }

private:
    bool isPeak(int i, int j) const
    {
        // Ties pass, so a point on a plateau can count as a peak; at the edge of the square just
        // the neighbours inside it are compared.
        for (int v = std::max(j - 1, -_radius); v <= std::min(j + 1, _radius); ++v)
            for (int u = std::max(i - 1, -_radius); u <= std::min(i + 1, _radius); ++u)
                if (at(u, v) > at(i, j))
                    return false;
        return true;
    }

    int _radius;
    int _side;
    std::vector<float> _values;
};

} // namespace

// Pairs up the features of both cameras that share a track. Point k in _points is the first
// feature's position of match k, and calculateHomography relies on this when it turns tree indices
// into matches.
void FeatureMatchSet::setMatches(Camera* first, Camera* second)
{
    reset();
    if (!first || !second)
        return;
    for (Feature* f : first->getFeatures()) {
        FeatureTrack* track = f->getFeatureTrack();
        Feature* g = track ? track->getFeature(second) : nullptr;
        if (!g)
            continue;
        Point point(2);
        point << f->getPosition().x, f->getPosition().y;
        auto match = std::make_unique<FeatureMatch>();
        match->first = f;
        match->second = g;
        match->user = track->getIsGolden();
        // With the room reserved before the point is added, the append after release() needs no
        // allocation, so the two lists keep equal lengths and the match is not leaked.
        _matches.reserve(_matches.size() + 1);
        _points.push_back(point);
        _matches.push_back(match.release());
    }
}

void FeatureMatchSet::reset()
{
    _matches.deleteAll();
    _points.clear();
}

// Must run before calculateHomography and the extendFeatureTrack without a predictor, which fail
// as long as no cameras are set. Without valid matches the tree is not rebuilt, and
// calculateHomography returns before querying it.
void HomographyTracker::initializeTrack(Camera* first, Camera* second)
{
    _firstCamera = first;
    _secondCamera = second;
    _matchSet.setMatches(first, second);
    if (_matchSet.getIsValid()) {
        _matchTree = Zelkor::KDTree<float>();
        _matchTree.createTree(_matchSet, 10);
    }
}

void HomographyTracker::postTrack()
{
    _firstCamera = _secondCamera = nullptr;
    _matchSet.reset();
    _matchTree = Zelkor::KDTree<float>();
}

// Fits H to up to 32 known matches near position and maps position with it. Returns false without
// writing predicted if the state is missing, fewer than 8 matches are inliers, or the mapped
// point's denominator is too small; H is the identity in the first case and the calculator's
// result in the others.
bool HomographyTracker::calculateHomography(GvVec2& predicted, Matrix33d& H, const GvVec2& position) const
{
    H = Matrix33d::Identity();
    if (!_firstCamera || !_secondCamera || !_matchSet.getIsValid())
        return false;
    std::vector<Zelkor::KDNeighbour> neighbours;
    Zelkor::KDPointSet<float>::Point query(2);
    query << position.x, position.y;
    _matchTree.approxNearestNeighbourBBF(neighbours, query, _matchSet, 32, 0.0, 200);
    std::vector<FeatureMatch*> nearest, inliers;
    for (const Zelkor::KDNeighbour& n : neighbours)
        nearest.push_back(_matchSet.getFeatureMatch(n.first));
    HomographyCalculator calculator;
    calculator.sampleCount = StructureAndMotionParameters::H_MAPSAC_ITERATIONS;
    calculator.threshold = double(StructureAndMotionParameters::SQR_DISTANCE_THRESHOLD);
    calculator.inlierMatches = &inliers;
    calculator.setFeatureMatches(&nearest);
    calculator.calculateHomography();
    H = calculator.getScaledHomography(_firstCamera->getWorkingBox());
    if (inliers.size() < 8)
        return false;
    const Eigen::Vector3d p = H * Eigen::Vector3d(position.x, position.y, 1.0);
    if (!(std::fabs(p[2]) > kTiny))
        return false;
    predicted = GvVec2(float(p[0] / p[2]), float(p[1] / p[2]));
    return true;
}

Feature* HomographyTracker::extendFeatureTrack(FeatureTrack* track, Feature* feature, Camera* second,
                                               ImageWindowTracker& windowTracker) const
{
    if (!_firstCamera || !_secondCamera || !feature)
        return nullptr;
    GvVec2 predicted;
    Matrix33d H;
    if (!calculateHomography(predicted, H, feature->getPosition()))
        return nullptr;
    const HomographyMotionPredictor predictor = predictorOf(H);
    return extendFeatureTrack(track, feature, second, windowTracker, &predictor);
}

// Follows the feature with the given predictor and, if maxReturnDistance is positive, also
// requires the way back to end near the start. The new feature joins the track together with its
// correlation, but the caller has to add it to the camera.
Feature* HomographyTracker::extendFeatureTrack(FeatureTrack* track, Feature* feature, Camera* second,
                                               ImageWindowTracker& windowTracker,
                                               const HomographyMotionPredictor* predictor) const
{
    if (!track || !feature || !feature->getCamera() || !second || !predictor)
        return nullptr;
    GvVec2 position;
    float c = 0.0f;
    if (!trackPosition(*feature, *second, windowTracker, *predictor, position, c))
        return nullptr;
    if (maxReturnDistance > 0.0f && !returnsTo(*feature, position, *second, windowTracker, *predictor))
        return nullptr;
    auto found = std::make_unique<Feature>(0.0f);
    found->setPosition(position);
    found->setCamera(second);
    track->addFeature(found.get(), c);
    return found.release();
}

bool HomographyTracker::trackPosition(const Feature& feature, const Camera& second, ImageWindowTracker& windowTracker,
                                      const HomographyMotionPredictor& predictor, GvVec2& position, float& score) const
{
    windowTracker.subtractMean = true;
    const ZkRectI& box = feature.getCamera()->getWorkingBox();
    // Levels narrower than this are skipped. For a working box 2000 wide, capped to 1024, a
    // divisor of 128 and a patch size of 7 give 8 * 15 = 120.
    const int minWidth = std::max(1, std::min(box.r - box.x + 1, 1024) / minLevelDivisor) * (2 * featurePatchSize + 1);
    GvVec2 d;
    float scaleA = 0.0f, scaleB = 0.0f;
    if (!trackLevels(feature, second, windowTracker, predictor, minWidth, d, scaleA, scaleB))
        return false;
    const float c = correlateFeatureTrack(&feature, &second, d * (1.0f / scaleB), &predictor);
    // Negated so that a NaN correlation fails as well; position and score are then left unwritten.
    if (!(c > matchThreshold))
        return false;
    const GvVec2 p = feature.getPosition();
    const auto& h = predictor.h;
    // d is measured from the point the predictor maps p to, not from p, so that point is rebuilt
    // here in level-0 pixels before d is added. With both scales 2, a mapped x of 110 and d.x = 3,
    // the result is (3 + 220) / 2 = 111.5.
    const double u = double(h[0]) * p.x + double(h[1]) * p.y + h[2];
    const double v = double(h[3]) * p.x + double(h[4]) * p.y + h[5];
    const double w = double(h[6]) * p.x + double(h[7]) * p.y + h[8];
    const GvVec2 at = std::fabs(w) > 1.1754944e-38 ? GvVec2(float(scaleA * u / w), float(scaleA * v / w))
                                                   : GvVec2(p.x * scaleA, p.y * scaleA);
    position = GvVec2((d.x + at.x) / scaleB, (d.y + at.y) / scaleB);
    score = c;
    return true;
}

// Tracks from the found position back into the first camera with the inverse homography and
// compares the end point with the original. A homography without a finite inverse, or a return
// track whose correlation is too low, counts as a failure.
bool HomographyTracker::returnsTo(const Feature& feature, const GvVec2& position, Camera& second,
                                  ImageWindowTracker& windowTracker, const HomographyMotionPredictor& predictor) const
{
    Matrix33d H;
    for (int i = 0; i < 9; ++i)
        H(i / 3, i % 3) = double(predictor.h[std::size_t(i)]);
    Matrix33d inverse;
    bool invertible = false;
    H.computeInverseWithCheck(inverse, invertible);
    if (!invertible || !inverse.allFinite())
        return false;
    Feature probe(0.0f);
    probe.setPosition(position);
    probe.setCamera(&second);
    GvVec2 back;
    float score = 0.0f;
    if (!trackPosition(probe, *feature.getCamera(), windowTracker, predictorOf(inverse), back, score))
        return false;
    const GvVec2 error = back - feature.getPosition();
    return std::sqrt(error.x * error.x + error.y * error.y) <= maxReturnDistance;
}

// Finds the coarsest level that trackLevels would use and returns its window half-size in level-0
// pixels: 7 pixels at level 3 make 56. The level tests repeat those of trackLevels and
// trackPosition and must change together with them, or the search would cover a different range
// than the pyramid. Returns 0 if no level qualifies, which leaves just the centre to search.
int HomographyTracker::searchRadius(const Camera& first, const Camera& second) const
{
    const ZkRectI& box = first.getWorkingBox();
    const int minWidth = std::max(1, std::min(box.r - box.x + 1, 1024) / minLevelDivisor) * (2 * featurePatchSize + 1);
    const float width = StructureAndMotionParameters::WORKING_IMAGE_WIDTH;
    const int L = std::min(std::min(first.imageMipMap.levelCount(), second.imageMipMap.levelCount()) - 2, 8);
    for (int level = L; level >= 0; --level) {
        const ZkTextureF& a = first.imageMipMap.level(level);
        const int W = a.width(), H = a.height();
        if (W <= 3 || W < minWidth || H <= 3 || float(W) > maxWindowScale * width)
            continue;
        const float h = float(W) < width ? float(featurePatchSize) : float(featurePatchSize) * float(W) / width;
        return int(std::ceil(h * float(1 << level)));
    }
    return 0;
}

// Correlates the square patch around the feature, 2r + 1 samples a side, with its mapped
// counterpart in the second working image, shifted by e in feature units. Returns -1 if an image
// is absent or a sample falls outside the second one. feature and predictor are used unchecked and
// must not be null.
float HomographyTracker::correlateFeatureTrack(const Feature* feature, const Camera* second, const GvVec2& e,
                                               const HomographyMotionPredictor* predictor) const
{
    const Camera* first = feature->getCamera();
    if (!first || !second || !first->workingImage.data() || !second->workingImage.data())
        return -1.0f;
    const ZkTextureF &A = first->workingImage, &B = second->workingImage;
    const float ws = float(first->getWorkingScale());
    const GvVec2 p = feature->getPosition();
    const auto& h = predictor->h;
    const int r = featurePatchSize;
    const float bx0 = float(B.xIndexer.origin), bx1 = float(B.xIndexer.origin + B.width() - 1);
    const float by0 = float(B.yIndexer.origin), by1 = float(B.yIndexer.origin + B.height() - 1);
    float sa = 0.0f, sb = 0.0f, sab = 0.0f, saa = 0.0f, sbb = 0.0f;
    int n = 0;
    for (int i = -r; i <= r; ++i)
        for (int j = -r; j <= r; ++j) {
            // The patch steps in working-image pixels but the predictor expects feature units, so
            // s and t are divided by ws before mapping and the result is multiplied by it again.
            const float s = p.x * ws + float(j), t = p.y * ws + float(i);
            const float u = s / ws, v = t / ws;
            const float w = h[6] * u + h[7] * v + h[8];
            GvVec2 q = std::fabs(w) > 1.1754944e-38f ? GvVec2(ws * (h[0] * u + h[1] * v + h[2]) / w, ws * (h[3] * u + h[4] * v + h[5]) / w)
                                                     : GvVec2(s, t);
            q += GvVec2(e.x * ws, e.y * ws);
            if (!(q.x >= bx0 && q.x <= bx1 && q.y >= by0 && q.y <= by1))
                return -1.0f;
            const float a = bilinearSample(A, s, t)[0], b = bilinearSample(B, q.x, q.y)[0];
            sa += a;
            sb += b;
            sab += a * b;
            saa += a * a;
            sbb += b * b;
            ++n;
        }
    const float fn = float(n);
    return (sab - sa * sb / fn) /
           (std::sqrt(std::max(0.0f, saa - sa * sa / fn) * std::max(0.0f, sbb - sb * sb / fn)) + 4.7019774e-38f);
}

// Finds where start moves to in the second image, with H as the prediction in the images' own
// coordinates. On failure score is 0 and position keeps its value.
bool HomographyTracker::trackFeature(GvVec2& position, float& score, const Matrix33d& H, const GvVec2& start,
                                     ZkTextureF& firstImage, ZkTextureF& secondImage) const
{
    score = 0.0f;
    if (!firstImage.data() || !secondImage.data())
        return false;
    // The origins are read before the placements are made, because the code below works with both
    // images starting at (0, 0).
    const GvVec2 o1(float(firstImage.xIndexer.origin), float(firstImage.yIndexer.origin));
    const GvVec2 o2(float(secondImage.xIndexer.origin), float(secondImage.yIndexer.origin));
    const ZeroPlacement firstPlacement(firstImage), secondPlacement(secondImage);
    firstImage.SetEdgeMethod(kZkEdgeClamp, kZkEdgeClamp);
    secondImage.SetEdgeMethod(kZkEdgeClamp, kZkEdgeClamp);

    Scene scene;
    Camera* first = scene.createCamera(0, 1.0, {0, 0, firstImage.width() - 1, firstImage.height() - 1}, 1.0f, 1.0f);
    Camera* second = scene.createCamera(0, 2.0, {0, 0, secondImage.width() - 1, secondImage.height() - 1}, 1.0f, 1.0f);
    first->setLuminanceImage(firstImage, 1.0f, false);
    second->setLuminanceImage(secondImage, 1.0f, false);

    Matrix33d to = Matrix33d::Identity(), from = Matrix33d::Identity();
    from(0, 2) = o1.x;
    from(1, 2) = o1.y;
    to(0, 2) = -o2.x;
    to(1, 2) = -o2.y;
    // Adds the first origin, applies H and subtracts the second origin: with origins 30 and 10 in
    // x and H the identity, 5 becomes 35 and then 25.
    const Matrix33d shifted = to * H * from;

    auto feature = std::make_unique<Feature>(1.0f);
    feature->setPosition(start - o1);
    feature->setCamera(first);
    first->addFeature(feature.get());
    const Feature& own = *feature.release();

    // Every whole-pixel displacement of the search square around the prediction, correlated over the
    // wider verification window.
    const HomographyMotionPredictor predictor = predictorOf(shifted);
    const int radius = searchRadius(*first, *second);
    const VerificationWindow window(firstImage, own.getPosition(), kVerificationScale * featurePatchSize, predictor);
    SearchSquare square(radius);
    for (int j = -radius; j <= radius; ++j)
        for (int i = -radius; i <= radius; ++i)
            square.at(i, j) = window.correlate(secondImage, GvVec2(float(i), float(j)));
    int bestI = 0, bestJ = 0;
    square.best(bestI, bestJ);
    // The peak must stand out from its rivals, or repeated texture could send the track to the
    // wrong copy: 0.9 against 0.85 leaves 0.05 to compare with the margin. Without a rival the
    // peak is measured against -1.
    if (!(square.at(bestI, bestJ) - square.rival(bestI, bestJ) >= kDistinctPeakMargin))
        return false;

    const Eigen::Vector3d q = shifted * Eigen::Vector3d(own.getPosition().x, own.getPosition().y, 1.0);
    if (!(std::fabs(q[2]) > kTiny))
        return false;
    const GvVec2 peak(float(q[0] / q[2]) + float(bestI), float(q[1] / q[2]) + float(bestJ));
    const auto atPeak = [&](const GvVec2& p) { return std::max(std::fabs(p.x - peak.x), std::fabs(p.y - peak.y)) <= 1.5f; };

    ImageWindowTracker windowTracker(windowResolution());
    GvVec2 found;
    float c = 0.0f;
    if (!trackPosition(own, *second, windowTracker, predictor, found, c) || !atPeak(found)) {
        // The pyramid ended on another minimum: track again from the peak.
        Matrix33d toPeak = Matrix33d::Identity();
        // The shift is multiplied in after the homography, so the predictor now lands on the peak
        // and the pyramid starts from there.
        toPeak(0, 2) = bestI;
        toPeak(1, 2) = bestJ;
        if (!trackPosition(own, *second, windowTracker, predictorOf(toPeak * shifted), found, c) || !atPeak(found))
            return false;
    }
    score = c;
    // found is relative to the second image's zeroed origin, so o2 brings it back to the caller's
    // coordinates.
    position = found + o2;
    return true;
}

} // namespace Zelkor::Geomkit

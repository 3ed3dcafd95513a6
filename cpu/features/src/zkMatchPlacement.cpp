#include "features/zkMatchPlacement.h"

#include "features/zkChunkedFork.h"
#include "features/zkImageWindowTracker.h"
#include "features/zkKDTree.h"

#include <geometry/zkCamera.h>
#include <geometry/zkFeature.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>

namespace Zelkor::Geomkit {

namespace {

// Level-0 pixels of a camera's image mip chain per feature unit (working-box pixel); 0 without pixels.
float levelScale(const Camera& camera)
{
    if (!camera.imageMipMap.data() || !camera.gradientMipMap.data())
        return 0.0f;
    const ZkRectI& box = camera.getWorkingBox();
    return float(double(camera.imageMipMap.width()) / double(box.r - box.x + 1));
}

// The affine motion of feature coordinates (rows x, y of [linear | translation], relative to p) that fits
// the neighbouring matches in least squares, over the neighbours that `use` marks; false when they do not
// fix it.
bool fitAffine(const std::vector<FeatureMatch*>& matches, const std::vector<KDNeighbour>& near,
               const std::vector<char>& use, GvVec2 p, Eigen::Matrix<double, 3, 2>& motion)
{
    Eigen::Matrix3d ata = Eigen::Matrix3d::Zero();
    Eigen::Matrix<double, 3, 2> atb = Eigen::Matrix<double, 3, 2>::Zero();
    int count = 0;
    for (std::size_t n = 0; n < near.size(); ++n) {
        if (!use[n])
            continue;
        const GvVec2 l = matches[near[n].first]->first->getPosition() - p;
        const GvVec2 r = matches[near[n].first]->second->getPosition();
        const Eigen::Vector3d v(l.x, l.y, 1.0);
        ata += v * v.transpose();
        atb.col(0) += v * double(r.x);
        atb.col(1) += v * double(r.y);
        ++count;
    }
    if (count < 6 || !(std::fabs(ata.determinant()) >= 1e-9))
        return false;
    motion = ata.ldlt().solve(atb);
    return true;
}

// The affine motion, as a homography of feature coordinates, that maps p to q and fits the motion of the
// neighbouring matches: fitted to all of them, then again without those farther from the fit than three
// times the median distance (and than a pixel), so that a few wrong matches among them do not distort
// the window. False when the neighbours do not fix it.
bool localMotion(const std::vector<FeatureMatch*>& matches, const std::vector<KDNeighbour>& near, GvVec2 p, GvVec2 q,
                 HomographyMotionPredictor& predictor)
{
    std::vector<char> use(near.size(), 1);
    Eigen::Matrix<double, 3, 2> x;
    if (!fitAffine(matches, near, use, p, x))
        return false;
    std::vector<double> distances(near.size());
    for (std::size_t n = 0; n < near.size(); ++n) {
        const GvVec2 l = matches[near[n].first]->first->getPosition() - p;
        const GvVec2 r = matches[near[n].first]->second->getPosition();
        const Eigen::Vector2d fitted = x.transpose() * Eigen::Vector3d(l.x, l.y, 1.0);
        distances[n] = std::hypot(fitted.x() - double(r.x), fitted.y() - double(r.y));
    }
    std::vector<double> sorted = distances;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
    const double cut = std::max(1.0, 3.0 * sorted[sorted.size() / 2]);
    for (std::size_t n = 0; n < near.size(); ++n)
        use[n] = distances[n] <= cut;
    if (!fitAffine(matches, near, use, p, x))
        return false;
    predictor.h = {float(x(0, 0)), float(x(1, 0)), float(q.x - x(0, 0) * p.x - x(1, 0) * p.y),
                   float(x(0, 1)), float(x(1, 1)), float(q.y - x(0, 1) * p.x - x(1, 1) * p.y), 0.0f, 0.0f, 1.0f};
    return true;
}

} // namespace

void placeMatchesByWindowTracking(const Camera& left, const Camera& right, const std::vector<FeatureMatch*>& matches)
{
    using Parameters = MatchPlacementParameters;
    const float scale = levelScale(left);
    if (matches.empty() || scale == 0.0f || scale != levelScale(right) || left.imageMipMap.levelCount() < 2 ||
        right.imageMipMap.levelCount() < 2)
        return;
    KDVectorPointSet<float> lefts;
    for (const FeatureMatch* m : matches) {
        KDVectorPointSet<float>::Point point(2);
        point[0] = m->first->getPosition().x;
        point[1] = m->first->getPosition().y;
        lefts.points.push_back(point);
    }
    KDTree<float> tree;
    tree.createTree(lefts, 10);

    // Found positions first, moves after: every window starts under the motion of the matches as found.
    std::vector<GvVec2> placed(matches.size());
    forkChunks(int(matches.size()), 64, [&](int i) {
        const GvVec2 p = matches[std::size_t(i)]->first->getPosition(), q = matches[std::size_t(i)]->second->getPosition();
        placed[std::size_t(i)] = q;
        std::vector<KDNeighbour> near;
        tree.approxNearestNeighbourBBF(near, lefts(unsigned(i)), lefts, Parameters::NEIGHBOURS, 0.0, 0);
        HomographyMotionPredictor predictor;
        if (!localMotion(matches, near, p, q, predictor))
            return;
        ImageWindowTracker tracker(2 * Parameters::WINDOW_RADIUS + 2);
        GvVec2 d(0.0f, 0.0f);
        const float radius = float(Parameters::WINDOW_RADIUS);
        for (int level = 1; level >= 0; --level) {
            const float s = scale / float(1 << level); // level pixels per feature unit
            const GvBox2 window{p.x * s - radius, p.x * s + radius, p.y * s - radius, p.y * s + radius};
            GvVec2 found = d * s;
            tracker.trackWindow(found, window, left.imageMipMap.level(level), right.imageMipMap.level(level),
                                right.gradientMipMap.level(level), Parameters::ITERATIONS, s, predictor);
            d = found * (1.0f / s);
        }
        if (std::hypot(d.x, d.y) < Parameters::MAX_MOVE)
            placed[std::size_t(i)] = q + d;
    });
    for (std::size_t i = 0; i < matches.size(); ++i)
        matches[i]->second->setPosition(placed[i]);
}

} // namespace Zelkor::Geomkit

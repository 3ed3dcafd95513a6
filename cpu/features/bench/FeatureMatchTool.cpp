// Detects, describes and matches the keypoints of two images as the solver does, for
// bench/features_vs_opencv.py: each image becomes a camera, gets multi-scale Harris keypoints with their
// descriptors, and the two cameras are matched by KeypointCameraMatcher (mutual ratio test at 0.8, then
// the model check unless MODEL is "none": "fundamental" or "homography", then uniqueness).
// COUNT is the number of keypoint locations the detector selects, or "all" for every candidate that
// keeps SEPARATION (camera pixels, 2 as in the solver) from the ones selected before it.
// Images are raw: int32 width, int32 height, then width x height float32 values, top row first.
// Runs once and writes "milliseconds leftCount rightCount" and then one "leftX leftY rightX rightY" line
// per match (pixel centres at integer + 0.5); the benchmark repeats the call, interleaved with its peers.
// With "tracked" each match's right position is re-placed by window tracking (trackedRightPositions).
#include "BenchImages.h"
#include "features/zkChunkedFork.h"
#include "features/zkImageWindowTracker.h"
#include "features/zkKDTree.h"
#include "features/zkKeypointCameraMatcher.h"
#include "features/zkKeypointDescriptorBuilder.h"
#include "features/zkMultiScaleHarrisDetector.h"

#include <Eigen/Dense>

#include <geometry/zkCamera.h>
#include <geometry/zkFeature.h>
#include <geometry/zkScene.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <string>

using namespace Zelkor::Geomkit;

namespace {

Camera* describedCamera(Scene& scene, int view, ZkTextureF& image, int count, int separation)
{
    Camera* camera = Bench::imageCamera(scene, view, image);
    ScaleSpacePyramid pyramid;
    pyramid.buildImagePyramid(camera->imageMipMap);
    MultiScaleHarrisDetector detector;
    detector.initialSeparation = separation;
    detector.minimumSeparation = separation;
    detector.detectFeatures(camera, &pyramid, count > 0 ? count : 1, count <= 0);
    KeypointDescriptorBuilder::buildDescriptors(camera, &pyramid);
    return camera;
}

// The match's right position re-placed by window tracking: the left keypoint's 11 x 11 window is followed
// into the right image on mip levels 1 and 0, starting at the matched position, under the affine motion
// fitted to the matches of the 32 left positions nearest to it. A result more than 3 pixels from the
// matched position, or without enough neighbours for the fit, keeps the matched position.
std::vector<GvVec2> trackedRightPositions(const Camera& a, const Camera& b, const std::vector<FeatureMatch*>& matches)
{
    const int n = int(matches.size());
    std::vector<GvVec2> out(matches.size());
    Zelkor::KDVectorPointSet<float> lefts;
    for (const FeatureMatch* m : matches) {
        Zelkor::KDVectorPointSet<float>::Point point(2);
        point[0] = m->first->getPosition().x;
        point[1] = m->first->getPosition().y;
        lefts.points.push_back(point);
    }
    Zelkor::KDTree<float> tree;
    tree.createTree(lefts, 10);
    forkChunks(n, 64, [&](int i) {
        const GvVec2 p = matches[std::size_t(i)]->first->getPosition(), q = matches[std::size_t(i)]->second->getPosition();
        out[std::size_t(i)] = q;
        std::vector<Zelkor::KDNeighbour> near;
        tree.approxNearestNeighbourBBF(near, lefts(unsigned(i)), lefts, 32, 0.0, 0);
        Eigen::Matrix3d ata = Eigen::Matrix3d::Zero();
        Eigen::Matrix<double, 3, 2> atb = Eigen::Matrix<double, 3, 2>::Zero();
        for (const Zelkor::KDNeighbour& neighbour : near) {
            const GvVec2 l = matches[neighbour.first]->first->getPosition() - p;
            const GvVec2 r = matches[neighbour.first]->second->getPosition();
            const Eigen::Vector3d v(l.x, l.y, 1.0);
            ata += v * v.transpose();
            atb.col(0) += v * double(r.x);
            atb.col(1) += v * double(r.y);
        }
        if (near.size() < 6 || std::fabs(ata.determinant()) < 1e-9)
            return;
        const Eigen::Matrix<double, 3, 2> x = ata.ldlt().solve(atb);
        HomographyMotionPredictor predictor;
        predictor.h = {float(x(0, 0)), float(x(1, 0)), float(q.x - x(0, 0) * p.x - x(1, 0) * p.y),
                       float(x(0, 1)), float(x(1, 1)), float(q.y - x(0, 1) * p.x - x(1, 1) * p.y), 0.0f, 0.0f, 1.0f};
        ImageWindowTracker tracker(32);
        GvVec2 d(0.0f, 0.0f);
        for (int level = 1; level >= 0; --level) {
            const float s = float(1 << level);
            const GvBox2 window{p.x / s - 5.0f, p.x / s + 5.0f, p.y / s - 5.0f, p.y / s + 5.0f};
            GvVec2 found = d * (1.0f / s);
            tracker.trackWindow(found, window, a.imageMipMap.level(level), b.imageMipMap.level(level),
                                b.gradientMipMap.level(level), 25, 1.0f / s, predictor);
            d = found * s;
        }
        if (std::hypot(d.x, d.y) < 3.0f)
            out[std::size_t(i)] = q + d;
    });
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || argc > 8) {
        std::cerr << "usage: features_match_tool left.raw right.raw matches.txt [count|all] [none|fundamental|homography]"
                     " [separation] [tracked]\n";
        return 2;
    }
    const std::string countArgument = argc > 4 ? argv[4] : "4000";
    const int count = countArgument == "all" ? 0 : std::stoi(countArgument);
    const std::string model = argc > 5 ? argv[5] : "fundamental";
    const int separation = argc > 6 ? std::stoi(argv[6]) : 2;
    const bool tracked = argc > 7 && std::string(argv[7]) == "tracked";
    ZkTextureF left, right;
    if (!Bench::readImage(argv[1], left) || !Bench::readImage(argv[2], right)) {
        std::cerr << "cannot read the images\n";
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    Scene scene;
    Camera* a = describedCamera(scene, 0, left, count, separation);
    Camera* b = describedCamera(scene, 1, right, count, separation);
    KeypointCameraMatcher matcher(a, b, KeypointMatcherParams::MATCHING_THRESHOLD);
    matcher.checkInliers = model != "none";
    matcher.useHomography = model == "homography";
    matcher.createMatches();
    std::vector<FeatureMatch*> list(matcher.getMatches().begin(), matcher.getMatches().end());
    std::vector<GvVec2> rights;
    for (const FeatureMatch* m : list)
        rights.push_back(m->second->getPosition());
    if (tracked)
        rights = trackedRightPositions(*a, *b, list);
    const double milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::ofstream out(argv[3]);
    out << milliseconds << ' ' << a->getFeatures().size() << ' ' << b->getFeatures().size() << '\n';
    for (std::size_t i = 0; i < list.size(); ++i)
        out << list[i]->first->getPosition().x << ' ' << list[i]->first->getPosition().y << ' ' << rights[i].x << ' '
            << rights[i].y << '\n';
    return 0;
}

// Detects, describes and matches the keypoints of two images as the solver does, for
// bench/features_vs_opencv.py: each image becomes a camera, gets multi-scale Harris keypoints with their
// descriptors, and the two cameras are matched by KeypointCameraMatcher (mutual ratio test at 0.8, then
// the model check unless MODEL is "none": "fundamental" or "homography", then uniqueness, then the right
// keypoints placed by window tracking unless "untracked" is given).
// COUNT is the number of keypoint locations the detector selects, "all" for every candidate that keeps
// SEPARATION (camera pixels, 2 as in the solver) from the ones selected before it, "response:R" for every
// such candidate whose corner response reaches R, or "response" for R the detector's faint-corner response.
// Images are raw: int32 width, int32 height, then width x height float32 values, top row first.
// Runs once and writes "milliseconds leftCount rightCount" and then one "leftX leftY rightX rightY" line
// per match (pixel centres at integer + 0.5); the benchmark repeats the call, interleaved with its peers.
#include "BenchImages.h"
#include "features/zkKeypointCameraMatcher.h"
#include "features/zkKeypointDescriptorBuilder.h"
#include "features/zkMultiScaleHarrisDetection.h"
#include "features/zkMultiScaleHarrisDetector.h"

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

// How many keypoint locations the detector selects: count of them, or every candidate (count 0) whose
// corner response reaches minimumResponse.
struct Budget {
    int count = 0;
    float minimumResponse = 0.0f;
};

Budget parseBudget(const std::string& argument)
{
    const std::string prefix = "response:";
    if (argument == "all")
        return {};
    if (argument == "response")
        return {0, MultiScaleHarrisParameters::FAINT_RESPONSE};
    if (argument.rfind(prefix, 0) == 0)
        return {0, std::stof(argument.substr(prefix.size()))};
    return {std::stoi(argument), 0.0f};
}

Camera* describedCamera(Scene& scene, int view, ZkTextureF& image, const Budget& budget, int separation)
{
    Camera* camera = Bench::imageCamera(scene, view, image);
    ScaleSpacePyramid pyramid;
    pyramid.buildImagePyramid(camera->imageMipMap);
    MultiScaleHarrisDetector detector;
    detector.initialSeparation = separation;
    detector.minimumSeparation = separation;
    detector.minimumResponse = budget.minimumResponse;
    detector.detectFeatures(camera, &pyramid, budget.count > 0 ? budget.count : 1, budget.count <= 0);
    KeypointDescriptorBuilder::buildDescriptors(camera, &pyramid);
    return camera;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || argc > 8) {
        std::cerr << "usage: features_match_tool left.raw right.raw matches.txt [count|all|response|response:R] [none|fundamental|homography]"
                     " [separation] [untracked]\n";
        return 2;
    }
    const Budget budget = parseBudget(argc > 4 ? argv[4] : "4000");
    const std::string model = argc > 5 ? argv[5] : "fundamental";
    const int separation = argc > 6 ? std::stoi(argv[6]) : 2;
    const bool untracked = argc > 7 && std::string(argv[7]) == "untracked";
    ZkTextureF left, right;
    if (!Bench::readImage(argv[1], left) || !Bench::readImage(argv[2], right)) {
        std::cerr << "cannot read the images\n";
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    Scene scene;
    Camera* a = describedCamera(scene, 0, left, budget, separation);
    Camera* b = describedCamera(scene, 1, right, budget, separation);
    KeypointCameraMatcher matcher(a, b, KeypointMatcherParams::MATCHING_THRESHOLD);
    matcher.checkInliers = model != "none";
    matcher.useHomography = model == "homography";
    matcher.placeByWindowTracking = !untracked;
    matcher.createMatches();
    const double milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::ofstream out(argv[3]);
    out << milliseconds << ' ' << a->getFeatures().size() << ' ' << b->getFeatures().size() << '\n';
    for (const FeatureMatch* m : matcher.getMatches())
        out << m->first->getPosition().x << ' ' << m->first->getPosition().y << ' ' << m->second->getPosition().x << ' '
            << m->second->getPosition().y << '\n';
    return 0;
}

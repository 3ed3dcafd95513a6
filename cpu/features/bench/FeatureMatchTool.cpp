// Detects, describes and matches the keypoints of two images as the solver does, for
// bench/features_vs_opencv.py: each image becomes a camera, gets up to COUNT multi-scale Harris
// keypoints with their descriptors, and the two cameras are matched by KeypointCameraMatcher (mutual
// ratio test at 0.8, then the model check unless MODEL is "none": "fundamental" or "homography", then
// uniqueness). Images are raw: int32 width, int32 height, then width x height float32 values, top row
// first. Writes "milliseconds leftCount rightCount" and then one "leftX leftY rightX rightY" line per
// match (pixel centres at integer + 0.5); the time is the median of five runs for the pair.
#include "BenchImages.h"
#include "features/zkKeypointCameraMatcher.h"
#include "features/zkKeypointDescriptorBuilder.h"
#include "features/zkMultiScaleHarrisDetector.h"

#include <geometry/zkCamera.h>
#include <geometry/zkFeature.h>
#include <geometry/zkScene.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

using namespace Zelkor::Geomkit;

namespace {

Camera* describedCamera(Scene& scene, int view, ZkTextureF& image, int count)
{
    Camera* camera = Bench::imageCamera(scene, view, image);
    ScaleSpacePyramid pyramid;
    pyramid.buildImagePyramid(camera->imageMipMap);
    MultiScaleHarrisDetector().detectFeatures(camera, &pyramid, count, false);
    KeypointDescriptorBuilder::buildDescriptors(camera, &pyramid);
    return camera;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || argc > 6) {
        std::cerr << "usage: features_match_tool left.raw right.raw matches.txt [count] [none|fundamental|homography]\n";
        return 2;
    }
    const int count = argc > 4 ? std::stoi(argv[4]) : 4000;
    const std::string model = argc > 5 ? argv[5] : "fundamental";
    ZkTextureF left, right;
    if (!Bench::readImage(argv[1], left) || !Bench::readImage(argv[2], right)) {
        std::cerr << "cannot read the images\n";
        return 1;
    }
    std::vector<double> times;
    std::ofstream out(argv[3]);
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        Scene scene;
        Camera* a = describedCamera(scene, 0, left, count);
        Camera* b = describedCamera(scene, 1, right, count);
        KeypointCameraMatcher matcher(a, b, KeypointMatcherParams::MATCHING_THRESHOLD);
        matcher.checkInliers = model != "none";
        matcher.useHomography = model == "homography";
        matcher.createMatches();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (run < 4)
            continue;
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        out << sorted[2] << ' ' << a->getFeatures().size() << ' ' << b->getFeatures().size() << '\n';
        for (const FeatureMatch* m : matcher.getMatches())
            out << m->first->getPosition().x << ' ' << m->first->getPosition().y << ' ' << m->second->getPosition().x
                << ' ' << m->second->getPosition().y << '\n';
    }
    return 0;
}

// Detects and describes keypoints in two images and matches them by descriptor with the ratio test,
// for bench/features_vs_opencv.py. Images are raw: int32 width, int32 height, then width x height
// float32 values, top row first. Writes "milliseconds leftCount rightCount" and then one
// "leftX leftY rightX rightY" line per match (pixel centres at integer + 0.5); the time is the median
// of five runs of detection, description and matching of the pair.
#include "features/zkKDTree.h"
#include "features/zkKeypointDescriptorBuilder.h"
#include "features/zkMultiScaleHarrisDetection.h"
#include "features/zkOrientationExtraction.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <vector>

using namespace Zelkor::Geomkit;

namespace {

bool readImage(const char* path, ZkMipTexF& image)
{
    std::ifstream in(path, std::ios::binary);
    std::int32_t w = 0, h = 0;
    if (!in.read(reinterpret_cast<char*>(&w), 4) || !in.read(reinterpret_cast<char*>(&h), 4) || w <= 0 || h <= 0)
        return false;
    ZkTextureF level(w, h);
    for (int y = 0; y < h; ++y)
        if (!in.read(reinterpret_cast<char*>(level.row(y)), std::streamsize(w) * 4))
            return false;
    image.setTextureFrom(level);
    return true;
}

std::vector<ScaleSpaceKeypoint> describe(const ZkMipTexF& image)
{
    ScaleSpacePyramid pyramid;
    pyramid.buildImagePyramid(image);
    std::vector<ScaleSpaceKeypoint> keypoints;
    MultiScaleHarrisFeatureDetection(pyramid, keypoints).run();
    if (keypoints.size() > 4000)
        keypoints.resize(4000);
    MultiScaleHarrisOrientationExtraction(pyramid, keypoints).process();
    for (ScaleSpaceKeypoint& kp : keypoints)
        kp.position = pyramid.toImage(kp.position);
    KeypointDescriptorBuilder::buildDescriptors(pyramid, keypoints);
    return keypoints;
}

class KeypointSet : public Zelkor::KDPointSet<float> {
public:
    explicit KeypointSet(const std::vector<ScaleSpaceKeypoint>& keypoints) : _keypoints(keypoints) {}
    unsigned size() const override { return unsigned(_keypoints.size()); }
    unsigned dimensions() const override { return _keypoints.empty() ? 0u : unsigned(_keypoints[0].descriptor.size()); }
    const Point& operator()(unsigned i) const override { return _keypoints[i].descriptor; }

private:
    const std::vector<ScaleSpaceKeypoint>& _keypoints;
};

// Ratio-test matches; the second distance skips other orientations of the best keypoint's location.
std::vector<std::pair<int, int>> match(const std::vector<ScaleSpaceKeypoint>& left,
                                       const std::vector<ScaleSpaceKeypoint>& right)
{
    const KeypointSet set(right);
    Zelkor::KDTree<float> tree;
    tree.createTree(set, 1);
    std::vector<std::pair<int, int>> matches(left.size(), {-1, -1});
    std::vector<Zelkor::KDNeighbour> found;
    for (std::size_t i = 0; i < left.size(); ++i) {
        tree.approxNearestNeighbourBBF(found, left[i].descriptor, set, 5, 0.0, 200);
        std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.second < b.second; });
        if (found.size() < 2)
            continue;
        const GvVec2 best = right[found[0].first].position;
        for (std::size_t k = 1; k < found.size(); ++k) {
            const GvVec2 p = right[found[k].first].position;
            if (p.x == best.x && p.y == best.y)
                continue;
            if (std::sqrt(found[0].second) / (std::sqrt(found[k].second) + 1.1920929e-7f) < 0.8f)
                matches[i] = {int(i), int(found[0].first)};
            break;
        }
    }
    std::erase_if(matches, [](auto& m) { return m.first < 0; });
    return matches;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: features_match_tool left.raw right.raw matches.txt\n";
        return 2;
    }
    ZkMipTexF left, right;
    if (!readImage(argv[1], left) || !readImage(argv[2], right)) {
        std::cerr << "cannot read the images\n";
        return 1;
    }
    std::vector<double> times;
    std::vector<ScaleSpaceKeypoint> a, b;
    std::vector<std::pair<int, int>> matches;
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        a = describe(left);
        b = describe(right);
        matches = match(a, b);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    std::ofstream out(argv[3]);
    out << times[2] << ' ' << a.size() << ' ' << b.size() << '\n';
    for (auto [i, j] : matches)
        out << a[std::size_t(i)].position.x << ' ' << a[std::size_t(i)].position.y << ' '
            << b[std::size_t(j)].position.x << ' ' << b[std::size_t(j)].position.y << '\n';
    return 0;
}

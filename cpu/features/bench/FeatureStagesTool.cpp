// Times each stage of keypoint detection, description and matching of two images and writes what each
// stage found, for bench/feature_stages.py. Images are raw as for features_match_tool.
//
// Usage: features_stages_tool left.raw right.raw PREFIX [count|response:R]
//
// count is the number of keypoint locations selected; response:R selects every candidate whose corner
// response reaches R.
// Prints one "stage milliseconds" line per stage (medians of five runs): pyramid, detector (maps, search,
// selection and orientation), with its phases maps and search (candidate search, refinement and strength)
// timed on their own, descriptors, trees, matching (mutual ratio test), each also as "stage_cpu" in
// processor time, and "candidates N", "keypoints N" per image. Writes PREFIX_{left,right}.txt (one
// "x y level scale orientation strength" line per keypoint, camera pixels with centres at integer + 0.5),
// PREFIX_{left,right}.desc (float32 descriptors, 136 a keypoint) and PREFIX_matches.txt (one "left right"
// keypoint index pair per mutual ratio-test match).
#include "BenchImages.h"
#include "features/zkKeypointMatcher.h"
#include "features/zkKeypointDescriptorBuilder.h"
#include "features/zkMultiScaleHarrisDetection.h"
#include "features/zkMultiScaleHarrisDetector.h"

#include <geometry/zkCamera.h>
#include <geometry/zkFeature.h>
#include <geometry/zkPointainer.h>
#include <geometry/zkScene.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

using namespace Zelkor::Geomkit;

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds per stage of one run, summed over both images.
using Times = std::map<std::string, double>;

// Milliseconds of processor time the process has used (all its threads).
double processorMilliseconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return 1e3 * double(t.tv_sec) + 1e-6 * double(t.tv_nsec);
}

// Runs work and adds its time to the stage, and its processor time to the stage's "_cpu" entry (with
// one worker, ZELKOR_DISABLE_MP=1, the time a stage keeps the processor busy: less moved by the load of
// a shared machine than the time on the clock).
template <class Work> void timed(Times& times, const std::string& stage, Work&& work)
{
    const auto start = Clock::now();
    const double processorStart = processorMilliseconds();
    work();
    times[stage] += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    times[stage + "_cpu"] += processorMilliseconds() - processorStart;
}

struct Described {
    Camera* camera = nullptr;
    std::size_t candidates = 0;
};

Described describedCamera(Scene& scene, int view, ZkTextureF& image, int count, float minimumResponse, Times& times)
{
    Described result;
    result.camera = Bench::imageCamera(scene, view, image);
    ScaleSpacePyramid pyramid;
    timed(times, "pyramid", [&] { pyramid.buildImagePyramid(result.camera->imageMipMap); });
    // The detection run once on its own for the times of its phases, then the detector whole (the same
    // phases again, then selection and orientation).
    std::vector<ScaleSpaceKeypoint> candidates;
    MultiScaleHarrisFeatureDetection run(pyramid, candidates);
    timed(times, "maps", [&] { run.buildMaps(); });
    timed(times, "search", [&] { run.detectKeypoints(); });
    run.clearMaps();
    result.candidates = candidates.size();
    MultiScaleHarrisDetector detector;
    detector.minimumResponse = minimumResponse;
    timed(times, "detector", [&] { detector.detectFeatures(result.camera, &pyramid, std::max(count, 1), count <= 0); });
    timed(times, "descriptors", [&] { KeypointDescriptorBuilder::buildDescriptors(result.camera, &pyramid); });
    return result;
}

void writeKeypoints(const std::string& prefix, const KeypointPointSet& set)
{
    std::ofstream text(prefix + ".txt");
    std::ofstream desc(prefix + ".desc", std::ios::binary);
    for (unsigned i = 0; i < set.size(); ++i) {
        const Keypoint* k = set.getFeature(i);
        text << k->getPosition().x << ' ' << k->getPosition().y << ' ' << k->level << ' ' << k->scale << ' '
             << k->orientation << ' ' << k->getFeatureStrength() << '\n';
        desc.write(reinterpret_cast<const char*>(k->descriptor.data()), std::streamsize(k->descriptor.size()) * 4);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || argc > 5) {
        std::cerr << "usage: features_stages_tool left.raw right.raw PREFIX [count|response:R]\n";
        return 2;
    }
    const std::string budget = argc > 4 ? argv[4] : "4000";
    const std::string responsePrefix = "response:";
    const bool byResponse = budget.rfind(responsePrefix, 0) == 0;
    const int count = byResponse ? 0 : std::stoi(budget);
    const float minimumResponse = byResponse ? std::stof(budget.substr(responsePrefix.size())) : 0.0f;
    ZkTextureF images[2];
    if (!Bench::readImage(argv[1], images[0]) || !Bench::readImage(argv[2], images[1])) {
        std::cerr << "cannot read the images\n";
        return 1;
    }
    std::vector<Times> runs;
    for (int run = 0; run < 5; ++run) {
        Times times;
        Scene scene;
        Described described[2];
        for (int view = 0; view < 2; ++view)
            described[view] = describedCamera(scene, view, images[view], count, minimumResponse, times);
        KeypointPointSet sets[2];
        DescriptorTree trees[2];
        timed(times, "trees", [&] {
            for (int view = 0; view < 2; ++view) {
                sets[view].setPoints(described[view].camera);
                trees[view].createTree(sets[view], 1);
            }
        });
        Zelkor::Pointainer<FeatureMatch> matches;
        timed(times, "matching", [&] {
            KeypointMatcher(sets[0], trees[0], sets[1], trees[1], KeypointMatcherParams::MATCHING_THRESHOLD, true)
                .process(matches);
        });
        runs.push_back(times);
        if (run < 4)
            continue;
        const std::string prefix = argv[3];
        writeKeypoints(prefix + "_left", sets[0]);
        writeKeypoints(prefix + "_right", sets[1]);
        std::unordered_map<const Feature*, unsigned> index[2];
        for (int view = 0; view < 2; ++view)
            for (unsigned i = 0; i < sets[view].size(); ++i)
                index[view][sets[view].getFeature(i)] = i;
        std::ofstream pairs(prefix + "_matches.txt");
        for (const FeatureMatch* m : matches)
            pairs << index[0][m->first] << ' ' << index[1][m->second] << '\n';
        for (int view = 0; view < 2; ++view)
            std::cout << "candidates " << described[view].candidates << "\nkeypoints " << sets[view].size() << '\n';
    }
    for (const auto& [stage, unused] : runs.front()) {
        std::vector<double> values;
        for (const Times& t : runs)
            values.push_back(t.at(stage));
        std::sort(values.begin(), values.end());
        std::cout << stage << ' ' << values[values.size() / 2] << '\n';
    }
    return 0;
}

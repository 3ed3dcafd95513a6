// Robust fundamental-matrix estimation on matches read from standard input, for the side-by-side
// benchmark (fundamental_vs_opencv.py).
//
// Input: "width height count threads repeats" and then count lines "x1 y1 x2 y2" (pixels of a
// width x height frame). Output: the 3x3 pixel fundamental matrix (x2^T F x1 = 0) on one line, the
// median elapsed time and the median CPU time of the process (all its threads) over the repeats in
// milliseconds on the next, then one 0/1 inlier flag per match. With one worker the CPU time is the
// estimate's own time, whatever else the machine runs.

#include "base/zkTembraBridge.h"
#include "geometry/zkCamera.h"
#include "geometry/zkFeature.h"
#include "geometry/zkFundamentalMatrixCalculator.h"
#include "geometry/zkScene.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <vector>

using namespace Zelkor;
using namespace Zelkor::Geomkit;

namespace {

double processMilliseconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main()
{
    int width = 0, height = 0, count = 0, threads = 1, repeats = 1;
    if (!(std::cin >> width >> height >> count >> threads >> repeats) || width <= 0 || height <= 0 || count < 0) {
        std::cerr << "expected: width height count threads repeats, then count lines x1 y1 x2 y2\n";
        return 2;
    }
    TembraBridge::HostThreader::SetNumProcs(std::max(1, threads));
    Scene scene;
    const ZkRectI box{0, 0, width - 1, height - 1};
    Camera* left = scene.createCamera(0, 1.0, box, 1.0f, 1.0f);
    Camera* right = scene.createCamera(1, 1.0, box, 1.0f, 1.0f);
    Pointainer<FeatureMatch> owned;
    std::vector<FeatureMatch*> matches;
    for (int i = 0; i < count; ++i) {
        float x1, y1, x2, y2;
        if (!(std::cin >> x1 >> y1 >> x2 >> y2)) {
            std::cerr << "match " << i << " unreadable\n";
            return 2;
        }
        auto* match = new FeatureMatch();
        for (auto [camera, feature, p] : {std::tuple{left, &match->first, GvVec2(x1, y1)},
                                          std::tuple{right, &match->second, GvVec2(x2, y2)}}) {
            auto* f = new Feature();
            f->setPosition(p);
            camera->addFeature(f);
            f->setCamera(camera);
            *feature = f;
        }
        owned.push_back(match);
        matches.push_back(match);
    }

    std::vector<double> times, cpuTimes;
    FundamentalMatrix F;
    std::vector<FeatureMatch*> inliers;
    for (int r = 0; r < std::max(1, repeats); ++r) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = processMilliseconds();
        FundamentalMatrixCalculator calculator;
        calculator.inlierMatches = &inliers;
        calculator.setFeatureMatches(&matches);
        F = FundamentalMatrix();
        calculator.calculateFundamentalMatrix(F);
        // The inliers of the refined matrix.
        calculator.calculateInlierMatches(F);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        cpuTimes.push_back(processMilliseconds() - cpuStart);
    }
    const Matrix33d pixel = F.getScaledMatrix(box).getMatrix();
    for (int i = 0; i < 9; ++i)
        std::printf("%.17g ", pixel(i / 3, i % 3));
    std::printf("\n%.6f %.6f\n", median(times), median(cpuTimes));
    for (FeatureMatch* match : matches)
        std::printf("%d\n", std::find(inliers.begin(), inliers.end(), match) != inliers.end() ? 1 : 0);
    return 0;
}

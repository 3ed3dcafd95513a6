// Robust estimation and bundle adjustment at the sizes of a camera-pair solve: 500 matches with 0 to 40 %
// outliers; a projective two-camera adjustment of 100 to 3000 points (time per accepted step).

#include "../tests/SyntheticScene.h"

#include "base/zkTembraBridge.h"
#include "geometry/zkBundleAdjuster.h"
#include "geometry/zkFeatureTrack.h"
#include "geometry/zkFundamentalMatrixCalculator.h"
#include "geometry/zkHomographyCalculator.h"
#include "geometry/zkPoint3D.h"

#include <benchmark/benchmark.h>

#include <random>

using namespace GeometryTesting;

namespace {

// Times two robust estimators and a bundle adjustment on synthetic camera pairs built from fixed
// seeds, so that runs can be compared. The estimators set the worker count and build their pair
// once, before the timed loop, since every iteration can solve the same matches. The adjustment
// changes its scene, so it rebuilds one per iteration with the timer paused. Counters report the
// quality of the result beside the time.
void pinWorkers(int workers)
{
    Zelkor::TembraBridge::HostThreader::SetNumProcs(workers);
}

// Arguments: outlier percentage, workers.
void RobustFundamental(benchmark::State& state)
{
    pinWorkers(int(state.range(1)));
    // The percentage becomes a fraction, 20 giving 0.2. The worker count plays no part here, so
    // runs that differ only in workers get the same arguments.
    SyntheticPair pair(500, 0.5, double(state.range(0)) / 100.0, 42);
    double distance = 0.0;
    for (auto _ : state) {
        // A new calculator and inlier list per iteration keep one estimate from starting with the
        // results of the last.
        FundamentalMatrixCalculator calculator;
        std::vector<FeatureMatch*> inliers;
        calculator.inlierMatches = &inliers;
        calculator.setFeatureMatches(&pair.list);
        FundamentalMatrix F;
        calculator.calculateFundamentalMatrix(F);
        distance = pair.meanEpipolarDistance(F);
    }
    // This is the distance of the last iteration, not an average.
    state.counters["epipolar_px"] = distance;
}
// The product gives six runs; range(0) is the outlier percentage and range(1) the workers.
BENCHMARK(RobustFundamental)
    ->ArgsProduct({{0, 20, 40}, {1, 4}})
    ->ArgNames({"outlier_pct", "workers"})
    ->Unit(benchmark::kMillisecond);

void RobustHomography(benchmark::State& state)
{
    pinWorkers(1);
    SyntheticPair pair(500, 0.5, double(state.range(0)) / 100.0, 42, true);
    for (auto _ : state) {
        HomographyCalculator calculator;
        std::vector<FeatureMatch*> inliers;
        calculator.inlierMatches = &inliers;
        calculator.setFeatureMatches(&pair.list);
        calculator.calculateHomography();
        // Keeps the compiler from dropping a result that nothing else reads.
        benchmark::DoNotOptimize(calculator.getHomography());
    }
}
BENCHMARK(RobustHomography)->Arg(0)->Arg(40)->ArgName("outlier_pct")->Unit(benchmark::kMillisecond);

// A solved pair whose right camera and points are disturbed, adjusted from scratch each time.
void BundleAdjustment(benchmark::State& state)
{
    const int count = int(state.range(0));
    // Steps add up over the iterations, while the error is overwritten by each.
    double steps = 0.0, error = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        SyntheticPair pair(count, 0.5, 0.0, 3);
        // Reseeded in every iteration, so each one starts from the same disturbance and its step
        // count stays comparable.
        std::mt19937 random(7);
        std::normal_distribution<double> jitter(0.0, 0.01);
        for (std::size_t i = 0; i < pair.list.size(); ++i) {
            auto* track = new FeatureTrack(pair.list[i]->first);
            track->addFeature(pair.list[i]->second, 1.0f);
            pair.scene.addFeatureTrack(track);
            // The match and the point at index i belong together. Depth is disturbed ten times as
            // much as x and y, with a deviation of 0.1 against 0.01.
            const Vector4d& X = pair.points[i];
            pair.scene.addPoint3D(new Point3D(track, GvVec4(float(X(0) + jitter(random)), float(X(1) + jitter(random)),
                                                             float(X(2) + 10.0 * jitter(random)), 1.0f)));
        }
        Matrix34d P = pair.right->getProjectionMatrix().getMatrix();
        // Adds 15 to the numerator of the projected x, so a point whose projective depth is 5
        // moves by 3 in x.
        P(0, 3) += 15.0;
        pair.right->setProjectionMatrix(P);
        std::vector<Camera*> cameras{pair.left, pair.right};
        std::vector<Point3D*> points(pair.scene.getPoints3D().begin(), pair.scene.getPoints3D().end());
        ProjectiveBundleAdjuster adjuster;
        adjuster.setScene(&pair.scene, &cameras, &points, 2, int(points.size()));
        state.ResumeTiming();
        adjuster.optimize();
        // Paused again so that computing the error does not count as adjustment time.
        state.PauseTiming();
        steps += adjuster.getAcceptedSteps();
        error = pair.scene.computeReprojectionError(points);
        // The timer has to be running when the iteration ends, as the next one begins by pausing
        // it.
        state.ResumeTiming();
    }
    // Divides the sum by the iterations: 24 steps over 3 iterations show as 8. The inverted rate
    // below uses the same sum, so 24 steps in 0.6 s show as 0.025.
    state.counters["steps"] = benchmark::Counter(steps, benchmark::Counter::kAvgIterations);
    // CPU seconds per accepted step (the refused trials of a pass included).
    state.counters["s_per_step"] = benchmark::Counter(steps, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["rms_px"] = error;
}
BENCHMARK(BundleAdjustment)->Arg(100)->Arg(300)->Arg(1000)->Arg(3000)->ArgName("points")->Unit(benchmark::kMillisecond);

} // namespace

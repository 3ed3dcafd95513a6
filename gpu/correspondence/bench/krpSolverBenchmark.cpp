// Time of the correspondence solves at the solver's working size (1024 x 576, all cores of the CPU device)
// and of each stage of one warp at that size, so that the slow stage shows: pyramids, prior weights, frame
// warp (four channels and luma alone), data term (NCC Taylor coefficients), one dual step, one primal step,
// the two fused into one iteration, joint bilateral upsampling; the full-resolution steps of a solve handler
// (upsampling 1024 to 1920 wide, the median of a 1920 x 1080 field); and of the coarse search (64 x 36, stereo and
// motion) and one re-assignment (512 x 288, depth edges on a slant).

#include "correspondence/krpBlockMatchingInitialiser.h"
#include "correspondence/krpDualUpdaters.h"
#include "correspondence/krpJNLSolver.h"
#include "correspondence/krpJNLTSolver.h"
#include "correspondence/krpNLTDEPyramids.h"
#include "correspondence/krpPrimalUpdater.h"
#include "correspondence/krpPriorWeights.h"
#include "correspondence/krpSolverSupportFilters.h"

#include "krpSolverLaunch.h"

#include "picture/krpImageWarper.h"

#include "imageops/krpSetAndMask.h"

#include "KRP/Compute/Context.h"
#include "KRP/Library.h"
#include "KRP/Parallel/Parallel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace {

using KRP::Image::Image;
using KRP::NLTDE::ImageTuple;
using KRP::Utils::BufferManagement::BufferManager;
using Box = Zelkor::Math::Rect<int>;

constexpr int kWidth = 1024;
constexpr int kHeight = 576;

KRP::Compute::Device& Cpu()
{
    static KRP::Compute::ContextPtr const context = KRPLibrary::GetCurrentCPUContext();
    return context->device();
}

// A textured frame moved right by shift pixels (four channels, luma in alpha).
Image Frame(float shift, int channels = 4, int width = kWidth, int height = kHeight)
{
    Image image(KRP::Image::Info({0, 0, width, height}, channels, KRP::Pixel::kDataFloat), &Cpu());
    KRP::Kernel::ImageView const view = image.hostView();
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    float a[20], wx[20], wy[20], p[20];
    for (int k = 0; k < 20; ++k) {
        float const angle = 6.2831853f * unit(random), omega = 0.15f + 1.05f * unit(random);
        wx[k] = omega * std::cos(angle);
        wy[k] = omega * std::sin(angle);
        p[k] = 6.2831853f * unit(random);
        a[k] = 0.01f + 0.01f * unit(random);
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float v = 0.5f;
            for (int k = 0; k < 20; ++k) {
                v += a[k] * std::sin(wx[k] * (x - shift) + wy[k] * y + p[k]);
            }
            for (int c = 0; c < channels; ++c) {
                *view.at<float>(x, y, c) = v;
            }
        }
    return image;
}

Image Blank(int channels, int width = kWidth, int height = kHeight)
{
    Image image(KRP::Image::Info({0, 0, width, height}, channels, KRP::Pixel::kDataFloat), &Cpu());
    return image;
}

KRP::NLTDE::NLTDE_Energy FinestEnergy()
{
    std::vector<KRP::NLTDE::NLTDE_Energy> energies;
    std::vector<KRP::NLTDE::NLTDE_SolverSetUp> setUps;
    KRP::NLTDE::NLTDE_DefaultsSetter::process(energies, setUps);
    return energies[0];
}

void SolveTwoFrames(benchmark::State& state, KRP::NLTDE::MotionType mode)
{
    Image const left = Frame(0.0f), right = Frame(mode == KRP::NLTDE::Stereo ? 6.0f : 3.0f);
    std::vector<KRP::NLTDE::NLTDE_Energy> energies;
    std::vector<KRP::NLTDE::NLTDE_SolverSetUp> setUps;
    KRP::NLTDE::NLTDE_DefaultsSetter::process(energies, setUps);
    Box const region{0, 0, kWidth, kHeight};
    for (auto _ : state) {
        state.PauseTiming();
        BufferManager manager(Cpu(), Cpu());
        manager.addImageTuple("frames", 2);
        manager.setImageInImageTuple("frames", left, 0);
        manager.setImageInImageTuple("frames", right, 1);
        state.ResumeTiming();
        KRP::NLTDE::JNLSolver solver(manager, mode, 19);
        solver.allocateMemory(region, energies, false);
        solver.performConversionToSRGBbeforeImageWarping(false);
        benchmark::DoNotOptimize(solver.computeVectors("frames", "masks", setUps, region, nullptr));
        solver.deallocateMemory();
    }
}
BENCHMARK_CAPTURE(SolveTwoFrames, Stereo, KRP::NLTDE::Stereo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(SolveTwoFrames, Motion, KRP::NLTDE::Motion)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void SolveThreeFrames(benchmark::State& state)
{
    std::vector<Image> const frames{Frame(0.0f), Frame(6.0f), Frame(0.0f), Frame(6.0f), Frame(0.0f), Frame(6.0f)};
    std::vector<KRP::NLTDE::NLTDE_Energy> energies;
    std::vector<KRP::NLTDE::NLTDE_SolverSetUp> setUps;
    KRP::NLTDE::NLTDE_DefaultsSetter::process(energies, setUps);
    Box const region{0, 0, kWidth, kHeight};
    for (auto _ : state) {
        state.PauseTiming();
        BufferManager manager(Cpu(), Cpu());
        manager.addImageTuple("frames", 6);
        for (int i = 0; i < 6; ++i) {
            manager.setImageInImageTuple("frames", frames[static_cast<std::size_t>(i)], i);
        }
        state.ResumeTiming();
        KRP::NLTDE::JNLTSolver solver(manager, 19);
        solver.allocateMemory(region, energies, false);
        solver.performConversionToSRGBbeforeImageWarping(false);
        benchmark::DoNotOptimize(solver.computeVectors("frames", "masks", setUps, region, nullptr));
        solver.deallocateMemory();
    }
}
BENCHMARK(SolveThreeFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The stages of one warp at the finest level (n = 10 links), one field.
void Pyramid(benchmark::State& state)
{
    Image const frame = Frame(0.0f);
    KRP::NLTDE::NLTDEPyramidFactory factory;
    factory.setBlur(1.5f);
    factory.setMaximumScale({0, 0, kWidth, kHeight});
    std::vector<Box> const rects = factory.getPyramidResolutionsAsRectI();
    ImageTuple levels;
    for (Box const& r : rects) {
        levels.add(Blank(4, r.width(), r.height()));
    }
    std::vector<ImageTuple> buffers{levels};
    Image scratch = Blank(4);
    ImageTuple frames;
    frames.add(frame);
    for (auto _ : state) {
        benchmark::DoNotOptimize(factory.makePyramid(frames, buffers, scratch));
    }
}
BENCHMARK(Pyramid)->Unit(benchmark::kMillisecond)->UseRealTime();

void PriorWeights(benchmark::State& state)
{
    Image const guide = Frame(0.0f);
    Image const vectors = Blank(2);
    KRP::Common::Zero(vectors);
    Image const weights = Blank(1, 10 * kWidth);
    KRP::NLTDE::NLTDE_Energy const energy = FinestEnergy();
    KRP::NLTDE::SpatialPriorWeightsCalculator const calculator(19);
    for (auto _ : state) {
        calculator.process(guide, vectors, weights, energy);
    }
}
BENCHMARK(PriorWeights)->Unit(benchmark::kMillisecond)->UseRealTime();

// The warp of a frame of the given channel count (no sRGB round trip); the solver warps the luma alone.
void Warp(benchmark::State& state, int channels)
{
    Image const frame = Frame(0.0f, channels), vectors = Blank(2), warped = Blank(channels);
    KRP::Common::Set(vectors, 2.5f);
    KRP::PictureBuilder::ImageWarper warper(19);
    warper.setConvertToSRGB(false);
    for (auto _ : state) {
        warper.process(frame, vectors, warped);
    }
}
BENCHMARK_CAPTURE(Warp, FourChannels, 4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Warp, Luma, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

void DataTerm(benchmark::State& state)
{
    Image const warped = Frame(0.3f), reference = Frame(0.0f), coefficients = Blank(4);
    for (auto _ : state) {
        KRP::NLTDE::Detail::LaunchTaylorCoefficients(warped, reference, coefficients, 3, 19);
    }
}
BENCHMARK(DataTerm)->Unit(benchmark::kMillisecond)->UseRealTime();

struct StepImages {
    Image vectors = Blank(2), fixed = Blank(2), other = Blank(2), occlusions = Blank(1), coefficients = Blank(4);
    Image dual = Blank(2, 10 * kWidth), weights = Blank(1, 10 * kWidth);
    StepImages()
    {
        for (Image const* i : {&vectors, &fixed, &other, &occlusions, &coefficients, &dual}) {
            KRP::Common::Zero(*i);
        }
        KRP::Common::Set(weights, 0.5f);
        KRP::Common::Set(coefficients, 0.5f);
    }
    static ImageTuple One(Image const& image)
    {
        ImageTuple t;
        t.add(image);
        return t;
    }
};

void DualStep(benchmark::State& state)
{
    StepImages const s;
    KRP::NLTDE::SpatialDualUpdater const updater(19);
    KRP::NLTDE::NLTDE_Energy const energy = FinestEnergy();
    for (auto _ : state) {
        updater.process(s.vectors, s.dual, s.weights, energy);
    }
}
BENCHMARK(DualStep)->Unit(benchmark::kMillisecond)->UseRealTime();

// One primal step of one field alone, or fused with its dual step into one pass over its rows (what the solver
// runs), with coherence off (the default tables) or on (the node's presets).
void PrimalStep(benchmark::State& state, bool withDual, bool coherence)
{
    StepImages const s;
    KRP::NLTDE::PrimalUpdater updater(19);
    KRP::NLTDE::NLTDE_Energy energy = FinestEnergy();
    energy.coherenceGain = coherence ? 1.0f : 0.0f;
    ImageTuple const u = StepImages::One(s.vectors), dual = StepImages::One(s.dual), weights = StepImages::One(s.weights);
    ImageTuple const fixed = StepImages::One(s.fixed), coefficients = StepImages::One(s.coefficients);
    ImageTuple const occlusions = StepImages::One(s.occlusions), other = StepImages::One(s.other);
    for (auto _ : state) {
        if (withDual) {
            updater.iterate(u, dual, weights, fixed, coefficients, occlusions, ImageTuple(), other, {}, energy, false);
        } else {
            updater.process(u, dual, weights, fixed, coefficients, occlusions, ImageTuple(), other, {}, energy);
        }
    }
}
BENCHMARK_CAPTURE(PrimalStep, Alone, false, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(PrimalStep, FusedWithTheDualStep, true, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(PrimalStep, FusedWithCoherence, true, true)->Unit(benchmark::kMillisecond)->UseRealTime();

// A block of five iterations of both fields (dual and primal steps, coherence on) at the size of pyramid level
// `level` of a 1024-wide solve: on the calling thread alone (road 0), in one parallel region an iteration (road 1)
// or in one region for the block, as the solver runs it (road 2). Where the calling thread is faster, the level's
// fields are too small for the pool.
void IterationBlock(benchmark::State& state)
{
    int const level = static_cast<int>(state.range(0));
    int const road = static_cast<int>(state.range(1));
    int const width = kWidth >> level, height = kHeight >> level;
    KRP::NLTDE::NLTDE_Energy energy = FinestEnergy();
    energy.coherenceGain = 1.0f;
    ImageTuple u, dual, weights, fixed, coefficients, occlusions;
    for (int field = 0; field < 2; ++field) {
        u.add(Frame(0.3f * static_cast<float>(field), 2, width, height));
        dual.add(Blank(2, 10 * width, height));
        weights.add(Blank(1, 10 * width, height));
        fixed.add(Blank(2, width, height));
        coefficients.add(Blank(4, width, height));
        occlusions.add(Blank(1, width, height));
        KRP::Common::Set(weights[field], 0.5f);
        KRP::Common::Set(coefficients[field], 0.5f);
        KRP::Common::Zero(fixed[field]);
        KRP::Common::Zero(occlusions[field]);
    }
    ImageTuple other;
    other.add(u[1]);
    other.add(u[0]);
    std::vector<KRP::NLTDE::PrimalUpdater::Iteration> const block(5, {other, {}, false});
    KRP::NLTDE::PrimalUpdater updater(19);
    bool const threading = KRP::Parallel::ThreadingEnabled();
    KRP::Parallel::SetThreadingEnabled(road != 0);
    for (auto _ : state) {
        if (road == 1) {
            for (std::size_t i = 0; i < block.size(); ++i) {
                updater.iterate(u, dual, weights, fixed, coefficients, occlusions, ImageTuple(), other, {}, energy,
                                false, i + 1 < block.size());
            }
        } else {
            updater.iterateBlock(u, dual, weights, fixed, coefficients, occlusions, ImageTuple(), block, {}, energy,
                                 false);
        }
    }
    KRP::Parallel::SetThreadingEnabled(threading);
}
BENCHMARK(IterationBlock)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1, 2}})
    ->ArgNames({"level", "road"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void JointBilateralUpsampling(benchmark::State& state)
{
    Image const coarse = Blank(2, kWidth / 2, kHeight / 2), guide = Frame(0.0f), fine = Blank(2);
    KRP::Common::Set(coarse, 1.0f);
    KRP::BilateralFilter::JointBilateralUpsampler upsampler(1.5f, 0.1f, 2, 19);
    for (auto _ : state) {
        upsampler.process(coarse, guide, fine);
    }
}
BENCHMARK(JointBilateralUpsampling)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a solve handler does at full resolution after a 1920 x 1080 frame was solved 1024 wide: one field brought
// back by joint bilateral upsampling, and the 3x3 median of a field.
void FullResolutionUpsampling(benchmark::State& state)
{
    Image const coarse = Frame(0.0f, 2, kWidth, 576), guide = Frame(0.5f, 4, 1920, 1080), fine = Blank(2, 1920, 1080);
    KRP::BilateralFilter::JointBilateralUpsampler upsampler(1.5f, 0.1f, 2, 19);
    for (auto _ : state) {
        upsampler.process(coarse, guide, fine);
    }
}
BENCHMARK(FullResolutionUpsampling)->Unit(benchmark::kMillisecond)->UseRealTime();

void FullResolutionMedian(benchmark::State& state)
{
    Image const field = Frame(0.0f, 2, 1920, 1080), scratch = Blank(2, 1920, 1080);
    KRP::NLTDE::MedianFilter3x3 const median(19);
    for (auto _ : state) {
        median.process(field, scratch);
    }
}
BENCHMARK(FullResolutionMedian)->Unit(benchmark::kMillisecond)->UseRealTime();

// The coarse start at the coarsest level (64 x 36; stereo with the solver's 7 x 7 windows, motion with the motion
// tables' 5 x 5) and the re-assignment at the 512-pixel level, on a field with depth edges every 16 columns.
void CoarseSearch(benchmark::State& state)
{
    auto const motionType = static_cast<KRP::NLTDE::MotionType>(state.range(0));
    int const halfWindow = motionType == KRP::NLTDE::Motion ? 2 : 3;
    int const w = kWidth / 16, h = kHeight / 16;
    ImageTuple frames, matches, vectors;
    frames.add(Frame(0.0f, 4, w, h));
    frames.add(Frame(3.0f, 4, w, h));
    for (int i = 0; i < 2; ++i) {
        matches.add(Blank(4, w, h));
        vectors.add(Blank(2, w, h));
    }
    KRP::NLTDE::BlockMatchingInitialiser const initialiser(19);
    for (auto _ : state) {
        initialiser.process(frames, matches, vectors, motionType, halfWindow);
    }
}
BENCHMARK(CoarseSearch)
    ->ArgName("stereo")
    ->Arg(KRP::NLTDE::Stereo)
    ->Arg(KRP::NLTDE::Motion)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void Reassign(benchmark::State& state)
{
    int const w = kWidth / 2, h = kHeight / 2;
    ImageTuple frames, scratch, vectors, start;
    frames.add(Frame(0.0f, 4, w, h));
    frames.add(Frame(3.0f, 4, w, h));
    // Depth edges every 16 columns (3 and 12 px) on a slant of 0.1 px a column, so that a pixel has several distinct
    // candidates, as on real footage (about six on average).
    for (int i = 0; i < 2; ++i) {
        scratch.add(Blank(2, w, h));
        vectors.add(Blank(2, w, h));
        start.add(Blank(2, w, h));
        KRP::Kernel::ImageView const view = start.at(i).hostView();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float const d = ((x / 16) % 2 == 0 ? 3.0f : 12.0f) + 0.1f * static_cast<float>(x);
                *view.at<float>(x, y, 0) = d * (i == 0 ? -1.0f : 1.0f);
                *view.at<float>(x, y, 1) = 0.0f;
            }
    }
    KRP::NLTDE::BlockMatchingInitialiser const initialiser(19);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 2; ++i) {
            vectors.at(i).copyFrom(start.at(i));
        }
        state.ResumeTiming();
        initialiser.reassign(frames, vectors, scratch, 3);
    }
}
BENCHMARK(Reassign)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

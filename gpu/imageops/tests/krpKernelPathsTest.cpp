// Every kernel body's fast path against its reference path, on small fixtures with bounds that do not start
// at 0, odd sizes, NaN samples, regions touching the borders and an empty region, in planar and
// interleaved layouts.

#include "krpArithmeticKernels.h"
#include "krpBlurKernels.h"
#include "krpColourKernels.h"
#include "krpCopyKernels.h"
#include "krpMaskKernels.h"
#include "krpMorphologyKernels.h"
#include "krpPixelLoops.h"
#include "krpReductionKernels.h"
#include "krpTestImages.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <tuple>

namespace KRP::Common::Testing {
namespace {

using namespace Detail;

// Inputs a and b and the destination d have `channels` channels; the matte m has one. The source s is
// smaller than the destination and offset from it (for the copies that read outside the source).
struct Fixture {
    // Every buffer is reached through its view by the kernels, so a fixture has to stay alive for
    // as long as a row function is using those views.
    SampleBuffer a, b, m, d, s;
};

// Boxes are half-open: the loops run while y < t, so the last column is 13 and the last row is 8.
// kSmallSource covers columns 0 to 8 and rows 4 to 6, which leaves 3 columns to its left, 5 to its
// right and 2 rows both above and below it inside kBounds.
constexpr Box kBounds{-3, 2, 14, 9}; // 17 x 7
constexpr Box kSmallSource{0, 4, 9, 7};

// The contents depend only on the arguments. FastPathEqualsReference relies on this: it calls the
// function twice with the same seed and expects two fixtures that start out equal.
Fixture MakeFixture(int channels, bool interleaved, float nanFraction, std::uint32_t seed)
{
    // This is aggregate initialisation, so the order must follow the members a, b, m, d, s. Each
    // buffer gets its own seed, which keeps the inputs from being copies of one another. The
    // destination is given a NaN fraction of 0 whatever the caller asks for.
    return {MakeBuffer(kBounds, channels, interleaved, seed, nanFraction),
            MakeBuffer(kBounds, channels, interleaved, seed + 1, nanFraction),
            MakeBuffer(kBounds, 1, interleaved, seed + 2, nanFraction),
            MakeBuffer(kBounds, channels, interleaved, seed + 3, 0.0f),
            MakeBuffer(kSmallSource, channels, interleaved, seed + 4, nanFraction)};
}

using RowFunction = std::function<void(Fixture&, int y, int x0, int x1, KernelPath)>;
using RegionFunction = std::function<void(Fixture&, Box const&, KernelPath)>;

// One kernel with its parameters already bound. The test calls run twice, once for each
// KernelPath, on separate fixtures, so run must keep no state from one call to the next.
struct PathCase {
    std::string name;
    RegionFunction run;
    // The largest difference allowed between the two paths. Cases that leave it out demand a
    // tolerance of 0; the ones that sum filter taps or sliding windows pass 2e-6f, because adding
    // floats in another order can change the last bits.
    float tolerance = 0.0f;
};

// Turns a function for one row into one for a region. The row function is captured by value, since
// the closure lives on in a PathCase long after this call has returned. A region with no width but
// some height still calls it: {4, 5, 4, 6} gives one call with x0 = x1 = 4, so kernels have to
// accept an empty span.
RegionFunction ByRows(RowFunction row)
{
    return [row](Fixture& f, Box const& region, KernelPath path) {
        for (int y = region.y; y < region.t; ++y) {
            row(f, y, region.x, region.r, path);
        }
    };
}

// Builds a case for an operation that works sample by sample. The flags second and matte decide
// whether b and m are passed or a null pointer instead, so they have to agree with the inputs the
// operation reads.
template <class Op>
PathCase Samples(std::string name, Op op, bool second, bool matte)
{
    return {name, ByRows([op, second, matte](Fixture& f, int y, int x0, int x1, KernelPath path) {
                SampleRow(op, &f.a.view, second ? &f.b.view : nullptr, matte ? &f.m.view : nullptr, f.d.view,
                          f.d.view.channels, y, x0, x1, path);
            })};
}

// Builds a case for an operation that sees a whole pixel. It takes a factory instead of a finished
// operation because many of these operations store channel counts, and those change with the
// fixture. Op can't be deduced from a lambda passed as a std::function, which is why callers name
// it explicitly.
template <class Op>
PathCase Pixels(std::string name, std::function<Op(Fixture const&)> makeOp, bool second, int channels = 4)
{
    // The factory runs again for each row and reads the counts from the fixture at hand.
    return {name, ByRows([makeOp, second, channels](Fixture& f, int y, int x0, int x1, KernelPath path) {
                // The channel count is a cap: with the default 4, the fixture's 1, 3 or 4 channels
                // are all written; with 2, a one-channel fixture writes 1 and the larger ones
                // write 2.
                PixelRow(makeOp(f), &f.a.view, second ? &f.b.view : nullptr, nullptr, f.d.view,
                         std::min(channels, f.d.view.channels), y, x0, x1, path);
            })};
}

// The horizontal flag chooses whether the taps run along x or along y; either way the kernel is
// driven one destination row at a time.
PathCase Convolution(std::string name, FilterTaps taps, bool horizontal)
{
    return {name,
            ByRows([taps, horizontal](Fixture& f, int y, int x0, int x1, KernelPath path) {
                ConvolveRow(f.a.view, f.d.view, taps, horizontal, f.d.view.channels, y, x0, x1, path);
            }),
            2e-6f};
}

// Keeps the default tolerance of 0: a minimum or maximum picks one of the samples and rounds
// nothing, so the order in which a path visits the window is no excuse for a difference.
PathCase MorphologyCase(std::string name, Morphology kind, MorphologyWindow window)
{
    return {name, ByRows([kind, window](Fixture& f, int y, int x0, int x1, KernelPath path) {
                MorphologyRow(kind, f.a.view, f.d.view, window, f.d.view.channels, y, x0, x1, path);
            })};
}

// Builds the list that the test suite is instantiated from. The names become GoogleTest parameter
// names, so each must be unique and made of letters, digits and underscores only, as in
// GaussianAlongX_r3. A kernel added here is run over all layouts, channel counts and regions
// without further code.
std::vector<PathCase> AllCases()
{
    std::vector<PathCase> cases;
    cases.push_back(Samples("Add", AddOp{}, true, false));
    cases.push_back(Samples("Subtract", SubtractOp{}, true, false));
    cases.push_back(Samples("Multiply", MultiplyOp{}, true, false));
    cases.push_back(Samples("Divide", DivideOp{}, true, false));
    cases.push_back(Samples("Min", MinOp{}, true, false));
    cases.push_back(Samples("Max", MaxOp{}, true, false));
    cases.push_back(Samples("AbsoluteDifference", AbsoluteDifferenceOp{}, true, false));
    cases.push_back(Samples("Invert", InvertOp{}, false, false));
    cases.push_back(Samples("Accumulate", AccumulateOp{}, true, false));
    // The four constants differ, so a path that pairs a channel with the wrong constant gives a
    // different result. The same holds for the other operations with a value per channel.
    cases.push_back(Samples("ConstAdd", ConstAddOp{{1.0f, -2.0f, 0.5f, 3.0f}}, false, false));
    cases.push_back(Samples("ConstMultiply", ConstMultiplyOp{{1.5f, -2.0f, 0.0f, 3.0f}}, false, false));
    // The exponents make the channels a square, a square root, a reciprocal and a cube.
    cases.push_back(Samples("ConstPow", ConstPowOp{{2.0f, 0.5f, -1.0f, 3.0f}}, false, false));
    cases.push_back(Samples("Clamp", ClampOp{0.1f, 0.9f}, false, false));
    cases.push_back(Samples("SoftThreshold", SoftThresholdOp{1.0f, 0.4f}, false, false));
    // The same threshold is used with both values of the flag, so that both branches are compared.
    cases.push_back(Samples("Threshold", ThresholdOp{0.5f, true}, false, false));
    cases.push_back(Samples("ThresholdKeep", ThresholdOp{0.5f, false}, false, false));
    cases.push_back(Samples("GainLift", GainLiftOp{1.5f, -0.25f}, false, false));
    cases.push_back(Samples("MattedMerge", MattedMergeOp{}, true, true));
    cases.push_back(Samples("MaskedMerge", MaskedMergeOp{0.5f}, true, true));
    cases.push_back(Samples("Blend", BlendOp{0.3f}, true, false));
    cases.push_back(Samples("Copy", CopyOp{}, false, false));
    cases.push_back(Samples("MaskedCopy", MaskedCopyOp{true, 0.5f, -7.0f}, false, true));
    cases.push_back(Samples("MaskWeightedCopy", MaskWeightedCopyOp{}, true, true));
    cases.push_back(Samples("ReplaceInvalidValues", ReplaceInvalidValuesOp{-1.0f}, false, false));
    cases.push_back(Samples("Set", SetOp{{1.0f, 2.0f, 3.0f, 4.0f}}, false, false));
    cases.push_back(Samples("SetMasked", SetMaskedOp{{1.0f, 2.0f, 3.0f, 4.0f}, false}, false, true));
    cases.push_back(Samples("MultiplyByMatte", MultiplyByMatteOp{false}, false, true));
    cases.push_back(Samples("EncodeSRGB", EncodeSRGBOp{}, false, false));
    cases.push_back(Samples("DecodeSRGB", DecodeSRGBOp{}, false, false));

    // A complex product has two parts, hence the cap of two output channels.
    cases.push_back(Pixels<ComplexMultiplyOp>("ComplexMultiply", [](Fixture const&) { return ComplexMultiplyOp{}; },
                                              true, 2));
    // Index 3 exists only in the four-channel fixture and -1 in none, so the smaller fixtures also
    // exercise selections that have no source channel behind them.
    cases.push_back(Pixels<SwizzleOp>(
        "Swizzle", [](Fixture const& f) { return SwizzleOp{{3, 0, -1, 1}, f.a.view.channels}; }, false));
    cases.push_back(Pixels<ShuffleOp>(
        "Shuffle",
        [](Fixture const& f) { return ShuffleOp{{1, 0, 1, 2}, {0, 2, 3, 0}, f.a.view.channels, f.b.view.channels}; },
        true));
    cases.push_back(Pixels<AssembleOp>(
        "Assemble", [](Fixture const& f) { return AssembleOp{true, f.d.view.channels}; }, true));
    // Writes one channel whatever the source has. The first three weights add up to 1: 0.299 +
    // 0.587 + 0.114.
    cases.push_back(Pixels<MonoOp>(
        "Mono", [](Fixture const& f) { return MonoOp{{0.299f, 0.587f, 0.114f, 0.5f}, true, f.a.view.channels}; },
        false, 1));
    cases.push_back(Pixels<DetectValidValuesOp>(
        "DetectValidValues", [](Fixture const& f) { return DetectValidValuesOp{f.a.view.channels}; }, false, 1));
    // Unlike the ColourRow cases below, the colour operations run through PixelRow are also given
    // one-channel fixtures, and they are told the source's channel count.
    cases.push_back(Pixels<XYZToLABOp>(
        "XYZToLAB", [](Fixture const& f) { return XYZToLABOp{f.a.view.channels}; }, false));
    cases.push_back(Pixels<LABToXYZOp>(
        "LABToXYZ", [](Fixture const& f) { return LABToXYZOp{f.a.view.channels}; }, false));
    cases.push_back(Pixels<RGBToLABOp>(
        "RGBToLAB", [](Fixture const& f) { return RGBToLABOp{f.a.view.channels}; }, false));
    cases.push_back(Pixels<LABToRGBOp>(
        "LABToRGB", [](Fixture const& f) { return LABToRGBOp{f.a.view.channels}; }, false));
    // Calls the row loop for colours directly, with a conversion that changes its three references
    // in place. Fixtures with fewer than three channels are left alone: both destinations then
    // keep their equal starting contents and the comparison passes. The flag after the views is
    // true only for the four-channel fixture.
    cases.push_back({"ColourRowRGBToLAB", ByRows([](Fixture& f, int y, int x0, int x1, KernelPath path) {
                         if (f.d.view.channels >= 3) {
                             auto const convert = [](float& c0, float& c1, float& c2) { RGBToLAB::apply(c0, c1, c2); };
                             ColourRow(convert, f.a.view, f.d.view, f.d.view.channels > 3, y, x0, x1, path);
                         }
                     })});
    // The destination is also the source here, so each path has to read a pixel before overwriting
    // it. As d is made without NaN samples, both NaN fractions give this case the same input.
    cases.push_back({"ColourRowLABToRGBInPlace", ByRows([](Fixture& f, int y, int x0, int x1, KernelPath path) {
                         if (f.d.view.channels >= 3) {
                             auto const convert = [](float& c0, float& c1, float& c2) { LABToRGB::apply(c0, c1, c2); };
                             ColourRow(convert, f.d.view, f.d.view, false, y, x0, x1, path);
                         }
                     })});
    cases.push_back(Pixels<RGBToLAlphaBetaOp>(
        "RGBToLAlphaBeta", [](Fixture const& f) { return RGBToLAlphaBetaOp{f.a.view.channels}; }, false));
    cases.push_back(Pixels<LAlphaBetaToRGBOp>(
        "LAlphaBetaToRGB", [](Fixture const& f) { return LAlphaBetaToRGBOp{f.a.view.channels}; }, false));
    cases.push_back(Pixels<MatrixMultiplyOp>(
        "MatrixMultiply",
        [](Fixture const& f) {
            // The braces value-initialise the operation, so a member not assigned below does not
            // hold an indeterminate value. The matrix is a plain array and can't be assigned,
            // hence the copy of its nine coefficients.
            MatrixMultiplyOp op{};
            std::copy(kRGBToXYZMatrix, kRGBToXYZMatrix + 9, op.matrix);
            op.sourceChannels = f.a.view.channels;
            return op;
        },
        false));

    // The one matte is passed for both matte arguments, so a and b get the same weights at each
    // pixel.
    cases.push_back({"WeightedAverage", ByRows([](Fixture& f, int y, int x0, int x1, KernelPath path) {
                         WeightedAverageRow(f.a.view, f.b.view, f.m.view, f.m.view, f.d.view, f.d.view.channels, y,
                                            x0, x1, path);
                     })});
    // Copies the last source channel into channel 0: for fixtures of 1, 3 and 4 channels the
    // source index is 0, 2 and 3. In the one-channel fixture source and destination index
    // coincide.
    cases.push_back({"CopyChannel", ByRows([](Fixture& f, int y, int x0, int x1, KernelPath path) {
                         CopyChannelRow(f.a.view, f.a.view.channels - 1, f.d.view, 0, y, x0, x1, path);
                     })});
    // Rows 2, 3, 7 and 8 of the destination lie wholly above or below the source s, and the rows
    // between stick out on both sides, so spans outside, across and inside the source are all
    // compared.
    cases.push_back({"CopyClampedEdge", ByRows([](Fixture& f, int y, int x0, int x1, KernelPath path) {
                         CopyClampedEdgeRow(f.s.view, f.d.view, f.d.view.channels, y, x0, x1, path);
                     })});
    cases.push_back({"CopyBlackOutside", ByRows([](Fixture& f, int y, int x0, int x1, KernelPath path) {
                         CopyBlackOutsideRow(f.s.view, f.d.view, f.d.view.channels, y, x0, x1, path);
                     })});
    // The mask is rebuilt for each row, but from a fixed seed, so all rows and both paths see the
    // same values. Its NaN fraction is its own: even the runs with NaN-free fixtures meet NaN mask
    // samples.
    cases.push_back({"Mask", ByRows([](Fixture& f, int y, int x0, int x1, KernelPath path) {
                         // The mask covers only part of the image: the rest reads 0.
                         SampleBuffer const mask = MakeBuffer(kSmallSource, 1, false, 99, 0.1f);
                         MaskRow(f.a.view, mask.view, f.d.view, true, f.d.view.channels, y, x0, x1, path);
                     })});
    cases.push_back({"Zero", ByRows([](Fixture& f, int y, int x0, int x1, KernelPath path) {
                         ZeroRow(f.d.view, f.d.view.channels, y, x0, x1, path);
                     })});

    // The radii go from no neighbours to far more than the image holds. At 9, even the middle
    // column of the 17 wide image, with 8 columns on either side, reaches past both borders; at 40
    // the window covers the whole image from any pixel.
    for (int radius : {0, 1, 3, 9, 40}) {
        std::string const r = std::to_string(radius);
        cases.push_back(Convolution("GaussianAlongX_r" + r, GaussianTaps(2.0f, radius), true));
        cases.push_back(Convolution("GaussianAlongY_r" + r, GaussianTaps(2.0f, radius), false));
        cases.push_back(Convolution("BoxAlongX_r" + r, BoxTaps(radius), true));
        cases.push_back(Convolution("BoxAlongY_r" + r, BoxTaps(radius), false));
    }
    for (int radius : {0, 1, 3, 9, 40}) {
        std::string const r = std::to_string(radius);
        for (bool horizontal : {true, false}) {
            std::string const along = horizontal ? "AlongX_r" : "AlongY_r";
            FilterTaps const taps = GaussianTaps(1.5f, radius);
            cases.push_back({"Renormalised" + along + r,
                             ByRows([taps, horizontal](Fixture& f, int y, int x0, int x1, KernelPath path) {
                                 RenormalisedConvolveRow(f.a.view, f.d.view, taps, horizontal, f.d.view.channels, y,
                                                         x0, x1, path);
                             }),
                             2e-6f});
            // Here the weights come from the fixture's matte, which has the same bounds as the
            // image and takes the fixture's NaN fraction.
            cases.push_back({"Masked" + along + r,
                             ByRows([taps, horizontal](Fixture& f, int y, int x0, int x1, KernelPath path) {
                                 MaskedConvolveRow(f.a.view, f.m.view, f.d.view, taps, horizontal, f.d.view.channels,
                                                   y, x0, x1, path);
                             }),
                             2e-6f});
            // A mask smaller than the image: beyond it every tap weighs 0.
            cases.push_back({"MaskedPartly" + along + r,
                             ByRows([taps, horizontal](Fixture& f, int y, int x0, int x1, KernelPath path) {
                                 // Built anew for each row from a fixed seed, so the reference and
                                 // the fast run read identical masks.
                                 SampleBuffer const mask = MakeBuffer(kSmallSource, 1, false, 98, 0.1f);
                                 MaskedConvolveRow(f.a.view, mask.view, f.d.view, taps, horizontal, f.d.view.channels,
                                                   y, x0, x1, path);
                             }),
                             2e-6f});
        }
    }
    // With a sigma of 0 the usual exponent -x*x / (2 * sigma * sigma) would divide by zero, so
    // this is the limiting case of the tap builder; both paths are given the same taps.
    cases.push_back(Convolution("GaussianSigma0", GaussianTaps(0.0f, 4), true));
    cases.push_back(Convolution("Binomial3", Binomial3Taps(), false));
    // Radii 15 and 16 lie on either side of a boundary: from the first column, -3, a radius of 16
    // just reaches the last one, 13, while 15 stops one short. From 16 on, the window holds the
    // whole row wherever it is centred.
    for (int radius : {0, 2, 15, 16, 21, 40}) {
        std::string const r = std::to_string(radius);
        cases.push_back({"SlidingBoxAlongX_r" + r,
                         ByRows([radius](Fixture& f, int y, int x0, int x1, KernelPath path) {
                             SlidingBoxRow(f.a.view, f.d.view, radius, f.d.view.channels, y, x0, x1, path);
                         }),
                         2e-6f});
        // This kernel takes a range of rows in one call, so it is given the region directly. Going
        // through ByRows would hand it one row at a time and never test what it does from one row
        // to the next.
        cases.push_back({"SlidingBoxAlongY_r" + r,
                         [radius](Fixture& f, Box const& region, KernelPath path) {
                             // The column range comes before the row range here, while
                             // SlidingBoxRowsBothWays takes the rows first. All are plain
                             // integers, so swapped ranges would still compile.
                             SlidingBoxColumns(f.a.view, f.d.view, radius, f.d.view.channels, region.x, region.r,
                                               region.y, region.t, path);
                         },
                         2e-6f});
        // Filters along x and y in a single call on the whole region, with the same radius in both
        // directions.
        cases.push_back({"SlidingBoxBothWays_r" + r,
                         [radius](Fixture& f, Box const& region, KernelPath path) {
                             SlidingBoxRowsBothWays(f.a.view, f.d.view, radius, f.d.view.channels, region.y,
                                                    region.t, region.x, region.r, path);
                         },
                         2e-6f});
    }
    // Going by the case names, the four flags open the window to the left, to the right, downwards
    // and upwards. With radius 4 and only the last one off, the window is 4 + 1 + 4 = 9 wide and 4
    // + 1 = 5 high, as in ErodeRegionFiveHighNineWide.
    cases.push_back(MorphologyCase("DilateSquare", Morphology::Dilate, WindowOf(2, true, true, true, true)));
    cases.push_back(MorphologyCase("ErodeSquare", Morphology::Erode, WindowOf(2, true, true, true, true)));
    cases.push_back(MorphologyCase("DilateLeft", Morphology::Dilate, WindowOf(3, true, false, false, false)));
    cases.push_back(MorphologyCase("ErodeVertical", Morphology::Erode, WindowOf(4, false, false, true, true)));
    // The radius is far beyond the image size, so every pixel's window takes in the whole image
    // and has to be cut at all four borders.
    cases.push_back(MorphologyCase("DilateHuge", Morphology::Dilate, WindowOf(1000, true, true, true, true)));
    // Whole regions at once: the fast path shares row folds between the rows of a region.
    for (auto const& [name, kind, window] :
         {std::tuple{"ErodeRegionSquare", Morphology::Erode, WindowOf(2, true, true, true, true)},
          std::tuple{"DilateRegionSquare", Morphology::Dilate, WindowOf(1, true, true, true, true)},
          std::tuple{"ErodeRegionUp", Morphology::Erode, WindowOf(3, false, false, false, true)},
          std::tuple{"DilateRegionDownRight", Morphology::Dilate, WindowOf(5, false, true, true, false)},
          std::tuple{"ErodeRegionFiveHighNineWide", Morphology::Erode, WindowOf(4, true, true, true, false)},
          std::tuple{"DilateRegionElevenSquare", Morphology::Dilate, WindowOf(5, true, true, true, true)},
          std::tuple{"ErodeRegionNineHighSeventeenWide", Morphology::Erode, WindowOf(8, true, true, false, true)},
          std::tuple{"ErodeRegionSmallOneSided", Morphology::Erode, WindowOf(2, false, true, true, false)},
          std::tuple{"DilateRegionSmallWide", Morphology::Dilate, WindowOf(2, true, true, false, true)},
          std::tuple{"ErodeRegionOneRowHigh", Morphology::Erode, WindowOf(2, true, true, false, false)},
          std::tuple{"DilateRegionHuge", Morphology::Dilate, WindowOf(1000, true, true, true, true)}}) {
        // The kind and window are copied into the closure, because the tuples they are bound to
        // are gone once the loop ends. MorphologyRows takes the row range first, then the columns.
        cases.push_back({name, [kind, window](Fixture& f, Box const& region, KernelPath path) {
                             MorphologyRows(kind, f.a.view, f.d.view, window, f.d.view.channels, region.y, region.t,
                                            region.x, region.r, path);
                         }});
    }
    // Besides all flags together, some are set alone or in a pair, so that a path that mixes up
    // two directions can't hide behind symmetry.
    struct ContourFlags {
        char const* name;
        bool flags[4];
    } const contourFlags[] = {{"All", {true, true, true, true}},
                              {"Flag1", {true, false, false, false}},
                              {"Flag2", {false, true, false, false}},
                              {"Flags3And4", {false, false, true, true}},
                              {"Flag4", {false, false, false, true}}};
    for (ContourFlags const& flags : contourFlags) {
        for (Contour kind : {Contour::Inner, Contour::Outer}) {
            // Copied into a std::array so that the closure owns the flags: the table they come
            // from is local to AllCases and is gone by the time the tests run.
            std::array<bool, 4> const f{flags.flags[0], flags.flags[1], flags.flags[2], flags.flags[3]};
            cases.push_back({std::string(kind == Contour::Inner ? "InnerContour" : "OuterContour") + flags.name,
                             ByRows([kind, f](Fixture& fixture, int y, int x0, int x1, KernelPath path) {
                                 // The kernel takes a plain array, so the captured flags are
                                 // unpacked again on each call.
                                 bool const flagArray[4] = {f[0], f[1], f[2], f[3]};
                                 ContourRow(kind, fixture.a.view, fixture.d.view, flagArray, fixture.d.view.channels,
                                            y, x0, x1, path);
                             })});
        }
    }
    // The frame widths are equal to the image's 17 columns, narrower, wider and 0. Radius 30 makes
    // a window of 61 columns, wider than even the frame of 40, while radius 3 fits into all but
    // the frame of 0.
    for (int frame : {17, 11, 40, 0}) {
        for (int radius : {3, 30}) {
            cases.push_back({"DilateLatLong_frame" + std::to_string(frame) + "_r" + std::to_string(radius),
                             ByRows([frame, radius](Fixture& f, int y, int x0, int x1, KernelPath path) {
                                 LatLongDilateRow(f.a.view, f.d.view, WindowOf(radius, true, true, true, true), frame,
                                                  f.d.view.channels, y, x0, x1, path);
                             })});
        }
    }
    return cases;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PathCase. Without it a failing parameter would be printed as raw bytes.
void PrintTo(PathCase const& test, std::ostream* os)
{
    *os << test.name;
}

class KernelPaths : public ::testing::TestWithParam<PathCase> {};

// Runs a case on 2 layouts, 3 channel counts, 2 NaN fractions and 4 regions, 48 combinations in
// all. The reference path defines the right answer: nothing here checks that the reference itself
// computes the intended formula.
TEST_P(KernelPaths, FastPathEqualsReference)
{
    PathCase const& test = GetParam();
    // The whole image, an inset region that touches no border, a single column of full height, and
    // a region of one row with no columns.
    Box const regions[] = {kBounds, {-1, 3, 12, 8}, {5, 2, 6, 9}, {4, 5, 4, 6}};
    for (bool interleaved : {false, true}) {
        for (int channels : {1, 3, 4}) {
            for (float nanFraction : {0.0f, 0.15f}) {
                for (Box const& region : regions) {
                    // A case name alone doesn't tell which of the 48 combinations failed; the
                    // trace adds that to each failure message.
                    SCOPED_TRACE(testing::Message() << (interleaved ? "interleaved" : "planar") << ", " << channels
                                                    << " channels, NaN fraction " << nanFraction << ", region ("
                                                    << region.x << ", " << region.y << ", " << region.r << ", "
                                                    << region.t << ")");
                    // Each path needs a fixture of its own because the kernels write to d, and the
                    // in-place case reads it too. With a shared one, the second run would start
                    // from the first one's output.
                    Fixture reference = MakeFixture(channels, interleaved, nanFraction, 7);
                    Fixture fast = MakeFixture(channels, interleaved, nanFraction, 7);
                    test.run(reference, region, KernelPath::Reference);
                    test.run(fast, region, KernelPath::Fast);
                    // The whole destinations are handed over, not just the region. An empty string
                    // means agreement, and as this is EXPECT, the remaining combinations still run
                    // after a mismatch.
                    EXPECT_EQ(CompareBuffers(fast.d, reference.d, test.tolerance), "");
                }
            }
        }
    }
}

// The last argument names each test after its case, so that one kernel can be picked with a
// filter; by default GoogleTest would number them, and the numbers would shift when a case is
// inserted.
INSTANTIATE_TEST_SUITE_P(AllKernels, KernelPaths, ::testing::ValuesIn(AllCases()),
                         [](::testing::TestParamInfo<PathCase> const& info) { return info.param.name; });

struct ReductionCase {
    // Only the pointer is kept, so the name has to be a string literal or something else that
    // outlives the tests.
    char const* name;
    Reduction kind;
};

void PrintTo(ReductionCase const& test, std::ostream* os)
{
    *os << test.name;
}

class ReductionPaths : public ::testing::TestWithParam<ReductionCase> {};

// Folds a region row by row into a partial result for each path, then finishes both and compares
// the four resulting floats. The finished values are compared, not the partials, so the two paths
// are free to accumulate differently.
TEST_P(ReductionPaths, FastPathEqualsReference)
{
    Reduction const kind = GetParam().kind;
    // Handed to every kind of reduction, as is the mask, so that one call serves all of them.
    float const centre[4] = {0.5f, 0.25f, -0.5f, 1.0f};
    for (bool interleaved : {false, true}) {
        for (float nanFraction : {0.0f, 0.15f}) {
            // The last region is 0 columns wide over 4 rows, so its partials are finished without
            // having seen a sample. Box is spelled out because a list mixing kBounds with bare
            // braces would have no deducible type.
            for (Box const& region : {kBounds, Box{0, 3, 7, 8}, Box{2, 4, 2, 8}}) {
                // Reductions only read the image and the mask, so one constant copy of each serves
                // both paths.
                SampleBuffer const image = MakeBuffer(kBounds, 3, interleaved, 11, nanFraction);
                // The mask covers only columns 0 to 8 and rows 4 to 6, so the first two regions
                // also contain pixels outside it.
                SampleBuffer const mask = MakeBuffer(kSmallSource, 1, interleaved, 12, nanFraction);
                // Both partials are value-initialised and declared outside the row loop: the rows
                // add up in them, and resetting them for each row would leave just the last row's
                // result.
                ReductionPartial reference{};
                ReductionPartial fast{};
                for (int y = region.y; y < region.t; ++y) {
                    ReduceRow(kind, image.view, &mask.view, centre, 3, y, region.x, region.r, reference,
                              KernelPath::Reference);
                    ReduceRow(kind, image.view, &mask.view, centre, 3, y, region.x, region.r, fast, KernelPath::Fast);
                }
                std::array<float, 4> const r = FinishReduction(kind, reference, 3);
                std::array<float, 4> const f = FinishReduction(kind, fast, 3);
                for (int c = 0; c < 4; ++c) {
                    // NaN needs its own branch because EXPECT_NEAR fails when either side is NaN.
                    // If only the fast result is NaN, the other branch reports it.
                    if (std::isnan(r[c])) {
                        EXPECT_TRUE(std::isnan(f[c])) << "channel " << c;
                    } else {
                        // The tolerance is relative for results above 1 and absolute below: a sum
                        // of 250 may differ by 0.0025, a mean of 0.2 by 0.00001. Sums are taken
                        // over up to 17 x 7 = 119 samples, and rounding depends on their order.
                        EXPECT_NEAR(f[c], r[c], 1e-5f * std::max(1.0f, std::fabs(r[c]))) << "channel " << c;
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllReductions, ReductionPaths,
                         ::testing::Values(ReductionCase{"Sum", Reduction::Sum},
                                           ReductionCase{"MaxValue", Reduction::MaxValue},
                                           ReductionCase{"MinValue", Reduction::MinValue},
                                           ReductionCase{"Mean", Reduction::Mean},
                                           ReductionCase{"Variance", Reduction::Variance},
                                           ReductionCase{"AbsoluteDeviation", Reduction::AbsoluteDeviation},
                                           ReductionCase{"MaskedMean", Reduction::MaskedMean},
                                           ReductionCase{"MaskedVariance", Reduction::MaskedVariance}),
                         [](::testing::TestParamInfo<ReductionCase> const& info) { return info.param.name; });

} // namespace
} // namespace KRP::Common::Testing

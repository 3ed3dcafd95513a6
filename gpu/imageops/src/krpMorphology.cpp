// Morphology: launches of the morphology kernels, and the grow-and-feather chain.

#include "imageops/krpMorphology.h"

#include "imageops/krpBlur.h"
#include "imageops/krpMergeAndCopy.h"

#include "krpKernelSources.h"
#include "krpLaunch.h"
#include "krpMorphologyKernels.h"

#include <array>
#include <cmath>

namespace KRP::Common {

using namespace Detail;
using KRP::Image::Image;

namespace {

// Launches erosion, dilation and contour kernels, and chains them with blurs to grow or shrink an
// image by a fractional radius. The overloads that take a direction turn it into four flags and
// call the overload that takes flags; a direction outside the table launches nothing. The launch
// helpers require separate source and destination, because each output reads neighbours that an
// in-place write could already have changed. They then set the scalars, bind the images and run,
// in that order.
void RequireSeparate(Image const& source, Image const& destination)
{
    Require(!source.sharesPixelsWith(destination),
            "the source of a morphology operation shares no pixels with its destination");
}

// In the radius kernels, flag1 extends the window to higher x, flag2 to lower x, flag3 to higher y
// and flag4 to lower y. A dilation with flag1 alone therefore spreads bright areas towards lower
// x, since each pixel looks to its right. A radius below 0 counts as 0.
void SetFlags(KernelLaunch& launch, bool flag1, bool flag2, bool flag3, bool flag4)
{
    launch.set("flag1", flag1);
    launch.set("flag2", flag2);
    launch.set("flag3", flag3);
    launch.set("flag4", flag4);
}

void RadiusMorphology(Compute::ProgramSource const& program, char const* name, Image const& source,
                      Image const& destination, int radius, bool flag1, bool flag2, bool flag3, bool flag4)
{
    RequireSeparate(source, destination);
    KernelLaunch launch(program, name, {&source, &destination}, kFilterFlags, nullptr, KernelLaunch::Binding::Later);
    launch.set("radius", radius);
    SetFlags(launch, flag1, flag2, flag3, flag4);
    Box const b = destination.bounds();
    // The launch covers a single column, so the kernel cannot learn the image size from its region
    // and gets it here. From this height and the window it works out the same bands again.
    launch.set("extent", Int2{b.width(), b.height()});
    launch.bind({&source, &destination});
    // One launch position per band of rows down the destination's first column.
    if (!b.isEmpty()) {
        // The window and height must be the ones the kernel derives from its scalars, or the
        // number of launch positions would not match its bands. The band count is at least 1 even
        // for no rows, hence the check for an empty destination.
        MorphologyWindow const window = WindowOf(radius, flag1, flag2, flag3, flag4);
        // With b.y = 10 and 8 bands the launch covers rows 10 to 17 of one column; each position
        // stands for a whole band of rows, not for a pixel.
        launch.run({b.x, b.y, b.x + 1, b.y + MorphologyRowBandsOf(b.height(), window).count});
    }
}

void ContourMorphology(Compute::ProgramSource const& program, char const* name, Image const& source,
                       Image const& destination, bool flag1, bool flag2, bool flag3, bool flag4)
{
    RequireSeparate(source, destination);
    KernelLaunch launch(program, name, {&source, &destination}, kFilterFlags, nullptr, KernelLaunch::Binding::Later);
    SetFlags(launch, flag1, flag2, flag3, flag4);
    launch.bind({&source, &destination});
    // The contour kernels work directly on the pixels of the region they are given, so they need
    // neither an extent nor a band count.
    launch.run();
}

} // namespace

bool DirectionFlags(Direction direction, bool flags[4])
{
    // Entry 2 joins the flags of entries 0 and 1, and entry 5 those of entries 3 and 4. No
    // direction sets all four; callers who want that pass the flags themselves.
    static constexpr bool kTable[6][4] = {
        {true, false, false, false}, {false, true, false, false}, {true, true, false, false},
        {false, false, true, false}, {false, false, false, true}, {false, false, true, true},
    };
    // A negative direction becomes a large unsigned number (-1 gives 4294967295), so one
    // comparison rejects values on both sides of the table. flags is left untouched then, so
    // callers read it only after true.
    auto const index = static_cast<unsigned>(static_cast<int>(direction));
    if (index >= 6) {
        return false;
    }
    for (int k = 0; k < 4; ++k) {
        flags[k] = kTable[index][k];
    }
    return true;
}

void Erode(Image const& source, Image const& destination, int radius, bool flag1, bool flag2, bool flag3, bool flag4)
{
    RadiusMorphology(Kernels::krpErodeKernel_rpp, "krpErodeKernel", source, destination, radius, flag1, flag2, flag3,
                     flag4);
}

void Dilate(Image const& source, Image const& destination, int radius, bool flag1, bool flag2, bool flag3,
            bool flag4)
{
    RadiusMorphology(Kernels::krpDilateKernel_rpp, "krpDilateKernel", source, destination, radius, flag1, flag2,
                     flag3, flag4);
}

void Erode(Image const& source, Image const& destination, int radius, Direction direction)
{
    bool f[4];
    if (DirectionFlags(direction, f)) {
        Erode(source, destination, radius, f[0], f[1], f[2], f[3]);
    }
}

void Dilate(Image const& source, Image const& destination, int radius, Direction direction)
{
    bool f[4];
    if (DirectionFlags(direction, f)) {
        Dilate(source, destination, radius, f[0], f[1], f[2], f[3]);
    }
}

void InnerContour(Image const& source, Image const& destination, bool flag1, bool flag2, bool flag3, bool flag4)
{
    ContourMorphology(Kernels::krpInnerContourKernel_rpp, "krpInnerContourKernel", source, destination, flag1, flag2,
                      flag3, flag4);
}

void OuterContour(Image const& source, Image const& destination, bool flag1, bool flag2, bool flag3, bool flag4)
{
    ContourMorphology(Kernels::krpOuterContourKernel_rpp, "krpOuterContourKernel", source, destination, flag1, flag2,
                      flag3, flag4);
}

void InnerContour(Image const& source, Image const& destination, Direction direction)
{
    bool f[4];
    if (DirectionFlags(direction, f)) {
        InnerContour(source, destination, f[0], f[1], f[2], f[3]);
    }
}

void OuterContour(Image const& source, Image const& destination, Direction direction)
{
    bool f[4];
    if (DirectionFlags(direction, f)) {
        OuterContour(source, destination, f[0], f[1], f[2], f[3]);
    }
}

void DilateLatLong(Image const& source, Image const& destination, int radius, Zelkor::Vector2i const& frameSize,
                   bool flag1, bool flag2, bool flag3, bool flag4)
{
    RequireSeparate(source, destination);
    KernelLaunch launch(Kernels::krpDilateLatLongKernel_rpp, "krpDilateLatLongKernel", {&source, &destination},
                        kFilterFlags, nullptr, KernelLaunch::Binding::Later);
    launch.set("radius", radius);
    SetFlags(launch, flag1, flag2, flag3, flag4);
    // The kernel wraps window columns by the frame's width: at width 360, pixel 1 with radius 3
    // both ways reads columns 358, 359 and 0 to 4. A width of 0 or less gives the ordinary
    // dilation. The frame's height is passed but not used by the kernel.
    launch.set("frameSize", Detail::Int2{frameSize[0], frameSize[1]});
    launch.bind({&source, &destination});
    launch.run();
}

void GrowAndFeather(Image const& source, Image const& scratchA, Image const& scratchB, Image const& destination,
                    float grow, float feather)
{
    Require(std::isfinite(grow) && std::isfinite(feather), "grow and feather are finite");
    // The largest float below 2^31 is 2147483520, and the next one down is 2147483392. The strict
    // limit therefore keeps both the cast to int and the later k + 1 in range.
    Require(std::fabs(grow) < 2147483520.0f, "the magnitude of grow is below 2^31 - 1");
    Image const* const images[4] = {&source, &scratchA, &scratchB, &destination};
    // Checks all six pairs. The source is read again after the scratch images and destination have
    // been written, so any sharing would spoil the second half of the chain.
    for (int i = 0; i < 4; ++i) {
        for (int j = i + 1; j < 4; ++j) {
            Require(!images[i]->sharesPixelsWith(*images[j]),
                    "the source, scratch images and destination of GrowAndFeather share no pixels");
        }
    }
    GaussianRadiusFromSigma(feather); // checked before the first launch
    bool const shrink = grow < 0.0f;
    float const amount = shrink ? -grow : grow;
    // Truncation gives the whole part of the radius: grow = 2.25 and grow = -2.25 both give k = 2,
    // the first dilating and the second eroding.
    int const k = static_cast<int>(amount);
    auto const morphology = [shrink](Image const& from, Image const& to, int radius) {
        if (shrink) {
            Erode(from, to, radius, true, true, true, true);
        } else {
            Dilate(from, to, radius, true, true, true, true);
        }
    };
    morphology(source, scratchA, k);
    GaussianBlur(scratchA, scratchB, destination, feather);
    // scratchB served only as the first blur's working image, so it can be overwritten now.
    // destination holds the finished result for radius k and must not be touched until the blend.
    morphology(source, scratchB, k + 1);
    GaussianBlur(scratchB, scratchA, scratchB, feather);
    // For grow = 2.25, destination holds the blurred radius 2 result and scratchB the radius 3
    // one, and the blend factor is 0.25. The factor lies in [0, 1) and is 0 for a whole grow.
    Blend(scratchB, destination, destination, amount - static_cast<float>(k), true);
}

void GrowAndFeather(Image const& source, Image const& destination, float grow, float feather)
{
    // Both scratch images take the source's bounds and format, since each holds a full morphology
    // result of the source.
    Image const scratchA = MakeImageLike(source);
    Image const scratchB = MakeImageLike(source);
    GrowAndFeather(source, scratchA, scratchB, destination, grow, feather);
}

} // namespace KRP::Common

// Kernels of mono, set and masking: row bodies, definitions for the framework and their registration.

#include "krpMaskKernels.h"

#include "krpKernelRegistry.h"
#include "krpKernelSources.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace KRP::Kernels {

// Runs the mono, zero, invalid-value, set and masking kernels over bands of pixels. A static
// registrar ties each program source to a definition: a band function, its scalar parameters and
// the image formats it accepts. When a kernel is launched, its band function reads scalars by
// index and images by binding position. It then either passes a per-pixel formula to RunPixelBand
// or RunSampleBand, or cuts the band itself and walks the rows with ZeroRow or MaskRow. The
// indices follow the order in which the registrar lists the parameters and formats, so the two
// places have to change together.
ProgramSource const krpMonoKernel_rpp{ProgramSource::HashOfName("krpMonoKernel")};
ProgramSource const krpZeroKernel_rpp{ProgramSource::HashOfName("krpZeroKernel")};
ProgramSource const krpReplaceInvalidValuesKernel_rpp{ProgramSource::HashOfName("krpReplaceInvalidValuesKernel")};
ProgramSource const krpSetKernel_rpp{ProgramSource::HashOfName("krpSetKernel")};
ProgramSource const krpDetectValidValuesKernel_rpp{ProgramSource::HashOfName("krpDetectValidValuesKernel")};
ProgramSource const krpSetMaskedKernel_rpp{ProgramSource::HashOfName("krpSetMaskedKernel")};
ProgramSource const krpMultiplyByMatteKernel_rpp{ProgramSource::HashOfName("krpMultiplyByMatteKernel")};
ProgramSource const krpMaskKernel_rpp{ProgramSource::HashOfName("krpMaskKernel")};

} // namespace KRP::Kernels

namespace KRP::Common::Detail {

// The fast path splits the row into the stretch the mask covers and the stretches to either side;
// the general path decides pixel by pixel, and both must give the same values. Image and result
// are read and written without a bounds check, so the caller cuts y and [x0, x1) to them. The mask
// may be smaller than the row or have no pixels.
void MaskRow(KernelImage const& image, KernelImage const& mask, KernelImage const& result, bool whereSet,
             int channels, int y, int x0, int x1, KernelPath path)
{
    if (x1 <= x0) {
        return;
    }
    // With whereSet, m = 0.5 gives true != false, so the pixel is kept, and m = 0 gives true !=
    // true, so it is not. NaN compares unequal to 0 and so counts as set, while -0.0 counts as 0.
    auto const selected = [whereSet](float m) { return whereSet != (m == 0.0f); };
    bool const maskRow = mask.origin && y >= mask.bounds.y && y < mask.bounds.t;
    // A mask without pixels has no rows to be contiguous, so it does not keep the row off the fast
    // path.
    if (path == KernelPath::Fast && image.rowsContiguous() && result.rowsContiguous() &&
        (!mask.origin || mask.rowsContiguous())) {
        // The part of the row the mask covers is read from it; the rest reads 0.
        int const m0 = maskRow ? std::clamp(mask.bounds.x, x0, x1) : x1;
        // For x0 = 0 and x1 = 10, a mask over [3, 7) gives m0 = 3 and m1 = 7. A mask over [12, 20)
        // gives 10 and 10, so the first loop takes the whole row; one that ends left of x0 gives 0
        // and 0, so the last loop does. Clamping from m0 keeps the three stretches in order and
        // free of overlap.
        int const m1 = maskRow ? std::clamp(mask.bounds.r, m0, x1) : x1;
        bool const outsideSelected = selected(0.0f);
        // The row pointers are shifted back so that the image's own x indexes them. With no
        // covered stretch the pointer stays null, and the middle loop does not run.
        float const* const pm = m1 > m0 ? mask.row(m0, y, 0) - m0 : nullptr;
        for (int c = 0; c < channels; ++c) {
            float const* const pi = image.row(x0, y, c) - x0;
            float* const pr = result.row(x0, y, c) - x0;
            for (int x = x0; x < m0; ++x) {
                pr[x] = outsideSelected ? pi[x] : 0.0f;
            }
            for (int x = m0; x < m1; ++x) {
                pr[x] = selected(pm[x]) ? pi[x] : 0.0f;
            }
            for (int x = m1; x < x1; ++x) {
                pr[x] = outsideSelected ? pi[x] : 0.0f;
            }
        }
        return;
    }
    // Rows that are not contiguous go through at(). The mask is read once per pixel, and the
    // decision holds for all its channels.
    for (int x = x0; x < x1; ++x) {
        float const m = maskRow && x >= mask.bounds.x && x < mask.bounds.r ? mask.at(x, y, 0) : 0.0f;
        bool const keep = selected(m);
        for (int c = 0; c < channels; ++c) {
            result.at(x, y, c) = keep ? image.at(x, y, c) : 0.0f;
        }
    }
}

// Writes zero bytes instead of assigning 0.0f because the kernel also takes unsigned-int images,
// and zero bits mean 0 in both formats.
void ZeroRow(KernelImage const& image, int channels, int y, int x0, int x1, KernelPath path)
{
    if (x1 <= x0) {
        return;
    }
    if (path == KernelPath::Fast && image.rowsContiguous()) {
        for (int c = 0; c < channels; ++c) {
            std::memset(image.row(x0, y, c), 0, sizeof(float) * static_cast<std::size_t>(x1 - x0));
        }
        return;
    }
    for (int x = x0; x < x1; ++x) {
        for (int c = 0; c < channels; ++c) {
            std::memset(&image.at(x, y, c), 0, sizeof(float));
        }
    }
}

namespace {

using Kernel::Launch;

void MonoBand(Launch const& launch, Box const& band, void*)
{
    Float4 const& w = launch.param<Float4>(0);
    // MonoOp holds four weights, so at most four source channels are summed. For a one-channel
    // image of value v with weights 0.25, 0.5, 0.25, 0 and normalise, only the first weight
    // counts: 0.25 v / 0.25 = v.
    MonoOp const op{{w[0], w[1], w[2], w[3]}, launch.param<bool>(1), std::min(launch.image(0).channels, 4)};
    RunPixelBand(launch, band, op, Bindings{0, -1, -1, 1}, 1);
}

void ZeroBand(Launch const& launch, Box const& band, void*)
{
    KernelImage const image = ViewOf(launch, 0);
    // ZeroRow checks no bounds, so the band is first cut to the image and the channel count to the
    // channels it has.
    Box const cut = CutToImages(band, {&image});
    int const channels = CutChannels(launch.channels(), {&image});
    for (int y = cut.y; y < cut.t; ++y) {
        ZeroRow(image, channels, y, cut.x, cut.r, KernelPath::Fast);
    }
}

void ReplaceInvalidValuesBand(Launch const& launch, Box const& band, void*)
{
    // Image 0 is both source and result. Working in place is sound because each output sample
    // depends only on the input sample at the same position.
    RunSampleBand(launch, band, ReplaceInvalidValuesOp{launch.param<float>(0)}, Bindings{0, -1, -1, 0});
}

void SetBand(Launch const& launch, Box const& band, void*)
{
    Float4 const& v = launch.param<Float4>(0);
    RunSampleBand(launch, band, SetOp{{v[0], v[1], v[2], v[3]}}, Bindings{-1, -1, -1, 0});
}

void DetectValidValuesBand(Launch const& launch, Box const& band, void*)
{
    // The result is a single channel that judges the pixel as a whole. Channels after the fourth
    // take no part in the test.
    RunPixelBand(launch, band, DetectValidValuesOp{std::min(launch.image(0).channels, 4)}, Bindings{0, -1, -1, 1},
                 1);
}

void SetMaskedBand(Launch const& launch, Box const& band, void*)
{
    Float4 const& v = launch.param<Float4>(0);
    // With whereZero false, m = 0.5 gives false == false, so the pixel takes the value; m = 0
    // gives false == true, so it keeps its own. Image 0 is updated in place, with image 1 as the
    // mask.
    SetMaskedOp const op{{v[0], v[1], v[2], v[3]}, launch.param<bool>(1)};
    RunSampleBand(launch, band, op, Bindings{0, -1, 1, 0});
}

void MultiplyByMatteBand(Launch const& launch, Box const& band, void*)
{
    RunSampleBand(launch, band, MultiplyByMatteOp{launch.param<bool>(0)}, Bindings{0, -1, 1, 2});
}

void MaskBand(Launch const& launch, Box const& band, void*)
{
    KernelImage const image = ViewOf(launch, 0);
    KernelImage const mask = ViewOf(launch, 1);
    KernelImage const result = ViewOf(launch, 2);
    // The mask is left out of the cut on purpose: MaskRow treats pixels beyond it as mask value 0
    // and still has to write them. Cutting to the mask as well would leave old values in the
    // result there.
    Box const cut = CutToImages(band, {&image, &result});
    int const channels = CutChannels(launch.channels(), {&image, &result});
    bool const whereSet = launch.param<bool>(0);
    for (int y = cut.y; y < cut.t; ++y) {
        MaskRow(image, mask, result, whereSet, channels, y, cut.x, cut.r, KernelPath::Fast);
    }
}

// Each inner format list gives the images in binding order, and the parameters are listed in the
// order of the indices that launch.param uses.
struct Registrar {
    Registrar()
    {
        using namespace KRP::Kernels;
        using CodeGen::kParamBool;
        using CodeGen::kParamFloat;
        RegisterKernel(krpMonoKernel_rpp,
                       MakeDefinition("krpMonoKernel", MonoBand,
                                      {InputParam("krpMonoKernel", "weights", kParamFloat, 4),
                                       InputParam("krpMonoKernel", "normalise", kParamBool)}),
                       {{AnyChannels(), Channels(1)}});
        // The zero kernel gets a second variant for unsigned-int images, which works because it
        // only writes zero bits.
        BoundFormat unsignedImage = AnyChannels();
        unsignedImage.unsignedInt = true;
        RegisterKernel(krpZeroKernel_rpp, MakeDefinition("krpZeroKernel", ZeroBand, {}, 0),
                       {{AnyChannels()}, {unsignedImage}});
        RegisterKernel(krpReplaceInvalidValuesKernel_rpp,
                       MakeDefinition("krpReplaceInvalidValuesKernel", ReplaceInvalidValuesBand,
                                      {InputParam("krpReplaceInvalidValuesKernel", "value", kParamFloat)}, 0),
                       SameChannels(1));
        RegisterKernel(
            krpSetKernel_rpp,
            MakeDefinition("krpSetKernel", SetBand, {InputParam("krpSetKernel", "value", kParamFloat, 4)}, 0),
            SameChannels(1));
        RegisterKernel(krpDetectValidValuesKernel_rpp,
                       MakeDefinition("krpDetectValidValuesKernel", DetectValidValuesBand),
                       {{AnyChannels(), Channels(1)}});
        RegisterKernel(krpSetMaskedKernel_rpp,
                       MakeDefinition("krpSetMaskedKernel", SetMaskedBand,
                                      {InputParam("krpSetMaskedKernel", "value", kParamFloat, 4),
                                       InputParam("krpSetMaskedKernel", "whereZero", kParamBool)},
                                      0),
                       {{AnyChannels(), Channels(1)}});
        // The matte has one channel, whatever the image has, and the result must have as many
        // channels as image 0.
        RegisterKernel(krpMultiplyByMatteKernel_rpp,
                       MakeDefinition("krpMultiplyByMatteKernel", MultiplyByMatteBand,
                                      {InputParam("krpMultiplyByMatteKernel", "allChannels", kParamBool)}),
                       {{AnyChannels(), Channels(1), SameChannelsAs(0)}});
        RegisterKernel(krpMaskKernel_rpp,
                       MakeDefinition("krpMaskKernel", MaskBand, {InputParam("krpMaskKernel", "whereSet", kParamBool)}),
                       {{AnyChannels(), Channels(1), SameChannelsAs(0)}});
    }
};

// Must stay below the ProgramSource objects: statics of one source file are constructed from top
// to bottom, and the registrar uses those objects as keys.
Registrar const registrar;

} // namespace
} // namespace KRP::Common::Detail

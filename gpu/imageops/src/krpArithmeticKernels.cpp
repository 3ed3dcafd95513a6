// Kernels of the per-pixel arithmetic: definitions for the framework and their registration.

#include "krpArithmeticKernels.h"

#include "krpKernelRegistry.h"
#include "krpKernelSources.h"

#include <array>

namespace KRP::Kernels {

// Each constant ties a launch to its kernel: the operations pass it to KernelLaunch and Registrar
// registers a definition under it. The kernel's name is repeated in the launch, in MakeDefinition
// and in InputParam, so a rename has to reach all of them. The constants must stay above the
// registrar object, because initialisation within a source file follows the order of definition
// and the registrar's constructor uses them.
ProgramSource const krpAddKernel_rpp{ProgramSource::HashOfName("krpAddKernel")};
ProgramSource const krpSubtractKernel_rpp{ProgramSource::HashOfName("krpSubtractKernel")};
ProgramSource const krpMultiplyKernel_rpp{ProgramSource::HashOfName("krpMultiplyKernel")};
ProgramSource const krpDivideKernel_rpp{ProgramSource::HashOfName("krpDivideKernel")};
ProgramSource const krpMinKernel_rpp{ProgramSource::HashOfName("krpMinKernel")};
ProgramSource const krpMaxKernel_rpp{ProgramSource::HashOfName("krpMaxKernel")};
ProgramSource const krpAbsoluteDifferenceKernel_rpp{ProgramSource::HashOfName("krpAbsoluteDifferenceKernel")};
ProgramSource const krpComplexMultiplyKernel_rpp{ProgramSource::HashOfName("krpComplexMultiplyKernel")};
ProgramSource const krpInvertKernel_rpp{ProgramSource::HashOfName("krpInvertKernel")};
ProgramSource const krpAccumulateKernel_rpp{ProgramSource::HashOfName("krpAccumulateKernel")};
ProgramSource const krpConstAddKernel_rpp{ProgramSource::HashOfName("krpConstAddKernel")};
ProgramSource const krpConstMultiplyKernel_rpp{ProgramSource::HashOfName("krpConstMultiplyKernel")};
ProgramSource const krpConstPowKernel_rpp{ProgramSource::HashOfName("krpConstPowKernel")};
ProgramSource const krpClampKernel_rpp{ProgramSource::HashOfName("krpClampKernel")};
ProgramSource const krpSoftThresholdKernel_rpp{ProgramSource::HashOfName("krpSoftThresholdKernel")};
ProgramSource const krpThresholdKernel_rpp{ProgramSource::HashOfName("krpThresholdKernel")};
// Launched by LuminanceCorrect, which reduces its four arguments to a gain and a lift.
ProgramSource const krpGainLiftKernel_rpp{ProgramSource::HashOfName("krpGainLiftKernel")};

} // namespace KRP::Kernels

namespace KRP::Common::Detail {
namespace {

using Kernel::Launch;

// Image indices in the order first input, second input, mask, output, with -1 for an image the
// kernel does not have. They must agree with the order of the image list in the launch.
constexpr Bindings kTwoInputs{0, 1, -1, 2};
constexpr Bindings kOneInput{0, -1, -1, 1};

// Handles one band of the launch. Op has no state, so a fresh one per band is enough; the unnamed
// pointer is not used by the band functions here.
template <class Op>
void TwoInputBand(Launch const& launch, Box const& band, void*)
{
    RunSampleBand(launch, band, Op{}, kTwoInputs);
}

template <class Op>
void OneInputBand(Launch const& launch, Box const& band, void*)
{
    RunSampleBand(launch, band, Op{}, kOneInput);
}

// Index 1 serves as second input and output, so the launch binds two images where kTwoInputs would
// need three.
void AccumulateBand(Launch const& launch, Box const& band, void*)
{
    // The destination is read as the second input.
    RunSampleBand(launch, band, AccumulateOp{}, Bindings{0, 1, -1, 1});
}

void ComplexMultiplyBand(Launch const& launch, Box const& band, void*)
{
    // Only images of at least two channels hold (real, imaginary) pairs.
    for (std::size_t i = 0; i < 3; ++i) {
        // One image with fewer than two channels is enough to end the band with nothing written.
        if (launch.image(i).channels < 2) {
            return;
        }
    }
    // Runs by pixel, not by sample, because each output channel needs both channels of both
    // inputs.
    RunPixelBand(launch, band, ComplexMultiplyOp{}, kTwoInputs, 2);
}

// Shared by the add, multiply and power kernels, whose operations all hold one constant per
// channel.
template <class Op>
void ConstBand(Launch const& launch, Box const& band, void*)
{
    // Parameter 0 is "value", registered as four floats; the type read here has to match what
    // ToArray supplied.
    Float4 const& k = launch.param<Float4>(0);
    // The operation picks k[c] by channel, so a one-channel image uses k[0] alone and the other
    // three constants have no effect.
    RunSampleBand(launch, band, Op{{k[0], k[1], k[2], k[3]}}, kOneInput);
}

// Indices 0 and 1 follow the order of the InputParam entries in Registrar, low and then high. Both
// are floats, so swapping the entries there would exchange the limits without a type error.
void ClampBand(Launch const& launch, Box const& band, void*)
{
    RunSampleBand(launch, band, ClampOp{launch.param<float>(0), launch.param<float>(1)}, kOneInput);
}

// Parameter 0 is the threshold and 1 the softness, as registered; the operation itself copes with
// a softness that is zero, negative or above the threshold.
void SoftThresholdBand(Launch const& launch, Box const& band, void*)
{
    RunSampleBand(launch, band, SoftThresholdOp{launch.param<float>(0), launch.param<float>(1)}, kOneInput);
}

// Parameter 1 is read as bool, matching kParamBool in the registration and the bool that Threshold
// sets.
void ThresholdBand(Launch const& launch, Box const& band, void*)
{
    RunSampleBand(launch, band, ThresholdOp{launch.param<float>(0), launch.param<bool>(1)}, kOneInput);
}

// Index 0 is both input and output, so the image is overwritten in place. Each output sample
// depends on its own old value alone.
void GainLiftBand(Launch const& launch, Box const& band, void*)
{
    RunSampleBand(launch, band, GainLiftOp{launch.param<float>(0), launch.param<float>(1)}, Bindings{0, -1, -1, 0});
}

// Registers the kernels from its constructor, joining program constant, band function, parameters
// and channel rules. A new kernel needs an entry here as well as its constant above.
struct Registrar {
    Registrar()
    {
        using namespace KRP::Kernels;
        using CodeGen::kParamBool;
        using CodeGen::kParamFloat;
        // The argument of SameChannels equals the number of images the launch binds: 3 for two
        // inputs and a destination, 2 for a source and a destination, 1 in place.
        RegisterKernel(krpAddKernel_rpp, MakeDefinition("krpAddKernel", TwoInputBand<AddOp>), SameChannels(3));
        RegisterKernel(krpSubtractKernel_rpp, MakeDefinition("krpSubtractKernel", TwoInputBand<SubtractOp>),
                       SameChannels(3));
        RegisterKernel(krpMultiplyKernel_rpp, MakeDefinition("krpMultiplyKernel", TwoInputBand<MultiplyOp>),
                       SameChannels(3));
        RegisterKernel(krpDivideKernel_rpp, MakeDefinition("krpDivideKernel", TwoInputBand<DivideOp>), SameChannels(3));
        RegisterKernel(krpMinKernel_rpp, MakeDefinition("krpMinKernel", TwoInputBand<MinOp>), SameChannels(3));
        RegisterKernel(krpMaxKernel_rpp, MakeDefinition("krpMaxKernel", TwoInputBand<MaxOp>), SameChannels(3));
        RegisterKernel(krpAbsoluteDifferenceKernel_rpp,
                       MakeDefinition("krpAbsoluteDifferenceKernel", TwoInputBand<AbsoluteDifferenceOp>),
                       SameChannels(3));
        // States a channel rule for each of the three images separately, since the product needs a
        // pair in every one.
        RegisterKernel(krpComplexMultiplyKernel_rpp, MakeDefinition("krpComplexMultiplyKernel", ComplexMultiplyBand),
                       {{Channels(2), Channels(2), Channels(2)}});
        RegisterKernel(krpInvertKernel_rpp, MakeDefinition("krpInvertKernel", OneInputBand<InvertOp>), SameChannels(2));
        RegisterKernel(krpAccumulateKernel_rpp, MakeDefinition("krpAccumulateKernel", AccumulateBand), SameChannels(2));
        // The 4 makes "value" a four-element parameter, as ConstBand expects; the scalar
        // parameters below leave the count out.
        RegisterKernel(krpConstAddKernel_rpp,
                       MakeDefinition("krpConstAddKernel", ConstBand<ConstAddOp>,
                                  {InputParam("krpConstAddKernel", "value", kParamFloat, 4)}),
                       SameChannels(2));
        RegisterKernel(krpConstMultiplyKernel_rpp,
                       MakeDefinition("krpConstMultiplyKernel", ConstBand<ConstMultiplyOp>,
                                  {InputParam("krpConstMultiplyKernel", "value", kParamFloat, 4)}),
                       SameChannels(2));
        RegisterKernel(krpConstPowKernel_rpp,
                       MakeDefinition("krpConstPowKernel", ConstBand<ConstPowOp>,
                                  {InputParam("krpConstPowKernel", "value", kParamFloat, 4)}),
                       SameChannels(2));
        RegisterKernel(krpClampKernel_rpp,
                       MakeDefinition("krpClampKernel", ClampBand,
                                  {InputParam("krpClampKernel", "low", kParamFloat),
                                   InputParam("krpClampKernel", "high", kParamFloat)}),
                       SameChannels(2));
        RegisterKernel(krpSoftThresholdKernel_rpp,
                       MakeDefinition("krpSoftThresholdKernel", SoftThresholdBand,
                                  {InputParam("krpSoftThresholdKernel", "threshold", kParamFloat),
                                   InputParam("krpSoftThresholdKernel", "softness", kParamFloat)}),
                       SameChannels(2));
        // The entry order decides the parameter indices, so "level" must stay first for
        // ThresholdBand.
        RegisterKernel(krpThresholdKernel_rpp,
                       MakeDefinition("krpThresholdKernel", ThresholdBand,
                                  {InputParam("krpThresholdKernel", "level", kParamFloat),
                                   InputParam("krpThresholdKernel", "binary", kParamBool)}),
                       SameChannels(2));
        // One image in the channel rule, because LuminanceCorrect binds just the image it changes.
        RegisterKernel(krpGainLiftKernel_rpp,
                       MakeDefinition("krpGainLiftKernel", GainLiftBand,
                                  {InputParam("krpGainLiftKernel", "gain", kParamFloat),
                                   InputParam("krpGainLiftKernel", "lift", kParamFloat)}),
                       SameChannels(1));
    }
};

// Constructing this object during static initialisation performs the registration. Nothing refers
// to it by name, yet without it the kernels above would have constants but no definitions.
Registrar const registrar;

} // namespace
} // namespace KRP::Common::Detail

// The stereo node base: GPU knobs, pre-validation and hash, input validity, mask modes, the reformatted mask,
// output transfer, the error texts, ExtendedChannel and ZeroImagePlane.
#include "BridgeGraph.h"

#include "bridge/zkKRPTembraUtils.h"

#include "KRP/Diagnostics/LaunchLog.h"
#include "KRP/Simulation/SimulatedGPUs.h"

#include "core/zkException.h"

#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/KnobSet.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace BridgeTesting;
using namespace Zelkor::Binoq;
using Qv::Image::Box;
using Qv::Image::Channel;
using Qv::Image::ChannelSet;

// The default settings try CUDA first, find none among the simulated devices and take the three
// OpenCL ones, hence the "3x" before the first device's name.
TEST(GPUKnobs, DeclaresTheLabelNameSwitchAndObsoleteKnob)
{
    // Must be set up before the node is added, because the settings collect their contexts at
    // construction.
    KRP::Simulation::ScopedSimulatedGPUs gpus("opencl:3");
    Qv::Image::Graph graph;
    Qv::Image::Op* node = graph.addNode("BridgeTestBase", "base");
    Qv::Image::Knob* name = node->knob("gpuName");
    // Asserted, not just expected: the lines below dereference the pointer.
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->kind(), Qv::Image::TextKnobKind);
    EXPECT_EQ(name->text(), "3x Simulated GPU 0");
    EXPECT_NE(name->tooltip().find("<b>Local GPU</b> will be shown as <b>Not available</b>"), std::string::npos);
    Qv::Image::Knob* use = node->knob("useGPUIfAvailable");
    ASSERT_NE(use, nullptr);
    EXPECT_EQ(use->kind(), Qv::Image::BoolKnobKind);
    EXPECT_EQ(use->label(), "Use GPU if available");
    EXPECT_EQ(use->value(), 1.0);
    // Compares just the first 52 characters of the tooltip, which is why the text stops within a
    // word.
    EXPECT_EQ(use->tooltip().substr(0, 52), "Select this to render on the <b>Local GPU</b>, if av");
    ASSERT_NE(node->knob("enableMultiGPU"), nullptr);
    EXPECT_EQ(node->knob("enableMultiGPU")->kind(), Qv::Image::ObsoleteKnobKind);
    EXPECT_FALSE(use->hasFlag(Qv::Image::KNOB_HIDDEN));
    ASSERT_NE(node->knob("viewPair"), nullptr) << "the common knobs follow the GPU knobs";

    auto* base = dynamic_cast<BaseNode*>(node);
    // Switches the knob off and validates before looking at the member, as the new knob value is
    // stored into the node on that path.
    use->setValue(0.0);
    base->setOutputContext(graph.context(1.0, 1));
    base->validate(true);
    EXPECT_FALSE(base->useGPU);
}

// With no simulated devices the GPU list stays empty, and getGPUName returns its fixed text
// instead of touching a context.
TEST(GPUKnobs, WithoutAGPUTheNameIsNotAvailable)
{
    Qv::Image::Graph graph;
    Qv::Image::Op* node = graph.addNode("BridgeTestBase", "base");
    EXPECT_EQ(node->knob("gpuName")->text(), "Not available");
}

// Both checks fail with the same return value, 2, so only the error text tells them apart.
TEST(StereoBase, PreValidationRunsBothViewChecks)
{
    BridgeGraph g;
    EXPECT_EQ(g.base->doPreValidate(), 0);
    g.base->pluginKnobVals.views[1] = 3;
    EXPECT_EQ(g.base->doPreValidate(), 2);
    EXPECT_EQ(g.base->errorText(), "The views are undefined for the stereo pair. Please set 'Views to Use'.");
    // Cleared so that the next text can only come from the second call. views[1] is still 3 at
    // that point, yet the error is now the one about too few views.
    g.base->clearError();
    g.base->setOutputContext(Qv::Image::OutputContext(1.0, 1, 2));
    EXPECT_EQ(g.base->doPreValidate(), 2);
    EXPECT_EQ(g.base->errorText(),
              "There are insufficient views to define a stereo pair. Please set up views for stereo.");
}

// Builds the expected hash by hand: first what the parent class appends, then view 0, view 1 and
// the count 2, in that order. Another view pair thus gives another hash.
TEST(StereoBase, HashAddsBothViewsAndTheViewCount)
{
    BridgeGraph g;
    Qv::Image::Hash hash;
    g.base->append(hash);
    Qv::Image::Hash expected;
    g.base->KRPPlanarIop::append(expected);
    expected.append(0);
    expected.append(1);
    expected.append(2);
    EXPECT_EQ(hash, expected);
}

// One box for the source and whether it counts as valid input. The name becomes part of the test's
// name, so it may hold only letters, digits and underscores and must be unique.
struct ValidityCase {
    char const* name;
    Box box;
    bool valid;
};

class InputValidityTest : public testing::TestWithParam<ValidityCase> {};

// The limit applies to each side, not to the number of pixels: a box 1 wide and 5 high has five
// pixels and is still refused, as is one 6 wide and 1 high. All three queries must agree, since
// both views come from the same source here.
TEST_P(InputValidityTest, NeedsAtLeastTwoByTwoPixels)
{
    ValidityCase const& c = GetParam();
    BridgeGraph g(c.box);
    EXPECT_EQ(g.base->isInputValid(0), c.valid);
    EXPECT_EQ(g.base->isInputValid(0, 0), c.valid);
    EXPECT_EQ(g.base->areBothViewsAvailable(0, 0), c.valid);
}

INSTANTIATE_TEST_SUITE_P(Boxes, InputValidityTest,
                         testing::Values(ValidityCase{"TwoByTwo", Box(0, 0, 2, 2), true},
                                         ValidityCase{"OneWide", Box(0, 0, 1, 5), false},
                                         ValidityCase{"OneHigh", Box(3, 3, 9, 4), false},
                                         ValidityCase{"Empty", Box(0, 0, 0, 0), false}),
                         [](testing::TestParamInfo<ValidityCase> const& info) { return std::string(info.param.name); });

// The graph connects input 0 only. Input numbers and splits that do not exist, 99 and 5, must
// answer false as well instead of failing.
TEST(StereoBase, AnUnconnectedSourceIsTheBlackNodeAndNotValid)
{
    BridgeGraph g;
    EXPECT_FALSE(g.base->isInputValid(1));
    EXPECT_FALSE(g.base->areBothViewsAvailable(1, 0));
    EXPECT_FALSE(g.base->areBothViewsAvailable(0, 1));
    EXPECT_FALSE(g.base->isInputValid(99));
    EXPECT_FALSE(g.base->isInputValid(0, 5));
}

// What the four mask queries should return for one mode. The input is 0 for the source or 5, the
// number the test passes in as the mask input.
struct MaskCase {
    int mode;
    int input;
    ChannelSet channels;
    bool inverted;
    bool luminance;
};

// Modes 1 and 2 read the source's alpha, 3 to 6 read the mask input, and the even ones from 2 to 6
// invert. The values just outside the list, -1 and 7, are covered too: both give no channels, but
// 7 still names the mask input.
TEST(StereoBase, MaskModes)
{
    BridgeGraph g;
    MaskCase const cases[] = {
        {-1, 0, {}, false, false},
        {0, 0, {}, false, false},
        {1, 0, ChannelSet(Qv::Image::Chan_Alpha), false, false},
        {2, 0, ChannelSet(Qv::Image::Chan_Alpha), true, false},
        {3, 5, ChannelSet::rgb(), false, true},
        {4, 5, ChannelSet::rgb(), true, true},
        {5, 5, ChannelSet(Qv::Image::Chan_Alpha), false, false},
        {6, 5, ChannelSet(Qv::Image::Chan_Alpha), true, false},
        {7, 5, {}, false, false},
    };
    for (MaskCase const& c : cases) {
        EXPECT_EQ(g.base->getMaskInput(c.mode, 5), c.input) << c.mode;
        EXPECT_EQ(g.base->getMaskChannels(c.mode), c.channels) << c.mode;
        EXPECT_EQ(g.base->invertMask(c.mode), c.inverted) << c.mode;
        EXPECT_EQ(g.base->useMaskLuminance(c.mode), c.luminance) << c.mode;
    }
    char const* const texts[] = {"None",      "Source Alpha", "Source Inverted Alpha", "Mask Luminance",
                                 "Mask Inverted Luminance", "Mask Alpha", "Mask Inverted Alpha"};
    for (int i = 0; i < 7; ++i) EXPECT_STREQ(BinoqKRPBase::_maskOptions[i], texts[i]);
    // The list of option texts ends with a null pointer, so a new option goes before it and the
    // indices stay equal to the modes above.
    EXPECT_EQ(BinoqKRPBase::_maskOptions[7], nullptr);
}

// When the bounds already match, the same pixels are handed back, so writing to the result would
// also change the mask. Any other size gives an image of its own.
TEST(StereoBase, AMaskOfTheWantedShapeIsSharedAndAnyOtherIsReformatted)
{
    BridgeGraph g;
    KRP::Compute::Device& cpu = g.base->cpuContext->device(0);
    KRP::Image::Image mask(KRP::Image::Info({0, 0, 4, 3}, 1, KRP::Pixel::kDataFloat), cpu);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) *mask.hostView().at<float>(x, y) = 0.5f;
    EXPECT_TRUE(g.base->getReformattedMask(mask, {0, 0, 4, 3}).sharesPixelsWith(mask));

    // One column wider than the mask: x = 4 has no mask pixel and must read 0, while columns 0 to
    // 3 keep 0.5.
    KRP::Image::Image const larger = g.base->getReformattedMask(mask, {0, 0, 5, 3});
    EXPECT_FALSE(larger.sharesPixelsWith(mask));
    EXPECT_EQ(larger.bounds(), (Zelkor::Math::Rect<int>{0, 0, 5, 3}));
    EXPECT_EQ(larger.channels(), 1);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) EXPECT_EQ(*larger.hostView().at<float>(x, y), 0.5f);
        EXPECT_EQ(*larger.hostView().at<float>(4, y), 0.0f);
    }
}

// An output plane holding red, blue and alpha, rendered into from three-channel results.
struct TransferFixture : testing::Test {
    // Supplies the node under test and its CPU context. No GPU is simulated when it is built, so
    // tests that need one create a second graph or their own settings.
    BridgeGraph g;
    // Component 0 is red, 1 is blue and 2 is alpha. Green is left out on purpose, so that a
    // channel's place in a result and its place in the plane differ.
    Qv::Image::ImagePlane plane{Box(0, 0, 4, 3), false,
                                {Qv::Image::Chan_Red, Qv::Image::Chan_Blue, Qv::Image::Chan_Alpha}};

    // Each sample encodes where it came from: base 10, channel 2, x = 3 and y = 1 give 10 + 2 +
    // 0.01 * 7 = 12.07. The tests repeat the same float arithmetic, which is why they can compare
    // for exact equality.
    KRP::Image::Image result(int channels, float base)
    {
        KRP::Image::Image image(KRP::Image::Info({0, 0, 4, 3}, channels, KRP::Pixel::kDataFloat),
                                g.base->cpuContext->device(0));
        for (int c = 0; c < channels; ++c)
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 4; ++x)
                    *image.hostView().at<float>(x, y, c) = base + float(c) + 0.01f * float(x + 4 * y);
        return image;
    }
};

// Three result channels meet a plane without green: red goes to component 0, green is dropped, and
// blue, channel 2 of the result, goes to component 1. Alpha was not asked for and stays 0.
TEST_F(TransferFixture, ChannelsLandOnTheirHostChannelsAndMissingOnesAreSkipped)
{
    g.base->transferToOutput(plane, result(3, 10.0f), ChannelSet::rgb());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            float const offset = 0.01f * float(x + 4 * y);
            EXPECT_EQ(plane.at(x, y, 0), 10.0f + offset);
            EXPECT_EQ(plane.at(x, y, 1), 12.0f + offset) << "result channel 2 (blue) into plane channel 1";
            EXPECT_EQ(plane.at(x, y, 2), 0.0f);
        }
}

// One channel copy per transferred channel, each on the whole result and the whole plane; a reformatted mask
// is cleared, then the mask copied in.
TEST_F(TransferFixture, EachChannelIsOneCopyBetweenTheWholeImages)
{
    // Made before the log is opened, so that only the transfer itself is recorded.
    KRP::Image::Image const image = result(3, 10.0f);
    std::vector<std::string> kernels;
    {
        KRP::Diagnostics::ScopedLaunchLog log;
        g.base->transferToOutput(plane, image, ChannelSet::rgb());
        for (auto const& record : log.records()) {
            kernels.push_back(record.kernelName);
            // Asserted because the next two lines index both images. Three channels on each side
            // show that whole images are passed, not one-channel views.
            ASSERT_EQ(record.images.size(), 2u);
            EXPECT_EQ(record.images[0].channels, 3);
            EXPECT_EQ(record.images[1].channels, 3);
        }
    }
    // Two copies for three requested channels, because green has no place in the plane.
    EXPECT_EQ(kernels, (std::vector<std::string>{"krpCopyChannelKernel", "krpCopyChannelKernel"}));

    kernels.clear();
    {
        KRP::Diagnostics::ScopedLaunchLog log;
        // The mask covers x 1 to 3 and y 0 to 2 of a larger target, so it cannot be shared and
        // takes the clear-then-copy path. The order matters: clearing second would wipe the mask.
        KRP::Image::Image const single(KRP::Image::Info({1, 0, 3, 2}, 1, KRP::Pixel::kDataFloat), image.device());
        g.base->getReformattedMask(single, {0, 0, 4, 3});
        for (auto const& record : log.records()) kernels.push_back(record.kernelName);
    }
    EXPECT_EQ(kernels, (std::vector<std::string>{"krpZeroKernel", "krpCopyKernel"}));
}

TEST_F(TransferFixture, ACountMismatchIsAnErrorAndLeavesThePlaneUntouched)
{
    // The plane needs a writable buffer before it can be filled. The 7 is a marker: finding it
    // again after the error shows that the counts are compared before any sample is written.
    plane.makeWritable();
    plane.fillChannel(Qv::Image::Chan_Red, 7.0f);
    try {
        g.base->transferToOutput(plane, result(4, 1.0f), ChannelSet::rgb());
        FAIL() << "no error";
    } catch (Zelkor::Base::Exception const& e) {
        EXPECT_EQ(Zelkor::KRPSupport::KRPPlanarIop::ErrorTextOf(e),
                  "Cannot write the result into the output: the result has 4 channels but 3 output channels were "
                  "asked for.");
    }
    EXPECT_EQ(plane.at(2, 2, 0), 7.0f);
    // The overloads taking one rectangle and a list of rectangles must make the same check, here
    // with too few channels and with a matching count over a list.
    EXPECT_THROW(g.base->transferROIToOutput(plane, result(2, 1.0f), ChannelSet::rgb(), {0, 0, 2, 2}, 0, 0),
                 Zelkor::Base::Exception);
    EXPECT_THROW(g.base->transferROIToOutput(plane, result(3, 1.0f), ChannelSet::rgb(),
                                             std::vector<Zelkor::Math::Rect<int>>{{0, 0, 2, 2}}, 0, 0),
                 Zelkor::Base::Exception);
}

// The rectangle is 2 wide and 1 high, taken from x = 1, y = 1 of the result and placed at 0, 0.
// Its two samples have the offsets 1 + 4 * 1 = 5 and 6, and the neighbours to the right and above
// stay 0.
TEST_F(TransferFixture, ARectangleLandsWithItsCornerOnTheGivenPixel)
{
    g.base->transferROIToOutput(plane, result(1, 5.0f), ChannelSet(Qv::Image::Chan_Alpha), {1, 1, 3, 2}, 0, 0);
    EXPECT_EQ(plane.at(0, 0, 2), 5.0f + 0.01f * 5.0f);
    EXPECT_EQ(plane.at(1, 0, 2), 5.0f + 0.01f * 6.0f);
    EXPECT_EQ(plane.at(2, 0, 2), 0.0f);
    EXPECT_EQ(plane.at(0, 1, 2), 0.0f);
    // The overload for a single channel: channel 2 of the result goes to blue, giving 20 + 2 = 22
    // plus 0.01 * (3 + 4 * 2).
    g.base->transferToOutput(plane, result(3, 20.0f), Qv::Image::Chan_Blue, 2);
    EXPECT_EQ(plane.at(3, 2, 1), 22.0f + 0.01f * 11.0f);
}

// A result of three channels has the indices 0 to 2, so 3 is the first one past the end. As with
// the count, the marker value must survive the error.
TEST_F(TransferFixture, AMissingResultChannelIsAnErrorAndLeavesThePlaneUntouched)
{
    plane.makeWritable();
    plane.fillChannel(Qv::Image::Chan_Blue, 7.0f);
    try {
        g.base->transferToOutput(plane, result(3, 1.0f), Qv::Image::Chan_Blue, 3);
        FAIL() << "no error";
    } catch (Zelkor::Base::Exception const& e) {
        EXPECT_EQ(Zelkor::KRPSupport::KRPPlanarIop::ErrorTextOf(e),
                  "Cannot write the result into the output: the result has no channel 3 (it has 3).");
    }
    // A negative index is refused too, here through the rectangle overload.
    EXPECT_THROW(g.base->transferROIToOutput(plane, result(3, 1.0f), Qv::Image::Chan_Blue, -1, {0, 0, 2, 2}, 0, 0),
                 Zelkor::Base::Exception);
    EXPECT_EQ(plane.at(1, 1, 1), 7.0f);
}

// Result channels follow the order of the channel set: the five of them land on components 0, 4,
// 5, 6 and 7 of the eight in the plane. Component 1, green, was not asked for and stays 0.
TEST_F(TransferFixture, ResultsAndPlanesOfMoreThanFourChannels)
{
    using namespace Qv::Image;
    ImagePlane wide(Box(0, 0, 4, 3), true,
                    {Chan_Red, Chan_Green, Chan_Blue, Chan_Alpha, Chan_DisparityL_X, Chan_DisparityL_Y,
                     Chan_DisparityR_X, Chan_DisparityR_Y});
    ChannelSet const channels{Chan_Red, Chan_DisparityL_X, Chan_DisparityL_Y, Chan_DisparityR_X, Chan_DisparityR_Y};
    g.base->transferToOutput(wide, result(5, 40.0f), channels);
    int const components[] = {0, 4, 5, 6, 7};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(wide.at(3, 2, components[k]), 40.0f + float(k) + 0.01f * 11.0f) << k;
    EXPECT_EQ(wide.at(3, 2, 1), 0.0f);
}

TEST_F(TransferFixture, AResultOnAGPUIsCopiedDown)
{
    KRP::Simulation::ScopedSimulatedGPUs gpus("cuda:1");
    // Built with an explicit API, so the outcome does not depend on the environment variable that
    // forces OpenCL.
    Zelkor::KRPSupport::KRPSettings settings(Zelkor::KRPSupport::eGPU_API_CUDA);
    // The next line dereferences the context, so the test has to stop here if there is none.
    ASSERT_TRUE(settings.gpuContext);
    KRP::Image::Image const onGPU = result(3, 30.0f).distributeTo(settings.gpuContext->device(0));
    g.base->transferToOutput(plane, onGPU, ChannelSet::rgb());
    EXPECT_EQ(plane.at(1, 1, 0), 30.0f + 0.01f * 5.0f);
}

// On the CPU the work image is the output image itself, and the output lies directly over the
// plane's memory: a value written at channel 1 shows up in the plane without a transfer.
TEST_F(TransferFixture, OutputImageOverThePlaneAndAWorkImage)
{
    KRP::Image::Image output;
    KRP::Image::Image work;
    g.base->getOutputImage(plane, output, work, false);
    EXPECT_TRUE(work.sharesPixelsWith(output));
    *output.hostView().at<float>(2, 1, 1) = 6.0f;
    EXPECT_EQ(plane.at(2, 1, 1), 6.0f);
    EXPECT_THROW(g.base->getOutputImage(plane, output, work, true), Zelkor::Base::Exception) << "no GPU context";

    KRP::Simulation::ScopedSimulatedGPUs gpus("opencl:1");
    // A second graph is needed because the fixture's node chose its contexts before the simulated
    // GPU existed and would still have none.
    BridgeGraph withGPU;
    withGPU.base->getOutputImage(plane, output, work, true);
    // With the GPU in use the work image lives on the device while output stays over the plane.
    // Both have the same description, so the result can be copied back one to one.
    EXPECT_EQ(work.device(), &withGPU.base->gpuContext->device(0));
    EXPECT_EQ(work.info(), output.info());
}

// The first plane starts with a non-zero channel, the second without being made writable at all:
// ZeroImagePlane has to see to that itself.
TEST(StereoBase, ZeroImagePlaneClearsEveryChannel)
{
    Qv::Image::ImagePlane plane(Box(0, 0, 3, 2), true, ChannelSet::rgba());
    plane.makeWritable();
    plane.fillChannel(Qv::Image::Chan_Green, 4.0f);
    ZeroImagePlane(plane);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(plane.at(2, 1, c), 0.0f);
    Qv::Image::ImagePlane fresh(Box(0, 0, 3, 2), false, ChannelSet::rgb());
    ZeroImagePlane(fresh);
    EXPECT_TRUE(fresh.isWritable());
    EXPECT_EQ(fresh.at(1, 1, 1), 0.0f);
}

// Both types hold left, bottom, right and top in the same order, so the four numbers pass through
// unchanged, negative ones included.
TEST(StereoBase, BoxesAndRectanglesConvertUnchanged)
{
    EXPECT_EQ(BoxToRect(Box(-1, 2, 30, 40)), (Zelkor::Math::Rect<int>{-1, 2, 30, 40}));
    EXPECT_EQ(RectToBox({-1, 2, 30, 40}), Box(-1, 2, 30, 40));
}

// Compares whole texts, since users see them word for word; a changed wording or full stop fails
// here.
TEST(ErrorTexts, AreTheStandardOnes)
{
    EXPECT_EQ(GetChannelMissingErrorMessage("Source", "rgb"), "Input Source missing rgb");
    EXPECT_EQ(GetChannelMissingPleaseAddNodeErrorMessage("Source", "disparity", "B_DisparityGenerator"),
              "Input Source missing disparity. Please add an upstream B_DisparityGenerator node.");
    EXPECT_EQ(GetViewMissingErrorMessage("Source"), "Input Source missing views. Please provide left and right views.");
    EXPECT_EQ(GetMaskMissingErrorMessage("Mask Alpha"),
              "Channel selected as Mask Alpha is missing. Please connect the correct input.");
    EXPECT_EQ(GetInputTooSmallErrorMessage("Motion"),
              "Input Motion has fewer than 2 pixels. Please provide a larger image.");
}

// Converting the same object twice must give the same channel, both for a name outside the
// built-in set and for "rgba.red", which has to resolve to the existing red channel instead of a
// new one.
TEST(ExtendedChannelTest, ResolvesOnceToANamedChannel)
{
    ExtendedChannel const occlusion("mask_occlusion.alpha");
    Channel const first = occlusion;
    EXPECT_GT(int(first), 19);
    EXPECT_EQ(Qv::Image::getName(first), "mask_occlusion.alpha");
    EXPECT_EQ(Channel(occlusion), first);
    ExtendedChannel const red("rgba.red");
    EXPECT_EQ(Channel(red), Qv::Image::Chan_Red);
    EXPECT_EQ(Channel(red), Qv::Image::Chan_Red);
}

} // namespace

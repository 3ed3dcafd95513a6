// Planes of the inputs read into textures in bands of 250 rows, and the masks built on them. The fetches
// run inside a real computation of a FwHook node fed by a ramp (red = x, green = y, blue = 0.5, alpha 1).
#include "FrameworkTestSupport.h"

#include "zkZYKBandReader.h"

#include <Qv/Image/Iop.h>
#include <Qv/Image/Tile.h>

#include <string>
#include <utility>
#include <vector>

using namespace Qv::Image;
using namespace Zelkor::Support::ZYK;

namespace FrameworkTest {
namespace {

class ImageFetch : public Script {
protected:
    // Runs body inside the node's computation; fails the test when the render fails.
    void inProcess(std::function<void(FwHook&)> body, Format format = Format(128, 96, 1.0))
    {
        graph.setFormat(format);
        add("FwHook");
        FwHook::hook = [&](FwHook& node, int, int, int, int) { body(node); };
        const RenderResult result = render({Chan_Red}, Box(0, 0, 2, 2));
        ASSERT_TRUE(result.ok) << result.error;
        ASSERT_EQ(FwHook::processCalls.load(), 1);
    }
};

TEST_F(ImageFetch, LuminanceAndColourAtTheInputsOwnCoordinates)
{
    ZkTextureF grey;
    ZkTextureRGBAF colour;
    bool gotLuminance = false, gotColour = false;
    inProcess([&](FwHook& node) {
        const ZkRectI rect{10, 20, 109, 69};
        gotLuminance = node.fetchImage(grey, 1, 0, node.getFrame(), node.getView(), &rect);
        gotColour = node.fetchImage(colour, 1, 0, node.getFrame(), node.getView(), &rect);
    });
    ASSERT_TRUE(gotLuminance);
    ASSERT_TRUE(gotColour);
    EXPECT_EQ(grey.xIndexer.resolution, 100);
    EXPECT_EQ(grey.yIndexer.resolution, 50);
    EXPECT_EQ(grey.xIndexer.offset, 10);
    EXPECT_EQ(grey.yIndexer.offset, 20);
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{10, 20}, {57, 33}, {109, 69}}) {
        EXPECT_EQ(grey.GetPixel(x, y)[0], luminance(float(x), float(y), 0.5f)) << x << "," << y;
        const Zelkor::ZkPixRGBAF p = colour.GetPixel(x, y);
        EXPECT_EQ(p[0], float(x));
        EXPECT_EQ(p[1], float(y));
        EXPECT_EQ(p[2], 0.5f);
        EXPECT_EQ(p[3], 1.0f);
    }
}

// One channel at the input's own coordinates, when it was asked of the input; a channel the input was
// not asked for, or an input that is not connected, fetches nothing.
TEST_F(ImageFetch, OneRequestedChannelAtTheInputsOwnCoordinates)
{
    ZkTextureF green, depth, unconnected;
    std::vector<bool> answers;
    inProcess([&](FwHook& node) {
        const ZkRectI rect{10, 20, 109, 69};
        answers.push_back(node.fetchChannel(green, Chan_Green, 0, node.getFrame(), node.getView(), &rect));
        answers.push_back(node.fetchChannel(depth, Chan_Z, 0, node.getFrame(), node.getView(), &rect));
        answers.push_back(node.fetchChannel(unconnected, Chan_Green, 1, node.getFrame(), node.getView(), &rect));
    });
    EXPECT_EQ(answers, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(green.xIndexer.resolution, 100);
    EXPECT_EQ(green.yIndexer.resolution, 50);
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{10, 20}, {57, 33}, {109, 69}})
        EXPECT_EQ(green.GetPixel(x, y)[0], float(y)) << x << "," << y;
    EXPECT_EQ(depth.data(), nullptr);
}

// requestInput0/1 ask a connected input for the channels over its whole box, every split of it.
TEST_F(ImageFetch, RequestingAWholeInputAsksEverySplit)
{
    FwHook::frames = {4};
    auto& hook = dynamic_cast<FwHook&>(*add("FwHook"));
    hook.setOutputContext(graph.context(1, 1));
    hook.validate(true);
    ASSERT_EQ(hook.split_input(0), 2);
    EXPECT_FALSE(hook.requestInput1(ChannelSet{Chan_Z}));
    ASSERT_TRUE(hook.requestInput0(ChannelSet{Chan_Z}));
    for (int j = 0; j < 2; ++j) {
        Iop* input = hook.input(0, j)->iop();
        EXPECT_TRUE(input->requestedChannels().contains(Chan_Z)) << j;
        EXPECT_EQ(input->requestedBox(), input->info().box()) << j;
    }
}

TEST_F(ImageFetch, PlanesATexelCannotHoldAreRefusedUntouched)
{
    std::vector<bool> answers;
    ZkTextureRGBAF other;
    inProcess([&](FwHook& node) {
        ZkTextureF single;
        ZkTextureRGBAF colour;
        const double f = node.getFrame();
        const int v = node.getView();
        answers.push_back(node.fetchImage(single, 4, 0, f, v));  // two channels
        answers.push_back(node.fetchImage(colour, 2, 0, f, v));  // one channel
        answers.push_back(node.fetchImage(single, 16, 0, f, v)); // two channels
        answers.push_back(node.fetchImage(other, 256, 0, f, v)); // outside the table: colour
        answers.push_back(single.data() == nullptr && colour.data() == nullptr);
    });
    EXPECT_EQ(answers, (std::vector<bool>{false, false, false, true, true}));
    EXPECT_EQ(other.GetPixel(1, 0)[0], 1.0f);
}

// A plane the input does not have is refused, though it was asked for: the ramp has no disparity.
TEST_F(ImageFetch, APlaneTheInputLacksIsRefusedUntouched)
{
    bool fetched = true;
    ZkTextureVec2 disparity;
    FwHook::inputPlanes = 1 + 32;
    inProcess([&](FwHook& node) { fetched = node.fetchImage(disparity, 32, 0, node.getFrame(), node.getView()); });
    EXPECT_FALSE(fetched);
    EXPECT_EQ(disparity.data(), nullptr);
}

TEST_F(ImageFetch, ARegionOutsideTheInputIsEmptyNotAnError)
{
    bool fetched = true;
    inProcess([&](FwHook& node) {
        ZkTextureF texture;
        const ZkRectI outside{500, 500, 600, 600};
        fetched = node.fetchImage(texture, 1, 0, node.getFrame(), node.getView(), &outside);
        const ZkRectI inverted{50, 50, 10, 10};
        fetched = fetched || node.fetchImage(texture, 1, 0, node.getFrame(), node.getView(), &inverted);
    });
    EXPECT_FALSE(fetched);
    EXPECT_FALSE(graph.node("Node")->hasError());
}

// The same refusal for a plane and for a single channel, each on a node of its own.
TEST_F(ImageFetch, ATooLargeRegionIsRefusedWithTheNodesError)
{
    using Fetch = std::function<bool(FwHook&, ZkTextureF&, const ZkRectI*)>;
    const std::pair<const char*, Fetch> fetches[] = {
        {"Plane", [](FwHook& node, ZkTextureF& texture, const ZkRectI* rect) {
             return node.fetchImage(texture, 1, 0, node.getFrame(), node.getView(), rect);
         }},
        {"Channel", [](FwHook& node, ZkTextureF& texture, const ZkRectI* rect) {
             return node.fetchChannel(texture, Chan_Red, 0, node.getFrame(), node.getView(), rect);
         }},
    };
    graph.setFormat(Format(20000, 20000, 1.0));
    for (const auto& [name, fetch] : fetches) {
        add("FwHook", name);
        bool fetched = true;
        FwHook::hook = [&](FwHook& node, int, int, int, int) {
            ZkTextureF texture;
            const ZkRectI all{0, 0, 19999, 19999};
            fetched = fetch(node, texture, &all);
        };
        const RenderResult result = render({Chan_Red}, Box(0, 0, 2, 2), {}, name);
        EXPECT_FALSE(fetched) << name;
        EXPECT_EQ(result.error, "Asked for too-large 20000 x 20000 input image") << name;
    }
}

TEST_F(ImageFetch, AMissingInputIsNamedByItsLabel)
{
    std::string thrown;
    inProcess([&](FwHook& node) {
        ZkTextureF texture;
        try {
            node.fetchNonOptionalImage(texture, 1, 1, node.getFrame(), node.getView());
        } catch (const std::string& text) {
            thrown = text;
        }
    });
    EXPECT_EQ(thrown, "Input Mask missing rgba");
}

TEST_F(ImageFetch, ReadsInBandsOf250Rows)
{
    std::vector<std::pair<int, int>> bands;
    inProcess(
        [&](FwHook& node) {
            Iop& input = *node.input(0)->iop();
            readInBands(node, input, Box(0, 0, 8, 600), ChannelSet{Chan_Red}, [&](const RawGeneralTile& tile, int, int, int) {
                if (bands.empty() || bands.back() != std::make_pair(tile.y(), tile.t()))
                    bands.emplace_back(tile.y(), tile.t());
            });
        },
        Format(8, 600, 1.0));
    EXPECT_EQ(bands, (std::vector<std::pair<int, int>>{{0, 250}, {250, 500}, {500, 600}}));
}

TEST_F(ImageFetch, APaddedInvertedMaskIsOneOutsideWhatWasRead)
{
    ZkTextureF mask;
    bool fetched = false;
    inProcess([&](FwHook& node) {
        fetched = node.fetchMaskImagePadded(mask, ZkRectI{-4, -4, 131, 99}, kMaskSourceInvertedAlpha, 0, 1,
                                            node.getFrame(), node.getView());
    });
    ASSERT_TRUE(fetched);
    EXPECT_EQ(mask.xIndexer.resolution, 136);
    EXPECT_EQ(mask.GetPixel(-4, -4)[0], 1.0f); // outside the input
    EXPECT_EQ(mask.GetPixel(130, 5)[0], 1.0f);
    EXPECT_EQ(mask.GetPixel(1, 1)[0], 0.0f); // 1 - alpha, read over the box asked of the node
    EXPECT_EQ(mask.GetPixel(3, 3)[0], 1.0f); // not read: outside that box
}

} // namespace
} // namespace FrameworkTest

/*
 * Supplies an image whose colours encode pixel positions, so a test can tell from a warped result
 * where each sample came from, and a node that offers a canned analysis to the nodes below it. The
 * requested boxes and the analysis data are static and shared by all instances. Tests must
 * therefore clear or set them before a run, or they see what an earlier test left.
 */
#include "zkVerticalAlignerTestNodes.h"

#include <Qv/Image/KnobDeclarations.h>
#include <Qv/Image/Row.h>

#include <algorithm>
#include <mutex>
#include <string>

namespace VerticalAlignerTesting {

using namespace Qv::Image;

namespace {

const Op::Description sourceDescription("ZkVaTestSource", [](Node* node) -> Op* { return new TestSource(node); });
const Op::Description analysisDescription("ZkVaTestAnalysis",
                                          [](Node* node) -> Op* { return new TestAnalysis(node); });

} // namespace

void TestSource::knobs(Knob_Closure& f)
{
    BoolKnob(f, &_disparity, "disparity");
}

void TestSource::_validate(bool)
{
    const int view = outputContext().view();
    // Views count from 1, so with a viewcount of 3 only views 1 and 2 are accepted.
    if (view < 1 || view >= outputContext().viewcount()) {
        error("the script has no view " + std::to_string(view));
        return;
    }
    info_.setFormat(scriptFormat());
    info_.set(scriptFormat().box());
    info_.setFrameRange(scriptFirstFrame(), scriptLastFrame());
    ChannelSet channels{Chan_Red, Chan_Green, Chan_Blue, Chan_Alpha};
    if (_disparity)
        channels += ChannelSet{Chan_DisparityL_X, Chan_DisparityL_Y, Chan_DisparityR_X, Chan_DisparityR_Y};
    info_.setChannels(channels);
}

std::map<int, Box>& TestSource::requested()
{
    static std::map<int, Box> boxes;
    return boxes;
}

// The lock guards concurrent requests against each other, but requested() hands out the map
// without it, so tests should read the map once rendering is done. Boxes are joined: (0, 0, 10,
// 10) and (5, -2, 20, 8) give (0, -2, 20, 10).
void TestSource::_request(int x, int y, int r, int t, const ChannelSet&, int)
{
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    auto [entry, added] = requested().try_emplace(outputContext().view(), x, y, r, t);
    if (!added)
        entry->second = Box(std::min(entry->second.x(), x), std::min(entry->second.y(), y),
                            std::max(entry->second.r(), r), std::max(entry->second.t(), t));
}

void TestSource::engine(int y, int x, int r, const ChannelSet& channels, Row& row)
{
    for (Channel z : channels.channels()) {
        float* out = row.writable(z);
        for (int i = x; i < r; ++i) {
            switch (z) {
            // Pixel 3 holds 3.5, its centre, so linear filtering between pixels gives back the
            // exact sample position.
            case Chan_Red: out[i] = float(i) + 0.5f; break;
            case Chan_Green: out[i] = float(y) + 0.5f; break;
            case Chan_Blue: out[i] = 0.25f; break;
            case Chan_Alpha: out[i] = 1.0f; break;
            case Chan_DisparityL_X: out[i] = kDisparity; break;
            case Chan_DisparityR_X: out[i] = -kDisparity; break;
            default: out[i] = 0.0f; break;
            }
        }
    }
}

TestAnalysis::TestAnalysis(Node* node) : Iop(node)
{
    // The registration is undone in the destructor, so no entry for a deleted node stays behind.
    Zelkor::Binoq::RegisterDataProvider(this, &provider());
}

TestAnalysis::~TestAnalysis()
{
    Zelkor::Binoq::UnregisterDataProvider(this);
}

Zelkor::Binoq::Testing::TestDataProvider& TestAnalysis::provider()
{
    static Zelkor::Binoq::Testing::TestDataProvider shared;
    return shared;
}

void TestAnalysis::knobs(Knob_Closure& f)
{
    Zelkor::Binoq::AddBinoqPluginKnobs(f, _vals);
}

void TestAnalysis::_validate(bool)
{
    copy_info();
    // With no output channels of its own the node leaves the pixels to its input, which is why its
    // engine can be empty.
    set_out_channels(ChannelSet());
}

} // namespace VerticalAlignerTesting

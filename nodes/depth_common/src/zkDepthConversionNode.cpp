/*
 * Gives the two depth nodes their common behaviour in the host: which view each input split is
 * fetched in, in which views planes are produced, and how bad settings are reported. The view pair
 * comes from the knob counted from 0, while host views count from 1, so each comparison or setView
 * adds one. setOutputContext picks the channels for the view, _validate checks the pair, and a
 * subclass then reads its sources through imageInput, imageBox and fetchProjections.
 */
#include "depth/zkDepthConversionNode.h"

#include <binoq/zkBinoqCameraProjection.h>

#include <Qv/Image/Iop.h>

#include <map>
#include <mutex>

namespace Zelkor::Binoq {

using namespace Qv::Image;

namespace {

constexpr int kImageInput = 0;
constexpr int kCameraInput = 1;

} // namespace

DepthConversionNode::DepthConversionNode(Node* node, const char* imageLabel, Component::PlaneEnum produced)
    : IopPlugin(node), _produced(produced)
{
    setFullFrameProcessing(true);
    setProcessChannels(produced);
    inputLabels = {imageLabel, "Camera"};
    minInputs = 2;
    enableDstChannelCaching();
}

const char* DepthConversionNode::node_help() const
{
    // Built once per node class and kept for the life of the process.
    static std::mutex lock;
    // A map keeps its strings in place when others are added, so the returned pointer stays valid
    // after the lock is released.
    static std::map<std::string, std::string> helps;
    const std::lock_guard<std::mutex> guard(lock);
    auto [help, added] = helps.try_emplace(getEffectName());
    if (added)
        help->second = BuildHelpString(getEffectName(), getEffectDescription().c_str());
    return help->second.c_str();
}

int DepthConversionNode::split_input(int input) const
{
    return input == kImageInput ? 3 : 2;
}

const OutputContext& DepthConversionNode::inputContext(int input, int split, OutputContext& context) const
{
    // Starting from the output context means that each early return leaves the input in the
    // rendered view. For a pair of 0 and 1, image split 2 selects view 1, which is set as host
    // view 2.
    context = outputContext();
    int left = 0, right = 0;
    // A pair beyond the script's views is the node's validation error; the inputs are never asked for a view
    // that does not exist (their own error would hide it).
    const int views = outputContext().viewcount() - 1;
    if (!GetViewPairFromKnob(this, left, right) || left >= views || right >= views)
        return context;
    const bool image = input == kImageInput;
    int view = 0;
    if ((image && split == kLeftView) || (!image && split == 0))
        view = left;
    else if ((image && split == kRightView) || (!image && split == 1))
        view = right;
    else
        return context;
    context.setView(view < 0 ? 1 : view + 1);
    return context;
}

void DepthConversionNode::setOutputContext(const OutputContext& context)
{
    PluginBase::setOutputContext(context);
    // Cleared first, so that a view outside the pair keeps no channels from an earlier context and
    // passes through.
    setProcessChannels(Component::kPlaneNone);
    int left = 0, right = 0;
    if (GetViewPairFromKnob(this, left, right) && (context.view() == left + 1 || context.view() == right + 1))
        setProcessChannels(_produced);
}

void DepthConversionNode::append(Hash& hash)
{
    // The stereo view settings join the hash, so that changing the pair leads to a new render.
    IopPlugin::append(hash);
    AppendStereoViewsHash(hash, *this, knobVals);
}

void DepthConversionNode::effectKnobs(Knob_Closure& f)
{
    AddBinoqPluginKnobs(f, knobVals);
}

// The answer is the same for either input: the box of input 0 in the rendered view, validated
// first if its info is not ready yet.
bool DepthConversionNode::getRegionOfInterest(int input, ZkRectI& box)
{
    Op* op = this->input(input, kRenderedView);
    Iop* image = op ? op->iop() : nullptr;
    if (image && !image->validated())
        image->validate(true);
    const Box bounds = image ? image->info().box() : Box();
    box = bounds.w() > 0 && bounds.h() > 0 ? ZkRectI{bounds.x(), bounds.y(), bounds.r(), bounds.t()} : ZkRectI{0, 0, -1, -1};
    return true;
}

void DepthConversionNode::_validate(bool forReal)
{
    IopPlugin::_validate(forReal);
    CheckForStereoViewsValid(this, knobVals);
    CheckForStereoViewsMissing(this, knobVals);
}

Iop* DepthConversionNode::imageInput(Split split) const
{
    Op* op = input(kImageInput, split);
    return op ? op->iop() : nullptr;
}

// A box from (0, 0) to (160, 90) becomes {0, 0, 159, 89}. The result for a missing image also
// describes the single pixel (0, 0), so test imageInput to tell them apart.
ZkRectI DepthConversionNode::imageBox(Split split) const
{
    Iop* image = imageInput(split);
    if (!image)
        return {};
    if (!image->validated())
        image->validate(true);
    const Box& box = image->info().box();
    return {box.x(), box.y(), box.r() - 1, box.t() - 1};
}

// The text is thrown as a std::string, so a handler must catch that type. The left matrix may
// already be written when the right one fails.
void DepthConversionNode::fetchProjections(Matrix34d& left, Matrix34d& right)
{
    double horizontal = 0.0, vertical = 0.0;
    if (!GetProjectionFromInput(this, left, horizontal, vertical, kCameraInput, 0) ||
        !GetProjectionFromInput(this, right, horizontal, vertical, kCameraInput, 1) || !left.allFinite() ||
        !right.allFinite())
        throw std::string(kCameraMissing);
}

} // namespace Zelkor::Binoq

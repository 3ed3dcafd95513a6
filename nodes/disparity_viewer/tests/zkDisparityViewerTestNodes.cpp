// The test source node of the B_DisparityViewer tests.

#include "zkDisparityViewerTestNodes.h"

#include "Qv/Image/KnobDeclarations.h"
#include "Qv/Image/Row.h"

#include <cstdlib>

namespace ViewerTesting {

namespace {

// Its constructor registers the class while the program starts, before a test can ask the graph
// for it by name.
const Qv::Image::Op::Description kFieldDescription(FieldNode::kClassName,
                                                   [](Qv::Image::Node* node) -> Qv::Image::Op* {
                                                       return new FieldNode(node);
                                                   });

} // namespace

void FieldNode::knobs(Qv::Image::Knob_Closure& f)
{
    Qv::Image::StringKnob(f, &_left, "left");
    Qv::Image::StringKnob(f, &_right, "right");
}

void FieldNode::_validate(bool)
{
    using namespace Qv::Image;
    const Format& format = scriptFormat();
    info_.set(format.box());
    info_.setFormat(format);
    // The viewer looks for these disparity channels in its Source, so they have to be declared
    // along with the colour.
    info_.setChannels(ChannelSet::rgba() +
                      ChannelSet{Chan_DisparityL_X, Chan_DisparityL_Y, Chan_DisparityR_X, Chan_DisparityR_Y});
    info_.setFrameRange(scriptFirstFrame(), scriptLastFrame());
    // Parsed once here, so engine only reads the two floats. Text that holds no number gives 0
    // without an error.
    _leftValue = std::strtof(_left.c_str(), nullptr);
    _rightValue = std::strtof(_right.c_str(), nullptr);
}

// Fills columns x to r - 1 of a row. The row number is unused, so all rows are alike.
void FieldNode::engine(int, int x, int r, const Qv::Image::ChannelSet& channels, Qv::Image::Row& row)
{
    using namespace Qv::Image;
    // Integer division gives an odd width its extra column on the right: 99 splits into 49 and 50.
    const int middle = format().width() / 2;
    channels.forEach([&](Channel z) {
        float* out = row.writable(z);
        for (int i = x; i < r; ++i) {
            if (z == Chan_DisparityL_X || z == Chan_DisparityR_X)
                out[i] = i < middle ? _leftValue : _rightValue;
            else if (z == Chan_DisparityL_Y || z == Chan_DisparityR_Y)
                out[i] = 0.0f;
            else
                out[i] = z == Chan_Red ? kColour[0] : z == Chan_Green ? kColour[1] : z == Chan_Blue ? kColour[2] : kColour[3];
        }
    });
}

} // namespace ViewerTesting

#pragma once

// A host node class the B_DisparityViewer tests render from, registered with the host by the test program:
//
// "ViewerTestField" (no input): colour (0.25, 0.5, 0.75, 1) everywhere and all four disparity channels set
// to (v, 0), where v is the knob "left" in the columns left of the format's middle and "right" from it on.
// Both knobs are texts read as numbers, so that "nan", "inf" and "-inf" give disparity that is not finite.

#include "Qv/Image/Iop.h"

#include <string>

namespace ViewerTesting {

class FieldNode : public Qv::Image::Iop {
public:
    static constexpr const char* kClassName = "ViewerTestField";
    static constexpr float kColour[4] = {0.25f, 0.5f, 0.75f, 1.0f};

    explicit FieldNode(Qv::Image::Node* node) : Qv::Image::Iop(node) {}
    const char* Class() const override { return kClassName; }
    const char* node_help() const override { return "Constant colour over a two-valued disparity field."; }
    int minimum_inputs() const override { return 0; }
    int maximum_inputs() const override { return 0; }
    void knobs(Qv::Image::Knob_Closure& f) override;
    void engine(int y, int x, int r, const Qv::Image::ChannelSet& channels, Qv::Image::Row& row) override;

protected:
    void _validate(bool forReal) override;

private:
    std::string _left = "0";
    std::string _right = "0";
    float _leftValue = 0.0f;
    float _rightValue = 0.0f;
};

} // namespace ViewerTesting

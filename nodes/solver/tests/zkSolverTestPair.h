#pragma once

// "ZkSolverTestPair" (no input): a stereo pair of a textured plane whose right view is the left view
// turned about the image centre, then shifted. View 1 is the left view, view 2 the right one. The
// texture (value noise over three cell sizes) has corners everywhere; rgb carry it, alpha is 1 inside
// the ignore box and 0 elsewhere. A frame listed in frameShifts adds its vertical shift to the right view.
//
// Its frame range is the script's. Positions are the host's pixels (y up); rightOf gives the right
// position of a left one.

#include <Qv/Image/Box.h>
#include <Qv/Image/Iop.h>
#include <imaging/zkVector.h>

#include <map>

namespace SolverTest {

struct PairSettings {
    int width = 640;
    int height = 360;
    double degrees = 0.0;         // rotation of the right view, counter-clockwise
    double shiftX = -12.0;        // horizontal shift (a disparity) of the right view
    double shiftY = 0.0;          // vertical shift of the right view
    bool flat = false;            // a uniform grey instead of the texture
    Qv::Image::Box ignore{0, 0, 0, 0};
    std::map<int, double> frameShifts;

    // The right view's position of a left position at a frame.
    GvVec2 rightOf(const GvVec2& left, int frame) const;
};

PairSettings& CurrentPair();

class TestPairNode : public Qv::Image::Iop {
public:
    static constexpr const char* kClassName = "ZkSolverTestPair";

    explicit TestPairNode(Qv::Image::Node* node) : Iop(node) {}
    const char* Class() const override { return kClassName; }
    const char* node_help() const override { return "A textured stereo pair with a known turn and shift."; }
    int minimum_inputs() const override { return 0; }
    int maximum_inputs() const override { return 0; }
    void append(Qv::Image::Hash& hash) override;
    void engine(int y, int x, int r, const Qv::Image::ChannelSet& channels, Qv::Image::Row& row) override;

protected:
    void _validate(bool forReal) override;
};

} // namespace SolverTest

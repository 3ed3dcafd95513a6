#pragma once

// The host node "MotionTestSequence" (no input) that the B_VectorGenerator and B_Retimer tests render from: a
// sequence with known motion at the script's format, the same in every view.
//
// Picture at frame f: the smooth texture of the disparity tests moved by f x ("velocityX", "velocityY") pixels
// (or a flat grey of "background" when "textured" is off), and over it, when "squareSize" is above 0, a square of
// that size whose lower-left corner is at ("squareX", "squareY") + f x ("squareVelocityX", "squareVelocityY"),
// filled with another patch of the texture moving with it (or flat white when "textured" is off). Colour is
// (1, 1.05, 1.1) x the value, alpha 1.
//
// Box: the format moved right by f x "boxVelocityX" pixels and shrunk by "margin" pixels on every side at
// frames after "marginAfter" (default: never).
//
// With "motion" on it also carries the exact motion channels: forward (the motion to frame f + 1) and backward
// (to frame f - 1) of the square inside it, of the background elsewhere. "channels" (default rgba) limits what
// it offers; frames from "depthFrom" on also carry a depth channel (0). Every sequence records the frames whose
// rows it served (framesRead), until forgetFramesRead.
//
// The host node "InfoProbe" (one input) passes nothing on and records what its input declared when it was last
// validated (its box and frame range), so that tests can read a validated node's output information.

#include "Qv/Image/ChannelSet.h"
#include "Qv/Image/Iop.h"

#include <set>

namespace MotionTesting {

class SequenceNode : public Qv::Image::Iop {
public:
    static constexpr char const* kClassName = "MotionTestSequence";

    explicit SequenceNode(Qv::Image::Node* node);
    char const* Class() const override { return kClassName; }
    char const* node_help() const override { return "A synthetic sequence with known motion."; }
    int minimum_inputs() const override { return 0; }
    int maximum_inputs() const override { return 0; }
    void knobs(Qv::Image::Knob_Closure& f) override;
    void engine(int y, int x, int r, Qv::Image::ChannelSet const& channels, Qv::Image::Row& row) override;

    // The frames any sequence served rows of since the last forgetFramesRead, in ascending order.
    static std::set<int> framesRead();
    static void forgetFramesRead();

protected:
    void _validate(bool forReal) override;

private:
    Qv::Image::Box viewBox() const;
    bool inSquare(float x, float y, double frame) const;

    float _velocity[2] = {0.0f, 0.0f};
    bool _textured = true;
    float _background = 0.2f;
    int _squareSize = 0;
    float _square[2] = {0.0f, 0.0f};
    float _squareVelocity[2] = {0.0f, 0.0f};
    int _boxVelocityX = 0;
    int _margin = 0;
    int _marginAfter = 1000000;
    bool _motion = false;
    int _depthFrom = 1000000;
    Qv::Image::ChannelSet _channels = Qv::Image::ChannelSet::rgba();
};

class InfoProbe : public Qv::Image::Iop {
public:
    static constexpr char const* kClassName = "InfoProbe";

    struct Seen {
        Qv::Image::Box box;
        int firstFrame = 0;
        int lastFrame = 0;
    };
    // What the input of the last validated probe declared.
    static Seen seen();

    explicit InfoProbe(Qv::Image::Node* node) : Qv::Image::Iop(node) {}
    char const* Class() const override { return kClassName; }
    char const* node_help() const override { return "Records its input's output information."; }
    int minimum_inputs() const override { return 1; }
    int maximum_inputs() const override { return 1; }
    void engine(int, int, int, Qv::Image::ChannelSet const&, Qv::Image::Row&) override {}

protected:
    void _validate(bool forReal) override;
};

} // namespace MotionTesting

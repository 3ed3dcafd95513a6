#pragma once

// The host node classes the B_MultiSample tests render from, registered with the host by the test program:
//
// "MultiSampleTestSource" (no input): an image over the box of its knobs "x", "y", "r", "t" (default
// 0, 0, 32, 24) with the channels of its knob "channels" (default rgba). Channel c (its number) of pixel
// (x, y) of view v holds Value(x, y, c, v): "value", plus, with "ramp" on, 0.25 x + 0.5 y + 10 c + 100 v.
// Inside the box of "holeX", "holeY", "holeR", "holeT" (default empty) alpha is 0 and the other channels
// hold "holeValue" (default 1000), or with "holeSpecial" NaN, +infinity or -infinity (values no knob takes);
// elsewhere alpha is 1.
//
// "MultiSampleTestPlanarCopy" (one input): its input's image, rendered as one plane of all its channels, so
// that a node fetching it gets the plane whole instead of rows computed as they are asked for.

#include "Qv/Image/ChannelSet.h"
#include "Qv/Image/Iop.h"
#include "Qv/Image/PlanarIop.h"

namespace MultiSampleTesting {

class SourceNode : public Qv::Image::Iop {
public:
    static constexpr char const* kClassName = "MultiSampleTestSource";

    explicit SourceNode(Qv::Image::Node* node) : Qv::Image::Iop(node) {}
    char const* Class() const override { return kClassName; }
    char const* node_help() const override { return "A test image with an optional hole marked in alpha."; }
    int minimum_inputs() const override { return 0; }
    int maximum_inputs() const override { return 0; }
    void knobs(Qv::Image::Knob_Closure& f) override;
    void engine(int y, int x, int r, Qv::Image::ChannelSet const& channels, Qv::Image::Row& row) override;

    // The value of channel c at pixel (x, y) of view v outside the hole.
    static float Value(float value, bool ramp, int x, int y, int c, int v)
    {
        return ramp ? value + 0.25f * float(x) + 0.5f * float(y) + 10.0f * float(c) + 100.0f * float(v) : value;
    }

protected:
    void _validate(bool forReal) override;

private:
    bool inHole(int x, int y) const { return x >= _hole[0] && x < _hole[2] && y >= _hole[1] && y < _hole[3]; }

    int _box[4] = {0, 0, 32, 24};
    int _hole[4] = {0, 0, 0, 0};
    Qv::Image::ChannelSet _channels = Qv::Image::ChannelSet::rgba();
    float _value = 0.0f;
    bool _ramp = true;
    float _holeValue = 1000.0f;
    int _holeSpecial = 0;
};

class PlanarCopyNode : public Qv::Image::PlanarIop {
public:
    static constexpr char const* kClassName = "MultiSampleTestPlanarCopy";

    explicit PlanarCopyNode(Qv::Image::Node* node) : Qv::Image::PlanarIop(node) {}
    char const* Class() const override { return kClassName; }
    char const* node_help() const override { return "Its input, rendered as one plane."; }
    int minimum_inputs() const override { return 1; }
    int maximum_inputs() const override { return 1; }
    Qv::Image::ChannelSet getPlaneFromChannel(Qv::Image::Channel) const override { return info_.channels(); }
    void renderStripe(Qv::Image::ImagePlane& plane) override;

protected:
    void _validate(bool forReal) override;
};

} // namespace MultiSampleTesting

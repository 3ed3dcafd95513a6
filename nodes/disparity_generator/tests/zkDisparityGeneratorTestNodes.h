#pragma once

// Host node classes the B_DisparityGenerator tests render from, registered with the host by the test program:
//
// "DisparityTestPair" (no input): the synthetic pair of zkDisparityTestPair.h at the script's format, the
//   rendered view's image (view 1 the left view, every other view the right one). Knobs: "shift" (the
//   disparity, default 1.5), "margin" (the right view's box is the format shrunk by this many pixels on every
//   side, default 0), "offset" (every box moved right by this many pixels, default 0), "pastOffsetX" and
//   "pastOffsetY" (the box of frames before 2 moved by this many pixels, default 0) and "channels" (default
//   rgba).
// "DisparityTestAnalysis" (one input, passed through): a toolset node (the common knobs) that registers a data
//   provider for its life. With "solved" on (the default) it reports one analysis key at frame 1 with the
//   matches and cameras of a parallel rig (the alignment is the identity); off, the key has no cameras, so the
//   alignment cannot be computed.

#include "binoq/zkBinoqDataProvider.h"
#include "binoq/zkBinoqPluginBase.h"

#include "Qv/Image/ChannelSet.h"
#include "Qv/Image/Iop.h"

#include <memory>

namespace DisparityTesting {

class PairNode : public Qv::Image::Iop {
public:
    static constexpr char const* kClassName = "DisparityTestPair";

    explicit PairNode(Qv::Image::Node* node);
    char const* Class() const override { return kClassName; }
    char const* node_help() const override { return "A synthetic stereo pair with a known disparity."; }
    int minimum_inputs() const override { return 0; }
    int maximum_inputs() const override { return 0; }
    void knobs(Qv::Image::Knob_Closure& f) override;
    void engine(int y, int x, int r, Qv::Image::ChannelSet const& channels, Qv::Image::Row& row) override;

protected:
    void _validate(bool forReal) override;

private:
    Qv::Image::Box viewBox() const;

    float _shift = 1.5f;
    int _margin = 0;
    int _offset = 0;
    int _pastOffset[2] = {0, 0};
    Qv::Image::ChannelSet _channels = Qv::Image::ChannelSet::rgba();
};

class AnalysisNode : public Qv::Image::Iop {
public:
    static constexpr char const* kClassName = "DisparityTestAnalysis";

    explicit AnalysisNode(Qv::Image::Node* node);
    ~AnalysisNode() override;
    char const* Class() const override { return kClassName; }
    char const* node_help() const override { return "A test node offering a stereo analysis."; }
    void knobs(Qv::Image::Knob_Closure& f) override;
    void engine(int, int, int, Qv::Image::ChannelSet const&, Qv::Image::Row&) override {}

    Zelkor::Binoq::BinoqPluginKnobVals vals;
    bool solved = true;

protected:
    void _validate(bool forReal) override;

private:
    class Provider;
    std::unique_ptr<Provider> _provider;
};

} // namespace DisparityTesting

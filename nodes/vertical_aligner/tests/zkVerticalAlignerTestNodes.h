#pragma once

// Host nodes for the node's tests, registered with the host when the test program loads:
//   "ZkVaTestSource": an image without inputs over the script's format: red = x + 0.5 and green = y + 0.5 at
//     pixel centres, blue 0.25, alpha 1; with the knob "disparity" on also the four disparity channels
//     (10, 11) = (+kDisparity, 0) and (12, 13) = (-kDisparity, 0). It records the boxes asked of it per view;
//     a view the script does not have is its error, as the host's Read gives it.
//   "ZkVaTestAnalysis": passes its input through and offers the analysis of TestAnalysis::provider() to
//     the nodes below, as a B_Solver would (the common knobs, interface version 4.0).

#include "zkTestDataProvider.h"

#include <binoq/zkBinoqPluginBase.h>

#include <Qv/Image/Iop.h>

#include <map>

namespace VerticalAlignerTesting {

constexpr float kDisparity = 7.0f;

class TestSource : public Qv::Image::Iop {
public:
    explicit TestSource(Qv::Image::Node* node) : Qv::Image::Iop(node) {}
    const char* Class() const override { return "ZkVaTestSource"; }
    const char* node_help() const override { return "A test image."; }
    int minimum_inputs() const override { return 0; }
    int maximum_inputs() const override { return 0; }
    void knobs(Qv::Image::Knob_Closure& f) override;
    void engine(int y, int x, int r, const Qv::Image::ChannelSet& channels, Qv::Image::Row& row) override;

    // The boxes asked of the source in each view (1-based) since the last clear, joined.
    static std::map<int, Qv::Image::Box>& requested();

protected:
    void _validate(bool forReal) override;
    void _request(int x, int y, int r, int t, const Qv::Image::ChannelSet& channels, int count) override;

private:
    bool _disparity = false;
};

class TestAnalysis : public Qv::Image::Iop {
public:
    explicit TestAnalysis(Qv::Image::Node* node);
    ~TestAnalysis() override;
    const char* Class() const override { return "ZkVaTestAnalysis"; }
    const char* node_help() const override { return "A test analysis."; }
    void knobs(Qv::Image::Knob_Closure& f) override;
    void engine(int, int, int, const Qv::Image::ChannelSet&, Qv::Image::Row&) override {}

    // The analysis every node of the class offers.
    static Zelkor::Binoq::Testing::TestDataProvider& provider();

protected:
    void _validate(bool forReal) override;

private:
    Zelkor::Binoq::BinoqPluginKnobVals _vals;
};

} // namespace VerticalAlignerTesting

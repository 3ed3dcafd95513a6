// The retimer's timing: output frame ranges and source times for constant, animated and degenerate speeds, the
// fixed offset of a speed that is not animated, and the "Source Frame" timing.

#include "zkRetimerTiming.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using Zelkor::Binoq::RetimerTiming;

constexpr float kWholeSpeedOffset = -0.002046207f;
constexpr float kHalfSpeedOffset = 0.247953793f;

// "Speed" timing of a source range [first, last] at a constant speed, animated (keyed) or not, with the output
// range the node would declare.
RetimerTiming Constant(double speed, bool animated = false, double first = 1, double last = 100)
{
    RetimerTiming timing;
    timing.speed = speed;
    timing.speedAnimated = animated;
    timing.speedAt = [speed](double) { return speed; };
    timing.inFirst = first;
    timing.inLast = last;
    timing.outFirst = static_cast<int>(first);
    timing.outLast = static_cast<int>(last);
    timing.updateOutputFrameRange(timing.outFirst, timing.outLast);
    return timing;
}

struct RangeCase {
    double speed;
    int first, last;
};

TEST(RetimerTiming, OutputRangeLastsTheIntegralOfTheRateLessOneFrame)
{
    RangeCase const cases[] = {{1.0, 1, 99}, {0.5, 1, 198}, {2.0, 1, 49}, {0.25, 1, 396}};
    for (RangeCase const& c : cases) {
        RetimerTiming const timing = Constant(c.speed);
        EXPECT_EQ(timing.outFirst, c.first) << "speed " << c.speed;
        EXPECT_EQ(timing.outLast, c.last) << "speed " << c.speed;
    }
    // One source frame: an empty range (the last frame before the first).
    RetimerTiming const single = Constant(1.0, false, 7, 7);
    EXPECT_EQ(single.outFirst, 7);
    EXPECT_EQ(single.outLast, 6);
}

struct TimeCase {
    char const* name;
    double speed;
    bool animated;
    int outputFrame;
    float sourceTime;
};

TEST(RetimerTiming, SourceTimesOfOutputFrames)
{
    TimeCase const cases[] = {
        {"half speed, the worked example", 0.5, false, 5, 3.0f + kHalfSpeedOffset},
        {"half speed, keyed: no offset", 0.5, true, 5, 3.0f},
        {"whole speed", 1.0, false, 10, 10.0f + kWholeSpeedOffset},
        {"whole speed, keyed", 1.0, true, 10, 10.0f},
        {"double speed", 2.0, false, 11, 21.0f + kWholeSpeedOffset},
        {"the first frame is the first source frame", 1.0, false, 1, 1.0f},
        {"before the range: its first frame", 0.5, true, -20, 1.0f},
        {"after the range: its last frame, halfway to the last source frame", 0.5, true, 5000, 99.5f},
    };
    for (TimeCase const& c : cases) {
        EXPECT_NEAR(Constant(c.speed, c.animated).getOutputFrame(c.outputFrame), c.sourceTime, 2e-5) << c.name;
    }
    // The worked example to the float: 3 + 0.247953793.
    EXPECT_EQ(Constant(0.5).getOutputFrame(5), 3.2479539f);
}

TEST(RetimerTiming, AnimatedSpeedIntegratesTheCurve)
{
    // Speed 1 up to source time 10.95, then 0.5: each source frame before it takes one output frame, each after it
    // two (the interval [10, 11] samples the step at its end: 1 + 0.2 / 6 frames).
    RetimerTiming timing = Constant(1.0, true);
    timing.speedAt = [](double t) { return t < 10.95 ? 1.0 : 0.5; };
    EXPECT_NEAR(timing.getOutputFrame(6), 6.0f, 1e-5);
    EXPECT_NEAR(timing.getOutputFrame(30), 20.0 + (30.0 - (11.0 + 0.2 / 6.0 + 18.0)) / 2.0, 1e-4);
    EXPECT_NEAR(timing.integrateSamplingRate(1.0, 2.0, 0.2), 1.0, 1e-12);
    EXPECT_EQ(timing.integrateSamplingRate(3.0, 3.0, 0.2), 0.0);
    EXPECT_EQ(timing.integrateSamplingRate(4.0, 3.0, 0.2), 0.0);
    // A last sub-step shorter than the others.
    EXPECT_NEAR(timing.integrateSamplingRate(1.0, 1.5, 0.2), 0.5, 1e-12);
}

// A speed curve that a script sets beyond the slider (infinite, not a number, huge, negative) neither stalls the
// walk nor gives a time that is not a number: every source time lies in the source range.
TEST(RetimerTiming, DegenerateSpeedsGiveSourceFramesInRange)
{
    double const inf = std::numeric_limits<double>::infinity();
    double const nan = std::numeric_limits<double>::quiet_NaN();
    struct Curve {
        char const* name;
        double after;
    } const curves[] = {{"infinite", inf}, {"not a number", nan}, {"huge", 1e300}, {"negative", -1.0}};
    for (Curve const& curve : curves) {
        for (bool animated : {true, false}) {
            RetimerTiming timing = Constant(1.0, animated);
            double const after = curve.after;
            // Speed 1 up to source frame 5, the degenerate value after it; the output range stays that of speed 1.
            timing.speedAt = [after](double t) { return t < 5.0 ? 1.0 : after; };
            timing.speed = after;
            for (int frame : {3, 7, 50, 99}) {
                float const time = timing.getOutputFrame(frame);
                EXPECT_TRUE(std::isfinite(time)) << curve.name << " at " << frame;
                EXPECT_GE(time, 1.0f) << curve.name << " at " << frame;
                EXPECT_LE(time, 100.0f) << curve.name << " at " << frame;
            }
            int first = 1;
            int last = 100;
            timing.updateOutputFrameRange(first, last);
            EXPECT_EQ(first, 1) << curve.name;
            EXPECT_GE(last, 0) << curve.name;
        }
    }
    // Not a number counts as the slowest speed, as a speed below 0.001 does.
    RetimerTiming const nanSpeed = Constant(nan, true);
    EXPECT_EQ(nanSpeed.outLast, Constant(0.0, true).outLast);
}

TEST(RetimerTiming, SourceFrameTiming)
{
    RetimerTiming timing = Constant(1.0);
    timing.bySourceFrame = true;
    struct FrameCase {
        float frame;
        float sourceTime;
    } const cases[] = {{12.25f, 12.25f}, {-3.0f, 1.0f}, {250.0f, 100.0f}};
    for (FrameCase const& c : cases) {
        timing.frame = c.frame;
        for (int outputFrame : {1, 40}) {
            EXPECT_EQ(timing.getOutputFrame(outputFrame), c.sourceTime) << c.frame;
        }
    }
    // One key or none keeps the source range; several run from the first key to the last.
    int first = 1;
    int last = 100;
    timing.frameKeyTimes = {4.0};
    timing.updateOutputFrameRange(first, last);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 100);
    timing.frameKeyTimes = {4.5, 20.0, 60.75};
    timing.updateOutputFrameRange(first, last);
    EXPECT_EQ(first, 4);
    EXPECT_EQ(last, 60);
}

} // namespace

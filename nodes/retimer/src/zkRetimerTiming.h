#pragma once

// The timing of B_Retimer: which source time belongs to an output frame, and the output frame range.
//
// "Speed": the speed curve is read on the source timeline, and a source interval [s, s + 1] lasts the integral
// of the rate 1 / speed over it in output frames (Simpson's rule in sub-steps of `step`; a speed below 0.001,
// or one that is not a number, counts as 0.001). The output range of a source range [a, b] is
// [a, a + integral - 1]; the source time of an output frame walks the source intervals from the first source
// frame until their output durations reach it. A speed that is not animated adds a fixed offset to the source
// time, 0.247953793 - (l - 0.5)^2 with l the fractional part of the speed: +0.248 for half speeds, -0.002 for
// whole ones (saved scripts rely on these frames).
//
// "Source Frame": the frame value names the source frame of every output frame; with more than one key, the
// output range runs from the first key to the last.
//
// Every source time lies within the source frame range. A plain value: the node fills one from its knobs and
// its input for each question.

#include <functional>
#include <vector>

namespace Zelkor::Binoq {

struct RetimerTiming {
    bool bySourceFrame = false;           // "Source Frame", else "Speed"
    std::function<double(double)> speedAt; // the speed at a source time
    bool speedAnimated = false;
    double speed = 0.5;                    // the speed's current value
    float frame = 1.0f;                    // the source frame's current value ("Source Frame")
    std::vector<double> frameKeyTimes;     // the times of the source frame's keys
    double inFirst = 1.0;                  // the source frame range
    double inLast = 1.0;
    int outFirst = 1;                      // the output frame range (read by getOutputFrame)
    int outLast = 1;
    double step = 0.2;                     // the integration sub-step

    // The rate at source time t times scale (1000 x scale below a speed of 0.001).
    double rate(double t, double scale) const;
    // The integral of the rate from a to b in sub-steps of step; 0 when b is not above a.
    double integrateSamplingRate(double a, double b, double step) const;
    // Replaces the source frame range given by the output frame range.
    void updateOutputFrameRange(int& first, int& last) const;
    // The source time of an output frame.
    float getOutputFrame(int outputFrame) const;
};

} // namespace Zelkor::Binoq

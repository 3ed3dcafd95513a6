// The timing of B_Retimer.

#include "zkRetimerTiming.h"

#include <algorithm>
#include <cmath>

namespace Zelkor::Binoq {

namespace {

constexpr double kSpeedFloor = 0.001;
constexpr double kOffsetBase = 0.247953793;

// value as an integer frame, saturated (a frame range is an int); 0 for a value that is not a number.
int FrameOf(double value)
{
    constexpr double kLimit = 1e9;
    if (std::isnan(value)) {
        return 0;
    }
    return static_cast<int>(std::clamp(std::floor(value), -kLimit, kLimit));
}

} // namespace

double RetimerTiming::rate(double t, double scale) const
{
    double const v = speedAt ? speedAt(t) : speed;
    if (!(v >= kSpeedFloor)) {
        return scale / kSpeedFloor;
    }
    return scale / v;
}

double RetimerTiming::integrateSamplingRate(double a, double b, double subStep) const
{
    if (!(b > a) || !(subStep > 0.0)) {
        return 0.0;
    }
    double integral = 0.0;
    double x = a;
    double fa = rate(a, 1.0);
    for (;;) {
        double const x2 = std::min(b, x + subStep);
        double const m = (x + x2) / 2.0;
        double const fb = rate(x2, 1.0);
        integral += (x2 - x) / 6.0 * (fa + rate(m, 4.0) + fb);
        fa = fb;
        if (!(b > x + subStep)) {
            return integral;
        }
        x += subStep;
    }
}

void RetimerTiming::updateOutputFrameRange(int& first, int& last) const
{
    double a = first;
    double b = last;
    if (!bySourceFrame) {
        b = a + integrateSamplingRate(a, b, step) - 1.0;
    } else if (frameKeyTimes.size() > 1) {
        a = frameKeyTimes.front();
        b = frameKeyTimes.back();
    }
    first = FrameOf(a);
    last = FrameOf(b);
}

float RetimerTiming::getOutputFrame(int outputFrame) const
{
    auto const first = static_cast<float>(inFirst);
    auto const last = static_cast<float>(inLast);
    auto const toSourceRange = [&](float time) { return std::min(std::max(time, first), last); };
    if (bySourceFrame) {
        return toSourceRange(frame);
    }

    double t = outputFrame;
    t = std::max(t, static_cast<double>(outFirst));
    t = std::min(t, static_cast<double>(outLast));
    auto base = static_cast<float>(t);
    if (t > first) {
        // Walk the source intervals until their output durations reach t. A duration that is not a positive
        // number (an infinite speed) stops the walk where it is; past the last source frame the walk stops too,
        // as the result is the last source frame whatever the rest of it would give.
        double s = first;
        double accumulated = first;
        for (;;) {
            double const duration = integrateSamplingRate(s, s + 1.0, step);
            if (!(duration > 0.0) || !std::isfinite(duration)) {
                base = static_cast<float>(s);
                break;
            }
            accumulated += duration;
            if (!(t > accumulated)) {
                base = static_cast<float>(s + (t - (accumulated - duration)) / duration);
                break;
            }
            if (s > last) {
                base = static_cast<float>(s + 1.0);
                break;
            }
            s += 1.0;
        }
    }
    if (!speedAnimated) {
        double const l = std::fmod(speed, 1.0);
        double const offset = kOffsetBase - (l - 0.5) * (l - 0.5);
        if (std::isfinite(offset)) {
            base += static_cast<float>(offset);
        }
    }
    return toSourceRange(base);
}

} // namespace Zelkor::Binoq

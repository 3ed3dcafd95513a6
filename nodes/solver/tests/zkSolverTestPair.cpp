/*
 * Draws a synthetic stereo pair whose true matches are known. The left view is a texture computed
 * from the position alone, and the right view is the same texture turned about the centre and
 * shifted. rightOf gives a test the expected match of a left position, while the engine goes the
 * other way and looks up the left position behind each right pixel. Both read the one shared set
 * of settings, which a test must fill before the node is validated.
 */
#include "zkSolverTestPair.h"

#include <Qv/Image/Channel.h>
#include <Qv/Image/Format.h>
#include <Qv/Image/Row.h>

#include <cmath>
#include <cstdint>

namespace SolverTest {

using namespace Qv::Image;

namespace {

constexpr double kPi = 3.14159265358979323846;

double lattice(int i, int j, int seed)
{
    // Unsigned arithmetic wraps around, so negative cells and large products are well defined, and
    // the same cell and seed give the same value on each call.
    std::uint32_t h = std::uint32_t(i) * 374761393u + std::uint32_t(j) * 668265263u + std::uint32_t(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return double((h ^ (h >> 16)) & 0xffffu) / 65535.0;
}

// Value noise of one cell size: lattice values blended with a smooth step.
double noise(double x, double y, double cell, int seed)
{
    const double u = x / cell;
    const double v = y / cell;
    const double fu = std::floor(u);
    const double fv = std::floor(v);
    // Rounding down keeps the fraction between 0 and 1 left of zero too: x = -0.5 in a cell of 23
    // is cell -1 at 0.978. The turned view does look up such positions.
    const int i = int(fu);
    const int j = int(fv);
    const auto smooth = [](double t) { return t * t * (3.0 - 2.0 * t); };
    const double a = smooth(u - fu);
    const double b = smooth(v - fv);
    return (1 - b) * ((1 - a) * lattice(i, j, seed) + a * lattice(i + 1, j, seed)) +
           b * ((1 - a) * lattice(i, j + 1, seed) + a * lattice(i + 1, j + 1, seed));
}

double texture(double x, double y)
{
    // The weights add up to 1, so the result stays between 0 and 1.
    return 0.45 * noise(x, y, 23.0, 1) + 0.35 * noise(x, y, 9.0, 2) + 0.2 * noise(x, y, 4.0, 3);
}

// The left position shown at a right position (the inverse of rightOf).
GvVec2 leftOf(const PairSettings& pair, const GvVec2& right, int frame)
{
    const auto extra = pair.frameShifts.find(frame);
    const double sy = pair.shiftY + (extra != pair.frameShifts.end() ? extra->second : 0.0);
    const double cx = 0.5 * pair.width;
    const double cy = 0.5 * pair.height;
    const double a = -pair.degrees * kPi / 180.0;
    // The shift comes off before the turn back, the reverse of the order in rightOf.
    const double x = right.x - pair.shiftX - cx;
    const double y = right.y - sy - cy;
    return {float(cx + std::cos(a) * x - std::sin(a) * y), float(cy + std::sin(a) * x + std::cos(a) * y)};
}

} // namespace

GvVec2 PairSettings::rightOf(const GvVec2& left, int frame) const
{
    const auto extra = frameShifts.find(frame);
    const double sy = shiftY + (extra != frameShifts.end() ? extra->second : 0.0);
    const double cx = 0.5 * width;
    const double cy = 0.5 * height;
    const double a = degrees * kPi / 180.0;
    const double x = left.x - cx;
    const double y = left.y - cy;
    // In a 640 x 480 pair turned by 90 degrees without a shift, (420, 240) is 100 right of the
    // centre and goes to (320, 340).
    return {float(cx + std::cos(a) * x - std::sin(a) * y + shiftX), float(cy + std::sin(a) * x + std::cos(a) * y + sy)};
}

PairSettings& CurrentPair()
{
    static PairSettings pair;
    return pair;
}

void TestPairNode::append(Hash& hash)
{
    const PairSettings& pair = CurrentPair();
    hash.append(pair.degrees);
    hash.append(pair.shiftX);
    hash.append(pair.shiftY);
    hash.append(pair.flat);
    hash.append(pair.ignore.x());
    hash.append(pair.ignore.r());
    hash.append(int(outputContext().frame()));
    // The two views of a frame show different pictures, so they need different hashes.
    hash.append(outputContext().view());
}

void TestPairNode::_validate(bool)
{
    const PairSettings& pair = CurrentPair();
    info_.setFormat(Format(pair.width, pair.height));
    info_.set(Box(0, 0, pair.width, pair.height));
    info_.setChannels(ChannelSet{Chan_Red, Chan_Green, Chan_Blue, Chan_Alpha});
    info_.setFrameRange(scriptFirstFrame(), scriptLastFrame());
}

void TestPairNode::engine(int y, int x, int r, const ChannelSet& channels, Row& row)
{
    const PairSettings& pair = CurrentPair();
    const bool right = outputContext().view() == 2;
    const int frame = int(outputContext().frame());
    // Points to the first colour channel filled; the others copy it, so the texture is computed
    // once for each pixel.
    float* grey = nullptr;
    channels.forEach([&](Channel z) {
        float* out = row.writable(z);
        if (z == Chan_Alpha) {
            for (int i = x; i < r; ++i)
                out[i] = pair.ignore.contains(i, y) ? 1.0f : 0.0f;
            // Ends this channel only; the loop goes on with the next.
            return;
        }
        if (grey) {
            for (int i = x; i < r; ++i)
                out[i] = grey[i];
            return;
        }
        for (int i = x; i < r; ++i) {
            // Samples at the pixel's centre, so pixel 0 stands for position 0.5.
            GvVec2 p{float(i) + 0.5f, float(y) + 0.5f};
            if (right)
                p = leftOf(pair, p, frame);
            out[i] = pair.flat ? 0.5f : float(texture(p.x, p.y));
        }
        grey = out;
    });
}

namespace {
const Op::Description kPairDescription(TestPairNode::kClassName, [](Node* node) -> Op* { return new TestPairNode(node); });
} // namespace

} // namespace SolverTest

/*
 * Computes a gradient histogram descriptor for each keypoint of a scale-space pyramid. Keypoints
 * that differ only in orientation are grouped, and each group collects its disc of gradient
 * samples once, then spreads every sample over the histograms of its members. The histogram has an
 * undivided centre ring and two outer rings of eight sectors, with eight gradient directions per
 * cell. Groups are handled in parallel, each worker thread with its own sample buffer, and
 * finished histograms are normalised, clipped and normalised again.
 */
#include "features/zkKeypointDescriptorBuilder.h"

#include "features/zkChunkedFork.h"
#include "features/zkFullAngles.h"
#include "geometry/zkCamera.h"
#include "geometry/zkFeature.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <unordered_map>
#include <vector>

namespace Zelkor::Geomkit {

namespace {

constexpr float kTwoPi = float(2.0 * std::numbers::pi);
// Keypoint locations a worker takes at a time.
constexpr int kLocationChunk = 16;

// The samples of one keypoint location: offsets from the centre (level pixels), squared distance over
// the disc's squared radius, gradient, and the two directions (in [0, 2 pi)) computed for all at once.
struct Samples {
    // The arrays only grow, so their length can exceed the number of samples held. Loops must use
    // size(), not the length of a vector.
    std::vector<float> dx, dy, dist, gx, gy, location, direction;
    std::size_t count = 0;

    std::size_t size() const { return count; }
    // Room for up to n samples; none held.
    void reset(std::size_t n)
    {
        count = 0;
        for (std::vector<float>* v : {&dx, &dy, &dist, &gx, &gy})
            if (v->size() < n)
                v->resize(n);
    }
    // Writes the sample in the next place and keeps it only when it lies inside the disc (d < 1): no
    // branch per sample.
    void offer(float x, float y, float d, const GvVec2& gradient)
    {
        dx[count] = x;
        dy[count] = y;
        dist[count] = d;
        gx[count] = gradient.x;
        gy[count] = gradient.y;
        // A rejected sample leaves count alone, so the next one overwrites it. Since rejected
        // samples are written too, reset must have made room for every sample offered. A NaN
        // distance compares false and is dropped.
        count += d < 1.0f;
    }
    // Call this after the last offer: both angle arrays are sized to the samples held at that
    // moment.
    void computeAngles()
    {
        location.resize(size());
        direction.resize(size());
        fullAngles(dy.data(), dx.data(), location.data(), int(size()));
        fullAngles(gy.data(), gx.data(), direction.data(), int(size()));
    }
};

// A direction from fullAngles relative to the keypoint's orientation, in [0, 2 pi).
float relativeAngle(float angle, float orientation)
{
    // One correction is enough because both angles are expected in [0, 2 pi). An angle of 0.5 at
    // orientation 1.0 gives -0.5, which becomes about 5.78.
    const float a = angle - orientation;
    return a < 0.0f ? a + kTwoPi : a;
}

// The keypoints that share one location, level and scale (the orientation copies of one detected
// keypoint) are described together: everything but the orientation is computed once per sample.
bool sameLocation(const ScaleSpaceKeypoint& a, const ScaleSpaceKeypoint& b)
{
    // Exact comparison is deliberate for copies of one keypoint; positions that differ in the last
    // bit are simply described separately.
    return a.position.x == b.position.x && a.position.y == b.position.y && a.level == b.level && a.scale == b.scale;
}

void scaleToUnit(VectorXf& v)
{
    const float length = v.norm();
    // A histogram without any samples stays zero instead of being divided by zero.
    if (length > 0.0f)
        v /= length;
}

} // namespace

// Clipping limits how far a few strong gradients can dominate the descriptor. Capping from above
// suffices because the histogram adds only non-negative weights. After the second scaling an entry
// may exceed kClip again.
void KeypointDescriptorBuilder::normaliseAndClip(VectorXf& descriptor)
{
    scaleToUnit(descriptor);
    descriptor = descriptor.cwiseMin(kClip);
    scaleToUnit(descriptor);
}

void KeypointDescriptorBuilder::describe(const ScaleSpacePyramid& pyramid, ScaleSpaceKeypoint& keypoint)
{
    ScaleSpaceKeypoint* one = &keypoint;
    describeLocation(pyramid, &one, 1);
}

// All keypoints passed in must share position, level and scale, since only the first is read for
// these, and count must be at least 1. The level indexes the pyramid's gradients without a range
// check.
void KeypointDescriptorBuilder::describeLocation(const ScaleSpacePyramid& pyramid, ScaleSpaceKeypoint* const* keypoints,
                                                 int count)
{
    const ScaleSpaceKeypoint& keypoint = *keypoints[0];
    const float kf = float(std::pow(2.0, 1.0 / pyramid.numScales));
    const int p = keypoint.level;
    // Converts image units to pixels of this level. With scaleTotal 1, two scales per octave and
    // level 2, kf squared is 2 and c is 0.5, so a keypoint 100 from the offset lies at 50.
    const float c = pyramid.scaleTotal() / std::pow(kf, float(p));
    const GvVec2 offset = pyramid.imageOffset();
    const ZkTextureVec2& g = pyramid.gradients[std::size_t(p)];
    const float xc = (keypoint.position.x - offset.x) * c, yc = (keypoint.position.y - offset.y) * c;
    const int jc = int(xc), ic = int(yc);
    const float rho = c * keypoint.scale;
    // Reaches at least one full pixel beyond the part of the radius that floor would cut off: a
    // rho of 6.4 gives 7. The exact disc test comes later, in offer.
    const int reach = int(std::floor(double(rho) + 1.0));

    for (int k = 0; k < count; ++k)
        keypoints[k]->descriptor.setZero(kDescriptorSize);
    const int left = g.xIndexer.offset, top = g.yIndexer.offset;
    const int right = left + g.width() - 1, bottom = top + g.height() - 1;
    const float rho2 = rho * rho;
    // The samples inside the disc, then their directions from the centre and gradient directions in
    // one pass each.
    thread_local Samples perThread;
    Samples& samples = perThread;
    // The square is clipped to the gradient image, so parts of the disc beyond the edge contribute
    // nothing. If it lies wholly outside, the ranges are empty and the max with 0 below keeps the
    // sizes from going negative.
    const int rowBegin = std::max(ic - reach, top), rowEnd = std::min(ic + reach, bottom);
    const int colBegin = std::max(jc - reach, left), colEnd = std::min(jc + reach, right);
    samples.reset(std::size_t(std::max(0, rowEnd - rowBegin + 1)) * std::size_t(std::max(0, colEnd - colBegin + 1)) + 1);
    for (int row = rowBegin; row <= rowEnd; ++row) {
        const GvVec2* gradients = g.texel(0, row - top);
        for (int col = colBegin; col <= colEnd; ++col) {
            // Distances are measured from pixel centres, hence the half.
            const float dx = float(col) + 0.5f - xc, dy = float(row) + 0.5f - yc;
            samples.offer(dx, dy, (dx * dx + dy * dy) / rho2, gradients[col - left]);
        }
    }
    samples.computeAngles();

    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float dist = samples.dist[i];
        const float r = std::sqrt(dist);
        const float location = samples.location[i];
        const float direction = samples.direction[i];
        const float gx = samples.gx[i], gy = samples.gy[i];
        // The radius is split into three rings with centres at 0.5, 1.5 and 2.5, and a sample is
        // shared between the two nearest. For r = 0.4, u is 1.2, so ring 0 gets 0.3 and ring 1
        // gets 0.7.
        const float u = 3.0f * r;
        const int r0 = int(std::floor(u - 0.5f));
        const float fr = u - (float(r0) + 0.5f);
        // The gradient length is weighted by distance, from 1 at the centre down to about 0.135 at
        // the rim, so samples near the edge of the disc count less.
        const float m = std::sqrt(gx * gx + gy * gy) * std::exp(-2.0f * dist);
        // Inside the first centre or outside the last, both entries clamp to the same ring. For u
        // = 0.3, r0 is -1 and the weights 0.2 and 0.8 both go to ring 0, so nothing is lost.
        const int rings[2] = {std::clamp(r0, 0, 2), std::clamp(r0 + 1, 0, 2)};
        const float ringWeights[2] = {1.0f - fr, fr};

        for (int k = 0; k < count; ++k) {
            VectorXf& d = keypoints[k]->descriptor;
            const float orientation = keypoints[k]->orientation;
            // Sectors are measured from the keypoint's orientation, which makes the descriptor
            // follow the rotation of the image.
            const float v = 8.0f * relativeAngle(location, orientation) / kTwoPi;
            const int s0 = int(std::floor(v - 0.5f));
            const float fs = v - (float(s0) + 0.5f);
            // Adding 8 before the remainder handles s0 = -1, as % of a negative number is negative
            // in C++. For v = 0.2, sector 7 gets 0.3 and sector 0 gets 0.7, which wraps around the
            // circle.
            const int sa = (s0 + 8) % 8, sb = (s0 + 9) % 8;
            const float w = 8.0f * relativeAngle(direction, orientation) / kTwoPi;
            const int o0 = int(std::floor(w - 0.5f));
            const float fo = float(double(w) - (double(o0) + 0.5));
            const int oa = (o0 + 8) % 8, ob = (o0 + 9) % 8;
            const float a = m * (1.0f - fo), b = m * fo;
            for (int ring = 0; ring < 2; ++ring) {
                const int n = rings[ring];
                const float q = ringWeights[ring];
                // The centre ring has no sectors, so only the gradient direction selects its bins,
                // 0 to 7.
                if (n == 0) {
                    d[oa] += a * q;
                    d[ob] += b * q;
                    continue;
                }
                // Ring 1 starts at bin 8 and ring 2 at bin 72. Ring 2, sector 3, direction 5 is
                // bin 72 + 24 + 5 = 101; the highest is 135, so kDescriptorSize must be at least
                // 136.
                const int base = 8 + 64 * (n - 1);
                d[base + 8 * sa + oa] += a * q * (1.0f - fs);
                d[base + 8 * sa + ob] += b * q * (1.0f - fs);
                d[base + 8 * sb + oa] += a * q * fs;
                d[base + 8 * sb + ob] += b * q * fs;
            }
        }
    }
    for (int k = 0; k < count; ++k)
        normaliseAndClip(keypoints[k]->descriptor);
}

void KeypointDescriptorBuilder::buildDescriptors(const ScaleSpacePyramid& pyramid, std::vector<ScaleSpaceKeypoint>& keypoints)
{
    // Keypoints grouped by location, in order of first appearance; each group is described at once.
    std::vector<std::vector<ScaleSpaceKeypoint*>> locations;
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> byPosition; // candidate groups per position
    for (ScaleSpaceKeypoint& keypoint : keypoints) {
        // The key packs the bits of both coordinates, so the hash finds equal positions quickly.
        // Level and scale are not part of it, which is why one position may lead to several groups
        // and sameLocation decides between them.
        const std::uint64_t key = std::uint64_t(std::bit_cast<std::uint32_t>(keypoint.position.x)) << 32 |
                                  std::bit_cast<std::uint32_t>(keypoint.position.y);
        std::vector<std::size_t>& groups = byPosition[key];
        const auto same = std::find_if(groups.begin(), groups.end(),
                                       [&](std::size_t g) { return sameLocation(*locations[g].front(), keypoint); });
        if (same != groups.end()) {
            locations[*same].push_back(&keypoint);
            continue;
        }
        // Groups are stored as indices because locations may reallocate as it grows. The keypoint
        // pointers stay valid, since the keypoints vector itself is not resized here.
        groups.push_back(locations.size());
        locations.push_back({&keypoint});
    }
    // Each keypoint belongs to exactly one group, so no two workers write the same descriptor.
    forkChunks(int(locations.size()), kLocationChunk, [&](int n) {
        const std::vector<ScaleSpaceKeypoint*>& group = locations[std::size_t(n)];
        describeLocation(pyramid, group.data(), int(group.size()));
    });
}

void KeypointDescriptorBuilder::buildDescriptors(Camera* camera, const ScaleSpacePyramid* pyramid)
{
    if (!camera || !pyramid)
        return;
    std::vector<Keypoint*> keypoints;
    std::vector<ScaleSpaceKeypoint> records;
    // Features that are not keypoints are skipped. The two lists grow together, so record i always
    // belongs to keypoint i when the descriptors are moved back.
    for (Feature* feature : camera->getFeatures())
        if (auto* keypoint = dynamic_cast<Keypoint*>(feature)) {
            keypoints.push_back(keypoint);
            ScaleSpaceKeypoint record;
            record.position = keypoint->getPosition();
            record.strength = keypoint->getFeatureStrength();
            record.level = keypoint->level;
            record.scale = keypoint->scale;
            record.orientation = keypoint->orientation;
            records.push_back(std::move(record));
        }
    buildDescriptors(*pyramid, records);
    for (std::size_t i = 0; i < keypoints.size(); ++i)
        keypoints[i]->descriptor = std::move(records[i].descriptor);
}

} // namespace Zelkor::Geomkit

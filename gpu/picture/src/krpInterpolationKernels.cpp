// The kernels of the frame interpolator: layer differences and the combined matte.

#include "krpInterpolationKernels.h"

#include "krpKernelRegistry.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace KRP::Kernels {
using KRP::Compute::ProgramSource;
// The launches in the interpolator and the registration below refer to the same two objects, which
// is how a launch finds its kernel.
ProgramSource const krpLayerDifferences_rpp(ProgramSource::HashOfName("krpLayerDifferences"));
ProgramSource const krpGenerateCombinedMatte_rpp(ProgramSource::HashOfName("krpGenerateCombinedMatte"));
} // namespace KRP::Kernels

namespace KRP::PictureBuilder::Detail {

namespace {

using KRP::Kernel::ImageView;
using Box = Zelkor::Math::Rect<int>;

constexpr float kInversePi = 0.31830987f;
// The order left, right, y - 1, y + 1 fixes the channel of each difference.
constexpr int kSides[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};

// False means that u and v must not be used: the position lies outside the field, or a component
// is not finite.
bool ReadVector(ImageView const& field, int x, int y, float& u, float& v)
{
    if (!field.contains(x, y)) {
        return false;
    }
    u = *field.at<float>(x, y, 0);
    v = *field.at<float>(x, y, 1);
    return std::isfinite(u) && std::isfinite(v);
}

// Writes the length of the vector difference to each of the four neighbours. With (3, 0) here and
// (0, 4) on the right, channel 1 gets hypot(-3, 4) = 5. A missing or invalid vector on either side
// gives 0, so the image border does not look like a motion edge.
void LayerDifferencesBand(KRP::Kernel::Launch const& launch, Box const& band, void*)
{
    ImageView const& field = launch.image(0);
    ImageView const& layers = launch.image(1);
    Box const cut = band.intersect(layers.bounds);
    // The ends cut.t and cut.r are exclusive. Neighbours may lie outside the band, because they
    // are checked against the field and not against the cut.
    for (int y = cut.y; y < cut.t; ++y) {
        for (int x = cut.x; x < cut.r; ++x) {
            float u = 0.0f, v = 0.0f;
            bool const valid = ReadVector(field, x, y, u, v);
            for (int c = 0; c < 4; ++c) {
                float nu = 0.0f, nv = 0.0f;
                bool const neighbour = valid && ReadVector(field, x + kSides[c][0], y + kSides[c][1], nu, nv);
                *layers.at<float>(x, y, c) = neighbour ? std::hypot(nu - u, nv - v) : 0.0f;
            }
        }
    }
}

// A sample of a one-channel image, 0 outside it or when not a number.
float Sample(ImageView const& image, int x, int y)
{
    if (!image.contains(x, y)) {
        return 0.0f;
    }
    float const value = *image.at<float>(x, y, 0);
    return std::isfinite(value) ? value : 0.0f;
}

// Reduces the four neighbour differences to one number. Values that are not finite are skipped, so
// one bad channel does not spoil the others.
float LargestLayerDifference(ImageView const& layers, int x, int y)
{
    if (!layers.contains(x, y)) {
        return 0.0f;
    }
    float largest = 0.0f;
    for (int c = 0; c < 4; ++c) {
        float const value = *layers.at<float>(x, y, c);
        if (std::isfinite(value)) {
            largest = std::max(largest, std::fabs(value));
        }
    }
    return largest;
}

// Computes the first picture's share of each pixel from time, holes and layer differences, then
// corrects it for occlusion. The image indices follow the launch order in generateCombinedMatte,
// where pass 2 precedes pass 1 for the occluded and hole images.
void CombinedMatteBand(KRP::Kernel::Launch const& launch, Box const& band, void*)
{
    ImageView const& layers1 = launch.image(0);
    ImageView const& layers2 = launch.image(1);
    ImageView const& occluded2 = launch.image(2);
    ImageView const& occluded1 = launch.image(3);
    ImageView const& holes2 = launch.image(4);
    ImageView const& holes1 = launch.image(5);
    ImageView const& matte = launch.image(6);
    float const t = std::clamp(launch.param<float>(0), 0.0f, 1.0f);
    Box const cut = band.intersect(matte.bounds);
    for (int y = cut.y; y < cut.t; ++y) {
        for (int x = cut.x; x < cut.r; ++x) {
            // A hole removes the weight, and a large layer difference shrinks it. At t = 0.25
            // without holes and with differences 0 and 2, w1 = 0.75 and w2 = 0.25 / 3 = 0.083, so
            // m = 0.9.
            float const w1 = (1.0f - t) * (1.0f - std::clamp(Sample(holes1, x, y), 0.0f, 1.0f)) /
                             (1.0f + LargestLayerDifference(layers1, x, y));
            float const w2 = t * (1.0f - std::clamp(Sample(holes2, x, y), 0.0f, 1.0f)) /
                             (1.0f + LargestLayerDifference(layers2, x, y));
            // With holes in both passes the weights are 0 and the quotient is undefined, so the
            // plain time share is used.
            float m = w1 + w2 > 0.0f ? w1 / (w1 + w2) : 1.0f - t;
            float const o1 = std::clamp(Sample(occluded1, x, y) * kInversePi, 0.0f, 1.0f);
            float const o2 = std::clamp(Sample(occluded2, x, y) * kInversePi, 0.0f, 1.0f);
            // Samples inconsistent in one pass alone pull the matte toward that pass's picture.
            // With m = 0.9, o1 = 0 and o2 = 0.5 the second step gives 0.9 - 0.45 = 0.45. If both
            // are 1, the terms vanish and m stays.
            m += (1.0f - m) * o1 * (1.0f - o2);
            m -= m * o2 * (1.0f - o1);
            *matte.at<float>(x, y, 0) = std::clamp(m, 0.0f, 1.0f);
        }
    }
}

} // namespace

void RegisterInterpolationKernels()
{
    // Each interpolator's constructor calls this, possibly from several threads; the flag lets the
    // registration happen once.
    static std::once_flag once;
    std::call_once(once, [] {
        using namespace KRP::Common::Detail;
        RegisterKernel(KRP::Kernels::krpLayerDifferences_rpp,
                       MakeDefinition(kLayerDifferencesKernel, &LayerDifferencesBand), {{Channels(2), Channels(4)}});
        // The channel counts are listed in launch order, ending with the matte, and t is parameter
        // 0, which the band function reads by that index.
        RegisterKernel(KRP::Kernels::krpGenerateCombinedMatte_rpp,
                       MakeDefinition(kCombinedMatteKernel, &CombinedMatteBand,
                                      {InputParam(kCombinedMatteKernel, "t", KRP::CodeGen::kParamFloat)}),
                       {{Channels(4), Channels(4), Channels(1), Channels(1), Channels(1), Channels(1), Channels(1)}});
    });
}

} // namespace KRP::PictureBuilder::Detail

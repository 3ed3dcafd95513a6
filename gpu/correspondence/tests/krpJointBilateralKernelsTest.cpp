// The joint bilateral upsampler, with its colour factors made a row at a time by the vectorised exponential,
// against the tap-by-tap loop with the library's exponential: the same bits, with NaN, infinities, masks
// outside [0, 1] and taps outside the source; the plain form also made in strips of rows.

#include "correspondence/krpSolverSupportFilters.h"

#include "krpExponentials.h"
#include "krpJointBilateralKernels.h"
#include "krpSolverTestImages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace KRP::NLTDE {
namespace {

using namespace Testing;

float const kNaN = std::numeric_limits<float>::quiet_NaN();
float const kInf = std::numeric_limits<float>::infinity();

// The upsampler written out tap by tap in float, with std::exp per tap (what the kernel computed before its
// colour factors were vectorised).
void TapByTapUpsampling(Image const& source, Image const& guide, Image const* mask, std::vector<float>& out,
                        int channels, float sigmaSpatial, float sigmaColour, int radius)
{
    int const sw = source.bounds().width(), sh = source.bounds().height();
    int const gw = guide.bounds().width(), gh = guide.bounds().height();
    // The factors 1 / (2 sigma^2) are made once: a sigma of 1.5 gives 0.222 and one of 0.1 gives
    // 50. The floor of 1e-12 keeps the division finite for a sigma of 0.
    float const spatial = 1.0f / (2.0f * std::max(sigmaSpatial * sigmaSpatial, 1e-12f));
    float const colour = 1.0f / (2.0f * std::max(sigmaColour * sigmaColour, 1e-12f));
    float const rx = static_cast<float>(sw) / static_cast<float>(gw);
    float const ry = static_cast<float>(sh) / static_cast<float>(gh);
    // The clamp has to come before the finiteness test: plus infinity then counts as 1 and minus
    // infinity as 0, while NaN passes through the clamp and becomes 0.
    auto const unit = [](float m) {
        m = std::clamp(m, 0.0f, 1.0f);
        return std::isfinite(m) ? m : 0.0f;
    };
    for (int j = 0; j < gh; ++j)
        for (int i = 0; i < gw; ++i) {
            // Maps pixel centres, not corners. At a ratio of 0.5, guide pixel 5 lies at 5.5 * 0.5
            // - 0.5 = 2.25 in the source, so the window is centred on source pixel 2.
            float const px = (i + 0.5f) * rx - 0.5f, py = (j + 0.5f) * ry - 0.5f;
            int const ci = static_cast<int>(std::lround(px)), cj = static_cast<int>(std::lround(py));
            float sum[2] = {0, 0}, sumSpatial[2] = {0, 0}, total = 0, totalSpatial = 0;
            for (int qj = cj - radius; qj <= cj + radius; ++qj) {
                // Taps outside the source are dropped rather than clamped to the edge, so they add
                // neither value nor weight.
                if (qj < 0 || qj >= sh) {
                    continue;
                }
                // The inverse mapping finds the guide pixel under the tap's centre. At a ratio of
                // 0.5, source row 2 gives 2.5 / 0.5 - 0.5 = 4.5, which lround takes away from zero
                // to 5.
                int const gj = std::clamp(static_cast<int>(std::lround((qj + 0.5f) / ry - 0.5f)), 0, gh - 1);
                float const dy = py - static_cast<float>(qj);
                for (int qi = ci - radius; qi <= ci + radius; ++qi) {
                    if (qi < 0 || qi >= sw) {
                        continue;
                    }
                    int const gi = std::clamp(static_cast<int>(std::lround((qi + 0.5f) / rx - 0.5f)), 0, gw - 1);
                    float const dx = px - static_cast<float>(qi);
                    // The results are compared bit for bit, so this product must not be merged
                    // into one exponential of the summed exponents, which can round differently.
                    float const ws = std::exp(-dx * dx * spatial) * std::exp(-dy * dy * spatial);
                    float d2 = 0.0f;
                    // Only the first three guide channels count; the fourth does not affect the
                    // weight.
                    for (int c = 0; c < 3; ++c) {
                        float const d = At(guide, i, j, c) - At(guide, gi, gj, c);
                        d2 += d * d;
                    }
                    float w = ws * std::exp(-d2 * colour);
                    float const m = mask != nullptr ? unit(At(*mask, gi, gj)) : 1.0f;
                    w *= m;
                    // A NaN in the guide makes the weight NaN. Unless it is set to 0 here, it
                    // would spoil the sums of the whole window. The tap still takes part in the
                    // spatial sums, which leave the colour factor out.
                    w = std::isfinite(w) ? w : 0.0f;
                    for (int c = 0; c < channels; ++c) {
                        float const s = At(source, qi, qj, c);
                        // The totals below are kept per tap and shared by the channels, so a
                        // non-finite sample adds nothing to its channel's sum while the tap's
                        // weight still counts.
                        if (std::isfinite(s)) {
                            sum[c] += w * s;
                            sumSpatial[c] += ws * m * s;
                        }
                    }
                    total += w;
                    totalSpatial += ws * m;
                }
            }
            float const blend = mask != nullptr ? unit(At(*mask, i, j)) : 1.0f;
            for (int c = 0; c < channels; ++c) {
                float& o = out[(static_cast<std::size_t>(j) * gw + i) * channels + c];
                float value;
                // If the colour factors have all but vanished, the spatially weighted mean takes
                // over. If the mask has removed each tap as well, the pixel keeps its old value,
                // which is why out must be filled by the caller.
                if (total >= 1e-8f) {
                    value = sum[c] / total;
                } else if (totalSpatial > 0.0f) {
                    value = sumSpatial[c] / totalSpatial;
                } else {
                    continue;
                }
                // A mask of 0.25 takes a quarter of the new value and three quarters of the old.
                // Without a mask the old value is still multiplied by 0, so it must be finite, or
                // the result would be NaN.
                o = blend * value + (1.0f - blend) * o;
            }
        }
}

// The value depends only on the arguments, not on the order of calls, and unsigned overflow wraps
// by definition. The shift leaves 24 bits, which a float holds exactly, so dividing by 2^24 gives
// a value in [0, 1).
float Hashed(unsigned seed, int i, int j, int c)
{
    unsigned const h = seed * 2654435761u ^ static_cast<unsigned>(i * 7919 + j * 131 + c * 17);
    return static_cast<float>((h * 2246822519u) >> 8) / 16777216.0f;
}

// The guide's size is also that of the mask and the destination. The spatial sigma is not part of
// a case: the test fixes it at 1.5.
struct UpsamplingCase {
    char const* what;
    int sw, sh, gw, gh;
    int channels;
    int radius;
    float sigmaColour;
    bool masked;
    bool nonFinite; // NaN and infinities in the source, the guide and the mask
};

class JointBilateralAgainstTapByTap : public ::testing::TestWithParam<UpsamplingCase> {};

TEST_P(JointBilateralAgainstTapByTap, GivesTheSameBits)
{
    UpsamplingCase const k = GetParam();
    // Finite source samples lie in [-10, 10). The non-finite ones follow a different pattern from
    // those of the guide and the mask, so they meet in some windows and stand alone in others.
    Image const source = MakeImage({0, 0, k.sw, k.sh}, k.channels, [&](int i, int j, int c) {
        if (k.nonFinite && (i + 3 * j) % 11 == 4) {
            return c == 0 ? kNaN : -kInf;
        }
        return 20.0f * Hashed(1, i, j, c) - 10.0f;
    });
    // The guide's bounds start at (2, 3) and those of the other images at (0, 0), so a kernel that
    // ignored the origin would read wrong guide pixels.
    Image const guide = MakeImage({2, 3, 2 + k.gw, 3 + k.gh}, 4, [&](int i, int j, int c) {
        if (k.nonFinite && (2 * i + j) % 13 == 5) {
            return c == 1 ? kNaN : kInf;
        }
        return Hashed(2, i, j, c);
    });
    Image const mask = MakeImage({0, 0, k.gw, k.gh}, 1, [&](int i, int j, int) {
        // The range is [-0.3, 1.3); hashes below 0.1875 give a negative value, which the clamp
        // turns into a mask of 0.
        float const m = 1.6f * Hashed(3, i, j, 0) - 0.3f; // some below 0, some above 1
        if (k.nonFinite && (i + j) % 7 == 3) {
            return (i % 2) != 0 ? kNaN : kInf;
        }
        return m;
    });
    // Both results start from the same finite value, because masked pixels blend with it and
    // pixels without any weight keep it.
    float const before = -7.5f;
    Image const out = MakeImage({0, 0, k.gw, k.gh}, k.channels, [&](int, int, int) { return before; });
    std::vector<float> expected(static_cast<std::size_t>(k.gw) * k.gh * k.channels, before);
    KRP::BilateralFilter::JointBilateralUpsampler upsampler(1.5f, k.sigmaColour, k.radius, 19);
    if (k.masked) {
        upsampler.process(source, guide, out, mask, source.bounds(), source.bounds());
    } else {
        upsampler.process(source, guide, out);
    }
    TapByTapUpsampling(source, guide, k.masked ? &mask : nullptr, expected, k.channels, 1.5f, k.sigmaColour,
                       k.radius);
    // The plain form also in strips of rows (one region each, as the solver makes its fields), the last strip
    // reaching beyond the destination.
    Image const strips = MakeImage({0, 0, k.gw, k.gh}, k.channels, [&](int, int, int) { return before; });
    if (!k.masked) {
        // The strips start at rows 0, 1, 4, 9, 16 and so on, the square numbers. For a height of
        // 18 the last one covers rows 16 to 24 and so ends beyond the image.
        for (int top = 0, height = 1; top < k.gh; top += height, height += 2) {
            upsampler.process(source, guide, strips, {0, top, k.gw, top + height});
        }
    }
    for (int j = 0; j < k.gh; ++j)
        for (int i = 0; i < k.gw; ++i)
            for (int c = 0; c < k.channels; ++c) {
                float const e = expected[(static_cast<std::size_t>(j) * k.gw + i) * k.channels + c];
                float const o = At(out, i, j, c);
                // Checked first so that a NaN is reported as such and not as a puzzling mismatch
                // in the comparison that follows.
                ASSERT_TRUE(std::isfinite(o)) << i << ", " << j << ", " << c;
                ASSERT_EQ(o, e) << i << ", " << j << ", " << c;
                if (!k.masked) {
                    ASSERT_EQ(At(strips, i, j, c), e) << "in strips at " << i << ", " << j << ", " << c;
                }
            }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JointBilateralAgainstTapByTap,
    ::testing::Values(UpsamplingCase{"twice", 16, 9, 32, 18, 2, 2, 0.1f, false, false},
                      UpsamplingCase{"uneven ratios", 13, 10, 27, 19, 2, 2, 0.3f, false, false},
                      UpsamplingCase{"the node's ratio", 32, 18, 60, 34, 2, 2, 0.1f, false, false},
                      UpsamplingCase{"same size", 9, 7, 9, 7, 2, 1, 0.1f, false, false},
                      UpsamplingCase{"one source pixel", 1, 1, 5, 3, 2, 2, 0.1f, false, false},
                      UpsamplingCase{"one channel, radius 3", 11, 6, 40, 21, 1, 3, 0.05f, false, false},
                      UpsamplingCase{"radius 0", 10, 6, 23, 13, 2, 0, 0.1f, false, false},
                      UpsamplingCase{"masked", 16, 9, 37, 20, 2, 2, 0.1f, true, false},
                      UpsamplingCase{"non-finite", 16, 9, 32, 18, 2, 2, 0.1f, false, true},
                      UpsamplingCase{"non-finite, masked", 13, 10, 27, 19, 2, 2, 0.1f, true, true},
                      UpsamplingCase{"colour factors underflowing", 16, 9, 32, 18, 2, 2, 0.04f, false, false},
                      UpsamplingCase{"tiny colour sigma", 16, 9, 32, 18, 2, 2, 0.001f, false, false}),
    [](::testing::TestParamInfo<UpsamplingCase> const& info) {
        // gtest accepts only letters, digits and underscores in these names, so "non-finite,
        // masked" becomes "non_finite__masked". Descriptions must still differ after this
        // replacement.
        std::string name;
        for (char const* p = info.param.what; *p != 0; ++p) {
            // The cast is needed because isalnum is undefined for negative char values.
            name += std::isalnum(static_cast<unsigned char>(*p)) != 0 ? *p : '_';
        }
        return name;
    });

// The vectorised exponential against the library's, bit for bit, over its whole range (down to where the
// results are subnormal and then 0); 0 for NaN and minus infinity.
TEST(VectorisedExponential, GivesTheLibrarysBits)
{
    std::vector<float> x;
    // About 144000 evenly spaced inputs, running past the point near -103.97 where the float
    // result becomes 0.
    for (float v = 0.0f; v >= -105.0f; v -= 0.000731f) {
        x.push_back(v);
    }
    // The even steps above hardly touch the neighbourhood of 0, so this loop approaches it by a
    // constant ratio instead.
    for (float v = -1e-3f; v < -1e-30f; v *= 0.97f) {
        x.push_back(v);
    }
    // Edge inputs: -0.6931472 is -ln 2, results turn subnormal around -87.33655, and between
    // -103.9720 and -103.9721 the rounded result drops from the smallest subnormal to 0.
    for (float v : {-0.0f, -1e-40f, -1e-30f, -0.3465736f, -0.6931472f, -87.33655f, -103.9720f, -103.9721f, -1e30f}) {
        x.push_back(v);
    }
    // The function overwrites its input, so x keeps the arguments for the comparison.
    std::vector<float> e = x;
    Common::Detail::Exponentials(e.data(), static_cast<int>(e.size()));
    for (std::size_t k = 0; k < x.size(); ++k) {
        ASSERT_EQ(e[k], std::exp(x[k])) << x[k];
    }
    // std::exp would return NaN for NaN. Returning 0 gives such a tap no weight, as the finiteness
    // test in TapByTapUpsampling does.
    std::vector<float> special = {kNaN, -kInf};
    Common::Detail::Exponentials(special.data(), static_cast<int>(special.size()));
    EXPECT_EQ(special, (std::vector<float>{0.0f, 0.0f}));
    // NaN and minus infinity among others, at every position of a run of eight and in the values after the runs.
    for (std::size_t at = 0; at < 19; ++at) {
        std::vector<float> mixed(19, -0.5f);
        mixed[at] = at % 2 == 0 ? kNaN : -kInf;
        Common::Detail::Exponentials(mixed.data(), static_cast<int>(mixed.size()));
        for (std::size_t k = 0; k < mixed.size(); ++k) {
            // The other values must keep their exact result, so a special value may not spill into
            // its neighbours.
            ASSERT_EQ(mixed[k], k == at ? 0.0f : std::exp(-0.5f)) << "special value at " << at << ", value " << k;
        }
    }
}

} // namespace
} // namespace KRP::NLTDE

// The toolkit kernels: per-pixel lift, gain, choices and mask joins, and the block statistics.

#include "krpColourMatcherKernels.h"

#include "KRP/Parallel/Parallel.h"

#include <mutex>
#include <numbers>
#include <vector>

namespace KRP::Kernels {
ProgramSource const krpCombineMasksKernel_rpp{ProgramSource::HashOfName("krpCombineMasksKernel")};
ProgramSource const krpApplyLocalLiftAndGainKernel_rpp{ProgramSource::HashOfName("krpApplyLocalLiftAndGainKernel")};
ProgramSource const krpChooseClosestKernel_rpp{ProgramSource::HashOfName("krpChooseClosestKernel")};
ProgramSource const krpChooseBestResultKernel_rpp{ProgramSource::HashOfName("krpChooseBestResultKernel")};
ProgramSource const krpCalculateLocalLiftAndGainKernel_rpp{
    ProgramSource::HashOfName("krpCalculateLocalLiftAndGainKernel")};
ProgramSource const krpLocalMeanKernel_rpp{ProgramSource::HashOfName("krpLocalMeanKernel")};
ProgramSource const krpLocalSDKernel_rpp{ProgramSource::HashOfName("krpLocalSDKernel")};
ProgramSource const krpApplyLiftAndGainKernel_rpp{ProgramSource::HashOfName("krpApplyLiftAndGainKernel")};
ProgramSource const krpRescaleBlocksKernel_rpp{ProgramSource::HashOfName("krpRescaleBlocksKernel")};
ProgramSource const krpRescaleBlocksLatLongKernel_rpp{ProgramSource::HashOfName("krpRescaleBlocksLatLongKernel")};
ProgramSource const krpCountPixelsInBlockKernel_rpp{ProgramSource::HashOfName("krpCountPixelsInBlockKernel")};
ProgramSource const krpCountPixelsInBlockLatLongKernel_rpp{
    ProgramSource::HashOfName("krpCountPixelsInBlockLatLongKernel")};
ProgramSource const krpLocalMaskedMeanKernel_rpp{ProgramSource::HashOfName("krpLocalMaskedMeanKernel")};
ProgramSource const krpLocalMaskedMeanLatLongKernel_rpp{ProgramSource::HashOfName("krpLocalMaskedMeanLatLongKernel")};
ProgramSource const krpLocalMaskedSDKernel_rpp{ProgramSource::HashOfName("krpLocalMaskedSDKernel")};
ProgramSource const krpLocalMaskedSDLatLongKernel_rpp{ProgramSource::HashOfName("krpLocalMaskedSDLatLongKernel")};
} // namespace KRP::Kernels

namespace KRP::ColourMatcher::Detail {

namespace {

using namespace KRP::Matching::Detail;

// The channels that colour operations touch: 0 to 2.
constexpr int kColourChannels = 3;

// The smaller of the launch's channel count, four and the channel counts of views.
template <std::size_t N>
int ChannelsOf(KRP::Kernel::Launch const& launch, std::array<KernelImage, N> const& views)
{
    int channels = std::min(launch.channels(), 4);
    for (KernelImage const& view : views) {
        channels = std::min(channels, view.channels);
    }
    return channels;
}

// A soft mask value limited to [0, 1], NaN counting as 0.
inline float Unit(float m)
{
    return m > 0.0f ? std::min(m, 1.0f) : 0.0f;
}

// Sum of absolute differences of channels 0 to min(3, channels) - 1.
inline float Distance(Float4 const& a, Float4 const& b, int channels)
{
    float d = 0.0f;
    for (int c = 0; c < std::min(channels, kColourChannels); ++c) {
        d += std::fabs(a[static_cast<std::size_t>(c)] - b[static_cast<std::size_t>(c)]);
    }
    return d;
}

// s x gain + lift where gain and lift are numbers, s itself otherwise.
inline float Apply(float s, float lift, float gain)
{
    return Finite(lift) && Finite(gain) ? s * gain + lift : s;
}

// Bound images: a, b, out. out = 1 - (1 - a)(1 - b) with a and b limited to [0, 1]: 1 wherever either is 1,
// 0 where both are 0.
void CombineMasksBand(KRP::Kernel::Launch const& launch, Box const& band, void*)
{
    auto const views = BoundViews<3>(launch);
    int const n = std::min(launch.channels(), 4);
    PixelLoop(views, 2, band, n, [n](PixelSamples<3>& s) {
        for (std::size_t c = 0; c < static_cast<std::size_t>(n); ++c) {
            float const a = Unit(s[0][c]), b = Unit(s[1][c]);
            s[2][c] = 1.0f - (1.0f - a) * (1.0f - b);
        }
    }, KernelPathInUse());
}

// Bound images: src, lift, gain, out. Channels 0 to 2: src x gain + lift; other channels: src.
void ApplyLocalLiftAndGainBand(KRP::Kernel::Launch const& launch, Box const& band, void*)
{
    auto const views = BoundViews<4>(launch);
    int const n = std::min({launch.channels(), views[0].channels, views[3].channels, 4});
    PixelLoop(views, 3, band, n, [n](PixelSamples<4>& s) {
        for (std::size_t c = 0; c < static_cast<std::size_t>(n); ++c) {
            s[3][c] = c < kColourChannels ? Apply(s[0][c], s[1][c], s[2][c]) : s[0][c];
        }
    }, KernelPathInUse());
}

// Bound images: candidate, current, reference, out. out = candidate where it is strictly closer to the
// reference than current (sum of absolute differences over channels 0 to 2), current elsewhere (ties and
// NaN distances keep current).
void ChooseClosestBand(KRP::Kernel::Launch const& launch, Box const& band, void*)
{
    auto const views = BoundViews<4>(launch);
    int const n = ChannelsOf(launch, views);
    PixelLoop(views, 3, band, n, [n](PixelSamples<4>& s) {
        bool const candidate = Distance(s[0], s[2], n) < Distance(s[1], s[2], n);
        s[3] = candidate ? s[0] : s[1];
    }, KernelPathInUse());
}

// Bound images: four candidates, reference, out. out = the candidate closest to the reference (sum of
// absolute differences over channels 0 to 2), the earlier one on ties; the first when no distance is a number.
void ChooseBestResultBand(KRP::Kernel::Launch const& launch, Box const& band, void*)
{
    auto const views = BoundViews<6>(launch);
    int const n = ChannelsOf(launch, views);
    PixelLoop(views, 5, band, n, [n](PixelSamples<6>& s) {
        std::size_t best = 0;
        float bestDistance = Distance(s[0], s[4], n);
        for (std::size_t k = 1; k < 4; ++k) {
            float const d = Distance(s[k], s[4], n);
            if (d < bestDistance || (!(bestDistance == bestDistance) && d == d)) {
                best = k;
                bestDistance = d;
            }
        }
        s[5] = s[best];
    }, KernelPathInUse());
}

// Bound images: meanS, sdS, meanT, sdT, lift, gain. gain = sdT / sdS and lift = meanT - gain meanS; gain 1
// where the source variance sdS^2 is below kMinimumVariance or a deviation is not a number, and gain 1 with
// lift 0 where the lift would not be a number.
void CalculateLocalLiftAndGainBand(KRP::Kernel::Launch const& launch, Box const& band, void*)
{
    auto const views = BoundViews<6>(launch);
    int const n = ChannelsOf(launch, views);
    PixelLoop(views, 4, band, n, [n](PixelSamples<6>& s) {
        for (std::size_t c = 0; c < static_cast<std::size_t>(n); ++c) {
            float const sdS = s[1][c], sdT = s[3][c];
            bool const spread = Finite(sdS) && Finite(sdT) && sdS * sdS >= kMinimumVariance;
            float gain = spread ? sdT / sdS : 1.0f;
            float lift = s[2][c] - gain * s[0][c];
            if (!Finite(gain) || !Finite(lift)) {
                gain = 1.0f;
                lift = 0.0f;
            }
            s[4][c] = lift;
            s[5][c] = gain;
        }
    }, KernelPathInUse());
}

// Bound images: src, dst. Parameters: float3 lift, float3 gain. Channels 0 to 2: src x gain + lift; others
// src.
void ApplyLiftAndGainBand(KRP::Kernel::Launch const& launch, Box const& band, void*)
{
    auto const views = BoundViews<2>(launch);
    Float3 const lift = launch.param<Float3>(0);
    Float3 const gain = launch.param<Float3>(1);
    int const n = ChannelsOf(launch, views);
    PixelLoop(views, 1, band, n, [&](PixelSamples<2>& s) {
        for (std::size_t c = 0; c < static_cast<std::size_t>(n); ++c) {
            s[1][c] = c < kColourChannels ? Apply(s[0][c], lift[c], gain[c]) : s[0][c];
        }
    }, KernelPathInUse());
}

// ---- Block statistics ----

enum class BlockStatistic { Count, Mean, Deviation };

// The block geometry of one launch: block size, full image size and block image size, and the lat-long
// settings (wrap columns; weight rows by latitude over a format of latitudeRows rows, 0 for none).
struct BlockGeometry {
    int b;
    int width, height;
    int blocksX, blocksY;
    bool wrap = false;
    int latitudeRows = 0;
};

BlockGeometry GeometryOf(int b, KernelImage const& full, KernelImage const& blocks, Int2 const* format)
{
    BlockGeometry g{std::max(b, 1), full.bounds.width(), full.bounds.height(), blocks.bounds.width(),
                    blocks.bounds.height()};
    if (format && (*format)[0] > 0 && (*format)[1] > 0) {
        g.wrap = g.width == (*format)[0];
        g.latitudeRows = (*format)[1];
    }
    return g;
}

// The area weight of row j (from the full image's corner).
inline double RowWeight(BlockGeometry const& g, int j)
{
    if (g.latitudeRows <= 0) {
        return 1.0;
    }
    double const latitude = std::numbers::pi * ((j + 0.5) / g.latitudeRows - 0.5);
    return std::max(std::cos(latitude), 0.0);
}

// Column runs [first, last) of block i's window, from the full image's corner: one run cut to the image, or
// with wrapping up to two runs around the seam.
int WindowColumns(BlockGeometry const& g, int i, int runs[2][2])
{
    int const start = BlockWindowStart(i, g.b, g.width, g.blocksX);
    int const end = start + g.b;
    if (!g.wrap || g.b >= g.width) {
        runs[0][0] = std::clamp(start, 0, g.width);
        runs[0][1] = std::clamp(end, 0, g.width);
        return 1;
    }
    if (start < 0) {
        runs[0][0] = 0;
        runs[0][1] = end;
        runs[1][0] = g.width + start;
        runs[1][1] = g.width;
        return 2;
    }
    if (end > g.width) {
        runs[0][0] = start;
        runs[0][1] = g.width;
        runs[1][0] = 0;
        runs[1][1] = end - g.width;
        return 2;
    }
    runs[0][0] = start;
    runs[0][1] = end;
    return 1;
}

// The images of a block statistic: src (absent for a count), the block means (deviations only), the valid
// mask (absent for the unmasked statistics) and the block image written.
struct BlockImages {
    KernelImage const* src = nullptr;
    KernelImage const* mean = nullptr;
    KernelImage const* valid = nullptr;
    KernelImage const* dst = nullptr;
};

// Reads channel c of pixel (i, j), counted from the image's corner: through the strides (reference) or the
// contiguous row (fast); the same sample either way.
inline float Sample(KernelImage const& image, int i, int j, int c, bool fast)
{
    return fast ? image.row(image.bounds.x, image.bounds.y + j, c)[i]
                : image.at(image.bounds.x + i, image.bounds.y + j, c);
}

// Row `row` of an image (counted from its corner), channel by channel: through the strides (reference) or
// from its contiguous rows (fast, at most four channels), the same samples either way. A reader of no image
// reads nothing.
template <bool Fast>
class RowReader {
public:
    RowReader(KernelImage const* image, int channels) : _image(image), _channels(image ? channels : 0) {}

    void select(int row)
    {
        _row = row;
        if constexpr (Fast) {
            for (int c = 0; c < _channels; ++c) {
                _rows[c] = _image->row(_image->bounds.x, _image->bounds.y + row, c);
            }
        }
    }
    float operator()(int col, int c) const
    {
        if constexpr (Fast) {
            return _rows[c][col];
        } else {
            return _image->at(_image->bounds.x + col, _image->bounds.y + _row, c);
        }
    }

private:
    KernelImage const* _image;
    int _channels;
    int _row = 0;
    float const* _rows[4] = {};
};

// The statistic of the blocks of row y of the block image, over the columns [x0, x1). A pixel left out (weight 0,
// or a sample that is not a number) adds +0 to the sums rather than being skipped by a branch: the sums start
// at +0 and so never hold -0, and adding +0 keeps their bits.
// The channel count is a template argument, so that the sums stay in registers.
template <BlockStatistic Statistic, bool Fast, int Channels>
void BlockRow(BlockImages const& im, BlockGeometry const& g, int y, int x0, int x1)
{
    constexpr int n = Channels;
    KernelImage const& dst = *im.dst;
    RowReader<Fast> src(im.src, n), valid(im.valid, 1);
    int runs[2][2];
    int const j = y - dst.bounds.y;
    int const start = BlockWindowStart(j, g.b, g.height, g.blocksY);
    int const rows[2] = {std::clamp(start, 0, g.height), std::clamp(start + g.b, 0, g.height)};
    for (int x = x0; x < x1; ++x) {
        int const i = x - dst.bounds.x;
        int const runCount = WindowColumns(g, i, runs);
        double value[4] = {0.0, 0.0, 0.0, 0.0};
        double weight = 0.0;
        float centre[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        if constexpr (Statistic == BlockStatistic::Deviation) {
            for (int c = 0; c < n; ++c) {
                centre[c] = Sample(*im.mean, i, j, c, Fast);
            }
        }
        for (int row = rows[0]; row < rows[1]; ++row) {
            double const rowWeight = Statistic == BlockStatistic::Count ? 1.0 : RowWeight(g, row);
            src.select(row);
            valid.select(row);
            for (int r = 0; r < runCount; ++r) {
                for (int col = runs[r][0]; col < runs[r][1]; ++col) {
                    float const w = im.valid ? Unit(valid(col, 0)) : 1.0f;
                    if constexpr (Statistic == BlockStatistic::Count) {
                        weight += w;
                    } else {
                        float d[4];
                        bool numbers = w > 0.0f;
                        for (int c = 0; c < n; ++c) {
                            float const v = src(col, c);
                            numbers = numbers & Finite(v);
                            d[c] = Statistic == BlockStatistic::Mean ? v : v - centre[c];
                        }
                        double const pixelWeight = numbers ? w * rowWeight : 0.0;
                        for (int c = 0; c < n; ++c) {
                            double const dc = numbers ? d[c] : 0.0;
                            value[c] += pixelWeight * (Statistic == BlockStatistic::Mean ? dc : dc * dc);
                        }
                        weight += pixelWeight;
                    }
                }
            }
        }
        for (int c = 0; c < n; ++c) {
            float out = static_cast<float>(weight);
            if constexpr (Statistic != BlockStatistic::Count) {
                double const m = weight > 0.0 ? value[c] / weight : 0.0;
                out = static_cast<float>(Statistic == BlockStatistic::Mean ? m : std::sqrt(m));
                out = Finite(out) ? out : 0.0f;
            }
            dst.at(x, y, c) = out;
        }
    }
}

// A block image is small (a 1920 x 1080 frame has 39 x 22 blocks of 100 pixels), so the framework runs it in
// one or a few bands while each block sums b^2 pixels: the band's rows are spread over the threads.
template <BlockStatistic Statistic>
void BlockBand(BlockImages const& im, BlockGeometry const& g, Box const& band, int channels, KernelPath path)
{
    KernelImage const& dst = *im.dst;
    Box const cut = band.intersect(dst.bounds);
    bool fast = path == KernelPath::Fast && dst.rowsContiguous();
    for (KernelImage const* image : {im.src, im.mean, im.valid}) {
        fast = fast && (image == nullptr || image->rowsContiguous());
    }
    int const n = Statistic == BlockStatistic::Count ? std::min(channels, dst.channels) : channels;
    if (cut.isEmpty()) {
        return;
    }
    auto const run = [&]<bool Fast, int N>() {
        KRP::Parallel::RunTasks(static_cast<std::size_t>(cut.height()), [&](std::size_t row) {
            BlockRow<Statistic, Fast, N>(im, g, cut.y + static_cast<int>(row), cut.x, cut.r);
        });
    };
    auto const runWith = [&]<int N>() {
        if (fast) {
            run.template operator()<true, N>();
        } else {
            run.template operator()<false, N>();
        }
    };
    switch (n) {
    case 1:
        runWith.template operator()<1>();
        break;
    case 2:
        runWith.template operator()<2>();
        break;
    case 3:
        runWith.template operator()<3>();
        break;
    case 4:
        runWith.template operator()<4>();
        break;
    default: // no channel
        break;
    }
}

// The block statistic kernels. Bound images, by statistic and mask: Count (valid, counts); Mean (src, dst)
// or masked (src, valid, dst); Deviation (src, mean, dst) or masked (src, mean, valid, dst). Parameters: int
// b, then in the lat-long variants int2 (format width, format height).
template <BlockStatistic Statistic, bool Masked, bool LatLong>
void BlockStatisticBand(KRP::Kernel::Launch const& launch, Box const& band, void*)
{
    std::size_t const images = launch.imageCount();
    std::vector<KernelImage> views(images);
    for (std::size_t k = 0; k < images; ++k) {
        views[k] = ViewOf(launch, k);
    }
    BlockImages im;
    im.dst = &views[images - 1];
    if constexpr (Statistic == BlockStatistic::Count) {
        im.valid = &views[0];
    } else {
        im.src = &views[0];
        if constexpr (Statistic == BlockStatistic::Deviation) {
            im.mean = &views[1];
        }
        if constexpr (Masked) {
            im.valid = &views[images - 2];
        }
    }
    Int2 format{0, 0};
    if constexpr (LatLong) {
        format = launch.param<Int2>(1);
    }
    KernelImage const& full = im.src ? *im.src : *im.valid;
    BlockGeometry const g = GeometryOf(launch.param<std::int32_t>(0), full, *im.dst, LatLong ? &format : nullptr);
    int channels = std::min({launch.channels(), im.dst->channels, 4});
    if (im.src) {
        channels = std::min(channels, im.src->channels);
    }
    if (im.mean) {
        channels = std::min(channels, im.mean->channels);
    }
    if (g.width <= 0 || g.height <= 0 || g.blocksX <= 0 || g.blocksY <= 0) {
        return;
    }
    BlockBand<Statistic>(im, g, band, channels, KernelPathInUse());
}

// Bound images: blocks, full. Parameters: none, or in the lat-long variant int2 (format width, height).
template <bool LatLong>
void RescaleBlocksBand(KRP::Kernel::Launch const& launch, Box const& band, void*)
{
    KernelImage const blocks = ViewOf(launch, 0);
    KernelImage const full = ViewOf(launch, 1);
    Int2 format{0, 0};
    if constexpr (LatLong) {
        format = launch.param<Int2>(0);
    }
    int const bw = blocks.bounds.width(), bh = blocks.bounds.height();
    int const w = full.bounds.width(), h = full.bounds.height();
    Box const cut = band.intersect(full.bounds);
    int const n = std::min({launch.channels(), blocks.channels, full.channels});
    if (cut.isEmpty() || bw <= 0 || bh <= 0) {
        return;
    }
    bool const wrap = LatLong && format[0] > 0 && format[0] == w;
    bool const fast = KernelPathInUse() == KernelPath::Fast && blocks.rowsContiguous() && n <= 4;
    float const sx = static_cast<float>(w) / static_cast<float>(bw);
    float const sy = static_cast<float>(h) / static_cast<float>(bh);
    auto const column = [&](int i) {
        if (wrap) {
            int const r = i % bw;
            return r < 0 ? r + bw : r;
        }
        return std::clamp(i, 0, bw - 1);
    };
    // The horizontal interpolation of each column of the band: the two block columns and the weight of the second.
    std::vector<int> first(static_cast<std::size_t>(cut.width())), second(first.size());
    std::vector<float> weight(first.size());
    for (int x = cut.x; x < cut.r; ++x) {
        float const u = (static_cast<float>(x - full.bounds.x) + 0.5f) / sx - 0.5f;
        float const fx = std::floor(u);
        std::size_t const k = static_cast<std::size_t>(x - cut.x);
        weight[k] = u - fx;
        first[k] = column(static_cast<int>(fx));
        second[k] = column(static_cast<int>(fx) + 1);
    }
    auto const rows = [&](auto& below, auto& above) {
        for (int y = cut.y; y < cut.t; ++y) {
            float const v = (static_cast<float>(y - full.bounds.y) + 0.5f) / sy - 0.5f;
            float const fy = std::floor(v);
            float const ty = v - fy;
            below.select(std::clamp(static_cast<int>(fy), 0, bh - 1));
            above.select(std::clamp(static_cast<int>(fy) + 1, 0, bh - 1));
            for (int c = 0; c < n; ++c) {
                for (int x = cut.x; x < cut.r; ++x) {
                    std::size_t const k = static_cast<std::size_t>(x - cut.x);
                    float const tx = weight[k];
                    int const i0 = first[k], i1 = second[k];
                    float const low = (1.0f - tx) * below(i0, c) + tx * below(i1, c);
                    float const high = (1.0f - tx) * above(i0, c) + tx * above(i1, c);
                    full.at(x, y, c) = (1.0f - ty) * low + ty * high;
                }
            }
        }
    };
    if (fast) {
        RowReader<true> below(&blocks, n), above(&blocks, n);
        rows(below, above);
    } else {
        RowReader<false> below(&blocks, n), above(&blocks, n);
        rows(below, above);
    }
}

JIT::ParamDecl BlockSizeParam(char const* name)
{
    return InputParam(name, "b", CodeGen::kParamInt);
}

JIT::ParamDecl FormatParam(char const* name)
{
    return InputParam(name, "format", CodeGen::kParamInt, 2);
}

// Registers a block statistic in its plain and lat-long variants.
template <BlockStatistic Statistic, bool Masked>
void RegisterBlockStatistic(Compute::ProgramSource const& plain, char const* plainName,
                            Compute::ProgramSource const& latLong, char const* latLongName,
                            std::vector<FormatSet> const& formats)
{
    RegisterKernel(plain,
                   MakeDefinition(plainName, &BlockStatisticBand<Statistic, Masked, false>, {BlockSizeParam(plainName)}),
                   formats);
    if (latLongName != nullptr) {
        RegisterKernel(latLong,
                       MakeDefinition(latLongName, &BlockStatisticBand<Statistic, Masked, true>,
                                      {BlockSizeParam(latLongName), FormatParam(latLongName)}),
                       formats);
    }
}

} // namespace

int BlockWindowStart(int i, int b, int size, int blocks)
{
    float const step = static_cast<float>(size) / static_cast<float>(std::max(blocks, 1));
    float const centre = (static_cast<float>(i) + 0.5f) * step;
    return static_cast<int>(std::floor(centre - 0.5f * static_cast<float>(b) + 0.5f));
}

void RegisterColourMatcherKernels()
{
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterKernel(Kernels::krpCombineMasksKernel_rpp, MakeDefinition("krpCombineMasksKernel", &CombineMasksBand),
                       SameChannels(3));
        RegisterKernel(Kernels::krpApplyLocalLiftAndGainKernel_rpp,
                       MakeDefinition("krpApplyLocalLiftAndGainKernel", &ApplyLocalLiftAndGainBand),
                       {{AnyChannels(), SameChannelsAs(0), SameChannelsAs(0), SameChannelsAs(0)},
                        {Channels(4), Channels(3), Channels(3), Channels(4)}});
        RegisterKernel(Kernels::krpChooseClosestKernel_rpp,
                       MakeDefinition("krpChooseClosestKernel", &ChooseClosestBand), SameChannels(4));
        RegisterKernel(Kernels::krpChooseBestResultKernel_rpp,
                       MakeDefinition("krpChooseBestResultKernel", &ChooseBestResultBand), SameChannels(6));
        RegisterKernel(Kernels::krpCalculateLocalLiftAndGainKernel_rpp,
                       MakeDefinition("krpCalculateLocalLiftAndGainKernel", &CalculateLocalLiftAndGainBand),
                       SameChannels(6));
        char const* const applyName = "krpApplyLiftAndGainKernel";
        RegisterKernel(Kernels::krpApplyLiftAndGainKernel_rpp,
                       MakeDefinition(applyName, &ApplyLiftAndGainBand,
                                      {InputParam(applyName, "lift", CodeGen::kParamFloat, 3),
                                       InputParam(applyName, "gain", CodeGen::kParamFloat, 3)}),
                       SameChannels(2));
        RegisterKernel(Kernels::krpRescaleBlocksKernel_rpp,
                       MakeDefinition("krpRescaleBlocksKernel", &RescaleBlocksBand<false>), SameChannels(2));
        RegisterKernel(Kernels::krpRescaleBlocksLatLongKernel_rpp,
                       MakeDefinition("krpRescaleBlocksLatLongKernel", &RescaleBlocksBand<true>,
                                      {FormatParam("krpRescaleBlocksLatLongKernel")}),
                       SameChannels(2));
        RegisterBlockStatistic<BlockStatistic::Count, true>(
            Kernels::krpCountPixelsInBlockKernel_rpp, "krpCountPixelsInBlockKernel",
            Kernels::krpCountPixelsInBlockLatLongKernel_rpp, "krpCountPixelsInBlockLatLongKernel",
            {{Channels(1), AnyChannels()}});
        RegisterBlockStatistic<BlockStatistic::Mean, false>(Kernels::krpLocalMeanKernel_rpp, "krpLocalMeanKernel",
                                                            Kernels::krpLocalMeanKernel_rpp, nullptr, SameChannels(2));
        RegisterBlockStatistic<BlockStatistic::Deviation, false>(
            Kernels::krpLocalSDKernel_rpp, "krpLocalSDKernel", Kernels::krpLocalSDKernel_rpp, nullptr,
            SameChannels(3));
        RegisterBlockStatistic<BlockStatistic::Mean, true>(
            Kernels::krpLocalMaskedMeanKernel_rpp, "krpLocalMaskedMeanKernel",
            Kernels::krpLocalMaskedMeanLatLongKernel_rpp, "krpLocalMaskedMeanLatLongKernel",
            {{AnyChannels(), Channels(1), SameChannelsAs(0)}});
        RegisterBlockStatistic<BlockStatistic::Deviation, true>(
            Kernels::krpLocalMaskedSDKernel_rpp, "krpLocalMaskedSDKernel",
            Kernels::krpLocalMaskedSDLatLongKernel_rpp, "krpLocalMaskedSDLatLongKernel",
            {{AnyChannels(), SameChannelsAs(0), Channels(1), SameChannelsAs(0)}});
    });
}

} // namespace KRP::ColourMatcher::Detail

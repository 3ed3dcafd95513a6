// PullPushFromRows: the fill from rows handed over in bands gives PullPush::process's bits whatever the order
// of the bands and of their rows (so that either band of a cut writes the coarse row under it), on frames with
// samples and weights that are not numbers, huge, out of range or denormal; the image receives the rows as they
// were; and refused arguments.

#include "matching/krpPullPush.h"
#include "matching/krpPullPushFromRows.h"

#include "krpMatchingTesting.h"

#include "KRP/Simulation/SimulatedGPUs.h"

#include "core/zkException.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace KRP::Matching::Testing;
using KRP::PictureBuilder::PullPush;
using KRP::PictureBuilder::PullPushFromRows;

// A planar image whose sample (x, y, c), counted from its corner, is f(x, y, c).
Image Planar(Box const& bounds, int channels, std::function<float(int, int, int)> const& f)
{
    Image image = KRP::Common::Testing::MakeImage(bounds, channels);
    KRP::Kernel::ImageView const view = image.hostView();
    for (int c = 0; c < channels; ++c)
        for (int y = 0; y < bounds.height(); ++y) {
            float* const row = view.row<float>(bounds.y + y, c);
            for (int x = 0; x < bounds.width(); ++x)
                row[x] = f(x, y, c);
        }
    return image;
}

std::uint32_t ScrambledPosition(int x, int y, int c)
{
    std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u ^ std::uint32_t(c) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}

// Samples with a NaN, an infinity of either sign, +-3e38 or a denormal here and there.
float RowSample(int x, int y, int c)
{
    float const inf = std::numeric_limits<float>::infinity();
    float const special[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 3e38f, -3e38f, 1e-40f};
    std::uint32_t const h = ScrambledPosition(x, y, c) % 1000u;
    return h < 6 ? special[h] : 0.01f * float(x % 97) - 0.02f * float(y % 53) + float(c);
}

// Weights: 30 % holes, 30 % known, the rest in between, with NaN, infinities, 3e38, -2, 7.5 and a denormal.
float RowWeight(int x, int y, int c)
{
    float const inf = std::numeric_limits<float>::infinity();
    float const special[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 3e38f, -2.0f, 1e-40f, 7.5f};
    std::uint32_t const h = ScrambledPosition(x + 7, y + 3, c + 11) % 100u;
    return h < 30 ? 0.0f : h < 60 ? 1.0f : h < 67 ? special[h - 60] : float(h % 17) / 16.0f;
}

void ExpectSameBits(Image const& a, Image const& b)
{
    KRP::Kernel::ImageView const va = a.hostView();
    KRP::Kernel::ImageView const vb = b.hostView();
    Box const& ba = a.bounds();
    Box const& bb = b.bounds();
    for (int c = 0; c < a.channels(); ++c)
        for (int j = 0; j < ba.height(); ++j) {
            float const* const ra = va.row<float>(ba.y + j, c);
            float const* const rb = vb.row<float>(bb.y + j, c);
            if (std::memcmp(ra, rb, sizeof(float) * static_cast<std::size_t>(ba.width())) == 0)
                continue;
            for (int i = 0; i < ba.width(); ++i)
                ASSERT_EQ(std::memcmp(ra + i, rb + i, sizeof(float)), 0)
                    << i << ", " << j << ", " << c << ": " << rb[i];
        }
}

// How the bands are handed over.
enum class Order { LastBandFirst, RowsOfAllBandsInTurn, BandsOnThreads };

// Hands every row of image (with weights) over to fill, band by band in the given order.
void HandOver(PullPushFromRows& fill, Image const& image, Image const& weights, Order order)
{
    KRP::Kernel::ImageView const iv = image.hostView();
    KRP::Kernel::ImageView const wv = weights.hostView();
    auto const take = [&](PullPushFromRows::Band& band, int j) {
        std::vector<float const*> values, weightRows;
        for (int c = 0; c < image.channels(); ++c)
            values.push_back(iv.row<float>(image.bounds().y + j, c));
        for (int k = 0; k < weights.channels(); ++k)
            weightRows.push_back(wv.row<float>(weights.bounds().y + j, k));
        band.take(values.data(), weightRows.data());
    };
    int const n = fill.bandCount();
    switch (order) {
    case Order::LastBandFirst:
        for (int b = n - 1; b >= 0; --b) {
            PullPushFromRows::Band band = fill.band(b);
            for (int j = fill.bandRows(b).first; j < fill.bandRows(b).second; ++j)
                take(band, j);
        }
        return;
    case Order::RowsOfAllBandsInTurn: {
        std::vector<PullPushFromRows::Band> bands;
        std::vector<int> next;
        for (int b = 0; b < n; ++b) {
            bands.push_back(fill.band(b));
            next.push_back(fill.bandRows(b).first);
        }
        for (bool any = true; any;) {
            any = false;
            for (int b = 0; b < n; ++b) {
                if (next[b] < fill.bandRows(b).second) {
                    take(bands[b], next[b]++);
                    any = true;
                }
            }
        }
        return;
    }
    case Order::BandsOnThreads: {
        std::vector<std::thread> threads;
        for (int b = 0; b < n; ++b) {
            threads.emplace_back([&, b] {
                PullPushFromRows::Band band = fill.band(b);
                for (int j = fill.bandRows(b).first; j < fill.bandRows(b).second; ++j)
                    take(band, j);
            });
        }
        for (std::thread& t : threads)
            t.join();
        return;
    }
    }
}

// Sizes around the band height of 32 rows (a last band of one row, a cut under the last coarse row), odd
// frames, lines and a single pixel; one weight channel and one per image channel.
TEST(PullPushFromRows, GivesTheBitsOfPullPushInAnyOrderOfTheBands)
{
    struct Case {
        int width, height, channels, weightChannels;
    } const cases[] = {{1921, 1081, 4, 1}, {1921, 1081, 4, 4}, {23, 15, 3, 1}, {3, 2, 2, 2},  {7, 31, 2, 1},
                       {7, 32, 2, 1},     {9, 33, 3, 3},     {40, 63, 1, 1}, {40, 64, 4, 1}, {64, 5, 1, 1},
                       {5, 97, 4, 1},     {1, 9, 2, 1},      {9, 1, 2, 1},   {1, 1, 1, 1}};
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ", " + std::to_string(c.channels) +
                     " channels, " + std::to_string(c.weightChannels) + " weight channels");
        Box const box{0, 0, c.width, c.height};
        Image const image = Planar(box, c.channels, RowSample);
        Image const weights = Planar(box, c.weightChannels, RowWeight);
        Image const expected = Planar(box, c.channels, [](int, int, int) { return -1.0f; });
        BufferManager reference(CpuDevice(), CpuDevice());
        PullPush(reference, kFlags).process(image, weights, expected);
        for (Order order : {Order::LastBandFirst, Order::RowsOfAllBandsInTurn, Order::BandsOnThreads}) {
            SCOPED_TRACE("order " + std::to_string(static_cast<int>(order)));
            BufferManager manager(CpuDevice(), CpuDevice());
            auto const zero = [](int, int, int) { return 0.0f; };
            Image const rows = Planar({-3, 8, c.width - 3, c.height + 8}, c.channels, zero);
            Image const output = Planar(box, c.channels, [](int, int, int) { return -1.0f; });
            PullPushFromRows fill(manager, rows, c.weightChannels, kFlags);
            HandOver(fill, image, weights, order);
            ExpectSameBits(image, rows);
            fill.process(weights, output);
            ExpectSameBits(expected, output);
        }
    }
}

TEST(PullPushFromRows, RefusesWhatItCannotFill)
{
    auto const zero = [](int, int, int) { return 0.0f; };
    Image const image = Planar({0, 0, 8, 8}, 3, zero);
    BufferManager manager(CpuDevice(), CpuDevice());
    EXPECT_THROW(PullPushFromRows(manager, Image(), 1, kFlags), Zelkor::Base::Assert) << "no image";
    EXPECT_THROW(PullPushFromRows(manager, image, 0, kFlags), Zelkor::Base::Assert) << "no weight channel";
    Image const interleaved = KRP::Common::Testing::MakeImage({0, 0, 8, 8}, 3, true);
    EXPECT_THROW(PullPushFromRows(manager, interleaved, 1, kFlags), Zelkor::Base::Assert) << "interleaved rows";
    {
        KRP::Simulation::ScopedSimulatedGPUs gpus("opencl");
        KRP::Compute::Device& gpu = KRPLibrary::GetGPUContexts(Zelkor::Device::eOpenCL).at(0)->device();
        BufferManager onGpu(gpu, CpuDevice());
        EXPECT_THROW(PullPushFromRows(onGpu, image, 1, kFlags), Zelkor::Base::Assert) << "a manager on a GPU";
    }
    PullPushFromRows fill(manager, image, 1, kFlags);
    EXPECT_THROW(fill.band(fill.bandCount()), Zelkor::Base::Assert) << "a band past the last";
    EXPECT_THROW(fill.process(Planar({0, 0, 8, 7}, 1, zero), image), Zelkor::Base::Assert) << "weights of another size";
    EXPECT_THROW(fill.process(Planar({0, 0, 8, 8}, 2, zero), image), Zelkor::Base::Assert) << "other weight channels";
    EXPECT_THROW(fill.process(Planar({0, 0, 8, 8}, 1, zero), Planar({0, 0, 8, 8}, 2, zero)), Zelkor::Base::Assert)
        << "an output with other channels";
}

} // namespace

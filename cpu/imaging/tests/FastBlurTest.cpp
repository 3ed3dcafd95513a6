/*
 * Checks the fast blur, three box passes along each axis, against a slow reference that integrates
 * the boxes exactly in double. integral handles one box, threeBoxes repeats it along a line, and
 * Reference applies that to rows and then columns of a padded window. The tests go from the single
 * line pass up to whole textures with edges, tiles and windows, and end with the refused sizes.
 */
#include "imaging/zkBlur.h"
#include "imaging/zkFastBlur.h"

#include <base/zkException.h>
#include <base/zkExceptionTemplate.h>

#include "TestTextures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using TestTextures::random;
using Zelkor::ZkPixF;
using Zelkor::Processor::FastBlur;

namespace {

class FastBlurTest : public ::testing::Test {
protected:
    void SetUp() override { Zelkor::Errors::Initialise(); }
};

// The integral of a piecewise-constant line (texel k on [k, k + 1), clamped beyond its ends) over [lo, hi].
double integral(const std::vector<double>& line, double lo, double hi)
{
    // Each texel contributes the length of its overlap with the range: from 0.2 to 2.5, texels 0,
    // 1 and 2 count 0.8, 1 and 0.5. The index is clamped, so the end values continue outwards.
    double sum = 0.0;
    for (int k = int(std::floor(lo)); k < int(std::ceil(hi)); ++k) {
        const double overlap = std::min(hi, k + 1.0) - std::max(lo, double(k));
        sum += overlap * line[std::size_t(std::clamp(k, 0, int(line.size()) - 1))];
    }
    return sum;
}

// Three boxes of width 2r along a line, by definition, normalised.
std::vector<double> threeBoxes(std::vector<double> line, double r)
{
    for (int pass = 0; pass < 3; ++pass) {
        std::vector<double> next(line.size());
        // The box is centred on the texel's middle, i + 0.5. Dividing by its width 2r makes the
        // weights sum to one.
        for (std::size_t i = 0; i < line.size(); ++i)
            next[i] = integral(line, i + 0.5 - r, i + 0.5 + r) / (2.0 * r);
        line = next;
    }
    return line;
}

// The fast blur by definition over window [x0, x1) x [y0, y1) of in, read through its edge methods with a
// padding of three radii; value at (x, y).
struct Reference {
    // Each pass reads at most ceil(r) texels to either side, so three passes need a margin of 3
    // ceil(r). The clamping in integral spoils values only within that margin and the window
    // itself comes out exact.
    Reference(const ZkTextureF& in, int x0, int y0, int x1, int y1, double rx, double ry)
        : x0(x0), y0(y0), mx(3 * int(std::ceil(rx))), my(3 * int(std::ceil(ry))), width(x1 - x0 + 2 * mx)
    {
        const int height = y1 - y0 + 2 * my;
        std::vector<std::vector<double>> rows;
        for (int j = 0; j < height; ++j) {
            auto row = std::vector<double>(std::size_t(width));
            for (int i = 0; i < width; ++i)
                row[std::size_t(i)] = in.GetPixel(x0 - mx + i, y0 - my + j)[0];
            rows.push_back(threeBoxes(row, rx));
        }
        values.assign(std::size_t(width * height), 0.0);
        for (int i = 0; i < width; ++i) {
            auto column = std::vector<double>(std::size_t(height));
            for (int j = 0; j < height; ++j)
                column[std::size_t(j)] = rows[std::size_t(j)][std::size_t(i)];
            // The columns use the finished rows. The vertical margin was blurred horizontally as
            // well, so the second axis has complete data beyond the window.
            column = threeBoxes(column, ry);
            for (int j = 0; j < height; ++j)
                values[std::size_t(j * width + i)] = column[std::size_t(j)];
        }
    }
    // Takes picture coordinates and shifts them past the margin. Only positions inside the window
    // hold exact values.
    double at(int x, int y) const { return values[std::size_t((y - y0 + my) * width + (x - x0 + mx))]; }

    // Members are initialised in declaration order, and width is computed from mx, so mx has to
    // stay ahead of it.
    int x0, y0, mx, my, width;
    std::vector<double> values;
};

} // namespace

// The expected sides match the largest square of 4-byte floats that fits: 90 x 90 takes 32400 of
// 32768 bytes, while 91 x 91 would need 33124. An unknown cache size of 0 gives the fixed side 89.
TEST_F(FastBlurTest, TileSizeFromTheLevelOneDataCache)
{
    EXPECT_EQ(FastBlur::tileSizeFor(32 * 1024), 90);
    EXPECT_EQ(FastBlur::tileSizeFor(48 * 1024), 110);
    EXPECT_EQ(FastBlur::tileSizeFor(0), 89);
}

TEST_F(FastBlurTest, LinePassIsTheIntegralOverTheBox)
{
    struct Case {
        const char* name;
        float r;
    };
    // 1.5 takes the whole-texel branch, 1.6 and 0.7 the fractional one.
    for (const Case& c : {Case{"whole 1.5", 1.5f}, Case{"fractional 1.6", 1.6f}, Case{"fractional 0.7", 0.7f},
                          Case{"whole 4.5", 4.5f}, Case{"fractional 3", 3.0f}}) {
        // The pass reads beyond both ends of the line, so the input gets a margin and the pointer
        // handed over starts after it.
        const int count = 20, margin = int(std::ceil(c.r)) + 2;
        auto line = std::vector<double>(std::size_t(count));
        auto in = std::vector<float>(std::size_t(count + 2 * margin)), out = std::vector<float>(std::size_t(count));
        std::mt19937 engine(5);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        for (int i = 0; i < count; ++i)
            line[std::size_t(i)] = in[std::size_t(margin + i)] = value(engine);
        // Repeating the end values in the margins matches the clamping in integral.
        std::fill_n(in.begin(), margin, in[std::size_t(margin)]);
        std::fill(in.end() - margin, in.end(), in[std::size_t(margin + count - 1)]);
        // The result is compared with the bare integral, so a single pass does not divide by the
        // box width. Radius 1.5 is whole because i + 0.5 - 1.5 falls on a texel border; 3.0 is
        // fractional because its box ends at texel middles.
        FastBlur::blur(in.data() + margin, out.data(), c.r, count);
        for (int i = 0; i < count; ++i)
            EXPECT_NEAR(out[std::size_t(i)], integral(line, i + 0.5 - c.r, i + 0.5 + c.r), 1e-5) << c.name << " at " << i;
    }
}

TEST_F(FastBlurTest, MatchesThreeBoxesPerAxis)
{
    struct Case {
        const char* name;
        ZkTexEdgeEnum edge;
        GvVec2 size;
        int width, height;
        ZkRectI window; // inclusive; x > r for the whole output
    };
    // The larger images span several column strips, so the column pass is checked across strip borders;
    // each blur reuses the scratch memory of the one before.
    const Case cases[] = {
        {"size 3 (radius 1.5, whole texels), clamp", kZkEdgeClamp, GvVec2(3.0f, 3.0f), 37, 23, {0, 0, -1, -1}},
        {"size 3.3 (radius 1.6, fractional), mirror", kZkEdgeMirror, GvVec2(3.3f, 3.3f), 37, 23, {0, 0, -1, -1}},
        {"unequal sizes, wrap", kZkEdgeWrap, GvVec2(7.0f, 1.0f), 41, 29, {0, 0, -1, -1}},
        {"several tiles, clamp", kZkEdgeClamp, GvVec2(12.0f, 5.0f), 150, 130, {0, 0, -1, -1}},
        {"window, none", kZkEdgeNone, GvVec2(4.0f, 6.0f), 60, 50, {10, 7, 44, 30}},
    };
    for (const Case& c : cases) {
        const ZkTextureF in = random(c.width, c.height, c.edge, 17);
        ZkTextureF out(c.width, c.height);
        // The output starts at 9, a value that shows afterwards whether a pixel outside the window
        // was written.
        for (int j = 0; j < c.height; ++j)
            for (int i = 0; i < c.width; ++i)
                *out.texel(i, j) = ZkPixF{{9.0f}};
        // An inverted rectangle stands for no window, and the blur then gets a null pointer.
        const bool windowed = c.window.x <= c.window.r;
        Zelkor::Processor::blurTexture(const_cast<ZkTextureF*>(&in), &out, c.size, true, nullptr,
                                       windowed ? &c.window : nullptr);
        const int x0 = windowed ? c.window.x : 0, y0 = windowed ? c.window.y : 0;
        // The window's far ends are inclusive and the loops half-open, hence the added 1.
        const int x1 = windowed ? c.window.r + 1 : c.width, y1 = windowed ? c.window.t + 1 : c.height;
        // The size becomes a radius as size / 3 + 0.5, so 3 gives 1.5 and 12 gives 4.5. In the
        // window case the vertical radius is 2.5 and the margin 9, so the reference starts at row
        // -2 and the edge method matters there too.
        const Reference reference(in, x0, y0, x1, y1, c.size.x / 3.0 + 0.5, c.size.y / 3.0 + 0.5);
        double worst = 0.0;
        int outside = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const float v = (*out.texel(x, y))[0];
                if (x >= x0 && x < x1 && y >= y0 && y < y1)
                    worst = std::max(worst, std::fabs(v - reference.at(x, y)));
                else
                    outside += v != 9.0f;
            }
        EXPECT_LT(worst, 2e-5) << c.name;
        EXPECT_EQ(outside, 0) << c.name << ": pixels outside the window changed";
    }
}

// The edge method none is left out because texels beyond the image need not hold the constant. The
// size 30 gives a radius of 10.5, so three passes carry texels from well beyond the border into
// the result.
TEST_F(FastBlurTest, ConstantStaysConstantUnderEveryEdgeMethodButNone)
{
    for (const ZkTexEdgeEnum edge : {kZkEdgeClamp, kZkEdgeMirror, kZkEdgeWrap}) {
        ZkTextureF in(70, 40);
        for (int j = 0; j < 40; ++j)
            for (int i = 0; i < 70; ++i)
                *in.texel(i, j) = ZkPixF{{2.5f}};
        in.SetEdgeMethod(edge, edge);
        ZkTextureF out(70, 40);
        Zelkor::Processor::blurTexture(&in, &out, GvVec2(30.0f, 9.0f), true);
        double worst = 0.0;
        for (int j = 0; j < 40; ++j)
            for (int i = 0; i < 70; ++i)
                worst = std::max(worst, std::fabs((*out.texel(i, j))[0] - 2.5));
        EXPECT_LT(worst, 1e-4) << "edge " << edge;
    }
}

// Size -3 gives the radius -0.5. The NaN case needs a test that fails on NaN, since a plain
// comparison with zero is false for it. Each call has one good axis, so both axes have to be
// checked.
TEST_F(FastBlurTest, RefusesARadiusThatIsNotPositive)
{
    ZkTextureF in = random(8, 8, kZkEdgeClamp, 1);
    ZkTextureF out(8, 8);
    EXPECT_THROW(Zelkor::Processor::blurTexture(&in, &out, GvVec2(-3.0f, 3.0f), true), Zelkor::Exceptions::BadValue);
    EXPECT_THROW(Zelkor::Processor::blurTexture(&in, &out, GvVec2(3.0f, NAN), true), Zelkor::Exceptions::BadValue);
}

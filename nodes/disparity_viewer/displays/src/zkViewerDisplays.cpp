/*
 * Paints a viewer's overlays into RGBA float textures: arrows for disparity vectors, a parallax
 * histogram, and tints where the parallax passes its limits. MakeParallax turns the x channel of a
 * disparity texture into the one-channel texture that the histogram and the violation tint take as
 * input. Arrows go from a grid of points through disparity readers to end points, are gathered in
 * a coverage texture and are then mixed over the output. The rectangles used here include their
 * last column and row.
 */
#include "displays/zkViewerDisplays.h"

#include "displays/zkViewerFunctors.h"

#include <draw/zkLineDrawGenerator.h>
#include <draw/zkMath.h>
#include <draw/zkShapeRenderer.h>
#include <imaging/zkGradient.h>
#include <stats/zkStatisticsProcs.h>
#include <text/zkTextRenderProc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace Zelkor::Viewer {

namespace {

constexpr float kArrowScale = 5.0f;

// Limits are inclusive: origin 10 and width 4 give columns 10 to 13. An empty texture gives a
// right limit one below the left one, which FillRect recognises as nothing to draw.
ZkRectI bounds(const ZkTexIndexer& t)
{
    const int x0 = t.xIndexer.origin, y0 = t.yIndexer.origin;
    return {x0, y0, x0 + t.width() - 1, y0 + t.height() - 1};
}

ZkPixRGBAF pixel(const Colour& c) { return ZkPixRGBAF{{c.r, c.g, c.b, c.a}}; }

// A zero, negative, infinite or NaN proxy scale counts as full size, so it can't collapse or blow
// up the grid step.
float proxyOrOne(float s) { return std::isfinite(s) && s > 0.0f ? s : 1.0f; }

// output := output + colour.a (colour - output) over the inclusive rectangle (clipped to the output).
void TintRect(ZkTexture<ZkPixRGBAF>& output, const ZkRectI& rect, const Colour& colour)
{
    ZkTexture<ZkPixRGBAF> zone(rect);
    Set(zone, pixel(colour));
    // Mix computes m a + (1 - m) b: the colour first gives output + m (colour - output).
    PixelFunctor::Mix mix{colour.a};
    Processor::ProcessWithFunctorOver<PixelFunctor::Mix, ZkPixRGBAF, ZkPixRGBAF, ZkPixRGBAF>(mix, &rect, true, zone,
                                                                                              output, output);
}

// Both corners belong to the rectangle. It is cut to the output first, and a rectangle that misses
// the output altogether ends up with crossed limits and draws nothing.
void FillRect(ZkTexture<ZkPixRGBAF>& output, int x0, int y0, int x1, int y1, const ZkPixRGBAF& value)
{
    const ZkRectI b = bounds(output);
    const ZkRectI r{std::max(x0, b.x), std::max(y0, b.y), std::min(x1, b.r), std::min(y1, b.t)};
    if (r.x > r.r || r.y > r.t)
        return;
    Set(output, value, &r);
}

} // namespace

void MakeParallax(ZkTexture<GvVec2>& disparity, ViewRole view, ZkTexture<ZkPixF>& parallax)
{
    const int x0 = disparity.xIndexer.origin, y0 = disparity.yIndexer.origin;
    // The far corner passed here is one past the last pixel, unlike the inclusive corners that
    // bounds() returns. Keeping the origin lets parallax and disparity line up pixel for pixel.
    parallax.NewImage(x0, y0, x0 + disparity.width(), y0 + disparity.height());
    if (parallax.width() <= 0 || parallax.height() <= 0)
        return;
    Processor::ExtractChannel(disparity, 0, parallax);
    // The right view's sign is flipped: an x disparity of 3 becomes a parallax of -3. Every other
    // role keeps the sign it has.
    if (view == ViewRole::kRight) {
        PixelFunctor::Scale negate{-1.0f};
        Processor::ProcessWithFunctor(parallax, negate);
    }
}

// ---- Disparity vectors -------------------------------------------------------------------------------

int GridStep(const VectorSettings& settings)
{
    // The spacing is scaled by the mean of the two proxy scales: spacing 40 with proxies 0.5 and 1
    // gives 40 * 0.5 * 1.5 = 30.
    const float mean = float(settings.spacing) * 0.5f * (proxyOrOne(settings.proxyX) + proxyOrOne(settings.proxyY));
    // Adding 0.5 makes the later truncation round to nearest. The clamp has to come before the
    // conversion, because a double outside the range of int has no defined result.
    const double step = std::clamp(double(mean) + 0.5, 1.0, 1.0e6);
    return int(step);
}

// Lists the points row by row, starting half a step inside the box. Columns 0 to 99 with step 30
// give 15, 45 and 75; a box too small for the half-step margins gives no points.
std::vector<GvVec2> GridPoints(const ZkRectI& box, int step)
{
    step = std::max(1, step);
    // 64-bit arithmetic keeps the loop counters from overflowing when a box limit is close to the
    // range of int.
    const long long h = step / 2;
    std::vector<GvVec2> points;
    for (long long y = box.y + h; y <= box.t - h - 1; y += step)
        for (long long x = box.x + h; x <= box.r - h - 1; x += step)
            points.emplace_back(float(x), float(y));
    return points;
}

// Samples both directions at each grid point whatever the view, so `points` receives both sets of
// ends even if one set is drawn. The answer tells whether every left-to-right read succeeded;
// right-to-left failures do not affect it. The role kOther draws nothing, leaves `points` empty
// and answers true.
bool DrawDisparityVectors(ZkTexture<ZkPixRGBAF>& output, const ZkRectI& box, const DisparityReader& leftToRight,
                          const DisparityReader& rightToLeft, ViewRole view, const VectorSettings& settings,
                          DisparityPoints& points)
{
    points = DisparityPoints{};
    if (view == ViewRole::kOther)
        return true;
    points.grid = GridPoints(box, GridStep(settings));
    bool leftToRightRead = true;
    const auto end = [](const DisparityReader& read, const GvVec2& p, bool& ok) {
        GvVec2 d;
        ok = read(int(p.x), int(p.y), d);
        // A failed read or a non-finite vector becomes a zero displacement rather than being
        // dropped, so both end lists keep the same length and order as the grid.
        if (!ok || !std::isfinite(d.x) || !std::isfinite(d.y))
            d = GvVec2();
        return p + d;
    };
    points.leftToRightEnds.reserve(points.grid.size());
    points.rightToLeftEnds.reserve(points.grid.size());
    for (const GvVec2& p : points.grid) {
        bool ok = true;
        points.leftToRightEnds.push_back(end(leftToRight, p, ok));
        // Folded in before the next call, which overwrites ok with the result of the other
        // direction.
        leftToRightRead = leftToRightRead && ok;
        points.rightToLeftEnds.push_back(end(rightToLeft, p, ok));
    }
    if (view == ViewRole::kLeft || settings.showBothDirections)
        DrawArrows(output, points.grid, points.leftToRightEnds, settings.leftToRight);
    // With both directions shown, this set is mixed in second and so lies on top where arrows
    // cross.
    if (view == ViewRole::kRight || settings.showBothDirections)
        DrawArrows(output, points.grid, points.rightToLeftEnds, settings.rightToLeft);
    return leftToRightRead;
}

// Wraps each texture in a reader and uses the overload above. A null texture fails every read,
// which gives zero-length vectors; if it is the left-to-right one and the grid has points, the
// answer is false. The readers hold plain pointers and are used only during this call.
bool DrawDisparityVectors(ZkTexture<ZkPixRGBAF>& output, const ZkRectI& box, const ZkTexture<GvVec2>* leftToRight,
                          const ZkTexture<GvVec2>* rightToLeft, ViewRole view, const VectorSettings& settings,
                          DisparityPoints& points)
{
    const auto reader = [](const ZkTexture<GvVec2>* disparity) -> DisparityReader {
        return [disparity](int x, int y, GvVec2& d) {
            if (!disparity)
                return false;
            d = disparity->GetPixel(x, y);
            return true;
        };
    };
    return DrawDisparityVectors(output, box, reader(leftToRight), reader(rightToLeft), view, settings, points);
}

// Gathers every head and shaft in one coverage texture over the output's area, scales it by the
// colour's alpha and uses it as the mixing key. Points without a partner in the other list are
// ignored.
void DrawArrows(ZkTexture<ZkPixRGBAF>& output, const std::vector<GvVec2>& grid, const std::vector<GvVec2>& ends,
                const Colour& colour)
{
    const ZkRectI box = bounds(output);
    if (output.width() <= 0 || output.height() <= 0 || grid.empty())
        return;
    ZkTexture<ZkPixF> coverage(box);
    PixelFunctor::Blank blank;
    Processor::ProcessWithFunctor(coverage, blank);

    // Arrowheads: the unit triangle five times enlarged, turned along the vector, its centroid 4.33
    // pixels back from the end point.
    const std::size_t n = std::min(grid.size(), ends.size());
    // Sized once and never grown, because the renderer keeps pointers to these elements until
    // process has run.
    std::vector<ShapeRender::TriangleShape> heads(n);
    ShapeRender::ShapeRenderer renderer;
    renderer.shapes.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double dx = double(ends[i].x) - grid[i].x, dy = double(ends[i].y) - grid[i].y;
        const double length = std::sqrt(dx * dx + dy * dy);
        ShapeRender::TriangleShape& head = heads[i];
        const float fdx = ends[i].x - grid[i].x, fdy = ends[i].y - grid[i].y;
        // The unit triangle's apex points along its local +y axis, so a quarter turn is taken off
        // the vector's angle.
        head.rotation = float(double(std::atan2(fdy, fdx)) - 1.5707963267948966);
        // A zero-length vector has no direction to step back along; its head is centred on the end
        // point, which also avoids dividing by zero.
        head.translation = length > 0.0 ? GvVec2(float(ends[i].x - dx / length * 0.866 * kArrowScale),
                                                 float(ends[i].y - dy / length * 0.866 * kArrowScale))
                                        : ends[i];
        head.scale = GvVec2(kArrowScale, kArrowScale);
        head.filtered(1);
        // Must follow the scale, rotation and translation above, since the transforms and the
        // anti-aliasing band are built from them.
        head.setXfm();
        renderer.shapes.push_back(&head);
    }
    // Heads come before shafts: the renderer writes every pixel of its window and would wipe out
    // lines drawn earlier, while the line generator adds to what is there.
    renderer.process(&coverage);

    // Shafts, from the grid point to 7.5 pixels short of the end point.
    LineDrawGenerator lines;
    lines.bind(&coverage);
    lines.setWindow(box.x, box.y, box.r, box.t);
    for (std::size_t i = 0; i < n; ++i) {
        GvVec2 u = ends[i] - grid[i];
        u.Normalise();
        const GvVec2 back = u * 1.5f;
        const GvVec2 shaftEnd(float(double(ends[i].x) - double(back.x) * kArrowScale),
                              float(double(ends[i].y) - double(back.y) * kArrowScale));
        lines.drawLine(GvLine2{grid[i], shaftEnd});
    }

    // KeyMixColour clamps the key after this scaling, so two shafts that each add coverage 1 at
    // alpha 0.5 give a key of 1.
    PixelFunctor::Scale alpha{colour.a};
    Processor::ProcessWithFunctor(coverage, alpha);
    // The colour's own alpha is already in the key, so the mixing colour carries alpha 1 and the
    // output's alpha moves towards 1 with the key.
    PixelFunctor::KeyMixColour keyMix{ZkPixRGBAF{{colour.r, colour.g, colour.b, 1.0f}}};
    Processor::ProcessWithFunctor(coverage, output, keyMix);
}

// ---- Parallax histogram ------------------------------------------------------------------------------

void DrawLabel(const std::string& text, float px, float py, ZkTexture<ZkPixRGBAF>& target)
{
    const int n = int(text.size());
    // The magnitude limit keeps the later conversions of px and py to int within range.
    if (n < 1 || target.width() <= 0 || target.height() <= 0 || !target.data() || !std::isfinite(px) ||
        !std::isfinite(py) || std::fabs(px) > 1.0e9f || std::fabs(py) > 1.0e9f)
        return;
    // The text at one pixel per glyph pixel, its baseline rows at the bottom of a 200 x 20 strip...
    ZkTexture<ZkPixRGBAF> strip(200, 20);
    strip.PlaceAt(0, 10);
    PixelFunctor::Blank blank;
    Processor::ProcessWithFunctor(strip, blank);
    ZkTextRenderProc render(&gZK_DEFAULT_FONT, text.c_str());
    render.process(&strip);
    strip.PlaceAt(0, 0);
    // ...doubled...
    ZkTexture<ZkPixRGBAF> doubled(n * 14, 20);
    ZkImageResizerProc<ZkPixRGBAF> resize;
    resize.scaleX = resize.scaleY = 2.0f;
    resize.mode = 0;
    resize.process(&strip, &doubled);
    // ...and copied over the target centred on px, its top row at py - 3.
    const int left = int(px - float(n * 7)), bottom = int(py - 22.0f);
    const ZkRectI b = bounds(target);
    for (int j = 0; j < doubled.height(); ++j) {
        const int y = bottom + j;
        // The texel calls below take indices relative to the target's origin, so rows and columns
        // outside the target are skipped one by one and a label may hang over an edge.
        if (y < b.y || y > b.t)
            continue;
        for (int i = 0; i < doubled.width(); ++i) {
            const int x = left + i;
            if (x >= b.x && x <= b.r)
                *target.texel(x - b.x, y - b.y) = *doubled.texel(i, j);
        }
    }
}

// Clears the output, then paints bars, limit tints, axes and ticks in that order, so later parts
// cover earlier ones. False means the output was too small or had no data and was left as it was.
// An unusable range still gives the axes and the title, and answers true.
bool DrawParallaxHistogram(ZkTexture<ZkPixRGBAF>& output, ZkTexture<ZkPixF>& parallax, const HistogramSettings& settings)
{
    const ZkRectI b = bounds(output);
    const int width = b.r + 1 - b.x, height = b.t + 1 - b.y;
    if (width < kHistogramMinimumSize || height < kHistogramMinimumSize || !output.data())
        return false;
    // Margins are a quarter of the size but at most 100 pixels. An output of 800 columns starting
    // at 0 has a margin of 100, plotLeft 101, plotRight 699 and 598 columns.
    const int mx = std::min(width / 4, 100), my = std::min(height / 4, 100);
    const int plotLeft = b.x + mx + 1, plotRight = b.r + 1 - mx - 1;
    const int plotBottom = b.y + my + 1, plotTop = b.t + 1 - my - 1;
    const int cols = plotRight - plotLeft;
    const float rightEdge = float(b.r + 1 - mx), topEdge = float(b.t + 1 - my);
    PixelFunctor::Blank blank;
    Processor::ProcessWithFunctor(output, blank);

    ZkRangeFinderProc range;
    if (parallax.width() > 0 && parallax.height() > 0)
        range.process(&parallax);
    const float min = range.min, max = range.max;
    const float W = float(output.width());
    // Range 1 takes the axis ends as percentages of the output width, so -5 % of 800 is -40
    // pixels; other values use the measured extremes.
    const float lo = settings.range == 1 ? settings.minPct * W / 100.0f : min;
    const float hi = settings.range == 1 ? W * settings.maxPct / 100.0f : max;
    // Everything placed along the parallax axis needs a finite, non-empty range.
    const bool axisUsable = std::isfinite(lo) && std::isfinite(hi) && hi != lo && std::isfinite((hi - lo) / 10.0f);
    // Maps lo to plotLeft and hi to plotRight: with lo = -10, hi = 10, 598 columns and plotLeft
    // 101, zero lands on 400. Call it only when axisUsable holds, as it divides by the range.
    const auto map = [&](float u) { return int((u - lo) / (hi - lo) * float(cols) + float(plotLeft)); };

    // Bars: one bin per plot column; a column's bar is its count relative to the largest.
    const float w = (max - min) / float(cols);
    if (axisUsable && std::isfinite(min) && std::isfinite(max) && w > 0.0f && std::isfinite(w)) {
        Histogram<double> histogram;
        histogram.createHistogram(min, max, w);
        Processor::HistogramProcessorLum count;
        count.result = &histogram;
        count.process(&parallax);
        const int nb = int(histogram.bins.size());
        const double maxCount = std::floor(*std::max_element(histogram.bins.begin(), histogram.bins.end()));
        // -1 marks a column without a bar, as no level is below 0. The extra element serves the
        // closing column, plotRight.
        std::vector<double> heights(std::size_t(cols) + 1, -1.0);
        for (int k = 0; k <= cols && maxCount > 0.0; ++k) {
            const float v = float(k) / float(cols) * (hi - lo) + lo;
            if (!(min < v && v < max))
                continue;
            const float t = std::clamp((v - min) / (max - min), 0.0f, 1.0f);
            // The position within the measured span picks the bin: halfway along 100 bins, 0.5 *
            // 99 = 49.5 gives bin 49.
            const int bin = std::clamp(int(std::floor(t * float(nb - 1))), 0, nb - 1);
            heights[std::size_t(k)] = histogram.bins[std::size_t(bin)] / maxCount;
        }
        const ZkPixRGBAF bar{{0.7f, 0.7f, 0.7f, 0.7f}};
        const double rows = double(plotTop - plotBottom);
        for (int y = std::max(plotBottom, b.y); y <= std::min(plotTop, b.t) && rows > 0.0; ++y) {
            const double level = double(y - plotBottom) / rows;
            ZkPixRGBAF* row = output.texel(0, y - b.y);
            // The comparison is strict: with 100 rows a relative height of 0.5 fills offsets 0 to
            // 49, and an empty bin paints nothing.
            for (int k = 0; k <= cols; ++k)
                if (heights[std::size_t(k)] > level)
                    row[plotLeft + k - b.x] = bar;
        }
    }

    if (axisUsable) {
        const float neg = settings.negativeLimitPx, pos = settings.positiveLimitPx;
        // A limit is tinted only when it lies strictly between the axis ends, which also keeps the
        // mapped column inside the plot.
        if (lo < neg && neg < hi)
            TintRect(output, ZkRectI{plotLeft, plotBottom, map(neg), plotTop}, settings.negativeColour);
        if (lo < pos && pos < hi)
            TintRect(output, ZkRectI{map(pos), plotBottom, plotRight, plotTop}, settings.positiveColour);
    }

    const ZkPixRGBAF blue{{0.0f, 0.0f, 1.0f, 1.0f}};
    FillRect(output, mx - 2, my - 2, int(rightEdge), my + 2, blue);
    const bool zeroInside = axisUsable && lo < 0.0f && 0.0f < hi;
    // The vertical axis stands at zero parallax when the range contains it, else at the left
    // margin. With lo = -10, hi = 30, mx = 100 and rightEdge = 700 it stands at 100 + 0.25 * 600 =
    // 250.
    const float zx = zeroInside ? float(mx) + (-lo) / (hi - lo) * (rightEdge - float(mx)) : float(mx);
    FillRect(output, int(zx - 2.0f), my, int(zx + 2.0f), int(topEdge), blue);
    DrawLabel("Parallax (pixels)", float(plotRight - 100), float(my - 40), output);
    if (!axisUsable)
        return true;

    const float q = (hi - lo) / 10.0f;
    const float aq = std::fabs(q);
    // The tick step is a tenth of the range, cut to a whole number above 1 and otherwise lowered
    // to 0.5, 0.25 or fixed at 0.1. A range of 35 gives 3, one of 4 gives 0.25. Values too large
    // for int skip the conversion.
    float s = aq > 1.0f ? (aq < 2147483647.0f ? float(int(aq)) : aq) : aq > 0.5f ? 0.5f : aq > 0.25f ? 0.25f : 0.1f;
    const auto tick = [&](float X, const std::string& label) {
        FillRect(output, int(X - 2.0f), my - 10, int(X + 2.0f), my, blue);
        DrawLabel(label, X, float(my - 10), output);
    };
    // A step too small to move a huge value would never end the loops.
    const int kMaxTicks = 1000;
    // Counting outwards from zero guarantees a tick exactly at 0: from -10 to 30 the step is 4,
    // giving -8, -4, 0, 4 and so on to 28.
    if (zeroInside) {
        tick(zx, "0");
        int ticks = 0;
        for (float u = s; u < hi && ticks < kMaxTicks; u += s, ++ticks)
            tick(float(map(u)), String::GenericToString(u));
        ticks = 0;
        for (float u = -s; u > lo && ticks < kMaxTicks; u -= s, ++ticks)
            tick(float(map(u)), String::GenericToString(u));
    } else {
        // The first tick is the smallest whole number not below lo: 2.3 gives 3, 2 stays 2 and
        // -7.6 gives -7.
        const float first = lo > 0.0f ? (std::trunc(lo) == lo ? lo : std::trunc(lo) + 1.0f) : std::trunc(lo);
        int ticks = 0;
        for (float u = first; u < hi && ticks < kMaxTicks; u += s, ++ticks)
            tick(float(map(u)), String::GenericToString(double(u)));
    }
    return true;
}

// ---- Parallax violations -----------------------------------------------------------------------------

void DrawParallaxViolations(ZkTexture<ZkPixRGBAF>& output, ZkTexture<ZkPixF>& parallax, const ViolationSettings& settings)
{
    if (output.width() <= 0 || output.height() <= 0)
        return;
    PixelFunctor::FlagParallax flag;
    flag.negativeLimit = settings.negativeLimitPx;
    flag.positiveLimit = settings.positiveLimitPx;
    const Colour& n = settings.negativeColour;
    const Colour& p = settings.positiveColour;
    const float negative[4] = {n.r, n.g, n.b, n.a}, positive[4] = {p.r, p.g, p.b, p.a};
    std::copy(negative, negative + 4, flag.negativeColour);
    std::copy(positive, positive + 4, flag.positiveColour);
    // The output is both source and destination. That works because each channel is computed from
    // its own old value alone, and it leaves unflagged pixels and every alpha as they were.
    Processor::ProcessWithFunctorOver<PixelFunctor::FlagParallax, ZkPixRGBAF, ZkPixRGBAF, ZkPixF>(flag, nullptr, true,
                                                                                                  output, parallax, output);
}

} // namespace Zelkor::Viewer

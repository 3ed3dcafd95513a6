/*
 * Checks how one axis of a texture turns image coordinates into texel indices under the four edge
 * methods, and how two such axes form a window. Point lookup with Index is pinned by tables first;
 * the span and region tests then walk their results step by step and compare them with Index. The
 * remaining tests cover ranges mapped to texels, the refusal of empty axes, and growing, cropping
 * and moving windows. Most tables use four texels at offset 10, so position p of the axis is image
 * coordinate p + 10.
 */
#include "imaging/zkTexIndexer.h"

#include "imaging/zkBox.h"

#include <base/zkException.h>
#include <base/zkExceptionTemplate.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <tuple>
#include <vector>

namespace {

// Sets origin equal to offset; tests that need the two to differ change origin afterwards.
Zk1DTexIndexer axis(int n, ZkTexEdgeEnum edge, int offset = 0)
{
    Zk1DTexIndexer a;
    a.resolution = n;
    a.edge = edge;
    a.offset = offset;
    a.origin = offset;
    return a;
}

const char* name(ZkTexEdgeEnum edge)
{
    // Indexed by the enum's value, so the order here must follow that of the enumerators, starting
    // with none at 0.
    static const char* names[] = {"none", "clamp", "mirror", "wrap"};
    return names[edge];
}

} // namespace

TEST(TexIndexer, IndexByEdgeMethod)
{
    struct Case {
        ZkTexEdgeEnum edge;
        int from;
        std::vector<int> texels; // for positions from, from + 1, ...; -1: no texel
    };
    // Mirroring repeats the edge texel, so four texels give a period of 8: positions 3 and 4 both
    // read texel 3, and -1 and 0 both read texel 0. Wrapping has a period of 4, so position -5
    // reads texel 3.
    const Case cases[] = {
        {kZkEdgeMirror, -5, {3, 3, 2, 1, 0, 0, 1, 2, 3, 3, 2, 1, 0, 0}},
        {kZkEdgeWrap, -5, {3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1}},
        {kZkEdgeClamp, -2, {0, 0, 0, 1, 2, 3, 3, 3}},
        {kZkEdgeNone, -2, {-1, -1, 0, 1, 2, 3, -1, -1}},
    };
    for (const Case& c : cases) {
        const Zk1DTexIndexer a = axis(4, c.edge, 10);
        for (std::size_t k = 0; k < c.texels.size(); ++k) {
            const int position = c.from + int(k);
            int coordinate = position + 10;
            const bool found = a.Index(coordinate);
            EXPECT_EQ(found, c.texels[k] >= 0) << name(c.edge) << " at " << position;
            // Index overwrites its argument with the texel only on success; a failed lookup must
            // leave the image coordinate as it was.
            EXPECT_EQ(coordinate, found ? c.texels[k] : position + 10) << name(c.edge) << " at " << position;
        }
    }
    int far = -100;
    EXPECT_TRUE(axis(4, kZkEdgeClamp).Index(far));
    EXPECT_EQ(far, 0);
    far = 100;
    EXPECT_TRUE(axis(4, kZkEdgeClamp).Index(far));
    EXPECT_EQ(far, 3);
    // One texel is the smallest period for both methods, so positions on either side must fold to
    // texel 0.
    for (ZkTexEdgeEnum edge : {kZkEdgeMirror, kZkEdgeWrap})
        for (int position : {-7, -1, 0, 1, 9}) {
            int c = position;
            EXPECT_TRUE(axis(1, edge).Index(c));
            EXPECT_EQ(c, 0) << name(edge) << " " << position;
        }
    // An empty axis gives no texel under any edge method.
    for (ZkTexEdgeEnum edge : {kZkEdgeNone, kZkEdgeClamp, kZkEdgeMirror, kZkEdgeWrap}) {
        int c = 3;
        EXPECT_FALSE(axis(0, edge).Index(c)) << name(edge);
        EXPECT_EQ(c, 3);
    }
}

TEST(TexIndexer, LerpPairs)
{
    struct Case {
        ZkTexEdgeEnum edge;
        int i, i0, i1;
        bool neighbours;
    };
    // The pair is the texels for i and i + 1, each put through the edge method on its own, with -1
    // for no texel. The result is true only when i1 is i0 + 1 and both exist: mirrored -6 gives 2
    // and 3, hence true, while mirrored 4 gives 3 and 2, hence false.
    const Case cases[] = {
        {kZkEdgeNone, 3, 3, -1, false},   {kZkEdgeNone, -1, -1, 0, false},  {kZkEdgeNone, 5, -1, -1, false},
        {kZkEdgeClamp, 3, 3, 3, false},   {kZkEdgeClamp, -3, 0, 0, false},  {kZkEdgeWrap, 3, 3, 0, false},
        {kZkEdgeWrap, -1, 3, 0, false},   {kZkEdgeWrap, 5, 1, 2, true},     {kZkEdgeMirror, 4, 3, 2, false},
        {kZkEdgeMirror, 3, 3, 3, false},  {kZkEdgeMirror, -1, 0, 0, false}, {kZkEdgeMirror, -6, 2, 3, true},
        {kZkEdgeMirror, 8, 0, 1, true},
    };
    for (const Case& c : cases) {
        // No case expects 99, so an output that was not written shows up.
        int i0 = 99, i1 = 99;
        EXPECT_EQ(axis(4, c.edge).GetLerpIndicies(c.i, i0, i1), c.neighbours) << name(c.edge) << " " << c.i;
        EXPECT_EQ(std::tie(i0, i1), std::tie(c.i0, c.i1)) << name(c.edge) << " " << c.i;
    }
    for (ZkTexEdgeEnum edge : {kZkEdgeNone, kZkEdgeClamp, kZkEdgeMirror, kZkEdgeWrap}) {
        int i0, i1;
        EXPECT_TRUE(axis(4, edge).GetLerpIndicies(2, i0, i1));
        EXPECT_EQ(std::tie(i0, i1), std::make_tuple(2, 3));
    }
}

TEST(TexIndexer, SpansMatchPointIndexing)
{
    struct Case {
        ZkTexEdgeEnum edge;
        int c, result, step, run;
    };
    // A span is the first texel, the step to the next one and the number of coordinates for which
    // that step holds. Wrapped 15 is position 5, texel 1, and texels 1, 2, 3 follow before the
    // wrap, so the run is 3. Where there is no texel the result is -1 with step 0, and past the
    // upper end the run has no limit, given as INT_MAX.
    const Case cases[] = {
        {kZkEdgeNone, 11, 1, 1, 3},  {kZkEdgeNone, 20, -1, 0, INT_MAX}, {kZkEdgeClamp, 7, 0, 0, 3},
        {kZkEdgeMirror, 9, 0, -1, 1}, {kZkEdgeNone, 8, -1, 0, 2},       {kZkEdgeWrap, 15, 1, 1, 3},
    };
    for (const Case& c : cases) {
        int step = 9, run = 9;
        EXPECT_EQ(axis(4, c.edge, 10).GetSpanIndex(c.c, step, run), c.result) << name(c.edge) << " " << c.c;
        EXPECT_EQ(step, c.step) << name(c.edge) << " " << c.c;
        EXPECT_EQ(run, c.run) << name(c.edge) << " " << c.c;
    }
    // Walking any span gives what Index gives, position by position.
    for (ZkTexEdgeEnum edge : {kZkEdgeNone, kZkEdgeClamp, kZkEdgeMirror, kZkEdgeWrap})
        for (int n : {1, 3, 4}) {
            const Zk1DTexIndexer a = axis(n, edge, 5);
            for (int start = -12; start < 20; ++start) {
                int step, run;
                int texel = a.GetSpanIndex(start, step, run);
                // The run is cut to 9 because it can be INT_MAX. In a stretch without texels the
                // step is 0, so texel stays at -1 and matches the failed lookups.
                for (int k = 0; k < std::min(run, 9); ++k, texel += step) {
                    int expected = start + k;
                    const bool found = a.Index(expected);
                    EXPECT_EQ(found ? expected : -1, texel) << name(edge) << " n " << n << " from " << start << " +" << k;
                }
            }
        }
}

TEST(TexIndexer, EmptyAxesAreRefused)
{
    // Comes before the first throw, as the message of the exception is read below.
    Zelkor::Errors::Initialise();
    const Zk1DTexIndexer empty = axis(0, kZkEdgeClamp);
    int i0, i1, step, run;
    // Caught by hand rather than with EXPECT_THROW because the message is compared too.
    try {
        empty.GetLerpIndicies(0, i0, i1);
        FAIL() << "no exception";
    } catch (Zelkor::Exceptions::OutOfRange& failure) {
        EXPECT_EQ(failure.getErrorString().getMessage(), "'Texture has zero resolution.' out of range");
    }
    EXPECT_THROW(empty.GetSpanIndex(0, step, run), Zelkor::Exceptions::OutOfRange);
    // The span 0 .. 4 is not empty in itself, so the refusal must come from the axis.
    int lo, hi, start = 0, end = 4;
    EXPECT_THROW(empty.safeIndexRegion(0, lo, hi, step), Zelkor::Exceptions::OutOfRange);
    EXPECT_THROW(empty.MapSpan(start, end), Zelkor::Exceptions::OutOfRange);
}

TEST(TexIndexer, RegionsOfConstantStep)
{
    struct Case {
        ZkTexEdgeEnum edge;
        int c, index, lo, hi, step;
    };
    // n = 4 at offset 10.
    const Case cases[] = {
        {kZkEdgeNone, 12, 2, 10, 14, 1},          {kZkEdgeNone, 3, -1, INT_MIN, 10, 0},
        {kZkEdgeNone, 14, -1, 14, INT_MAX, 0},    {kZkEdgeClamp, 9, 0, INT_MIN, 10, 0},
        {kZkEdgeClamp, 40, 3, 14, INT_MAX, 0},    {kZkEdgeWrap, 15, 1, 14, 18, 1},
        {kZkEdgeWrap, 9, 3, 6, 10, 1},            {kZkEdgeWrap, 6, 0, 6, 10, 1},
        {kZkEdgeMirror, 15, 2, 14, 18, -1},       {kZkEdgeMirror, 19, 1, 18, 22, 1},
        {kZkEdgeMirror, 9, 0, 6, 10, -1},         {kZkEdgeMirror, 6, 3, 6, 10, -1},
        {kZkEdgeMirror, 5, 3, 2, 6, 1},
    };
    for (const Case& c : cases) {
        int lo = 0, hi = 0, step = 9;
        EXPECT_EQ(axis(4, c.edge, 10).safeIndexRegion(c.c, lo, hi, step), c.index) << name(c.edge) << " " << c.c;
        EXPECT_EQ(std::tie(lo, hi, step), std::tie(c.lo, c.hi, c.step)) << name(c.edge) << " " << c.c;
    }
    // Over every region the texel moves by its step, as Index says.
    for (ZkTexEdgeEnum edge : {kZkEdgeClamp, kZkEdgeMirror, kZkEdgeWrap})
        for (int c = -3; c < 25; ++c) {
            const Zk1DTexIndexer a = axis(4, edge, 10);
            int lo, hi, step;
            const int index = a.safeIndexRegion(c, lo, hi, step);
            ASSERT_TRUE(lo <= c && c < hi) << name(edge) << " " << c;
            // Stays within 6 of c, since a clamped region can reach to the limits of int.
            for (int p = std::max(lo, c - 6); p < std::min(hi, c + 6); ++p) {
                int expected = p;
                a.Index(expected);
                EXPECT_EQ(expected, index + (p - c) * step) << name(edge) << " " << c << " at " << p;
            }
        }
}

TEST(TexIndexer, SpansMappedToTexels)
{
    struct Case {
        ZkTexEdgeEnum edge;
        int start, end;
        bool reads;
        int texel0, texel1;
    };
    // n = 4 at offset 10: image coordinates 10 .. 13.
    const Case cases[] = {
        {kZkEdgeNone, 8, 12, true, 0, 2},     {kZkEdgeNone, 12, 30, true, 2, 4},   {kZkEdgeNone, 2, 9, false, 0, 0},
        {kZkEdgeNone, 14, 16, false, 0, 0},   {kZkEdgeClamp, 2, 9, true, 0, 1},    {kZkEdgeClamp, 20, 22, true, 3, 4},
        {kZkEdgeClamp, 5, 50, true, 0, 4},    {kZkEdgeWrap, 15, 17, true, 1, 3},   {kZkEdgeWrap, 15, 18, true, 0, 4},
        {kZkEdgeWrap, 7, 9, true, 1, 3},      {kZkEdgeMirror, 11, 13, true, 1, 3}, {kZkEdgeMirror, 14, 17, true, 1, 4},
        {kZkEdgeMirror, 12, 16, true, 0, 4},  {kZkEdgeMirror, 8, 10, true, 0, 2},  {kZkEdgeClamp, 12, 12, false, 12, 12},
    };
    for (const Case& c : cases) {
        int start = c.start, end = c.end;
        EXPECT_EQ(axis(4, c.edge, 10).MapSpan(start, end), c.reads) << name(c.edge) << " " << c.start << ".." << c.end;
        // When nothing is read the outputs are not compared, so the zeros in those rows mean
        // nothing. The exception is an empty span, which must come back unchanged.
        if (c.reads || c.start == c.end)
            EXPECT_EQ(std::tie(start, end), std::tie(c.texel0, c.texel1)) << name(c.edge) << " " << c.start;
    }
}

TEST(TexIndexer, GrownAxesAndWindows)
{
    struct Case {
        ZkTexEdgeEnum edge;
        int below, above, lowest, highest, keepEdged;
        int offset, resolution, origin;
    };
    // n = 10 at offset 5, origin 7.
    const Case cases[] = {
        {kZkEdgeNone, 3, 4, INT_MIN, INT_MAX, 0, 2, 17, 2},   {kZkEdgeNone, 3, 4, 4, 16, 0, 4, 13, 4},
        {kZkEdgeClamp, 3, 4, INT_MIN, INT_MAX, 1, 5, 10, 5},  {kZkEdgeNone, 3, 4, INT_MIN, INT_MAX, 1, 2, 17, 2},
        {kZkEdgeWrap, -2, -3, INT_MIN, INT_MAX, 0, 7, 5, 7},  {kZkEdgeNone, -8, -8, INT_MIN, INT_MAX, 0, 13, 0, 13},
        {kZkEdgeNone, 0, 0, 20, 30, 0, 20, 1, 20}, // wholly below the bounds: one texel on the lower bound
    };
    for (const Case& c : cases) {
        Zk1DTexIndexer a = axis(10, c.edge, 5);
        // Differs from the offset on purpose: the grown axis must have its origin at its new
        // offset, even where the size stays the same.
        a.origin = 7;
        const Zk1DTexIndexer grown = ZkGrowTexIndexer(a, c.below, c.above, c.lowest, c.highest, c.keepEdged);
        EXPECT_EQ(std::tie(grown.offset, grown.resolution, grown.origin), std::tie(c.offset, c.resolution, c.origin))
            << name(c.edge) << " by " << c.below << ", " << c.above << " in " << c.lowest << " .. " << c.highest;
        EXPECT_EQ(grown.edge, c.edge);
    }
    ZkTexIndexer window;
    window.xIndexer = axis(10, kZkEdgeNone, 0);
    window.yIndexer = axis(6, kZkEdgeNone, 100);
    const ZkRectI bounds{-1, 0, 11, 104};
    // The rectangle holds amounts, not a place: 2 and 4 for x, 3 and 5 for y, below and above. In
    // x, 0 .. 9 becomes -2 .. 13 and is cut to -1 .. 11, 13 wide; in y, 100 .. 105 becomes 97 ..
    // 110 and is cut to 97 .. 104, 8 high.
    const ZkTexIndexer grown = ZkGrowTexIndexer(window, ZkRectI{2, 3, 4, 5}, &bounds);
    EXPECT_EQ(std::make_tuple(grown.xIndexer.offset, grown.width(), grown.yIndexer.offset, grown.height()),
              std::make_tuple(-1, 13, 97, 8));
    const ZkTexIndexer unbounded = ZkGrowTexIndexer(window, ZkRectI{2, 3, 4, 5});
    EXPECT_EQ(std::make_tuple(unbounded.xIndexer.origin, unbounded.width(), unbounded.yIndexer.origin, unbounded.height()),
              std::make_tuple(-2, 16, 97, 14));
}

TEST(TexIndexer, WindowCropAndOffsets)
{
    ZkTexIndexer window;
    window.xIndexer = axis(10, kZkEdgeNone, 4);
    window.yIndexer = axis(6, kZkEdgeNone, -2);
    EXPECT_FALSE(window.CropImage(3, 3, 3, 5));
    // Corners may come in either order and count from the window's first texel. In x, 2 .. 8 lies
    // within the 10 texels, so the offset goes from 4 to 6 and the width is 6. In y, -4 .. 5 is
    // cut to 0 .. 5, so the offset stays at -2 and the height is 5.
    EXPECT_TRUE(window.CropImage(8, 5, 2, -4));
    EXPECT_EQ(window.xIndexer.offset, 6);
    EXPECT_EQ(window.xIndexer.origin, 6);
    EXPECT_EQ(window.width(), 6);
    EXPECT_EQ(window.yIndexer.offset, -2);
    EXPECT_EQ(window.height(), 5);

    // Fractions go to the nearest whole number, with halves rounded up: 2.5 gives 3, -1.5 gives -1
    // and -0.5 gives 0.
    window.SetOffset(2.5f, -1.5f);
    EXPECT_EQ(window.xIndexer.offset, 3);
    EXPECT_EQ(window.yIndexer.offset, -1);
    window.SetOffset(-0.5f, 0.49f);
    EXPECT_EQ(window.xIndexer.offset, 0);
    EXPECT_EQ(window.yIndexer.offset, 0);
    window.offsetOffsets(2, 3);
    EXPECT_EQ(window.xIndexer.offset, 2);
    // SetOffset left the origin at the 6 that the crop gave it, while offsetOffsets moves both, so
    // the origin is now 6 + 2.
    EXPECT_EQ(window.xIndexer.origin, 8);
    EXPECT_EQ(window.yIndexer.origin, 1);
}

#include "imaging/zkTexIndexer.h"

#include <base/zkException.h>
#include <base/zkExceptionTemplate.h>

#include <gtest/gtest.h>

#include <climits>
#include <tuple>
#include <vector>

namespace {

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
            EXPECT_EQ(coordinate, found ? c.texels[k] : position + 10) << name(c.edge) << " at " << position;
        }
    }
    int far = -100;
    EXPECT_TRUE(axis(4, kZkEdgeClamp).Index(far));
    EXPECT_EQ(far, 0);
    far = 100;
    EXPECT_TRUE(axis(4, kZkEdgeClamp).Index(far));
    EXPECT_EQ(far, 3);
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
    const Case cases[] = {
        {kZkEdgeNone, 3, 3, -1, false},   {kZkEdgeNone, -1, -1, 0, false},  {kZkEdgeNone, 5, -1, -1, false},
        {kZkEdgeClamp, 3, 3, 3, false},   {kZkEdgeClamp, -3, 0, 0, false},  {kZkEdgeWrap, 3, 3, 0, false},
        {kZkEdgeWrap, -1, 3, 0, false},   {kZkEdgeWrap, 5, 1, 2, true},     {kZkEdgeMirror, 4, 3, 2, false},
        {kZkEdgeMirror, 3, 3, 3, false},  {kZkEdgeMirror, -1, 0, 0, false}, {kZkEdgeMirror, -6, 2, 3, true},
        {kZkEdgeMirror, 8, 0, 1, true},
    };
    for (const Case& c : cases) {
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
    Zelkor::Errors::Initialise();
    const Zk1DTexIndexer empty = axis(0, kZkEdgeClamp);
    int i0, i1, step, run;
    try {
        empty.GetLerpIndicies(0, i0, i1);
        FAIL() << "no exception";
    } catch (Zelkor::Exceptions::OutOfRange& failure) {
        EXPECT_EQ(failure.getErrorString().getMessage(), "'Texture has zero resolution.' out of range");
    }
    EXPECT_THROW(empty.GetSpanIndex(0, step, run), Zelkor::Exceptions::OutOfRange);
}

TEST(TexIndexer, WindowCropAndOffsets)
{
    ZkTexIndexer window;
    window.xIndexer = axis(10, kZkEdgeNone, 4);
    window.yIndexer = axis(6, kZkEdgeNone, -2);
    EXPECT_FALSE(window.CropImage(3, 3, 3, 5));
    EXPECT_TRUE(window.CropImage(8, 5, 2, -4));
    EXPECT_EQ(window.xIndexer.offset, 6);
    EXPECT_EQ(window.xIndexer.origin, 6);
    EXPECT_EQ(window.width(), 6);
    EXPECT_EQ(window.yIndexer.offset, -2);
    EXPECT_EQ(window.height(), 5);

    window.SetOffset(2.5f, -1.5f);
    EXPECT_EQ(window.xIndexer.offset, 3);
    EXPECT_EQ(window.yIndexer.offset, -1);
    window.SetOffset(-0.5f, 0.49f);
    EXPECT_EQ(window.xIndexer.offset, 0);
    EXPECT_EQ(window.yIndexer.offset, 0);
    window.offsetOffsets(2, 3);
    EXPECT_EQ(window.xIndexer.offset, 2);
    EXPECT_EQ(window.xIndexer.origin, 8);
    EXPECT_EQ(window.yIndexer.origin, 1);
}

/*
 * Checks how nested progress intervals map their fractions into the range of the outermost sink.
 * Each interval call on a live sink reports its start at once, and checkpoints are then scaled
 * into that interval, so the recorded reports show both the mapping and the number of calls.
 */
#include "base/zkProgress.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct RecordingSink : ZkProgressI {
    // Records the sum but leaves last as it was.
    void incrementProgress(float fraction) override { reports.push_back(last + fraction); }
    void setProgress(float fraction) override { reports.push_back(last = fraction); }
    float getProgress() override { return last; }
    std::vector<float> reports;
    float last = 0.0f;
};

} // namespace

TEST(Progressible, IntervalsNestAndReportInTheCallersRange)
{
    RecordingSink sink;
    ZkProgressible parent;
    parent.interval(&sink, 0.2f, 0.6f);
    ZkProgressible child;
    child.interval(&parent, 0.5f, 1.0f);
    // Halfway into [0.2, 0.6] is 0.2 + 0.5 * 0.4 = 0.4. The checkpoint below then gives 0.4 + 0.5
    // * 0.2 = 0.5.
    EXPECT_FLOAT_EQ(child.start, 0.4f);
    EXPECT_FLOAT_EQ(child.end, 0.6f);
    child.intervalCheckpoint(0.5f);
    EXPECT_EQ(sink.reports.size(), 3u);
    EXPECT_FLOAT_EQ(sink.reports[0], 0.2f);
    EXPECT_FLOAT_EQ(sink.reports[1], 0.4f);
    EXPECT_FLOAT_EQ(sink.reports[2], 0.5f);

    ZkProgressible direct;
    direct.interval(&sink, 0.25f, 0.75f);
    EXPECT_FLOAT_EQ(sink.reports.back(), 0.25f);
    // The result is 0.25 + 2 * 0.5 = 1.25, beyond the interval's end.
    direct.intervalCheckpoint(2.0f); // passed on unchanged
    EXPECT_FLOAT_EQ(sink.reports.back(), 1.25f);
}

TEST(Progressible, WithoutASinkNothingChangesOrIsReported)
{
    RecordingSink sink;
    ZkProgressible orphanParent;
    ZkProgressible child;
    child.interval(&orphanParent, 0.5f, 1.0f);
    EXPECT_EQ(child.sink, nullptr);
    EXPECT_FLOAT_EQ(child.start, 0.0f);
    child.intervalCheckpoint(0.5f);

    child.interval(&sink, 0.0f, 0.5f);
    child.interval(&orphanParent, 0.5f, 1.0f); // keeps its interval and sink
    child.intervalCheckpoint(1.0f);
    EXPECT_FLOAT_EQ(sink.reports.back(), 0.5f);
    EXPECT_EQ(sink.reports.size(), 2u);
}

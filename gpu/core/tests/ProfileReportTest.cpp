/*
 * Builds reports by hand from events with fixed times and compares the written text exactly, so
 * widths, units and order all count. Events go in through addEvent, which files them by track and,
 * if they carry a thread, by stack. setRun supplies the run's times, analyse prepares totals and
 * nesting, and write prints the parts its verbosity selects. Time stamps print as microseconds
 * after division by 1000, except in stack lines, which show plain stamp differences.
 */
#include "core/zkProfileReport.h"
#include "core/zkProfiler.h"

#include <boost/thread/thread_only.hpp>
#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>

using namespace Zelkor::Profile;
using Zelkor::Base::Tick;

namespace {

// Builds events whose times are given relative to the profiler's start stamp, as report lines show them.
class ProfileReportTest : public ::testing::Test {
protected:
    Tick origin = Profiler::get().startStamp();

    // The default id is boost's "not a thread" value; an event carrying it is filed under its
    // track but gets no stack.
    SizeEvent* sized(char const* track, Tick start, Tick end, std::uint64_t bytes,
                     boost::thread::id thread = boost::thread::id())
    {
        auto* event = new SizeEvent(NameType(track), "void work()", bytes, thread);
        event->start = origin + start;
        event->end = origin + end;
        return event;
    }
    NamedEvent* named(char const* track, Tick start, Tick end, char const* second)
    {
        auto* event = new NamedEvent(NameType(track), "void fft()", NameType(second));
        event->start = origin + start;
        event->end = origin + end;
        return event;
    }
    static std::string written(Report const& report, int verbosity)
    {
        std::ostringstream os;
        report.write(os, verbosity);
        return os.str();
    }
    // The label is joined into one string first because setw applies only to the next insertion.
    // For "reportTrackSizes" the text has 28 characters, so 12 spaces follow it.
    static std::string trackLabel(std::string const& name)
    {
        std::ostringstream os;
        os << std::left << std::setw(40) << ("  Track = '" + name + "'");
        return os.str();
    }
};

} // namespace

TEST_F(ProfileReportTest, EmptyReport)
{
    Report report;
    EXPECT_TRUE(report.startTime().is_not_a_date_time());
    // Verbosity 0 writes nothing, not even the header.
    EXPECT_EQ(written(report, 0), "");
    EXPECT_EQ(written(report, 1), "Profile Report \nTotal Time: 0us\n\n");
    report.setInterrupted(true);
    // The run lasts 3500 - 1000 = 2500 stamps, printed as 2.5us.
    report.setRun(boost::posix_time::ptime(), 1000, 3500);
    EXPECT_EQ(written(report, 1), "Profile Report !!!!INTERUPTED AS ARENA EXHAUSTED!!!!!\nTotal Time: 2.5us\n\n");
}

TEST_F(ProfileReportTest, TrackLinesWithTotalsAndEvents)
{
    Report report;
    // Added out of time order, while the expected lines are sorted by start. The durations 2000,
    // 1000 and 3000 make the total of 6us and, over three events, the average of 2us.
    report.addEvent(sized("reportTrackSizes", 1000, 3000, 100));
    report.addEvent(sized("reportTrackSizes", 5000, 6000, 200));
    report.addEvent(sized("reportTrackSizes", 2000, 5000, 300));
    report.setRun(boost::posix_time::ptime(), 0, 7000);
    report.analyse();
    std::string const label = trackLabel("reportTrackSizes");
    EXPECT_EQ(written(report, 1), "Profile Report \n"
                                  "Total Time: 7us\n" +
                                      label + ", N = 3, tot =       6us size=600bytes avg=       2us\n"
                                              "          @1us        2us size=100bytes\n"
                                              "          @2us        3us size=300bytes\n"
                                              "          @5us        1us size=200bytes\n"
                                              "\n");
    // Verbosity 5 keeps the track line with its totals and drops the lines of single events.
    EXPECT_EQ(written(report, 5), "Profile Report \nTotal Time: 7us\n" + label +
                                      ", N = 3, tot =       6us size=600bytes avg=       2us\n\n");
}

TEST_F(ProfileReportTest, NamedTotalsInTheOrderNamesWereInterned)
{
    // Interned in the opposite of alphabetical order, so the expected output can tell the two
    // orders apart. The assertion guards this setup: it would fail if something had interned
    // "reportSecondA" earlier in the process.
    NameType const second("reportSecondB");
    NameType const first("reportSecondA");
    ASSERT_LT(second, first);
    Report report;
    report.addEvent(named("reportNamedTrack", 0, 1000, "reportSecondA"));
    report.addEvent(named("reportNamedTrack", 1000, 4000, "reportSecondB"));
    report.addEvent(named("reportNamedTrack", 4000, 5000, "reportSecondA"));
    report.analyse();
    // The total time is 0us because setRun was not called. The average is 5000 / 3 stamps, and
    // "reportSecondA" sums its two separate events of 1000 to 2us.
    EXPECT_EQ(written(report, 7), "Profile Report \nTotal Time: 0us\n" + trackLabel("reportNamedTrack") +
                                      ", N = 3, tot =       5us avg= 1.66667us\n"
                                      "    Accumulated Named Events were ...\n"
                                      "      reportSecondB N = 1, tot =        3us, avg =        3us\n"
                                      "      reportSecondA N = 2, tot =        2us, avg =        1us\n"
                                      "\n");
}

TEST_F(ProfileReportTest, TracksSortByNameText)
{
    Report report;
    // The GPU track is added and interned first but expected last, so tracks are ordered by text
    // and not by atom, unlike the named totals.
    report.addEvent(sized("/Device/GPU/CUDA/y/MemAlloc", 0, 1, 1));
    report.addEvent(sized("/Device/CPU/Host/x/MemAlloc", 0, 1, 1));
    report.addEvent(sized("/Device/CPU/Host/x/MemAlloc", 2, 3, 1));
    ASSERT_EQ(report.tracks().size(), 2u);
    EXPECT_EQ(report.tracks()[0]->name().str(), "/Device/CPU/Host/x/MemAlloc");
    EXPECT_EQ(report.tracks()[1]->name().str(), "/Device/GPU/CUDA/y/MemAlloc");
    EXPECT_EQ(report.findTrack(NameType("/Device/CPU/Host/x/MemAlloc"))->events().size(), 2u);
    EXPECT_EQ(report.findTrack(NameType("reportNoSuchTrack")), nullptr);
}

TEST_F(ProfileReportTest, StacksNestEventsThatContainEachOther)
{
    boost::thread::id const thread = boost::this_thread::get_id();
    Report report;
    // Nesting needs full containment. 10 to 50 lies inside 0 to 100 and becomes a child, but 60 to
    // 150 outlasts the outer event and so becomes its sibling. 110 to 120 then nests in that
    // sibling.
    report.addEvent(sized("reportStackOuter", 0, 100, 1, thread));
    report.addEvent(sized("reportStackInner", 10, 50, 2, thread));
    report.addEvent(sized("reportStackOverlap", 60, 150, 3, thread));
    report.addEvent(sized("reportStackLate", 110, 120, 4, thread));
    report.addEvent(sized("reportStackNoThread", 0, 10, 5));
    ASSERT_EQ(report.stacks().size(), 1u);
    report.analyse();

    // The root stands for no event of its own here; its children are the outermost events of the
    // thread.
    StackedEvent const& root = report.stacks()[0]->root();
    ASSERT_EQ(root.children.size(), 2u);
    StackedEvent const& outer = *root.children[0];
    StackedEvent const& overlap = *root.children[1];
    EXPECT_EQ(outer.event->name.str(), "reportStackOuter");
    ASSERT_EQ(outer.children.size(), 1u);
    EXPECT_EQ(outer.children[0]->event->name.str(), "reportStackInner");
    EXPECT_EQ(overlap.event->name.str(), "reportStackOverlap");
    ASSERT_EQ(overlap.children.size(), 1u);
    EXPECT_EQ(overlap.children[0]->event->name.str(), "reportStackLate");

    std::ostringstream id;
    id << thread;
    // Each line gives start, end and duration, and a child is indented one column more than its
    // parent.
    EXPECT_EQ(written(report, 2), "Profile Report \nTotal Time: 0us\n"
                                  "Thread " + id.str() + "\n"
                                  "     0<-> 100  100 void work() reportStackOuter  size=1bytes\n"
                                  "      10<->  50   40 void work() reportStackInner  size=2bytes\n"
                                  "    60<-> 150   90 void work() reportStackOverlap  size=3bytes\n"
                                  "     110<-> 120   10 void work() reportStackLate  size=4bytes\n"
                                  "\n");
    // Verbosity 7 includes the stack bit, yet the summary bit suppresses the thread sections.
    EXPECT_EQ(written(report, 7).find("\nThread "), std::string::npos);
    EXPECT_EQ(report.findTrack(NameType("reportStackNoThread"))->events().size(), 1u);

    // Analysing again with no new events leaves an empty tree, so the stack text has to be written
    // before this, and the references into the old tree must not be used afterwards.
    report.analyse();
    EXPECT_TRUE(report.stacks()[0]->root().children.empty()) << "analysed events are not kept";
}

TEST_F(ProfileReportTest, MergeAndMatch)
{
    Report first;
    first.addEvent(sized("reportMergeShared", 0, 10, 1));
    first.setRun(boost::posix_time::ptime(), 100, 200);
    Report second;
    second.addEvent(sized("reportMergeShared", 20, 30, 2));
    second.addEvent(sized("reportMergeOther", 0, 10, 3));
    second.setRun(boost::posix_time::ptime(), 50, 150);
    second.setInterrupted(true);
    // Merging widens the run to cover both: the start is min(100, 50) = 50 and the stop max(200,
    // 150) = 200. The interrupted mark carries over from either side.
    first.merge(second);
    EXPECT_TRUE(first.interrupted());
    EXPECT_EQ(first.startStamp(), 50);
    EXPECT_EQ(first.stopStamp(), 200);
    ASSERT_EQ(first.tracks().size(), 2u);
    Track const* shared = first.findTrack(NameType("reportMergeShared"));
    ASSERT_EQ(shared->events().size(), 2u);
    EXPECT_EQ(static_cast<SizeEvent const*>(shared->accumulated())->size, 3u);
    // The merged-in report keeps its own single event; only the receiver grows.
    EXPECT_EQ(second.findTrack(NameType("reportMergeShared"))->events().size(), 1u);

    // The copy shares its track objects with the first report, so this merge adds a track's events
    // to that same track. The two events become four and the size 3 becomes 6; merging the report
    // with itself then doubles them to eight.
    Report const copy = first;
    first.merge(copy);
    EXPECT_EQ(shared->events().size(), 4u) << "a report sharing the track adds its events once more";
    EXPECT_EQ(static_cast<SizeEvent const*>(shared->accumulated())->size, 6u);
    first.merge(first);
    EXPECT_EQ(shared->events().size(), 8u);

    // A track matches when its name contains the text, so an empty text selects all of them.
    Report matched = first.matchTracks("Other");
    ASSERT_EQ(matched.tracks().size(), 1u);
    EXPECT_EQ(matched.tracks()[0]->name().str(), "reportMergeOther");
    EXPECT_EQ(first.matchTracks("").tracks().size(), 2u);
}

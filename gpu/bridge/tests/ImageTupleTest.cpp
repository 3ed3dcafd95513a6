// Image tuples: sizes, clamped ranges, range-checked access with the standard library's texts, sharing.
#include "bridge/krpImageTuple.h"
#include "bridge/zkKRPSettings.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using KRP::Common::ImageTuple::ImageTuple;

// The returned reference is also compared by address in CheckedAccessUsesTheStandardTexts, so
// repeated calls have to end at the same device object.
KRP::Compute::Device& Cpu() { return Zelkor::KRPSupport::FetchCPUContext(true)->device(0); }

// A tuple of n one-pixel-high images whose width is 10 + index, so elements can be told apart.
ImageTuple Numbered(int n)
{
    ImageTuple tuple;
    for (int i = 0; i < n; ++i)
        tuple.add(KRP::Image::Image(KRP::Image::Info({0, 0, 10 + i, 1}, 1, KRP::Pixel::kDataFloat), Cpu()));
    return tuple;
}

// Rebuilds the message that libstdc++ gives for a failed vector::at, so that tests can compare the
// whole text. The index is unsigned: a -1 cast to std::size_t prints as the largest value of that
// type.
std::string OutOfRangeText(std::size_t n, std::size_t size)
{
    return "vector::_M_range_check: __n (which is " + std::to_string(n) + ") >= this->size() (which is " +
           std::to_string(size) + ")";
}

TEST(ImageTuple, SizesAndResizing)
{
    ImageTuple tuple(3);
    EXPECT_EQ(tuple.size(), 3u);
    // Slots made by a count hold empty images until something is stored in them.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(tuple[i].isEmpty());
    tuple.resize(1);
    EXPECT_EQ(tuple.size(), 1u);
    tuple.resize(5);
    EXPECT_EQ(tuple.size(), 5u);
    EXPECT_TRUE(ImageTuple(0).empty());
    try {
        // As an unsigned size, -1 is beyond what a vector can hold, so the request fails before
        // any allocation. FAIL returns from the test if nothing is thrown.
        tuple.reserve(-1);
        FAIL() << "no length error";
    } catch (std::length_error const& e) {
        EXPECT_STREQ(e.what(), "vector::reserve");
    }
    EXPECT_THROW(ImageTuple(-2), std::length_error);
}

// The ends a and b are both inclusive, and expected lists the source indices that should remain,
// in order.
struct RangeCase {
    char const* name;
    int a;
    int b;
    std::vector<int> expected;
};

class TupleRangeTest : public testing::TestWithParam<RangeCase> {};

TEST_P(TupleRangeTest, ClampsBothEnds)
{
    RangeCase const& c = GetParam();
    // Each end is clamped to 0..4 on its own. For -4 and 1 that gives 0..1, for 7 and 9 both ends
    // become 4 and the last element remains, while 4 and 2 stay reversed and give an empty tuple.
    ImageTuple const range = Numbered(5).inRange(c.a, c.b);
    // The sizes must agree before the loop, because widthAt throws for an index past the end.
    ASSERT_EQ(range.size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(range.widthAt(int(i)), 10 + c.expected[i]);
}

INSTANTIATE_TEST_SUITE_P(Ranges, TupleRangeTest,
                         testing::Values(RangeCase{"BelowStart", -4, 1, {0, 1}}, RangeCase{"PastEnd", 3, 99, {3, 4}},
                                         RangeCase{"Reversed", 4, 2, {}}, RangeCase{"WhollyAbove", 7, 9, {4}},
                                         RangeCase{"WhollyBelow", -9, -7, {0}}, RangeCase{"One", 2, 2, {2}}),
                         [](testing::TestParamInfo<RangeCase> const& info) { return std::string(info.param.name); });

TEST(ImageTuple, RangeOfAnEmptyTupleRaisesTheRangeCheck)
{
    try {
        // With no elements there is no valid index to clamp to. The index that reaches the range
        // check is -1, hence the huge number in the expected text.
        ImageTuple().inRange(0, 0);
        FAIL() << "no range error";
    } catch (std::out_of_range const& e) {
        EXPECT_EQ(e.what(), OutOfRangeText(static_cast<std::size_t>(-1), 0));
    }
}

TEST(ImageTuple, CheckedAccessUsesTheStandardTexts)
{
    ImageTuple const tuple = Numbered(2);
    try {
        tuple.widthAt(2);
        FAIL() << "no range error";
    } catch (std::out_of_range const& e) {
        EXPECT_EQ(e.what(), OutOfRangeText(2, 2));
    }
    try {
        // The call without an index reads element 0, so an empty tuple fails with index 0 and size
        // 0.
        ImageTuple().width();
        FAIL() << "no range error";
    } catch (std::out_of_range const& e) {
        EXPECT_EQ(e.what(), OutOfRangeText(0, 0));
    }
    EXPECT_THROW(tuple.at(-1), std::out_of_range);
    // The pointer-returning queries answer null for a bad index, where at and widthAt throw.
    EXPECT_EQ(tuple.infoAt(-1), nullptr);
    EXPECT_EQ(tuple.deviceAt(2), nullptr);
    EXPECT_EQ(tuple.computingDeviceAt(2), nullptr);
    EXPECT_EQ(ImageTuple().info(), nullptr);
    EXPECT_EQ(ImageTuple().computingDevice(), nullptr);
    EXPECT_EQ(tuple.computingDevice(), &Cpu());
    EXPECT_TRUE(tuple.isInCPUBuffer());
    EXPECT_FALSE(ImageTuple(1).isInCPUBuffer());
}

TEST(ImageTuple, FrameSizeIsTheSizeAtTheOrigin)
{
    ImageTuple tuple;
    // The bounds do not start at the origin: 110 - 10 gives the width 100 and 70 - 20 the height
    // 50, and frameSize drops the offset.
    tuple.add(KRP::Image::Image(KRP::Image::Info({10, 20, 110, 70}, 1, KRP::Pixel::kDataFloat), Cpu()));
    EXPECT_EQ(tuple.frameSize(), (Zelkor::Math::Rect<int>{0, 0, 100, 50}));
    EXPECT_EQ(tuple.width(), 100);
    EXPECT_EQ(tuple.height(), 50);
}

TEST(ImageTuple, CopiesShareThePixels)
{
    ImageTuple const source(KRP::Image::Info({0, 0, 4, 4}, 2, KRP::Pixel::kDataFloat), Cpu(), 2, {}, 0,
                            Zelkor::Device::kBufferMemoryDomain);
    ImageTuple const copy = source;
    // Copying a single image out of the tuple shares its pixels as well, so the write below passes
    // through two copies before it is read from source.
    KRP::Image::Image element = copy[1];
    *element.hostView().at<float>(3, 3, 1) = 42.0f;
    EXPECT_EQ(*source[1].hostView().at<float>(3, 3, 1), 42.0f);
    // Sharing runs between copies of one element; the two elements of a tuple have pixels of their
    // own.
    EXPECT_FALSE(source[0].sharesPixelsWith(source[1]));
}

} // namespace

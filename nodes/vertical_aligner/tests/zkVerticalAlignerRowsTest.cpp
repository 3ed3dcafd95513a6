// The aligner's row engines and vector corrections on sources of known linear fields: image, warp
// coordinates, disparity and motion rows, local alignment from blurred disparity, and the parallax offset
// at a fix point.

#include "vertical_aligner/zkVerticalAlignerRows.h"
#include "vertical_aligner/zkVerticalAlignerSampler.h"

#include "zkVerticalAlignerFieldSource.h"
#include "zkVerticalAlignerTestCorrections.h"

#include <Qv/Image/Blur.h>
#include <Qv/Image/Filter.h>
#include <Qv/Image/Format.h>
#include <Qv/Image/Graph.h>
#include <Qv/Image/Pixel.h>
#include <Qv/Image/Row.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace VerticalAlignerTesting {
namespace {

using namespace Qv::Image;
using namespace Zelkor::Binoq;

// Width and height differ, so a swap of axes shows in the normalised warp coordinates. The zoom
// used below keeps the centre of this format, (32, 24), in place.
constexpr int kWidth = 64;
constexpr int kHeight = 48;
const Box kRowsFormat(0, 0, kWidth, kHeight);

// Fields of the pair: colours varying in x and y, the left view's disparity (-5, +2) to the right view
// and the right view's (5, -2) back, forward motion (1, 2) and backward motion (-1, -2).
const LinearField kRed{3.0f, 0.5f, 0.0f};
// A field is a constant, a slope in x and a slope in y. Red varies with x alone and green with y
// alone, so a red value tells which column was sampled and a green one which row: green at y =
// 20.5 is -2 + 0.25 * 20.5 = 3.125, and one row lower it is 2.875.
const LinearField kGreen{-2.0f, 0.0f, 0.25f};
const LinearField kRightRed{7.0f, 0.75f, 0.0f};
const LinearField kRightGreen{1.0f, 0.0f, 0.5f};

// Wires two field sources, a blur, the sampler and the row engine together. A test first calls
// setUpView, which puts settings and corrections into the sampler and the sources into the engine,
// and then render, which fills one row. What a test changes before setUpView is covered by the
// validation there; a source whose field changes afterwards has to be validated again.
class VerticalAlignerRowsTest : public testing::Test {
protected:
  // An ASSERT that fails here ends the set-up, and gtest then skips the test body, so the tests
  // use left and right without checking them.
  void SetUp() override
  {
    graph.setFormat(Format(kWidth, kHeight, 1.0));
    left = dynamic_cast<FieldSource*>(graph.addNode(FieldSource::kClassName, "left"));
    right = dynamic_cast<FieldSource*>(graph.addNode(FieldSource::kClassName, "right"));
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    left->setField(Chan_Red, kRed);
    left->setField(Chan_Green, kGreen);
    right->setField(Chan_Red, kRightRed);
    right->setField(Chan_Green, kRightGreen);
    for (FieldSource* view : {left, right}) {
      // Both sources carry both directions of disparity, whichever view they stand for, so a
      // single source can supply the disparity for the two views.
      setDisparity(view, 2.0f);
      view->setField(Chan_Forward_U, {1.0f});
      view->setField(Chan_Forward_V, {2.0f});
      view->setField(Chan_Backward_U, {-1.0f});
      view->setField(Chan_Backward_V, {-2.0f});
    }
    blur = std::make_unique<Blur>(left->node());
    // A child op of the source node (as the aligner's blur is of the aligner): its input is the one set here.
    blur->parent(left);
    // Local alignment takes its vertical shift from this blurred disparity. The disparity is
    // constant, so away from the borders the blur returns it unchanged and the expected shifts
    // follow directly from the 2.0 above.
    blur->size(16, 16);
    blur->set_input(0, left);
    // The left source remains the disparity source when the right view is rendered: setUpView
    // exchanges the image source and leaves this pair alone.
    sampler.setDisparitySources(left, blur.get());
  }

  // Disparity of every view (-5, dy) from left to right and (5, -dy) back.
  static void setDisparity(FieldSource* view, float dy)
  {
    // The two directions are exact opposites, so going to the other view and back ends at the
    // start. With dy = 2, a point at (30, 20) in the left view lies at (25, 22) in the right one.
    view->setField(Chan_DisparityR_X, {-5.0f});
    view->setField(Chan_DisparityR_Y, {dy});
    view->setField(Chan_DisparityL_X, {5.0f});
    view->setField(Chan_DisparityL_Y, {-dy});
  }

  // Sets the sampler up for a view and the engine to render it.
  void setUpView(bool isLeft, B_VerticalAlignerSettings settings, const BinoqAlignmentSampler& leftCorrection,
                 const BinoqAlignmentSampler& rightCorrection, bool correctCurrentView = true)
  {
    // The settings come in by value, so a caller can run both views from one settings object
    // without seeing this field change.
    settings.isLeftView = isLeft;
    sampler.setup(settings, leftCorrection, rightCorrection);
    sources.source = isLeft ? left : right;
    sources.filter = &filter;
    sources.stMapU = stMapU;
    sources.stMapV = stMapV;
    sources.formatWidth = kWidth;
    sources.formatHeight = kHeight;
    // Tells the engine whether the rendered view is one that gets corrected. It is passed apart
    // from settings.alignWhat, so the caller has to keep the two in step.
    sources.correctCurrentView = correctCurrentView;
    engine.setSources(sources);
    // Validation comes before the request because the requested box is read from the op's info,
    // and both come before the first row is rendered. A failing ASSERT returns from this helper
    // alone, not from the calling test.
    for (Iop* op : {static_cast<Iop*>(left), static_cast<Iop*>(right), static_cast<Iop*>(blur.get())}) {
      ASSERT_TRUE(op->validate(true));
      op->request(op->info().box(), ChannelSet::all(), 1);
    }
  }

  // Row y of the channels, [x, r).
  std::unique_ptr<Row> render(int y, const ChannelSet& channels, int x = 0, int r = kWidth)
  {
    // A new row has no channels marked as written, so a test can use has() to see which ones the
    // engine filled.
    auto row = std::make_unique<Row>(x, r);
    engine.engine(y, x, r, channels, *row);
    return row;
  }

  // Declared first and so destroyed last: left and right are nodes of this graph which the fixture
  // does not delete, and the blur is built on the left one's node.
  Graph graph;
  FieldSource* left = nullptr;
  FieldSource* right = nullptr;
  std::unique_ptr<Blur> blur;
  Filter filter{Filter::Lanczos4};
  const Channel stMapU = getChannel("vaSTMap.u");
  const Channel stMapV = getChannel("vaSTMap.v");
  B_VerticalAlignerSampler sampler;
  // Bound to the sampler above, which therefore has to be declared first. Later calls of the
  // sampler's setup and reset take effect in the engine without building it again.
  B_VerticalAlignerRowEngine engine{sampler};
  B_VerticalAlignerRowSources sources;
};

const ChannelSet kImage{Chan_Red, Chan_Green};
const ChannelSet kDisparity{Chan_DisparityL_X, Chan_DisparityL_Y, Chan_DisparityR_X, Chan_DisparityR_Y};
const ChannelSet kMotion{Chan_Forward_U, Chan_Forward_V, Chan_Backward_U, Chan_Backward_V};

// Rows and columns away from the borders, where the disparity filter and the blur read no outside zeros.
constexpr int kInnerFirst = 10;
// The upper bounds are exclusive: columns 10 to 53 and, with the next constant, rows 10 to 37 are
// checked.
constexpr int kInnerLastX = kWidth - 10;
constexpr int kInnerLastY = kHeight - 10;

TEST_F(VerticalAlignerRowsTest, IdentityCorrectionSamplesEveryChannelAtThePixelCentres)
{
  setUpView(true, {}, BinoqAlignmentSampler(), BinoqAlignmentSampler());
  const ChannelSet all = kImage + kDisparity + kMotion + ChannelSet{stMapU, stMapV};
  // The first and last rows are included because image and warp coordinates have to hold right up
  // to the borders, unlike the disparity and motion, which are checked in the inner area below.
  for (int y : {0, 20, kHeight - 1}) {
    const auto row = render(y, all);
    for (int i = 0; i < kWidth; ++i) {
      const float cx = i + 0.5f, cy = y + 0.5f;
      ASSERT_NEAR((*row)[Chan_Red][i], kRed.at(cx, cy), 1e-4) << i << ", " << y;
      ASSERT_NEAR((*row)[Chan_Green][i], kGreen.at(cx, cy), 1e-4) << i << ", " << y;
      // Warp coordinates are the sampled position divided by the format size, so pixel 0 gives 0.5
      // / 64 = 0.0078125. No filter takes part, hence the exact comparison.
      ASSERT_EQ((*row)[stMapU][i], cx / kWidth);
      ASSERT_EQ((*row)[stMapV][i], cy / kHeight);
    }
  }
  for (int y = kInnerFirst; y < kInnerLastY; y += 7) {
    const auto row = render(y, all);
    for (int i = kInnerFirst; i < kInnerLastX; ++i) {
      ASSERT_NEAR((*row)[Chan_DisparityR_X][i], -5.0f, 1e-4);
      ASSERT_NEAR((*row)[Chan_DisparityR_Y][i], 2.0f, 1e-4);
      ASSERT_NEAR((*row)[Chan_DisparityL_X][i], 5.0f, 1e-4);
      ASSERT_NEAR((*row)[Chan_DisparityL_Y][i], -2.0f, 1e-4);
      ASSERT_NEAR((*row)[Chan_Forward_U][i], 1.0f, 1e-4);
      ASSERT_NEAR((*row)[Chan_Backward_V][i], -2.0f, 1e-4);
    }
  }
}

// A global correction that moves the left view up by 1 and the right view down by 1 removes the vertical
// disparity of 2; the parallax offset moves x.
struct GlobalCase {
  // Becomes part of the gtest test name, so it must be unique within the suite and contain no
  // spaces or punctuation.
  const char* name;
  BinoqAlignEnum alignWhat;
  bool fixParallax;
  // Left view: source row offset of the image sample, disparity x; right view: the same.
  float leftImageDy, leftDx, rightImageDy, rightDx;
};

class VerticalAlignerGlobalRowsTest : public VerticalAlignerRowsTest, public testing::WithParamInterface<GlobalCase> {};

TEST_P(VerticalAlignerGlobalRowsTest, CorrectedViewsSampleShiftedAndDisparityLosesItsVerticalPart)
{
  const GlobalCase& c = GetParam();
  const bool both = c.alignWhat == kBinoqAlignBoth;
  // The calculator's corrections: each corrected view closes its share of the vertical disparity.
  const BinoqAlignmentSampler leftCorrection = Correction(Shift(0, both ? 1 : 2), kRowsFormat, kAlignShift);
  // The view that is not to be corrected gets a correction here too. The offsets of 0 expected in
  // the one-view cases hold only if alignWhat and correctCurrentView keep it out of the result.
  const BinoqAlignmentSampler rightCorrection = Correction(Shift(0, both ? -1 : -2), kRowsFormat, kAlignShift);
  B_VerticalAlignerSettings settings;
  settings.alignWhat = c.alignWhat;
  settings.fixParallax = c.fixParallax;
  // Counts only with fixParallax. With both views corrected the left one moves by -3 and the right
  // one by +3; with one view corrected, that view takes the full 6. Either way the left disparity
  // becomes -5 + 6 = 1 and the right one 5 - 6 = -1.
  settings.offset = 6.0f;
  for (bool isLeft : {true, false}) {
    // With one view to correct, the comparison is true for the left view under kBinoqAlignLeft and
    // for the right view under kBinoqAlignRight.
    const bool corrected = both || (c.alignWhat == kBinoqAlignLeft) == isLeft;
    setUpView(isLeft, settings, leftCorrection, rightCorrection, corrected);
    const LinearField& green = isLeft ? kGreen : kRightGreen;
    const float imageDy = isLeft ? c.leftImageDy : c.rightImageDy;
    const float dx = isLeft ? c.leftDx : c.rightDx;
    for (int y = kInnerFirst; y < kInnerLastY; y += 5) {
      const auto row = render(y, kImage + kDisparity);
      for (int i = kInnerFirst; i < kInnerLastX; ++i) {
        // Moving a view up by 1 makes output row y sample source row y - 1, so a shift of +1 goes
        // with an imageDy of -1. Output row 20 of the left view then reads green at 19.5.
        ASSERT_NEAR((*row)[Chan_Green][i], green.at(i + 0.5f, y + 0.5f + imageDy), 1e-4) << isLeft << " " << i;
        const Channel thisX = isLeft ? Chan_DisparityR_X : Chan_DisparityL_X;
        const Channel thisY = isLeft ? Chan_DisparityR_Y : Chan_DisparityL_Y;
        const Channel otherY = isLeft ? Chan_DisparityL_Y : Chan_DisparityR_Y;
        ASSERT_NEAR((*row)[thisX][i], dx, 1e-4) << isLeft << " " << i;
        // A left point at y has its match at y + 2. With both views corrected they land at y + 1
        // and y + 2 - 1, so nothing is left; with one view corrected, that view moves the full 2.
        ASSERT_NEAR((*row)[thisY][i], 0.0f, 1e-4) << isLeft << " " << i;
        ASSERT_NEAR((*row)[otherY][i], 0.0f, 1e-4) << isLeft << " " << i;
      }
    }
  }
}

// The numbers are the left view's row offset and disparity x, then the right view's. In
// RightToLeftOffset the left image stays in place, while the right one moves down by 2 and so
// samples 2 rows further up.
INSTANTIATE_TEST_SUITE_P(Views, VerticalAlignerGlobalRowsTest,
                         testing::Values(GlobalCase{"BothViews", kBinoqAlignBoth, false, -1, -5, 1, 5},
                                         GlobalCase{"BothViewsOffset", kBinoqAlignBoth, true, -1, 1, 1, -1},
                                         GlobalCase{"LeftToRight", kBinoqAlignLeft, false, -2, -5, 0, 5},
                                         GlobalCase{"RightToLeftOffset", kBinoqAlignRight, true, 0, 1, 2, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The zoom and the left view's shift would visibly change the result if they reached the right
// view. The comparisons are exact because its channels come through unfiltered.
TEST_F(VerticalAlignerRowsTest, ViewWithoutCorrectionPassesImageAndMotionThrough)
{
  B_VerticalAlignerSettings settings;
  settings.alignWhat = kBinoqAlignLeft;
  settings.scaleToFit = true;
  settings.scale = 1.5f;
  setUpView(false, settings, Correction(Shift(0, 2), kRowsFormat, kAlignShift), BinoqAlignmentSampler(), false);
  // A motion that varies with x shows where it was sampled, which a constant one cannot. The field
  // changes after setUpView has validated the source, so the source is validated once more before
  // the row is read.
  right->setField(Chan_Forward_U, {0.0f, 0.125f, 0.0f});
  ASSERT_TRUE(right->validate(true));
  const auto row = render(17, kImage + kMotion);
  for (int i = 0; i < kWidth; ++i) {
    ASSERT_EQ((*row)[Chan_Red][i], kRightRed.at(i + 0.5f, 17.5f));
    ASSERT_EQ((*row)[Chan_Forward_U][i], 0.125f * (i + 0.5f));
    ASSERT_EQ((*row)[Chan_Forward_V][i], 2.0f);
  }
}

// Both ends of a motion vector move with the picture, so the shift of 2 cancels out of their
// difference and the zoom of 2 remains: (1, 2) becomes (2, 4).
TEST_F(VerticalAlignerRowsTest, MotionEndPointsFollowTheZoom)
{
  B_VerticalAlignerSettings settings;
  settings.alignWhat = kBinoqAlignLeft;
  settings.scaleToFit = true;
  settings.scale = 2.0f;
  setUpView(true, settings, Correction(Shift(0, 2), kRowsFormat, kAlignShift), BinoqAlignmentSampler());
  // Output pixels whose samples stay away from the borders.
  for (int y = 20; y < 28; ++y) {
    const auto row = render(y, kMotion);
    // Zooming by 2 halves distances from the centre (32, 24) in the source: column 24 samples at
    // 32 + (24.5 - 32) / 2 = 28.25, and row 20 at 24 + (20.5 - 24) / 2 - 2 = 20.25, where the last
    // 2 is the global shift.
    for (int i = 24; i < 40; ++i) {
      ASSERT_NEAR((*row)[Chan_Forward_U][i], 2.0f, 1e-4) << i << ", " << y;
      ASSERT_NEAR((*row)[Chan_Forward_V][i], 4.0f, 1e-4);
      ASSERT_NEAR((*row)[Chan_Backward_U][i], -2.0f, 1e-4);
      ASSERT_NEAR((*row)[Chan_Backward_V][i], -4.0f, 1e-4);
    }
  }
  // A request of one channel of a pair writes that channel alone.
  const auto row = render(22, ChannelSet{Chan_Forward_V});
  EXPECT_FALSE(row->has(Chan_Forward_U));
  EXPECT_NEAR((*row)[Chan_Forward_V][30], 4.0f, 1e-4);
}

// Local alignment alone (identity global correction): each corrected view closes its share of the
// blurred vertical disparity, and the rewritten disparity keeps what is left.
struct LocalCase {
  const char* name;
  BinoqAlignEnum alignWhat;
  // Fraction of the blurred vertical disparity to close. With 0.5 and both views, 1 of the 2
  // pixels is closed, 0.5 by each view, and 1 is left.
  float localCorrection;
  float leftShift, rightShift;  // where each view's image samples, relative to the output row
  float leftDy;                 // the vertical disparity left in the left view
};

class VerticalAlignerLocalRowsTest : public VerticalAlignerRowsTest, public testing::WithParamInterface<LocalCase> {};

TEST_P(VerticalAlignerLocalRowsTest, LocalShiftClosesTheVerticalDisparity)
{
  const LocalCase& c = GetParam();
  B_VerticalAlignerSettings settings;
  settings.alignWhat = c.alignWhat;
  settings.localAlignment = true;
  settings.localCorrection = c.localCorrection;
  for (bool isLeft : {true, false}) {
    const bool corrected = c.alignWhat == kBinoqAlignBoth || (c.alignWhat == kBinoqAlignLeft) == isLeft;
    setUpView(isLeft, settings, BinoqAlignmentSampler(), BinoqAlignmentSampler(), corrected);
    const LinearField& green = isLeft ? kGreen : kRightGreen;
    const float shift = isLeft ? c.leftShift : c.rightShift;
    // The margin is wider than the 10 pixels used elsewhere because image, warp and disparity all
    // depend on the blur here, and near the borders the blur takes in zeros from outside.
    for (int y = 14; y < kHeight - 14; y += 3) {
      const auto row = render(y, kImage + kDisparity + ChannelSet{stMapV});
      for (int i = 14; i < kWidth - 14; ++i) {
        ASSERT_NEAR((*row)[Chan_Green][i], green.at(i + 0.5f, y + 0.5f + shift), 1e-3)
          << isLeft << " " << i << " " << y;
        // The warp coordinate has to report the local shift as well: in BothViews, row 20 of the
        // left view gives (20.5 - 1) / 48 = 0.40625.
        ASSERT_NEAR((*row)[stMapV][i], (y + 0.5f + shift) / kHeight, 1e-6);
        // The right view's disparity points the opposite way, so it is negated and one expected
        // leftDy serves both views.
        const float dy = isLeft ? (*row)[Chan_DisparityR_Y][i] : -(*row)[Chan_DisparityL_Y][i];
        ASSERT_NEAR(dy, c.leftDy, 1e-3) << isLeft << " " << i << " " << y;
      }
    }
  }
}

// In these cases rightShift - leftShift + leftDy equals the source's disparity of 2: 1 + 1 + 0,
// 0.5 + 0.5 + 1, 0 + 2 + 0 and 0 + 0 + 2. A new case has to keep that sum.
INSTANTIATE_TEST_SUITE_P(Shares, VerticalAlignerLocalRowsTest,
                         testing::Values(LocalCase{"BothViews", kBinoqAlignBoth, 1.0f, -1.0f, 1.0f, 0.0f},
                                         LocalCase{"BothViewsHalf", kBinoqAlignBoth, 0.5f, -0.5f, 0.5f, 1.0f},
                                         LocalCase{"LeftToRight", kBinoqAlignLeft, 1.0f, -2.0f, 0.0f, 0.0f},
                                         LocalCase{"RightToLeftNone", kBinoqAlignRight, 0.0f, 0.0f, 0.0f, 2.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VerticalAlignerRowsTest, UnknownDisparityLeavesTheGlobalCorrection)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The blur carries the NaN on, so no local shift can be derived and the global shift of 1 has to
  // remain: row 20 reads green at 19.5. If the NaN entered the sample position, the colours would
  // be lost too.
  left->setField(Chan_DisparityR_Y, {nan});
  B_VerticalAlignerSettings settings;
  settings.localAlignment = true;
  setUpView(true, settings, Correction(Shift(0, 1), kRowsFormat, kAlignShift),
            Correction(Shift(0, -1), kRowsFormat, kAlignShift));
  const auto row = render(20, kImage);
  for (int i = 0; i < kWidth; ++i) {
    ASSERT_NEAR((*row)[Chan_Green][i], kGreen.at(i + 0.5f, 19.5f), 1e-4) << i;
  }
}

TEST_F(VerticalAlignerRowsTest, WithoutACompleteSetUpDisparityRowsAreZero)
{
  setUpView(true, {}, BinoqAlignmentSampler(), BinoqAlignmentSampler(), false);
  sampler.reset();
  Row row(0, kWidth);
  // Filled with 99 so that a zero found afterwards must have been written by the engine and cannot
  // be left over in the row's storage.
  kDisparity.forEach([&](Channel z) { std::fill_n(row.writable(z), kWidth, 99.0f); });
  engine.engine(20, 0, kWidth, kDisparity, row);
  kDisparity.forEach([&](Channel z) {
    for (int i = 0; i < kWidth; ++i) ASSERT_EQ(row[z][i], 0.0f) << getName(z) << " " << i;
  });
}

TEST_F(VerticalAlignerRowsTest, WithoutADisparitySourceDisparityIsZero)
{
  sampler.setDisparitySources(nullptr, blur.get());
  // The shift of 1 matters here. A missing disparity treated as a zero vector would come out of
  // this correction as -1 vertically from left to right, whereas the expected result is plain
  // zero.
  setUpView(true, {}, Correction(Shift(0, 1), kRowsFormat, kAlignShift), BinoqAlignmentSampler());
  const auto row = render(20, kDisparity);
  kDisparity.forEach([&](Channel z) {
    for (int i = 0; i < kWidth; ++i) ASSERT_EQ((*row)[z][i], 0.0f);
  });
}

TEST_F(VerticalAlignerRowsTest, InterruptedRenderWritesNothing)
{
  setUpView(true, {}, BinoqAlignmentSampler(), BinoqAlignmentSampler());
  sources.isInterrupted = [] { return true; };
  // setUpView has already handed the sources over, so they are handed over again now that the
  // callback is set. It reports an interruption from the first query on, so no channel may appear
  // as written.
  engine.setSources(sources);
  const ChannelSet all = kImage + kDisparity + kMotion + ChannelSet{stMapU, stMapV};
  const auto row = render(20, all);
  all.forEach([&](Channel z) { EXPECT_FALSE(row->has(z)) << getName(z); });
}

TEST_F(VerticalAlignerRowsTest, OnlyWarpCoordinatesRequestedRunsOnlyTheirRows)
{
  setUpView(true, {}, Correction(Shift(3, 1), kRowsFormat, kAlignShift), BinoqAlignmentSampler());
  const auto row = render(20, ChannelSet{stMapU});
  EXPECT_FALSE(row->has(stMapV));
  EXPECT_FALSE(row->has(Chan_Red));
  // Moving the view right by 3 makes column 10 sample at 10.5 - 3 = 7.5. The vertical shift of 1
  // plays no part in u.
  EXPECT_FLOAT_EQ((*row)[stMapU][10], 7.5f / kWidth);
}

TEST_F(VerticalAlignerRowsTest, PointSamplesUseAOnePixelFootprintAtTheCorrectedCentre)
{
  setUpView(true, {}, Correction(Shift(0, 1), kRowsFormat, kAlignShift), BinoqAlignmentSampler());
  Pixel pixel(kImage);
  // The position is continuous, not a pixel index: the centre of pixel (10, 20) is (10.5, 20.5).
  engine.sample(Vector2{10.5f, 20.5f}, pixel);
  EXPECT_NEAR(pixel[Chan_Green], kGreen.at(10.5f, 19.5f), 1e-4);
  EXPECT_NEAR(pixel[Chan_Red], kRed.at(10.5f, 19.5f), 1e-4);
}

// ---- Parallax offset at the fix point ----

struct OffsetCase {
  const char* name;
  bool viewLeft;
  double leftTx, rightTx;  // horizontal shift of each view's global correction
  bool scaleToFit;
  // The amount which, added to the corrected left view's disparity x, brings it back to -5. Moving
  // the right view right by 2 gives -3, so -2 is needed; moving the left view right by 2 gives -7,
  // so 2 is needed.
  float offset;
};

class VerticalAlignerOffsetTest : public VerticalAlignerRowsTest, public testing::WithParamInterface<OffsetCase> {};

TEST_P(VerticalAlignerOffsetTest, OffsetRestoresTheSourceParallaxAtTheFixPoint)
{
  const OffsetCase& c = GetParam();
  setUpView(c.viewLeft, {}, Correction(Shift(c.leftTx, 0), kRowsFormat, kAlignShift),
            Correction(Shift(c.rightTx, 0), kRowsFormat, kAlignShift));
  // 123 matches none of the expected offsets, so a call that reports success without writing its
  // result is caught.
  float offset = 123.0f;
  // The zoom of 2 is passed in every case but counts only with scaleToFit, which is why Identity
  // expects 0. In Zoom the parallax grows from -5 to -10, and the offset, applied after the zoom,
  // has to give back 5.
  ASSERT_TRUE(sampler.calculateOffsetCorrection(*left, 30.5f, 20.5f, c.scaleToFit, 2.0f, offset));
  EXPECT_NEAR(offset, c.offset, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(FixPoints, VerticalAlignerOffsetTest,
                         testing::Values(OffsetCase{"Identity", true, 0, 0, false, 0.0f},
                                         OffsetCase{"IdentityRightView", false, 0, 0, false, 0.0f},
                                         OffsetCase{"RightViewMovedRight", true, 0, 2, false, -2.0f},
                                         OffsetCase{"LeftViewMovedRightSeenFromTheRight", false, 2, 0, false, 2.0f},
                                         OffsetCase{"Zoom", true, 0, 0, true, 5.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VerticalAlignerRowsTest, OffsetNeedsTheViewsDisparity)
{
  FieldSource* plain = dynamic_cast<FieldSource*>(graph.addNode(FieldSource::kClassName, "plain"));
  plain->setField(Chan_Red, kRed);
  ASSERT_TRUE(plain->validate(true));
  setUpView(true, {}, BinoqAlignmentSampler(), BinoqAlignmentSampler());
  // Still 123 after the three failing calls below: a calculation that fails leaves the caller's
  // offset as it was.
  float offset = 123.0f;
  EXPECT_FALSE(sampler.calculateOffsetCorrection(*plain, 30.5f, 20.5f, false, 1.0f, offset));
  // The channel exists this time but holds an infinite value, which has to count as no disparity.
  // The source is validated again because its field changed after setUpView.
  left->setField(Chan_DisparityR_X, {std::numeric_limits<float>::infinity()});
  ASSERT_TRUE(left->validate(true));
  EXPECT_FALSE(sampler.calculateOffsetCorrection(*left, 30.5f, 20.5f, false, 1.0f, offset));
  sampler.reset();
  EXPECT_FALSE(sampler.calculateOffsetCorrection(*left, 30.5f, 20.5f, false, 1.0f, offset));
  EXPECT_EQ(offset, 123.0f);
}

} // namespace
} // namespace VerticalAlignerTesting

#pragma once

// The vertical alignment that corrects the right view of a key's matches onto the left view (scale,
// shift, rotation and perspective over the Source's format), and the test of a match against it: the
// right position carried by the alignment should land on the left position's row.
//
// The automatic matching keeps the pairs such an alignment explains within 5 / 2048 of the format's
// width and within a few robust standard deviations of the pairs' residuals (a pair tracked across a
// depth edge lands a pixel or so off its row); the automatic key search asks whether the alignment
// predicted from the neighbouring keys still explains a frame's matches within 2 / 2048 of it.

#include <binoq/zkBinoqAlignmentCalculator.h>
#include <binoq/zkBinoqAlignmentSampler.h>
#include <binoq/zkBinoqDataProvider.h>
#include <imaging/zkBox.h>

#include <vector>

namespace Zelkor::Binoq {

// Tolerances in 2^-11 of the format's width.
constexpr float kMatchAlignmentTolerance = 5.0f;
// The automatic matching also refuses pairs beyond kMatchResidualSpread robust standard deviations of
// the pairs' residuals, but never those within kMatchSpreadFloor.
constexpr double kMatchResidualSpread = 5.0;
constexpr float kMatchSpreadFloor = 0.5f;
constexpr float kKeyAlignmentTolerance = 2.0f;

class RightViewAlignment {
public:
    // format: the Source's format box (right and top exclusive).
    explicit RightViewAlignment(const ZkRectI& format);

    // Fits the alignment to the matches. False when it cannot be fitted.
    bool fit(const std::vector<MatchedFeaturePair>& matches);
    // The alignment at a time interpolated from the provider's keys around it; false (nothing fitted)
    // when the provider has no alignment there.
    bool predict(BinoqDataProviderI* provider, double time);

    // The tolerance on the vertical difference in pixels: (format width) x units x 2^-11, in single
    // precision.
    float tolerance(float units) const;
    // The right position's vertical position once corrected (output warp, then the vertical skew when
    // the alignment has one). A warp taking the point to infinity leaves it where it is.
    double correctedRightY(const MatchedFeaturePair& match) const;

private:
    BinoqAlignmentCalculator _calculator;
    BinoqAlignmentSampler _left;
    BinoqAlignmentSampler _right;
};

// The bound on a tracked pair's vertical residual after the alignment fit (residual: corrected right y
// less left y): the tolerance, tightened to kMatchResidualSpread robust standard deviations (1.4826
// median absolute deviations) of the residuals within it, but never below the floor. A pair tracked
// across a depth edge lands a pixel or so off its row while the others agree to a tenth: the tolerance
// (several pixels) keeps it, the spread of the pairs' own residuals does not.
double MatchResidualBound(const std::vector<double>& residuals, float tolerance, float floor);

} // namespace Zelkor::Binoq

#pragma once

// The vertical alignment that corrects the right view of a key's matches onto the left view (scale,
// shift, rotation and perspective over the Source's format), and the test of a match against it: the
// right position carried by the alignment should land on the left position's row.
//
// The automatic matching keeps the pairs such an alignment explains within 5 / 2048 of the format's
// width; the automatic key search asks whether the alignment predicted from the neighbouring keys still
// explains a frame's matches within 2 / 2048 of it.

#include <binoq/zkBinoqAlignmentCalculator.h>
#include <binoq/zkBinoqAlignmentSampler.h>
#include <binoq/zkBinoqDataProvider.h>
#include <imaging/zkBox.h>

#include <vector>

namespace Zelkor::Binoq {

// Tolerances in 2^-11 of the format's width.
constexpr float kMatchAlignmentTolerance = 5.0f;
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

} // namespace Zelkor::Binoq

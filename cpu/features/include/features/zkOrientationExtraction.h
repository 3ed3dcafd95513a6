#pragma once

#include "features/zkScaleSpaceKeypoint.h"
#include "features/zkScaleSpacePyramid.h"

#include <array>
#include <vector>

namespace Zelkor::Geomkit {

// Gives each keypoint (level-0 positions) the dominant gradient orientation of its neighbourhood in its
// own pyramid level, from a 36-bin histogram weighted by magnitude and a Gaussian of the level's scale
// unit, smoothed six times. Each further peak above 0.8 of the main one (three at most) adds a copy of
// the keypoint with that orientation at the end of the list, in keypoint order.
class MultiScaleHarrisOrientationExtraction {
public:
    MultiScaleHarrisOrientationExtraction(const ScaleSpacePyramid& pyramid, std::vector<ScaleSpaceKeypoint>& keypoints)
        : _pyramid(pyramid), _keypoints(keypoints)
    {
    }

    void process();

    using Histogram = std::array<float, 36>;
    // The smoothed orientation histogram of a keypoint.
    Histogram histogram(const ScaleSpaceKeypoint& keypoint) const;
    // The orientations a histogram gives: the main one first, then up to three secondary ones in bin
    // order; none when no bin is above 0.
    static std::vector<float> peakOrientations(const Histogram& histogram);

private:
    const ScaleSpacePyramid& _pyramid;
    std::vector<ScaleSpaceKeypoint>& _keypoints;
};

} // namespace Zelkor::Geomkit

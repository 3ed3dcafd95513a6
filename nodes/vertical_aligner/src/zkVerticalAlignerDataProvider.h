#pragma once

// The aligner's analysis as nodes below it read it: the analysis of the nearest analysis node above,
// seen through this aligner's global correction.
//
// Nothing is kept: every query asks the provider above at the moment of the call. Key and count queries
// are passed on unchanged; geometric queries (matches, cameras, alignment transforms) map the answer from
// above through the output warp of the correction computed, at that moment, from the same provider above.
// Local alignment cannot be passed on: it makes getFeatureMatches fail silently and the camera and
// transform queries fail with a message on this aligner; vertical skew cannot be held by a camera or a
// transform and fails those queries with a message. The zoom and parallax offset are never passed on.
//
// Queries may come from any thread at once (validation, rendering or analysis of nodes below); each
// builds its samplers and calculator on its own stack.

#include <binoq/zkBinoqAlignmentSampler.h>
#include <binoq/zkBinoqDataProvider.h>

namespace Zelkor::Binoq {

class B_VerticalAligner;

class B_VerticalAlignerDataProvider : public BinoqDataProviderI {
public:
    explicit B_VerticalAlignerDataProvider(B_VerticalAligner* aligner) : _aligner(aligner) {}

    std::uint64_t getNumKeys() override;
    bool getIsKeyframe(int frame) const override;
    bool getIsMatchMoveCameraConnected() const override;
    bool getKeyframes(double time, int& before, int& after) override;
    std::uint64_t getNumFeatureMatches(int key) override;
    bool getFeatureMatches(std::vector<MatchedFeaturePair>& matches, int key) override;
    bool getCameraData(Matrix34d& left, Matrix34d& right, double& horizontalAperture, int key) override;
    // The match-move camera through the correction at the aligner's current frame.
    bool getMatchMoveCamera(Matrix34d& left, Matrix34d& right, double& horizontalAperture,
                            double& verticalAperture) override;
    bool getAlignmentTransform(Matrix33d& left, Matrix33d& right, double time) override;

    // The aligner's own per-view correction at the time, for its sampler: the identity on the input's
    // format when no global method is chosen; false (samplers untouched) without an analysis above or
    // when the correction cannot be computed. Never refused for local alignment or vertical skew.
    bool calculateGlobalAlignment(BinoqAlignmentSampler& left, BinoqAlignmentSampler& right, double time);
    // The calculator with the aligner's settings run against the provider at the time.
    bool doAlignmentCalculation(BinoqAlignmentSampler& left, BinoqAlignmentSampler& right,
                                BinoqDataProviderI* provider, double time);
    // False, with the reason shown on the aligner, in local alignment or vertical-skew mode.
    bool checkForValidMatrixUpdate();

private:
    // The provider of the nearest analysis node above the aligner, or null.
    BinoqDataProviderI* upstream() const;
    // left := W_left left and right := W_right right, the output warps of the correction at the time
    // computed against the provider above; false when it cannot be computed.
    template <class Matrix> bool correct(Matrix& left, Matrix& right, BinoqDataProviderI* above, double time);

    B_VerticalAligner* _aligner;
};

} // namespace Zelkor::Binoq

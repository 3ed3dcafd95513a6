#pragma once

#include <imaging/zkTexture.h>
#include <imaging/zkVector.h>

#include <vector>

namespace Zelkor::Geomkit {

struct KLTParameters {
    static constexpr float GRADIENT_GAUSSIAN_SIGMA = 1.0f;
    static constexpr float CORNER_THRESHOLD = 0.2f;
    static constexpr int FEATURE_SEPARATION = 12;
    static constexpr float FEATURE_SPREAD = 0.9f;
    static constexpr int NUMBER_FEATURES = 250;
};

// A corner candidate: pixel-centre position in the gradient image's pixels and its strength.
struct CornerCandidate {
    GvVec2 position;
    float strength = 0.0f;
};

// Corner candidates of a gradient image by the minimum eigenvalue of the Gaussian-smoothed structure
// tensor (times 100), kept where they reach a threshold that mixes an absolute value and the local mean
// of the measure, and ranked by a strength that mixes absolute and relative cornerness:
//
//     candidate when c >= t + A (m - t), strength c + A (c / m - c),
//
// c the corner value, m its box mean of half-width 2 featureSeparation, t the corner threshold and A the
// spread. Pixels whose kernel does not fit inside the image, and pixels of local mean 0, never become
// candidates. Candidates come strongest first, equal strengths in position order (y, then x), the same
// for any number of workers.
class KLTFeatureDetection {
public:
    std::vector<CornerCandidate> process(const ZkTextureVec2& gradient) const;
    // The corner map alone (the gradient's layout).
    void makeCornerMap(const ZkTextureVec2& gradient, ZkTextureF& cornerMap) const;

    float gradientGaussianSigma = KLTParameters::GRADIENT_GAUSSIAN_SIGMA;
    float cornerThreshold = KLTParameters::CORNER_THRESHOLD;
    int featureSeparation = KLTParameters::FEATURE_SEPARATION;
    float featureSpread = KLTParameters::FEATURE_SPREAD;
};

} // namespace Zelkor::Geomkit

/*
 * Detects corners in a camera's working image and adds them to the camera as new features.
 * Candidates pass through a selector that also receives the features already present, and may then
 * be refined on the gradient mipmap and selected again. All selection happens in working pixels;
 * positions are divided by the working scale only when the features are created.
 */
#include "features/zkKLTFeatureDetector.h"

#include "features/zkFeatureRefiner.h"
#include "features/zkFeatureSelector.h"

#include <geometry/zkCamera.h>
#include <geometry/zkFeature.h>

#include <cmath>
#include <memory>

namespace Zelkor::Geomkit {

namespace {

// A position rounded to the nearest 1/1000 pixel, as Feature::setPosition stores it.
GvVec2 rounded(GvVec2 p)
{
    // The rounding is done in double, then narrowed: 1.23456 becomes 1.235.
    return {float(std::round(double(p.x) * 1000.0) / 1000.0), float(std::round(double(p.y) * 1000.0) / 1000.0)};
}

} // namespace

std::vector<Feature*> KLTFeatureDetector::detectFeatures(Camera* camera, int count, bool selectAll)
{
    std::vector<Feature*> result;
    if (!camera || !camera->workingImage.data())
        return result;
    const double workingScale = camera->getWorkingScale();

    // The existing features in working pixels; the camera's own features are left where they are.
    std::vector<GvVec2> existing;
    existing.reserve(camera->getFeatures().size());
    // Stored positions times the working scale give working pixels: 100 at scale 0.5 becomes 50.
    for (const Feature* feature : camera->getFeatures())
        existing.push_back(rounded(feature->getPosition() * float(workingScale)));

    KLTFeatureDetection detection;
    detection.gradientGaussianSigma = GRADIENT_GAUSSIAN_SIGMA;
    detection.cornerThreshold = CORNER_THRESHOLD;
    detection.featureSeparation = featureSeparation;
    detection.featureSpread = featureSpread;
    const std::vector<CornerCandidate> candidates = detection.process(camera->gradientImage);

    // Positions keep the order of the candidates, strongest first, so an index returned by the
    // selector is valid for both lists.
    std::vector<GvVec2> positions;
    positions.reserve(candidates.size());
    for (const CornerCandidate& c : candidates)
        positions.push_back(c.position);
    const ZkTextureF& image = camera->workingImage;
    ZkTextureByte map;
    // The map covers exactly the pixel rectangle of the working image, offset included; right and
    // bottom are exclusive. Both selector runs use it.
    map.NewImage(image.xIndexer.offset, image.yIndexer.offset, image.xIndexer.offset + image.width(),
                 image.yIndexer.offset + image.height());
    FeatureSelector selector;
    selector.separation = featureSeparation;
    selector.minSeparation = minFeatureSeparation;
    selector.count = count;
    selector.border = patchSize + 1;
    selector.selectAll = selectAll;
    std::vector<int> chosen;
    selector.process(map, positions, chosen, &existing);

    std::vector<GvVec2> selected;
    std::vector<float> strengths;
    for (int index : chosen) {
        selected.push_back(positions[std::size_t(index)]);
        strengths.push_back(candidates[std::size_t(index)].strength);
    }
    if (refine && camera->gradientMipMap.data()) {
        const ZkRectI& box = camera->getWorkingBox();
        // The box has inclusive ends, hence the + 1. A mipmap 2000 wide over a box from 0 to 1999
        // at working scale 0.5 gives 2. Without an image mipmap the refiner receives 0.
        const double scale = camera->imageMipMap.data()
                                 ? double(camera->imageMipMap.width()) / double(box.r - box.x + 1) / workingScale
                                 : 0.0;
        FeatureRefiner refiner;
        refiner.patchSize = FeatureRefiner::PATCH_SIZE;
        refiner.process(selected, camera->gradientMipMap, scale);
        // Refined features that landed on a taken pixel or in the border band are dropped.
        selector.separation = selector.minSeparation = 0;
        // Only the separations were reset; count, border and selectAll still apply to this second
        // run. Positions and strengths are filtered by the same indices so that they stay paired,
        // and the strengths remain those measured before refinement.
        std::vector<int> kept;
        selector.process(map, selected, kept, &existing);
        std::vector<GvVec2> keptPositions;
        std::vector<float> keptStrengths;
        for (int index : kept) {
            keptPositions.push_back(selected[std::size_t(index)]);
            keptStrengths.push_back(strengths[std::size_t(index)]);
        }
        selected.swap(keptPositions);
        strengths.swap(keptStrengths);
    }

    // Reserving up front means push_back cannot reallocate, and so cannot throw and lose a pointer
    // that was just released.
    result.reserve(selected.size());
    for (std::size_t i = 0; i < selected.size(); ++i) {
        auto feature = std::make_unique<Feature>(strengths[i]);
        feature->setPosition({float(double(selected[i].x) / workingScale), float(double(selected[i].y) / workingScale)});
        feature->setCamera(camera);
        // The unique_ptr still owns the feature during this call and frees it if the call throws.
        // After the release below, nothing in this method deletes it.
        camera->addFeature(feature.get());
        result.push_back(feature.release());
    }
    return result;
}

} // namespace Zelkor::Geomkit

/*
 * Turns a camera's image into Keypoint features. Candidates are found across the pyramid levels
 * with positions in level 0 coordinates, thinned by the selector, given orientations, and finally
 * mapped back to image coordinates and added to the camera. The first overload builds a temporary
 * pyramid and hands over to the second, which works on a pyramid the caller has already built.
 */
#include "features/zkMultiScaleHarrisDetector.h"

#include "features/zkFeatureSelector.h"
#include "features/zkMultiScaleHarrisDetection.h"
#include "features/zkOrientationExtraction.h"

#include <geometry/zkCamera.h>
#include <geometry/zkFeature.h>

#include <algorithm>
#include <memory>

namespace Zelkor::Geomkit {

std::vector<Feature*> MultiScaleHarrisDetector::detectFeatures(Camera* camera, int count, bool selectAll)
{
    if (!camera || !camera->workingImage.data())
        return {};
    ScaleSpacePyramid pyramid;
    pyramid.buildImagePyramid(camera->imageMipMap);
    return detectFeatures(camera, &pyramid, count, selectAll);
}

std::vector<Feature*> MultiScaleHarrisDetector::detectFeatures(Camera* camera, ScaleSpacePyramid* pyramid, int count,
                                                               bool selectAll)
{
    std::vector<Feature*> result;
    if (!camera || !pyramid)
        return result;
    std::vector<ScaleSpaceKeypoint> candidates;
    if (pyramid->hasWorkingImage()) {
        MultiScaleHarrisFeatureDetection detection(*pyramid, candidates, relativeStrength);
        detection.minimumResponse = minimumResponse;
        detection.run();
    }
    if (candidates.empty())
        return result;

    // Selection in the pyramid's working image; separations are given in camera pixels.
    const float scaleTotal = pyramid->scaleTotal();
    // Capped at 1: a working scale of 2 halves the separations, while 0.5 would double them and is
    // held at 1.
    const double f = std::min(1.0, 1.0 / camera->getWorkingScale());
    FeatureSelector selector;
    // Adding 0.5 before the cast rounds to nearest: 15 camera pixels at a total scale of 0.5 and f
    // = 1 give 7.5, stored as 8.
    selector.separation = int(double(initialSeparation) * double(scaleTotal) * f + 0.5);
    selector.minSeparation = int(double(minimumSeparation) * double(scaleTotal) * f + 0.5);
    selector.count = count;
    selector.border = edgeMargin + 1;
    selector.selectAll = selectAll;
    std::vector<GvVec2> positions, existing;
    positions.reserve(candidates.size());
    for (const ScaleSpaceKeypoint& k : candidates)
        positions.push_back(k.position);
    // Existing features go into level 0 coordinates so that the selector receives them in the same
    // system as the candidates.
    for (const Feature* feature : camera->getFeatures())
        existing.push_back(pyramid->toLevel0(feature->getPosition()));
    const ZkTextureF& level0 = pyramid->images[0];
    ZkTextureByte map;
    map.NewImage(level0.xIndexer.offset, level0.yIndexer.offset, level0.xIndexer.offset + level0.width(),
                 level0.yIndexer.offset + level0.height());
    map.SetDefaultPixel(static_cast<unsigned char>(int(level0.defaultPixel()[0])));
    std::vector<int> chosen;
    selector.process(map, positions, chosen, &existing);

    std::vector<ScaleSpaceKeypoint> selected;
    selected.reserve(chosen.size());
    // The chosen values index candidates through positions, so both must keep the same order until
    // here.
    for (int index : chosen)
        selected.push_back(std::move(candidates[std::size_t(index)]));
    // Running this after selection limits the histograms to chosen keypoints. It may append copies
    // with further orientations, so the result can be longer than chosen.
    MultiScaleHarrisOrientationExtraction(*pyramid, selected).process();

    result.reserve(selected.size());
    for (const ScaleSpaceKeypoint& k : selected) {
        auto keypoint = std::make_unique<Keypoint>();
        keypoint->type = 2;
        keypoint->level = k.level;
        keypoint->scale = k.scale;
        keypoint->orientation = k.orientation;
        keypoint->setFeatureStrength(k.strength);
        keypoint->setCamera(camera);
        keypoint->setPosition(pyramid->toImage(k.position));
        camera->addFeature(keypoint.get());
        // The earlier reserve means this push_back cannot reallocate, so the released pointer is
        // not lost to a failed allocation.
        result.push_back(keypoint.release());
    }
    return result;
}

} // namespace Zelkor::Geomkit

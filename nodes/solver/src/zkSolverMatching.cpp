// The automatic matching of one analysis key: keypoints found and described in both views and matched
// on a scratch scene, corners of the left view tracked into the right view under the homography those
// keypoint matches give, and the tracked pairs that a fundamental matrix and a vertical alignment of the
// pair explain kept as the key's automatic matches.
#include "zkSolverEffect.h"

#include "zkSolver.h"
#include "zkSolverAlignment.h"

#include <binoq/zkBinoqAlignmentCalculator.h>
#include <binoq/zkBinoqAlignmentSampler.h>
#include <features/zkHomographyTracker.h>
#include <features/zkKLTFeatureDetector.h>
#include <features/zkKeypointDescriptorBuilder.h>
#include <features/zkKeypointTracker.h>
#include <features/zkMultiScaleHarrisDetector.h>
#include <features/zkScaleSpacePyramid.h>
#include <geometry/zkCamera.h>
#include <geometry/zkFeature.h>
#include <geometry/zkFeatureTrack.h>
#include <geometry/zkFundamentalMatrixCalculator.h>
#include <geometry/zkScene.h>
#include <geometry/zkStructureAndMotionParameters.h>
#include <imaging/zkFunctors.h>
#include <imaging/zkImageResizer.h>

#include <Qv/Image/Knob.h>

#include <algorithm>
#include <memory>

namespace Zelkor::Binoq {

namespace {

using Geomkit::StructureAndMotionParameters;

constexpr int kKeypointCount = 1000;
constexpr int kCornerCount = 500;
constexpr float kKeypointRatioThreshold = 0.8f;
constexpr float kCornerMatchThreshold = 0.95f;
constexpr float kMaxWindowScale = 3.0f;
constexpr int kMinLevelDivisor = 64;
constexpr int kCornerSeparation = 9;
constexpr float kCornerSpread = 0.99f;
// A tracked corner whose window straddles a depth edge, or that settled on a wrong place, can correlate
// above kCornerMatchThreshold and still be off its row by a pixel or more, which the fundamental matrix
// cannot see on a nearly rectified pair: a track counts only when, tracked back, it returns within this
// distance (pixels) of its corner. Good tracks return within a few hundredths.
constexpr float kCornerReturnDistance = 0.1f;
// A key's automatic matching succeeds with more than this many matches.
constexpr std::size_t kSufficientMatches = 100;

bool sameBox(const ZkTextureF& image, const ZkRectI& box)
{
    const int x = image.xIndexer.offset;
    const int y = image.yIndexer.offset;
    return x == box.x && y == box.y && x + image.width() - 1 == box.r && y + image.height() - 1 == box.t;
}

// The image placed on exactly the box (inclusive): zero where it has no pixels.
void padToBox(ZkTextureF& image, const ZkRectI& box)
{
    ZkTextureF padded;
    padded.NewImage(box.x, box.y, box.r + 1, box.t + 1);
    PixelFunctor::Blank blank;
    Processor::ProcessWithFunctor(padded, blank);
    const int ix = image.xIndexer.offset;
    const int iy = image.yIndexer.offset;
    const int x0 = std::max(box.x, ix);
    const int x1 = std::min(box.r + 1, ix + image.width());
    for (int y = std::max(box.y, iy); y < std::min(box.t + 1, iy + image.height()); ++y)
        if (x0 < x1)
            std::copy_n(image.texel(x0 - ix, y - iy), x1 - x0, padded.texel(x0 - box.x, y - box.y));
    image.setTextureFrom(padded);
}

// The inverted mask resampled into the pyramid's level-0 layout: keypoints are not sought where it is 0.
void attachPyramidMask(Geomkit::ScaleSpacePyramid& pyramid, ZkTextureF& weights)
{
    if (!pyramid.hasWorkingImage())
        return;
    const ZkTextureF& level0 = pyramid.images[0];
    auto mask = std::make_unique<ZkTextureF>(level0.width(), level0.height());
    mask->PlaceAt(level0.xIndexer.origin, level0.yIndexer.origin);
    ZkImageResizerProc<Zelkor::ZkPixF> resizer;
    resizer.mode = 1;
    resizer.scaleX = resizer.scaleY = float(pyramid.workingImageScale);
    weights.SetEdgeMethod(kZkEdgeClamp, kZkEdgeClamp);
    resizer.process(&weights, mask.get());
    pyramid.mask = std::move(mask);
}


} // namespace

void B_SolverEffect::detectFeatures(Geomkit::Camera* target, Geomkit::Camera* source)
{
    const int view = source->getView();
    const int frame = int(source->getFrame());
    const float scale = _node->getProxyScale(0);
    const auto maskKind = Zelkor::Support::ZYK::MaskEnum(int(_node->knob(kIgnoreMaskKnob)->value()));
    // The camera covers the Source's box at this frame (at the proxy scale): the image is placed on it.
    const ZkRectI box = sourceBox(frame, view);

    ZkTextureF image;
    _node->fetchNonOptionalImage(image, Zelkor::Component::kPlaneRGBA, 0, double(frame), view);
    if (!sameBox(image, box))
        padToBox(image, box);

    source->setLuminanceImage(image, scale, false);
    Geomkit::ScaleSpacePyramid pyramid;
    pyramid.buildImagePyramid(source->imageMipMap);
    pyramid.imageScale = double(scale);

    ZkTextureF mask;
    if (_node->fetchMaskImagePadded(mask, box, maskKind, 0, 1, double(frame), view)) {
        PixelFunctor::Invert invert;
        Processor::ProcessWithFunctor(mask, invert);
        attachPyramidMask(pyramid, mask);
        source->applyMask(mask, scale);
    }

    Geomkit::MultiScaleHarrisDetector detector;
    detector.edgeMargin = 0;
    detector.initialSeparation = 2;
    detector.relativeStrength = 1.0f;
    detector.minimumSeparation = 2;
    detector.detectFeatures(target, &pyramid, kKeypointCount, false);
    Geomkit::KeypointDescriptorBuilder::buildDescriptors(target, &pyramid);
}

bool B_SolverEffect::trackCameras(Geomkit::Scene& scene, Geomkit::Camera* left, Geomkit::Camera* right)
{
    Geomkit::Scene scratch;
    Geomkit::Camera* leftKeys = scratch.createCamera(left->getView(), 0.0, left->getWorkingBox(), 1.0f,
                                                     float(left->getPixelAspect()));
    Geomkit::Camera* rightKeys = scratch.createCamera(right->getView(), 0.0, right->getWorkingBox(), 1.0f,
                                                      float(right->getPixelAspect()));
    if (!_node->isInterrupted())
        detectFeatures(leftKeys, left);
    _node->setProgress(0.25f);
    if (!_node->isInterrupted())
        detectFeatures(rightKeys, right);
    _node->setProgress(0.5f);

    Geomkit::KeypointTracker keypoints(kKeypointRatioThreshold, true, false);
    keypoints.scene = &scratch;
    keypoints.matchThreshold = StructureAndMotionParameters::TRACK_MATCH_THRESHOLD;
    keypoints.initializeNewTracks(leftKeys, true);
    keypoints.updateTracks(leftKeys, rightKeys);
    _node->setProgress(0.75f);

    Geomkit::KLTFeatureDetector corners;
    corners.patchSize = StructureAndMotionParameters::TRACK_FEATURE_PATCH_SIZE;
    corners.featureSeparation = kCornerSeparation;
    corners.featureSpread = kCornerSpread;
    corners.minFeatureSeparation = kCornerSeparation;
    corners.refine = true;
    Geomkit::HomographyTracker tracker;
    tracker.scene = &scene;
    tracker.detector = &corners;
    tracker.featurePatchSize = StructureAndMotionParameters::TRACK_FEATURE_PATCH_SIZE;
    tracker.matchThreshold = kCornerMatchThreshold;
    tracker.maxWindowScale = kMaxWindowScale;
    tracker.minLevelDivisor = kMinLevelDivisor;
    tracker.maxReturnDistance = kCornerReturnDistance;
    tracker.FeatureTracker::detectFeatures(left, kCornerCount, StructureAndMotionParameters::TRACK_SEED_RATE);
    tracker.initializeNewTracks(left, true);
    if (!left->getFeatures().empty()) {
        tracker.initializeTrack(leftKeys, rightKeys);
        tracker.GradientTracker::updateTracks(left, right);
        tracker.postTrack();
    }
    _node->setProgress(1.0f);
    left->removeUntrackedFeatures();
    left->releaseImages();
    right->releaseImages();
    return !left->getFeatures().empty();
}

bool B_SolverEffect::createMatchesFromTracks(CameraFeatureMatch* record, Geomkit::Camera* left,
                                             Geomkit::Camera* right, bool useCameras)
{
    Pointainer<Geomkit::FeatureMatch> candidates;
    for (Geomkit::Feature* feature : left->getFeatures()) {
        Geomkit::FeatureTrack* track = feature->getFeatureTrack();
        Geomkit::Feature* partner = track ? track->getFeature(right) : nullptr;
        if (!partner)
            continue;
        auto* candidate = new Geomkit::FeatureMatch;
        candidate->first = feature;
        candidate->second = partner;
        candidate->score = 1.0f;
        candidates.push_back(candidate);
    }

    std::vector<Geomkit::FeatureMatch*> all(candidates.begin(), candidates.end());
    std::vector<Geomkit::FeatureMatch*> inliers;
    Geomkit::FundamentalMatrixCalculator calculator;
    calculator.sampleCount = StructureAndMotionParameters::F_MAPSAC_ITERATIONS;
    calculator.threshold = double(StructureAndMotionParameters::SQR_DISTANCE_THRESHOLD);
    calculator.interruptor = _node->getInterruptor();
    calculator.setFeatureMatches(&all);
    calculator.inlierMatches = &inliers;
    Geomkit::FundamentalMatrix F(Matrix33d::Identity());
    if (useCameras) {
        calculator.threshold = double(16.0f * StructureAndMotionParameters::SQR_DISTANCE_THRESHOLD);
        F.set(left->getConditionedProjectionMatrix(), right->getConditionedProjectionMatrix());
        calculator.calculateInlierMatches(F);
    } else {
        calculator.calculateFundamentalMatrix(F);
    }

    std::vector<MatchedFeaturePair> pairs;
    pairs.reserve(inliers.size());
    for (const Geomkit::FeatureMatch* inlier : inliers) {
        const GvVec2& l = inlier->first->getPosition();
        const GvVec2& r = inlier->second->getPosition();
        pairs.push_back({double(l.x), double(l.y), double(r.x), double(r.y), false});
    }
    RightViewAlignment alignment(_node->getInputFormat(0));
    if (!alignment.fit(pairs))
        return false;
    std::vector<double> residuals(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i)
        residuals[i] = alignment.correctedRightY(pairs[i]) - pairs[i].leftY;
    const double bound = MatchResidualBound(residuals, alignment.tolerance(kMatchAlignmentTolerance),
                                       alignment.tolerance(kMatchSpreadFloor));
    for (std::size_t i = 0; i < inliers.size(); ++i) {
        if (!(std::abs(residuals[i]) < bound))
            continue;
        auto* match = new Geomkit::FeatureMatch;
        match->first = inliers[i]->first;
        match->second = inliers[i]->second;
        match->score = 1.0f;
        record->featureMatches.push_back(match);
    }
    return record->featureMatches.size() > kSufficientMatches;
}

} // namespace Zelkor::Binoq

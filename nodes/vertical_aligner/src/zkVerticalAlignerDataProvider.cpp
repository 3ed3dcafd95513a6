/*
 * Answers questions about the analysis by passing them to the provider above the node, so a query
 * climbs a chain of aligners and each one adds its own correction on the way back down. Keys,
 * match counts and the camera's presence pass through unchanged, while matches, cameras and
 * transforms are warped by the two samplers that doAlignmentCalculation fills. Matrix queries
 * first go through checkForValidMatrixUpdate, which refuses modes that are not passed on. No
 * result is stored between calls.
 */
#include "zkVerticalAlignerDataProvider.h"

#include "zkVerticalAligner.h"

#include <binoq/zkBinoqAlignmentCalculator.h>
#include <binoq/zkBinoqAlignmentMapping.h>

namespace Zelkor::Binoq {

namespace {

const char* const kLocalAlignmentRefusal =
    "Cannot pass B_Solver alignment data down-stream in 'Local alignment' mode. Switch off 'Local alignment' or "
    "add a new B_Solver node.";
const char* const kVerticalSkewRefusal =
    "Cannot pass B_Solver alignment data down-stream in 'Vertical skew' mode. Switch off 'Vertical skew' or add a "
    "new B_Solver node.";

Qv::Image::Box FormatBox(B_VerticalAligner& aligner)
{
    const ZkRectI format = aligner.getInputFormat(0);
    return Qv::Image::Box(format.x, format.y, format.r, format.t);
}

} // namespace

// Looked up again on each call, so a change in the node tree needs no invalidation here. The
// result may be null, which each caller has to handle.
BinoqDataProviderI* B_VerticalAlignerDataProvider::upstream() const
{
    return GetUpstreamDataProvider(_aligner);
}

std::uint64_t B_VerticalAlignerDataProvider::getNumKeys()
{
    BinoqDataProviderI* above = upstream();
    return above ? above->getNumKeys() : 0;
}

bool B_VerticalAlignerDataProvider::getIsKeyframe(int frame) const
{
    const BinoqDataProviderI* above = upstream();
    return above && above->getIsKeyframe(frame);
}

bool B_VerticalAlignerDataProvider::getIsMatchMoveCameraConnected() const
{
    const BinoqDataProviderI* above = upstream();
    return above && above->getIsMatchMoveCameraConnected();
}

// Without a provider above the result is false and both outputs keep the caller's values.
bool B_VerticalAlignerDataProvider::getKeyframes(double time, int& before, int& after)
{
    BinoqDataProviderI* above = upstream();
    return above && above->getKeyframes(time, before, after);
}

std::uint64_t B_VerticalAlignerDataProvider::getNumFeatureMatches(int key)
{
    BinoqDataProviderI* above = upstream();
    return above ? above->getNumFeatureMatches(key) : 0;
}

// The calculator reads the analysis from the given provider, and callers hand in the one above,
// whose data does not yet contain this node's correction. The switches and the format are read
// from the node on each call.
bool B_VerticalAlignerDataProvider::doAlignmentCalculation(BinoqAlignmentSampler& left, BinoqAlignmentSampler& right,
                                                           BinoqDataProviderI* provider, double time)
{
    BinoqAlignmentCalculator calculator(BinoqAlignEnum(_aligner->getAlignWhat()),
                                        _aligner->getGlobalAlignmentMethod(), FormatBox(*_aligner));
    return calculator.calculateVerticalAlignment(provider, left, right, time);
}

// Local alignment varies from pixel to pixel, so no single matrix can describe it. With both modes
// on, only the local alignment message is sent.
bool B_VerticalAlignerDataProvider::checkForValidMatrixUpdate()
{
    if (_aligner->getIsLocalAlignment()) {
        _aligner->sendErrorMessage(kLocalAlignmentRefusal);
        return false;
    }
    // A bit test, as the skew may be combined with other switches in the method flags.
    if (_aligner->getGlobalAlignmentMethod() & kAlignVerticalSkew) {
        _aligner->sendErrorMessage(kVerticalSkewRefusal);
        return false;
    }
    return true;
}

// Serves 3 x 3 transforms and 3 x 4 cameras alike, as the 3 x 3 warp multiplies from the left and
// so applies after everything done above. Both samplers are computed before either matrix is
// touched. On failure the matrices still hold the uncorrected values from above, so callers must
// heed the result.
template <class Matrix>
bool B_VerticalAlignerDataProvider::correct(Matrix& left, Matrix& right, BinoqDataProviderI* above, double time)
{
    BinoqAlignmentSampler leftSampler;
    BinoqAlignmentSampler rightSampler;
    if (!doAlignmentCalculation(leftSampler, rightSampler, above, time))
        return false;
    left = leftSampler.getOutputWarp() * left;
    right = rightSampler.getOutputWarp() * right;
    return true;
}

bool B_VerticalAlignerDataProvider::getFeatureMatches(std::vector<MatchedFeaturePair>& matches, int key)
{
    // Fails without an error message, unlike the matrix queries. Vertical skew is not refused
    // here, because matches are moved point by point and need no matrix.
    if (_aligner->getIsLocalAlignment())
        return false;
    BinoqDataProviderI* above = upstream();
    if (!above)
        return false;
    BinoqAlignmentSampler left;
    BinoqAlignmentSampler right;
    // The alignment comes first, so a failed calculation leaves the caller's matches untouched.
    if (!doAlignmentCalculation(left, right, above, double(key)) || !above->getFeatureMatches(matches, key))
        return false;
    for (MatchedFeaturePair& match : matches) {
        ForwardGlobalCorrection(left, match.leftX, match.leftY);
        ForwardGlobalCorrection(right, match.rightX, match.rightY);
    }
    return true;
}

bool B_VerticalAlignerDataProvider::getCameraData(Matrix34d& left, Matrix34d& right, double& horizontalAperture,
                                                  int key)
{
    if (!checkForValidMatrixUpdate())
        return false;
    BinoqDataProviderI* above = upstream();
    if (!above || !above->getCameraData(left, right, horizontalAperture, key))
        return false;
    return correct(left, right, above, double(key));
}

bool B_VerticalAlignerDataProvider::getMatchMoveCamera(Matrix34d& left, Matrix34d& right, double& horizontalAperture,
                                                       double& verticalAperture)
{
    if (!checkForValidMatrixUpdate())
        return false;
    BinoqDataProviderI* above = upstream();
    if (!above || !above->getMatchMoveCamera(left, right, horizontalAperture, verticalAperture))
        return false;
    // This query has no key or time argument, so the correction is taken at the node's current
    // frame.
    return correct(left, right, above, _aligner->getFrame());
}

bool B_VerticalAlignerDataProvider::getAlignmentTransform(Matrix33d& left, Matrix33d& right, double time)
{
    if (!checkForValidMatrixUpdate())
        return false;
    BinoqDataProviderI* above = upstream();
    if (!above || !above->getAlignmentTransform(left, right, time))
        return false;
    // If the aligners above give A and this node's warp is W, the caller receives W * A for each
    // view.
    return correct(left, right, above, time);
}

bool B_VerticalAlignerDataProvider::calculateGlobalAlignment(BinoqAlignmentSampler& left, BinoqAlignmentSampler& right,
                                                             double time)
{
    // With all switches off this succeeds even without a provider above, so local alignment can be
    // used with no global one. The modes refused to nodes below are not checked here.
    if (_aligner->getGlobalAlignmentMethod() == 0) {
        const Qv::Image::Box format = FormatBox(*_aligner);
        left.reset(format);
        right.reset(format);
        return true;
    }
    BinoqDataProviderI* above = upstream();
    return above && doAlignmentCalculation(left, right, above, time);
}

} // namespace Zelkor::Binoq

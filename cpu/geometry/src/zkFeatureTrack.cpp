/*
 * Holds the features that show one scene point in several cameras, ordered by frame and then by
 * view, with a running mean of their strengths. Additions end in addFeature, which also points the
 * feature back at this track. Once setAppearance has stored a reference patch, updateTrack lets a
 * feature in only if addValidFeature can align that patch to the feature's image by an affine warp
 * and the two correlate well enough. The track does not own its features: its destructor just
 * unlinks them.
 */
#include "geometry/zkFeatureTrack.h"

#include "geometry/zkCamera.h"
#include "geometry/zkFeature.h"
#include "geometry/zkPoint3D.h"

#include <Eigen/Dense>

#include <algorithm>
#include <climits>
#include <cmath>

namespace Zelkor::Geomkit {

FeatureTrack::FeatureTrack(Feature* feature)
{
    if (feature)
        addFeature(feature, 1.0f);
}

FeatureTrack::~FeatureTrack()
{
    if (_point)
        _point->detachFeatureTrack(this);
    // The features live on, and ~Feature calls removeFeature through _track, so a pointer left
    // here would lead into a destroyed track.
    for (Feature* feature : _features)
        feature->_track = nullptr;
}

bool FeatureTrack::hasSurveyPoint3D() const
{
    return _point && _point->getIsSurveyPoint();
}

int FeatureTrack::getTrackLength(int view) const
{
    return int(std::count_if(_features.begin(), _features.end(), [view](const Feature* f) {
        return f->getCamera() && f->getCamera()->getView() == view;
    }));
}

int FeatureTrack::getPrincipalTrackLength() const
{
    return int(std::count_if(_features.begin(), _features.end(), [](const Feature* f) {
        return f->getCamera() && f->getCamera()->getIsPrincipal();
    }));
}

// A null camera matches the first feature that has no camera.
Feature* FeatureTrack::getFeature(const Camera* camera) const
{
    for (Feature* feature : _features)
        if (feature->getCamera() == camera)
            return feature;
    return nullptr;
}

// Frames are compared exactly, without tolerance. When several views share the frame, the first in
// list order is returned.
Feature* FeatureTrack::getFeature(double frame) const
{
    for (Feature* feature : _features)
        if (feature->getCamera() && feature->getCamera()->getFrame() == frame)
            return feature;
    return nullptr;
}

void FeatureTrack::addFeature(Feature* feature, float strength)
{
    if (!feature)
        return;
    feature->setFeatureStrength(strength);
    if (_features.empty()) {
        _initFeature = feature;
        _meanStrength = strength;
        _features.push_back(feature);
    } else {
        const float n = float(_features.size());
        // Running mean without storing a sum: three features at mean 0.8 plus one of 0.4 give (3 *
        // 0.8 + 0.4) / 4 = 0.7.
        _meanStrength = (n * _meanStrength + strength) / (n + 1.0f);
        // A feature without a camera sorts as frame and view below every camera.
        const Camera* camera = feature->getCamera();
        const double frame = camera ? camera->getFrame() : -HUGE_VAL;
        const int view = camera ? camera->getView() : INT_MIN;
        auto at = _features.begin();
        auto frameOf = [](const Feature* f) { return f->getCamera() ? f->getCamera()->getFrame() : -HUGE_VAL; };
        auto viewOf = [](const Feature* f) { return f->getCamera() ? f->getCamera()->getView() : INT_MIN; };
        // The first loop passes the earlier frames, the second the lower views within the same
        // frame. With (frame, view) entries (10, 0), (10, 2), (12, 0), a new (10, 1) stops before
        // (10, 2).
        while (at != _features.end() && frameOf(*at) < frame)
            ++at;
        while (at != _features.end() && frameOf(*at) == frame && viewOf(*at) < view)
            ++at;
        // A feature listed anywhere already keeps its one entry.
        if (std::find(_features.begin(), _features.end(), feature) == _features.end())
            _features.insert(at, feature);
    }
    feature->_track = this;
}

void FeatureTrack::removeFeature(Feature* feature)
{
    const auto at = std::find(_features.begin(), _features.end(), feature);
    if (at == _features.end())
        return;
    feature->_track = nullptr;
    _features.erase(at);
    // The replacement is the first feature in frame order, not the one added next after the
    // removed one.
    if (_initFeature == feature)
        _initFeature = _features.empty() ? nullptr : _features.front();
}

// Takes over the other track's features one by one through addFeature, so they are sorted in and
// relinked here. The other track is left empty but not deleted, and keeps its 3D point.
void FeatureTrack::mergeTrack(FeatureTrack* other)
{
    if (!other || other == this)
        return;
    // The list is emptied before relinking; otherwise the other track's destructor would later
    // clear the _track of features that now belong here. The clear() is needed because a
    // moved-from list has no guaranteed content.
    const std::list<Feature*> features = std::move(other->_features);
    other->_features.clear();
    other->_initFeature = nullptr;
    // Individual strengths are not carried over: each feature arrives with the mean of its old
    // track.
    for (Feature* feature : features)
        addFeature(feature, other->_meanStrength);
}

bool FeatureTrack::updateTrack(Feature* feature, float threshold, bool add)
{
    // A zero window means no reference patch is stored, so there is nothing to compare with and
    // the feature is accepted unchecked at full strength.
    if (_supportWindow != 0)
        return addValidFeature(feature, threshold, add);
    if (add)
        addFeature(feature, 1.0f);
    return true;
}

namespace {

bool hasPixels(const ZkTextureF& image)
{
    return image.GetVoidData() && image.xIndexer.resolution > 0 && image.yIndexer.resolution > 0;
}

// Inside the image on both axes: image coordinates offset .. offset + resolution - 1, inclusive.
bool inside(const ZkTexIndexer& image, float x, float y)
{
    return x >= float(image.xIndexer.offset) && x <= float(image.xIndexer.offset + image.xIndexer.resolution - 1) &&
           y >= float(image.yIndexer.offset) && y <= float(image.yIndexer.offset + image.yIndexer.resolution - 1);
}

} // namespace

// Stores the reference patch, row by row, as brightness differences from its own mean, which makes
// later comparisons independent of a constant brightness offset. A half size of 7 gives 15 * 15 =
// 225 cells. The arguments are checked first, so a call refused there leaves an earlier patch
// intact.
bool FeatureTrack::setAppearance(Feature* feature, int halfSize)
{
    const Camera* camera = feature ? feature->getCamera() : nullptr;
    if (!camera || !hasPixels(camera->workingImage) || halfSize < 0)
        return false;
    const ZkTextureF& image = camera->workingImage;
    const int side = 2 * halfSize + 1;
    _supportWindow = halfSize;
    _appearance.assign(std::size_t(side) * std::size_t(side), 0.0f);
    // Feature positions are in unscaled pixels, while the working image may be smaller or larger.
    const float k = float(camera->getWorkingScale());
    const float cx = feature->getPosition().x * k, cy = feature->getPosition().y * k;
    int counted = 0;
    double sum = 0.0;
    std::size_t cell = 0;
    for (int i = -halfSize; i <= halfSize; ++i) {
        for (int j = -halfSize; j <= halfSize; ++j, ++cell) {
            const float x = cx + float(j), y = cy + float(i);
            if (inside(image, x, y)) {
                _appearance[cell] = image.BiLerpPixel(x, y).c[0];
                sum += _appearance[cell];
                ++counted;
            } else {
                _appearance[cell] = -1.0f;
            }
        }
    }
    // A patch that crosses the image border is dropped whole, and the window goes back to 0 so
    // that updateTrack sees no patch.
    if (counted < side * side) {
        _supportWindow = 0;
        _appearance.clear();
        return false;
    }
    const float mean = float(sum / counted);
    for (float& v : _appearance)
        v = v >= 0.0f ? v - mean : 0.0f;
    return true;
}

// Fits the stored patch to the image around the feature with a Gauss-Newton search for a 2x2 warp,
// then tests the warp's change of area and the correlation. The feature's position is never moved.
// With add false this is a pure test that leaves the track unchanged.
bool FeatureTrack::addValidFeature(Feature* feature, float threshold, bool add)
{
    const Camera* camera = feature ? feature->getCamera() : nullptr;
    const int h = _supportWindow;
    if (h == 0 || !camera || !hasPixels(camera->workingImage) || camera->gradientImage.xIndexer.resolution <= 0)
        return false;
    const ZkTextureF& image = camera->workingImage;
    const ZkTextureVec2& gradient = camera->gradientImage;
    const int side = 2 * h + 1;
    const float k = float(camera->getWorkingScale());
    const float cx = feature->getPosition().x * k, cy = feature->getPosition().y * k;
    // Converting a NaN or an out-of-range float to int is undefined, so such centres must be
    // refused before the int casts below.
    if (!std::isfinite(cx) || !std::isfinite(cy) || std::fabs(cx) > 1e7f || std::fabs(cy) > 1e7f)
        return false;

    // The mean of the stored pixels of the window around the centre.
    double sum = 0.0;
    int counted = 0;
    // Whole pixels are read here, from the centre truncated to int, whereas the fit interpolates.
    // This mean then stays fixed while the warp changes.
    for (int row = int(cy) - h; row <= int(cy) + h; ++row)
        for (int column = int(cx) - h; column <= int(cx) + h; ++column)
            if (inside(image, float(column), float(row))) {
                sum += image.GetPixel(column, row).c[0];
                ++counted;
            }
    if (counted < side * side)
        return false;
    const double mean = sum / counted;

    // The warp (a, b; c, d) of patch cell (j, i) to (cx + a j + b i, cy + c j + d i); parameters in the
    // order (a, c, b, d).
    Eigen::Vector4d warp(1.0, 0.0, 0.0, 1.0);
    // There is no translation term: cell (0, 0) stays on the feature's centre whatever the warp.
    auto at = [&](int j, int i) {
        return GvVec2(cx + float(warp(0) * j + warp(2) * i), cy + float(warp(1) * j + warp(3) * i));
    };
    for (int iteration = 0; iteration < 5; ++iteration) {
        Eigen::Matrix4d normal = Eigen::Matrix4d::Zero();
        Eigen::Vector4d rhs = Eigen::Vector4d::Zero();
        int contributing = 0;
        std::size_t cell = 0;
        for (int i = -h; i <= h; ++i) {
            for (int j = -h; j <= h; ++j, ++cell) {
                const GvVec2 p = at(j, i);
                if (!inside(image, p.x, p.y))
                    continue;
                const GvVec2 g = gradient.BiLerpPixel(p.x, p.y);
                // A cell without gradient says nothing about the warp. It is also not counted, and
                // one uncounted cell is enough to reject the feature below.
                if (g.x == 0.0f && g.y == 0.0f)
                    continue;
                // Derivatives of the image value by a, c, b and d. The order must match that of
                // the warp vector, since the step is added to it directly.
                const Eigen::Vector4d J(double(g.x) * j, double(g.y) * j, double(g.x) * i, double(g.y) * i);
                // Patch minus image, so the solved step is added to the warp, not subtracted.
                const double r = double(_appearance[cell]) - (double(image.BiLerpPixel(p.x, p.y).c[0]) - mean);
                normal += J * J.transpose();
                rhs += J * r;
                ++contributing;
            }
        }
        if (contributing < side * side)
            return false;
        const Eigen::LLT<Eigen::Matrix4d> cholesky(normal);
        // The factorisation fails when the normal matrix is not positive definite, for example
        // when all gradients point the same way and leave part of the warp undetermined.
        if (cholesky.info() != Eigen::Success)
            return false;
        Eigen::Vector4d step = cholesky.solve(rhs);
        const double s = step.cwiseAbs().maxCoeff();
        if (!std::isfinite(s))
            return false;
        // Limits the largest change of a parameter to 0.2 per iteration: s = 0.5 scales the step
        // by 0.4. For s = 0 the quotient is infinite and the factor stays 1.
        step *= std::min(1.0, 0.2 / s);
        warp += step;
        // s is the size before limiting, so a shortened step never counts as converged.
        if (s <= 0.025)
            break;
    }

    double A = 0.0, B = 0.0, C = 0.0;
    std::size_t cell = 0;
    for (int i = -h; i <= h; ++i) {
        for (int j = -h; j <= h; ++j, ++cell) {
            const GvVec2 p = at(j, i);
            if (!inside(image, p.x, p.y))
                continue;
            const double T = _appearance[cell];
            const double I = double(image.BiLerpPixel(p.x, p.y).c[0]) - mean;
            A += T * T;
            B += I * I;
            C += T * I;
        }
    }
    const double a = warp(0), c = warp(1), b = warp(2), d = warp(3);
    // Product of the lengths of the warp's two columns, which is the area scale when they are
    // perpendicular. It must lie between 0.5 and 2: lengths 1.2 and 1.2 give 1.44 and pass, 1.5
    // and 1.5 give 2.25 and fail.
    const double q = std::sqrt((a * a + c * c) * (b * b + d * d));
    if (!(std::min(q, 1.0 / q) > 0.5))
        return false;
    const double ncc = C / std::sqrt(A * B);
    // Written as a negation so that NaN is rejected too, which arises as 0 / 0 when the patch or
    // the image window is uniform.
    if (!(ncc > double(threshold)))
        return false;
    // The correlation becomes the feature's strength and so enters the track's mean.
    if (add)
        addFeature(feature, float(ncc));
    return true;
}

} // namespace Zelkor::Geomkit

#include "geometry/zkFeatureTrack.h"

#include "geometry/zkCamera.h"
#include "geometry/zkFeature.h"
#include "geometry/zkPoint3D.h"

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

Feature* FeatureTrack::getFeature(const Camera* camera) const
{
    for (Feature* feature : _features)
        if (feature->getCamera() == camera)
            return feature;
    return nullptr;
}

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
        _meanStrength = (n * _meanStrength + strength) / (n + 1.0f);
        // A feature without a camera sorts as frame and view below every camera.
        const Camera* camera = feature->getCamera();
        const double frame = camera ? camera->getFrame() : -HUGE_VAL;
        const int view = camera ? camera->getView() : INT_MIN;
        auto at = _features.begin();
        auto frameOf = [](const Feature* f) { return f->getCamera() ? f->getCamera()->getFrame() : -HUGE_VAL; };
        auto viewOf = [](const Feature* f) { return f->getCamera() ? f->getCamera()->getView() : INT_MIN; };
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
    if (_initFeature == feature)
        _initFeature = _features.empty() ? nullptr : _features.front();
}

void FeatureTrack::mergeTrack(FeatureTrack* other)
{
    if (!other || other == this)
        return;
    const std::list<Feature*> features = std::move(other->_features);
    other->_features.clear();
    other->_initFeature = nullptr;
    for (Feature* feature : features)
        addFeature(feature, other->_meanStrength);
}

bool FeatureTrack::updateTrack(Feature* feature, float, bool add)
{
    if (add)
        addFeature(feature, 1.0f);
    return true;
}

} // namespace Zelkor::Geomkit

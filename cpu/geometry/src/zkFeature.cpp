/*
 * Keeps a feature's conditioned position in step with its pixel position and camera: changing
 * either recomputes it as soon as a camera is set. Questions about the 3D point, survey state and
 * golden state go to the track, and give null or false without one.
 */
#include "geometry/zkFeature.h"

#include "geometry/zkCamera.h"
#include "geometry/zkFeatureTrack.h"
#include "geometry/zkPoint3D.h"

#include <cmath>

namespace Zelkor::Geomkit {

namespace {

float roundToThousandth(float v)
{
    // Halves go up, not away from zero: 0.0625 becomes 0.063 but -0.0625 becomes -0.062.
    return float(std::floor(double(v) * 1000.0 + 0.5) / 1000.0);
}

} // namespace

Feature::~Feature()
{
    if (_track)
        _track->removeFeature(this);
}

void Feature::setPosition(const GvVec2& position)
{
    _position = GvVec2(roundToThousandth(position.x), roundToThousandth(position.y));
    if (_camera)
        updateConditionedPosition();
}

void Feature::setCamera(Camera* camera)
{
    _camera = camera;
    if (_camera)
        updateConditionedPosition();
}

void Feature::updateConditionedPosition()
{
    const ZkRectI& box = _camera->getWorkingBox();
    // Box bounds are inclusive: 0 to 1919 gives a width of 1920, so x = 960 maps to 0.
    const double w = double(box.r - box.x + 1);
    const double h = double(box.t - box.y + 1);
    _conditionedPosition = GvVec2(float(2.0 * double(_position.x) / w - 1.0), float(2.0 * double(_position.y) / h - 1.0));
}

Point3D* Feature::getPoint3D() const
{
    return _track ? _track->getPoint3D() : nullptr;
}

bool Feature::hasSurveyPoint3D() const
{
    return _track && _track->hasSurveyPoint3D();
}

bool Feature::getIsGolden() const
{
    return _track && _track->getIsGolden();
}

} // namespace Zelkor::Geomkit

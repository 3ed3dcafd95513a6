/*
 * Converts points between distorted and undistorted positions under a two-coefficient radial lens
 * model with cross terms. Points are first moved into normalised coordinates centred on the image,
 * where the model's centre and coefficients apply, and are scaled back afterwards. Undistorting is
 * a direct formula, while distorting has no closed form here and is solved by iteration, using the
 * handler's coefficients.
 */
#include "geometry/zkLensDistortion.h"


#include <algorithm>
#include <cmath>

namespace Zelkor::LensDistortion {

// The squeeze isn't tested because the handler only divides coefficients by it, so it has no
// effect when they are all zero.
bool LensModel::isAllZero() const
{
    const bool coefficientsZero =
        std::all_of(coefficients.begin(), coefficients.end(), [](float k) { return k == 0.0f; });
    return coefficientsZero && centreX == 0.0f && centreY == 0.0f && xCrossTerm == 0.0f && yCrossTerm == 0.0f;
}

NormalisationParams NormalisationParams::forBox(float width, float height, double pixelAspect)
{
    NormalisationParams params;
    params.area[1] = int(width);
    params.area[3] = int(height);
    // Half the longer side is the unit on both axes, which keeps the radius isotropic. A 1920 x
    // 1080 box with aspect 1 has scale 960 and offset (960, 540), so its corner (1920, 1080)
    // becomes (1, 0.5625).
    const float s = std::max(width, height) / 2.0f;
    params.scale[0] = pixelAspect != 1.0 ? float(s / pixelAspect) : s;
    params.scale[1] = s;
    params.offset[0] = width / 2.0f;
    params.offset[1] = height / 2.0f;
    return params;
}

LensDistortionHandler::LensDistortionHandler(const LensModel& model, const NormalisationParams& params)
    : _cx(model.centreX), _cy(model.centreY), _params(params)
{
    // The squeeze affects just the x terms and must be nonzero. Missing coefficients count as
    // zero, and those after the second are ignored.
    const float q = model.hasSqueeze ? model.squeeze : 1.0f;
    _k1 = model.coefficients.size() > 0 ? model.coefficients[0] : 0.0f;
    _k2 = model.coefficients.size() > 1 ? model.coefficients[1] : 0.0f;
    _k1x = _k1 / q;
    _k2x = _k2 / q;
    _crossX = double(model.xCrossTerm) / double(q);
    _crossY = double(model.yCrossTerm);
}

GvVec2 LensDistortionHandler::normalise(const GvVec2& p) const
{
    return {(p.x - _params.offset[0]) / _params.scale[0], (p.y - _params.offset[1]) / _params.scale[1]};
}

GvVec2 LensDistortionHandler::unnormalise(const GvVec2& p) const
{
    return {p.x * _params.scale[0] + _params.offset[0], p.y * _params.scale[1] + _params.offset[1]};
}

// Divides each centred coordinate by its own polynomial in the squared radius, where the cross
// term uses the other axis. With k1 = 0.1, no other terms and the centre at 0, the point (1, 0)
// moves to 1 / 1.1, about 0.909.
GvVec2 LensDistortionHandler::undistortNormalisedPoint(const GvVec2& n) const
{
    const double dx = double(n.x - _cx), dy = double(n.y - _cy);
    const double r2 = dx * dx + dy * dy;
    const double ux = dx / (1.0 + _k1x * r2 + _crossX * dy * dy + _k2x * r2 * r2);
    const double uy = dy / (1.0 + _k1 * r2 + _crossY * dx * dx + _k2 * r2 * r2);
    return {float(ux) + _cx, float(uy) + _cy};
}

GvVec2 LensDistortionHandler::undistort(const GvVec2& position) const
{
    return unnormalise(undistortNormalisedPoint(normalise(position)));
}

void LensDistortionHandler::undistortPoints(std::vector<GvVec2>& positions) const
{
    for (GvVec2& p : positions)
        undistortPoint(p);
}

// Samples the four corners and the four edge midpoints, since distortion bends straight edges and
// the extreme may lie away from the corners. The result is rounded to whole coordinates.
GvBox2 LensDistortionHandler::getBoundingBox(const GvBox2& box) const
{
    const float mx = (box.xmin + box.xmax) / 2.0f, my = (box.ymin + box.ymax) / 2.0f;
    const GvVec2 points[8] = {{box.xmin, box.ymin}, {box.xmax, box.ymin}, {box.xmin, box.ymax}, {box.xmax, box.ymax},
                              {mx, box.ymin},       {mx, box.ymax},       {box.xmin, my},       {box.xmax, my}};
    // Rounds halves upwards for negative values too: -2.5 has floor -3 and remainder 0.5, giving
    // -2.
    auto round = [](float v) {
        const float f = std::floor(v);
        return v - f >= 0.5f ? f + 1.0f : f;
    };
    // The min and max below start from this default value, so it has to be an empty box for the
    // result to fit the points alone.
    GvBox2 result;
    for (const GvVec2& p : points) {
        const GvVec2 u = undistort(p);
        const float x = round(u.x), y = round(u.y);
        result.xmin = std::min(result.xmin, x);
        result.xmax = std::max(result.xmax, x);
        result.ymin = std::min(result.ymin, y);
        result.ymax = std::max(result.ymax, y);
    }
    return result;
}

GvVec2 DisplacementCalculator::distortPoint(const GvVec2& position) const
{
    return _handler.unnormalise(iterate(_handler.normalise(position), false));
}

// Takes and returns normalised coordinates. The result is the distorted position itself, not an
// offset from the input.
GvVec2 DisplacementCalculator::calculateDisplacement(const GvVec2& normalised) const
{
    return iterate(normalised, false);
}

GvVec2 DisplacementCalculator::calculateCornerDisplacement(const GvVec2& normalised) const
{
    return iterate(normalised, true);
}

// Looks for the (X, Y) that undistorts to the given point, both measured from the distortion
// centre. The loop runs at most _iterations times and keeps the latest accepted estimate when it
// stops early.
GvVec2 DisplacementCalculator::iterate(const GvVec2& normalised, bool corner) const
{
    const LensDistortionHandler& h = _handler;
    const double dx = double(normalised.x - h._cx), dy = double(normalised.y - h._cy);
    const double r2 = dx * dx + dy * dy;
    // The starting guess applies the polynomial at the undistorted radius, which is close when
    // distortion is small. For k1 = 0.1 and dx = 0.90909 on the axis it gives 0.9842, and one step
    // brings that to about 0.9999, the solution being 1.
    double X = dx * (1.0 + h._k1x * r2 + h._crossX * dy * dy + h._k2x * r2 * r2);
    double Y = dy * (1.0 + h._k1 * r2 + h._crossY * dx * dx + h._k2 * r2 * r2);
    const double bound = 2.0 * std::sqrt(r2);
    for (int step = 0; step < _iterations; ++step) {
        const double L = X * X + Y * Y;
        const double mx = 1.0 + h._k1x * L + h._crossX * Y * Y + h._k2x * L * L;
        const double my = 1.0 + h._k1 * L + h._crossY * X * X + h._k2 * L * L;
        // How far undistorting the current estimate misses the target; both are zero at a
        // solution.
        const double rx = X / mx - dx, ry = Y / my - dy;
        const double a = 1.0 / mx - (2 * h._k1x * X + 4 * h._k2x * X * X * X + 4 * h._k2x * X * Y * Y) * X / (mx * mx);
        const double b = (2 * h._k1x * Y + 2 * h._crossX * Y + 2 * h._k2x * X * X * Y + 4 * h._k2x * Y * Y * Y) * X /
                         (mx * mx);
        const double c = (2 * h._k1 * X + 2 * h._crossY * X + 2 * h._k2 * X * X * X + 4 * h._k2 * X * Y * Y) * Y /
                         (my * my);
        const double d = 1.0 / my - (2 * h._k1 * Y + 4 * h._k2 * X * X * Y + 4 * h._k2 * Y * Y * Y) * Y / (my * my);
        const double det = a * d - b * c;
        // No step can be computed from a zero or non-finite determinant, so the last estimate
        // stands.
        if (det == 0.0 || !std::isfinite(det))
            break;
        const double nx = X - (d * rx - b * ry) / det;
        const double ny = Y - (-c * rx + a * ry) / det;
        if (nx == X && ny == Y)
            break;
        // Corner mode rejects a step that lands beyond twice the input radius and keeps the
        // estimate before it, which stops a strong polynomial from throwing a corner far out.
        if (corner && std::sqrt(nx * nx + ny * ny) > bound)
            break;
        X = nx;
        Y = ny;
    }
    return {float(X) + h._cx, float(Y) + h._cy};
}

} // namespace Zelkor::LensDistortion

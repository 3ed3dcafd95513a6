/*
 * Builds the two-camera scene and answers, pixel by pixel, what an exact depth or disparity image
 * of it holds. Scene::Make turns the camera settings into projections and caches the inverse of
 * each left block; inverseDepth and disparity shoot a ray through a pixel centre, cut it with the
 * plane and measure or reproject the hit. SceneNode serves these values row by row. It reads the
 * one scene behind CurrentScene(), which must be filled before the node validates, since _validate
 * copies format, box and channels from it.
 */
#include "zkDepthTestScene.h"

#include <Qv/Image/Channel.h>
#include <Qv/Image/Format.h>
#include <Qv/Image/Row.h>

#include <Eigen/Dense>

#include <cmath>
#include <limits>
#include <string>

namespace DepthTesting {

using namespace Qv::Image;
using Zelkor::Matrix33d;

namespace {

constexpr float kNoDepth = std::numeric_limits<float>::max();

// The rightmost factor acts first on a column vector: with degrees (0, 90, 90) the z turn takes
// the x axis to y, and the y turn leaves it there.
Matrix33d Rotation(const Vector3d& degrees)
{
    const auto about = [](double angle, const Vector3d& axis) {
        return Matrix33d(Eigen::AngleAxisd(angle * M_PI / 180.0, axis).toRotationMatrix());
    };
    // The host camera turns about z, then x, then y.
    return about(degrees(1), Vector3d::UnitY()) * about(degrees(0), Vector3d::UnitX()) *
           about(degrees(2), Vector3d::UnitZ());
}

struct Ray {
    Vector3d centre;
    Vector3d direction;
};

// With P = [M | p], the centre is the point that P sends to zero. The point centre + t * direction
// projects to t * (x + 0.5, y + 0.5, 1), so a positive t lies in front of the camera.
Ray RayOf(const Matrix34d& P, const Matrix33d& inverse, int x, int y)
{
    return {-inverse * P.col(3), inverse * Vector3d(x + 0.5, y + 0.5, 1.0)};
}

// Solves n . (centre + t * direction) + k = 0 for t, so the ray must not run parallel to the
// plane. For an unrotated camera at the origin, the image centre has direction (0, 0, -1), and the
// default plane gives t = 8.
Vector3d OnPlane(const Ray& ray, const Vector4d& plane)
{
    const Vector3d n = plane.head<3>();
    return ray.centre + ray.direction * (-(n.dot(ray.centre) + plane(3)) / n.dot(ray.direction));
}

GvVec2 OffsetTo(const Vector3d& projected, int x, int y)
{
    return {float(projected(0) / projected(2) - (x + 0.5)), float(projected(1) / projected(2) - (y + 0.5))};
}

const Op::Description kSceneDescription(SceneNode::kClassName, [](Node* node) -> Op* { return new SceneNode(node); });

} // namespace

Matrix34d PixelProjection(const CameraSettings& camera, int width, int height)
{
    // x_pixel = w/2 + w/2 a x_c / -z_c, y_pixel = h/2 + w/2 a y_c / -z_c with a = 2 focal / haperture.
    const double f = 0.5 * width * 2.0 * camera.focal / camera.haperture;
    Matrix33d K;
    // The last row makes the homogeneous coordinate -z_c, which is positive for points in front of
    // a camera that looks down its negative z axis.
    K << f, 0, -0.5 * width, 0, f, -0.5 * height, 0, 0, -1;
    const Matrix33d toCamera = Rotation(camera.rotate).transpose();
    Matrix34d P;
    P.leftCols<3>() = K * toCamera;
    P.col(3) = -(K * toCamera * camera.translate);
    return P;
}

Scene Scene::Make(const CameraSettings& left, const CameraSettings& right, int width, int height)
{
    Scene scene;
    scene.width = width;
    scene.height = height;
    scene.cameras[0] = PixelProjection(left, width, height);
    scene.cameras[1] = PixelProjection(right, width, height);
    for (int view : {0, 1})
        scene.inverses[view] = scene.cameras[view].leftCols<3>().inverse();
    const ChannelSet channels = ChannelSet{Chan_Z, Chan_DisparityL_X, Chan_DisparityL_Y, Chan_DisparityR_X,
                                           Chan_DisparityR_Y};
    for (int view : {0, 1}) {
        scene.boxes[view] = Box(0, 0, width, height);
        scene.channels[view] = channels;
    }
    // At width 160 this is the default box, 140 to 150; the hole keeps its default place.
    scene.sky = Box(width - 20, 10, width - 10, 20);
    return scene;
}

float Scene::inverseDepth(int view, int x, int y) const
{
    // The hole is tested before the sky, here and in disparity, so it wins where a narrow format
    // makes the two overlap.
    if (hole.contains(x, y))
        return kNoDepth;
    if (sky.contains(x, y))
        return 0.0f;
    const Matrix34d& P = cameras[view];
    const Ray ray = RayOf(P, inverses[view], x, y);
    // Normalising the third row removes the projection's arbitrary scale, and the fabs below its
    // sign.
    const Vector3d axis = P.block<1, 3>(2, 0).transpose().normalized();
    return float(1.0 / std::fabs((OnPlane(ray, plane) - ray.centre).dot(axis)));
}

GvVec2 Scene::disparity(int view, int x, int y) const
{
    if (hole.contains(x, y))
        return {NAN, NAN};
    const Matrix34d& other = cameras[1 - view];
    const Ray ray = RayOf(cameras[view], inverses[view], x, y);
    // A point at infinity is not moved by the camera's translation, so only the 3 x 3 block is
    // applied. Two cameras with equal blocks therefore get a sky disparity of zero, up to
    // rounding.
    if (sky.contains(x, y))
        return OffsetTo(other.leftCols<3>() * ray.direction, x, y);
    const Vector3d X = OnPlane(ray, plane);
    return OffsetTo(other * Vector4d(X(0), X(1), X(2), 1.0), x, y);
}

Scene& CurrentScene()
{
    static Scene scene;
    return scene;
}

void SceneNode::_validate(bool)
{
    const int view = outputContext().view();
    // View numbers start at 1 and viewcount() is exclusive: a count of 3 admits views 1 and 2.
    if (view < 1 || view >= outputContext().viewcount()) {
        error("the script has no view " + std::to_string(view));
        return;
    }
    const Scene& scene = CurrentScene();
    info_.setFormat(Format(scene.width, scene.height));
    info_.set(scene.boxes[sceneView()]);
    info_.setChannels(scene.channels[sceneView()]);
}

void SceneNode::engine(int y, int x, int r, const ChannelSet& channels, Row& row)
{
    const Scene& scene = CurrentScene();
    const int view = sceneView();
    (channels & scene.channels[view]).forEach([&](Channel z) {
        float* out = row.writable(z);
        for (int i = x; i < r; ++i) {
            if (z == Chan_Z) {
                out[i] = scene.inverseDepth(view, i, y);
                continue;
            }
            const GvVec2 d = scene.disparity(view, i, y);
            // The L and R pairs get the same offset; only x or y is chosen here.
            out[i] = z == Chan_DisparityL_X || z == Chan_DisparityR_X ? d.x : d.y;
        }
    });
}

} // namespace DepthTesting

#pragma once

// A synthetic stereo scene of known depth for the depth-conversion tests and benchmark: a tilted plane
// seen by two pinhole cameras of the host's convention, and the host node that shows it.
//
// Each view's image holds, per pixel, the inverse depth of the plane along the camera's viewing axis
// (channel 5) and its exact disparity into the other view (channels 10 and 11 and channels 12 and 13
// alike), except in two areas: the hole, which has no depth (3.4028235e38) and no disparity (NaN), and
// the sky, at infinity (inverse depth 0, disparity the projection of the ray's direction).

#include <binoq/zkMatrixTypes.h>

#include <imaging/zkVector.h>

#include <Qv/Image/Box.h>
#include <Qv/Image/ChannelSet.h>
#include <Qv/Image/Iop.h>

namespace DepthTesting {

using Zelkor::Matrix34d;
using Zelkor::Vector3d;
using Zelkor::Vector4d;

// The knobs of a host Camera node (pixel aspect 1, no window translation, scale or skew).
struct CameraSettings {
    Vector3d translate{0, 0, 0};
    Vector3d rotate{0, 0, 0}; // degrees
    double focal = 50.0;
    double haperture = 24.576;
};

// The pixel projection the host gives for such a camera on a width x height image (up to scale).
Matrix34d PixelProjection(const CameraSettings& camera, int width, int height);

struct Scene {
    int width = 160;
    int height = 90;
    Matrix34d cameras[2]; // left, right
    Zelkor::Matrix33d inverses[2]; // of each camera's left 3 x 3 block
    // The plane n . X + k = 0 in world units (in front of both cameras).
    Vector4d plane{0.05, 0.1, 1.0, 8.0};
    // Per view: the image's bounding box and the channels it carries.
    Qv::Image::Box boxes[2];
    Qv::Image::ChannelSet channels[2];
    Qv::Image::Box hole{10, 10, 20, 20};
    Qv::Image::Box sky{140, 10, 150, 20};

    // A scene of both cameras on a width x height format, every view with the whole box, depth and the
    // four disparity channels.
    static Scene Make(const CameraSettings& left, const CameraSettings& right, int width, int height);

    // The inverse depth of pixel (x, y) of view 0 (left) or 1 (right).
    float inverseDepth(int view, int x, int y) const;
    // The offset from the centre of pixel (x, y) of a view to its match in the other view.
    GvVec2 disparity(int view, int x, int y) const;
};

// The scene the host node "DepthTestScene" shows; set by a test before it renders.
Scene& CurrentScene();

// "DepthTestScene" (no input): view 1 shows the left view of CurrentScene(), view 2 the right one, any
// other view of the script the left one; a view the script does not have is an error, as the host's Read
// gives it.
class SceneNode : public Qv::Image::Iop {
public:
    static constexpr const char* kClassName = "DepthTestScene";

    explicit SceneNode(Qv::Image::Node* node) : Iop(node) {}
    const char* Class() const override { return kClassName; }
    const char* node_help() const override { return "A tilted plane of known depth seen by two cameras."; }
    int minimum_inputs() const override { return 0; }
    int maximum_inputs() const override { return 0; }
    void engine(int y, int x, int r, const Qv::Image::ChannelSet& channels, Qv::Image::Row& row) override;

protected:
    void _validate(bool forReal) override;

private:
    int sceneView() const { return outputContext().view() == 2 ? 1 : 0; }
};

} // namespace DepthTesting

#pragma once

#include "geometry/zkArchiveTraits.h"
#include "geometry/zkPointainer.h"
#include "geometry/zkProjectionMatrix.h"
#include "imaging/zkBox.h"
#include "imaging/zkMipTex.h"
#include "imaging/zkTexture.h"
#include "imaging/zkVector.h"

#include <vector>

namespace Zelkor::LensDistortion {
struct LensModel;
}

namespace Zelkor::Geomkit {

class Feature;

// One view at one frame of an analysed shot: its features (owned), the cameras it was matched with (not
// owned, no duplicates), its pixel and conditioned projections (conditioned: the working box mapped to
// -1 .. 1) and its focal length. Feature positions are full-resolution pixels of the working box
// (0, 0, r, t), inclusive. The scene creates, owns and stores cameras.
class Camera {
public:
    // A camera as the loader makes it: view -1, frame 0, box (0, 0, 0, 0), pixel aspect 1, focal -1.
    Camera() = default;
    Camera(int view, double frame, const ZkRectI& workingBox, double workingScale, double pixelAspect);
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;
    // Unlinks this camera from every camera it lists and that lists it, then deletes its features.
    ~Camera();

    int getView() const { return _view; }
    double getFrame() const { return _frame; }
    bool getIsPrincipal() const { return _principal; }
    void setIsPrincipal(bool principal) { _principal = principal; }
    double getWorkingScale() const { return _workingScale; }
    const ZkRectI& getWorkingBox() const { return _workingBox; }
    double getPixelAspect() const { return _pixelAspect; }
    double getFocalLength() const { return _focalLength; }
    void setFocalLength(double focal) { _focalLength = focal; }
    bool getSignFixed() const { return _signFixed; }
    void setSignFixed(bool fixed) { _signFixed = fixed; }
    bool getKeyframeCamera() const { return _keyframeCamera; }
    void setKeyframeCamera(bool keyframe) { _keyframeCamera = keyframe; }
    double getReprojectionError() const { return _reprojectionError; }
    void setReprojectionError(double error) { _reprojectionError = error; }

    static constexpr float IMAGE_SMOOTH_GAUSSIAN_SIGMA = 0.6f;

    // The images that detection and tracking work on (empty until set; never stored): the luminance
    // reduced to the working size (at most 720 x 576, never enlarged), its Sobel gradient, the mip chain
    // of the full input (level 0 shares the input's pixels) and one of central-difference gradients of
    // each of its levels.
    ZkTextureF workingImage;
    ZkTextureVec2 gradientImage;
    ZkMipTexF imageMipMap;
    ZkMipTexVec2 gradientMipMap;

    // Makes all four images from a luminance image of the input, proxy-scaled by proxyScale (the full
    // frame is the luminance's size / proxyScale): sets the working box to the full frame and the working
    // scale to min(1, 720 / full width, 576 / full height). The luminance's edge method is left at
    // clamp; its offsets and origins are restored. smooth blurs the working image at
    // IMAGE_SMOOTH_GAUSSIAN_SIGMA before its gradient is taken.
    void setLuminanceImage(ZkTextureF& luminance, float proxyScale, bool smooth);
    // The working and gradient images only, read bilinearly; the mip chains and the image's edge method
    // are untouched.
    void setWorkingImage(ZkTextureF& image, float proxyScale, bool smooth);
    // Multiplies the gradient image by the mask (nearest texel, resized to the working size); nothing
    // without a gradient image.
    void applyMask(const ZkTextureF& mask, float proxyScale);
    // Deletes the features whose mask value at (int(x scale), int(y scale)) is below 0.0001, or above
    // 0.9999 with removeWhereSet.
    void applyMaskToFeatures(const ZkTextureF& mask, float scale, bool removeWhereSet);
    // Frees all four images.
    void releaseImages();

    // Features (ownership passes on addFeature; the feature is not told its camera).
    const Pointainer<Feature>& getFeatures() const { return _features; }
    void addFeature(Feature* feature) { _features.push_back(feature); }
    // Deletes the first entry equal to the pointer; an unlisted pointer changes nothing.
    void deleteFeature(Feature* feature);
    // Deletes every feature that belongs to no track, keeping the order of the rest.
    void removeUntrackedFeatures();
    // Every position times the factor, through Feature::setPosition.
    void scaleFeatures(float factor);

    // Matched cameras: appended once. Each camera also knows the cameras that list it, so a destroyed
    // camera leaves no dangling entry in either direction.
    const std::vector<Camera*>& getCameraMatches() const { return _matchedCameras; }
    void addCameraMatch(Camera* camera);
    bool hasCameraMatch(const Camera* camera) const;
    void removeCameraMatch(const Camera* camera);

    const ProjectionMatrix& getProjectionMatrix() const { return _projection; }
    const ProjectionMatrix& getConditionedProjectionMatrix() const { return _conditionedProjection; }
    // Sets the pixel projection and derives the conditioned one (N P), or the reverse (N^-1 P), with
    // N = [[2/W, 0, -1], [0, 2/H, -1], [0, 0, 1]] of the working box.
    void setProjectionMatrix(const Matrix34d& pixelProjection);
    void setConditionedProjectionMatrix(const Matrix34d& conditionedProjection);
    // Both projections not set, sign not fixed.
    void resetProjections();

    // Pixel to conditioned coordinates of the working box.
    Matrix33d getFeatureScalingMatrix() const;
    Matrix33d getConditionedIntrinsics() const;

    // Whether a homogeneous point lies behind the camera (conditioned projection).
    bool getIsBehindCamera(const GvVec4& X) const;
    // More of the features' 3-D points behind than in front.
    bool getIsBehindCamera() const;
    // Makes the signs of this camera's points, and then of the cameras seeing them, consistent (visiting
    // each camera and point once).
    void propagateSign();

    // Lens handling (an all-zero model leaves every position as it is).
    GvVec2 getUndistortedPosition(const Feature* feature, const LensDistortion::LensModel& model) const;
    GvVec2 getDistortedPosition(const GvVec2& position, const LensDistortion::LensModel& model) const;
    bool undistortFeatures(const LensDistortion::LensModel& model);
    bool restoreDistortedFeatures();

private:
    friend class Scene;
    void setWorkingImageFrom(ZkTextureF& input, float proxyScale, bool smooth, bool chains);

    int _view = -1;
    bool _principal = false;
    double _frame = 0.0;
    double _workingScale = 1.0;
    ZkRectI _workingBox;
    double _pixelAspect = 1.0;
    Pointainer<Feature> _features;
    std::vector<Camera*> _matchedCameras;
    std::vector<Camera*> _listedBy; // cameras whose matched list holds this one
    ProjectionMatrix _projection;
    ProjectionMatrix _conditionedProjection;
    double _focalLength = -1.0;
    bool _signFixed = false;
    bool _keyframeCamera = false;
    double _reprojectionError = 0.0;
    std::vector<GvVec2> _distortedPositions;
    std::vector<Camera*> _loadedMatches; // matched cameras read by a version 0 body, linked after the load

    ZK_STORED_BODY()
};

} // namespace Zelkor::Geomkit

ZK_STORED_CLASS(Zelkor::Geomkit::Camera, 1, track_always)

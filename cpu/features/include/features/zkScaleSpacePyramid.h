#pragma once

#include <imaging/zkMipTex.h>
#include <imaging/zkTexture.h>
#include <imaging/zkVector.h>

#include <functional>
#include <memory>

namespace Zelkor::Geomkit {

struct ScaleSpaceParameters {
    static constexpr double KERNEL_SIZE = 2.0;           // twice this is the blur added per octave
    static constexpr double WORKING_IMAGE_WIDTH = 4096.0; // bound on the working image's sides
    static constexpr int NUM_SCALES = 3;                  // levels per octave
    static constexpr int NUM_OCTAVES = 4;
};

// A stack of progressively blurred and down-sampled copies of one image, with the gradient images of the
// levels keypoints are found on (1 to levelCount() - 2; the finest and coarsest levels serve only as
// neighbours in scale).
//
// Level 0 is the working image: the source resampled so that its larger side is 4096 pixels (sources
// of up to 2048 pixels are doubled, so that the finest levels searched for keypoints hold the source's
// finest structures). Level p is the blurred level p - 1 shrunk by k = 2^(1 / numScales),
// so level numScales is half the working image and has accumulated a blur of sigma 2 kernelSize. A
// continuous position u of level p (pixel centres at integer + 0.5) is u k^p in level 0.
class ScaleSpacePyramid {
public:
    ScaleSpacePyramid() = default;
    ScaleSpacePyramid(const ScaleSpacePyramid&) = delete;
    ScaleSpacePyramid& operator=(const ScaleSpacePyramid&) = delete;
    ~ScaleSpacePyramid() { clearBuffers(); }

    // Builds every level, and the gradients of levels 1 to levelCount() - 2, from the source image (its
    // first level is the image, its chain serves area sampling when the working image is smaller).
    // Discards the previous levels, gradients and mask.
    void buildImagePyramid(const ZkMipTexF& image);
    // Clears and allocates the level arrays, then computes blurIncrement.
    void setScaleSpace();
    // Fills level 0 from the source (unblurred); sets workingImageScale and the source offsets.
    void createWorkingImage(const ZkMipTexF& image);
    void initialiseBuffers();
    void clearBuffers();

    int levelCount() const { return numOctaves * numScales; }
    // Whether level 0 has pixels.
    bool hasWorkingImage() const { return images && images[0].data(); }
    // Total scale from image pixels to level-0 pixels, and the image offset in image pixels, both in
    // single precision as the detector and descriptors use them.
    float scaleTotal() const { return float(workingImageScale * imageScale); }
    GvVec2 imageOffset() const { return {float(sourceOffsetX / imageScale), float(sourceOffsetY / imageScale)}; }
    // A level-0 position in the source image's coordinates, and back.
    GvVec2 toImage(GvVec2 level0) const;
    GvVec2 toLevel0(GvVec2 image) const;

    std::unique_ptr<ZkTextureF[]> images;     // levelCount() level images, level 0 first
    std::unique_ptr<ZkTextureVec2[]> gradients; // one per level, same layout; none for the first and last
    std::unique_ptr<ZkTextureF> mask;          // optional, level-0 layout; attached by callers
    int numOctaves = ScaleSpaceParameters::NUM_OCTAVES;
    int numScales = ScaleSpaceParameters::NUM_SCALES;
    double kernelSize = ScaleSpaceParameters::KERNEL_SIZE;
    double blurIncrement = 1.0;
    double workingImageScale = 1.0;
    double imageScale = 1.0; // set by a caller that built from a rescaled copy of the image
    int sourceOffsetX = 0;
    int sourceOffsetY = 0;

private:
    // Row y of the working image into out (level 0's width), from any worker.
    using WorkingImageRows = std::function<void(int y, Zelkor::ZkPixF* out)>;
    // Sets workingImageScale and the source offsets, allocates level 0 and answers how its rows are made.
    WorkingImageRows prepareWorkingImage(const ZkMipTexF& image);
};

// The accumulated blur of level n in level-0 pixels: blurIncrement sqrt((1 - k^2n) / (1 - k^2)).
double accumulatedSigma(const ScaleSpacePyramid& pyramid, int n);

// Central-difference gradient of image into gradient (given the image's layout): pixels outside read 0,
// no factor one half, components of magnitude 0.001 or less set to 0.
void computeGradientImage(const ZkTextureF& image, ZkTextureVec2& gradient);

} // namespace Zelkor::Geomkit

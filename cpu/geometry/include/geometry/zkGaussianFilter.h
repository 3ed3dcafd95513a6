#pragma once

#include <imaging/zkTexture.h>

#include <functional>
#include <memory>
#include <vector>

namespace Zelkor::Geomkit::GeomkitUtilities {

// The normalised Gaussian of radius max(1, ceil(2 sigma)): 2r + 1 taps summing to 1.
void createGaussianWindow(float sigma, std::vector<float>& window);
// The Gaussian's first derivative, radius max(1, ceil(3 sigma)), positive on the low-index side; not
// normalised.
void createFirstDerivativeGaussianWindow(float sigma, std::vector<float>& window);
// Gaussian blur of source into destination over the destination's extent; the two may be one texture.
// Taps falling outside the destination are dropped and the rest renormalised, so a constant image
// stays constant up to its borders.
void blurTextureGaussian(const ZkTextureF* source, ZkTextureF* destination, double sigma);

} // namespace Zelkor::Geomkit::GeomkitUtilities

namespace Zelkor::Geomkit::GeomkitUtilitiesImpl {

// Row j (0 first) of an image to convolve, width values: in the image's own storage or written to line
// (width floats) and answered. Called from any worker, for a row near the edge of a worker's band by
// both workers.
using RowSource = std::function<const float*(int j, float* line)>;

// A separable convolution with one odd-length kernel of the width x height image that source gives, made
// row by row for one worker's band of output rows: the along-row results the band needs are kept in a
// ring of rows, so neither the image nor the along-row pass is stored whole. Taps outside the image are
// cut and the remaining ones renormalised; every output value sums the same products in the same order
// as the convolution of the whole image.
class ConvolvedRows {
public:
    ConvolvedRows(const std::vector<float>& kernel, int width, int height, RowSource source);
    ~ConvolvedRows();

    // Output row y into out (width floats); the rows of one object are asked for in increasing order.
    void row(int y, float* out);

private:
    struct Band;
    std::unique_ptr<Band> _band;
};

// A separable convolution with one odd-length kernel, rows then columns, over the output's extent.
// Each worker takes its own band of output rows; taps outside the window are cut and the remaining ones
// renormalised. The sums are the same, in the same order, for any number of workers.
class ApplyKernel {
public:
    explicit ApplyKernel(const std::vector<float>& kernel) : _kernel(&kernel) {}

    // Convolves input into output over output's window (input and output may be one texture).
    void process(const ZkTextureF& input, ZkTextureF& output);
    // Convolves the rows that source gives into output, which must not share storage with them (for an
    // image made row by row, which is then never stored whole).
    void processRows(const RowSource& source, ZkTextureF& output);

protected:
    ApplyKernel() = default;
    void setKernel(const std::vector<float>& kernel) { _kernel = &kernel; }

private:
    // processRows for rows read from output itself: the along-row pass of the whole image goes to a
    // temporary image before any output row is written.
    void processRowsThroughImage(const RowSource& source, ZkTextureF& output);

    const std::vector<float>* _kernel = nullptr;
};

// ApplyKernel with its own Gaussian kernel.
class GaussianBlur : public ApplyKernel {
public:
    explicit GaussianBlur(double sigma);

private:
    std::vector<float> _window;
};

} // namespace Zelkor::Geomkit::GeomkitUtilitiesImpl

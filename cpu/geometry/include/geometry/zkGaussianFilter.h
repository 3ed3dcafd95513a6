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

// A separable convolution with one odd-length kernel, rows then columns, over the output's extent.
// Each pass runs over all workers, each on its own rows; taps outside the window are cut and the
// remaining ones renormalised.
class ApplyKernel {
public:
    explicit ApplyKernel(const std::vector<float>& kernel) : _kernel(&kernel) {}

    // Convolves input into output over output's window (input and output may be one texture).
    void process(const ZkTextureF& input, ZkTextureF& output);
    // Row j (0 first) of the image to convolve over output's window: width values, in the source's own
    // storage or written to line (width floats) and answered. Called once per row, from any worker.
    using RowSource = std::function<const float*(int j, float* line)>;
    // Convolves the rows that source gives into output: for an image made row by row, which is then never
    // stored whole.
    void processRows(const RowSource& source, ZkTextureF& output);

    // When set, the horizontal pass's temporary survives between runs of equal window size.
    bool keepTemporary = false;

protected:
    ApplyKernel() = default;
    void setKernel(const std::vector<float>& kernel) { _kernel = &kernel; }

private:
    const std::vector<float>* _kernel = nullptr;
    std::unique_ptr<ZkTextureF> _temporary;
};

// ApplyKernel with its own Gaussian kernel.
class GaussianBlur : public ApplyKernel {
public:
    explicit GaussianBlur(double sigma);

private:
    std::vector<float> _window;
};

} // namespace Zelkor::Geomkit::GeomkitUtilitiesImpl

// Colour-space conversions: launches of the colour kernels.

#include "imageops/krpColourConversion.h"

#include "krpColourKernels.h"
#include "krpKernelSources.h"
#include "krpLaunch.h"

namespace KRP::Common {

using namespace Detail;
using KRP::Image::Image;

namespace {

// Image 0 of the launch is the source and image 1 the destination, the order in which the kernel
// bands look them up, so swapping the list would reverse the conversion's direction of data.
void Convert(Compute::ProgramSource const& program, char const* name, Image const& source, Image const& destination)
{
    KernelLaunch launch(program, name, {&source, &destination}, kFilterFlags);
    launch.run();
}

// destination = matrix x source on channels 0 to 2; the nine floats are handed over as one block.
void MatrixMultiply(Image const& source, Image const& destination, float const (&matrix)[9])
{
    // With Binding::Later the constructor leaves the images to the bind call below, so the matrix
    // is set before them.
    KernelLaunch launch(Kernels::krpMatrixMultiplyKernel_rpp, "krpMatrixMultiplyKernel", {&source, &destination},
                        kFilterFlags, nullptr, KernelLaunch::Binding::Later);
    // The parameter is a reference to an array, so sizeof gives all nine floats (36 bytes),
    // matching the nine-float "matrix" input the kernel is registered with; a pointer parameter
    // would give only the pointer's size.
    launch.setData("matrix", matrix, sizeof(matrix));
    launch.bind({&source, &destination});
    launch.run();
}

} // namespace

// Channels from the fourth on are copied unencoded. Values up to 0.0031308, negatives included,
// take the linear branch: -0.1 gives -1.292.
void RGBToSRGB(Image const& source, Image const& destination)
{
    Convert(Kernels::krpRGBToSRGBKernel_rpp, "krpRGBToSRGBKernel", source, destination);
}

void SRGBToRGB(Image const& source, Image const& destination)
{
    Convert(Kernels::krpSRGBToRGBKernel_rpp, "krpSRGBToRGBKernel", source, destination);
}

void XYZToLAB(Image const& source, Image const& destination)
{
    Convert(Kernels::krpXYZToLABKernel_rpp, "krpXYZToLABKernel", source, destination);
}

void LABToXYZ(Image const& source, Image const& destination)
{
    Convert(Kernels::krpLABToXYZKernel_rpp, "krpLABToXYZKernel", source, destination);
}

// Cone responses below kLMSFloor are raised to it before the logarithm, so such colours do not
// survive a round trip through LAlphaBetaToRGB.
void RGBToLAlphaBeta(Image const& source, Image const& destination)
{
    Convert(Kernels::krpRGBToLAlphaBetaKernel_rpp, "krpRGBToLAlphaBetaKernel", source, destination);
}

void LAlphaBetaToRGB(Image const& source, Image const& destination)
{
    Convert(Kernels::krpLAlphaBetaToRGBKernel_rpp, "krpLAlphaBetaToRGBKernel", source, destination);
}

void RGBToXYZ(Image const& source, Image const& destination)
{
    // Each matrix row sums to about 1, so RGB (1, 1, 1) gives XYZ of about (1, 1, 1).
    MatrixMultiply(source, destination, kRGBToXYZMatrix);
}

void XYZToRGB(Image const& source, Image const& destination)
{
    MatrixMultiply(source, destination, kXYZToRGBMatrix);
}

void RGBToLAB(Image const& source, Image const& destination)
{
    Convert(Kernels::krpRGBToLABKernel_rpp, "krpRGBToLABKernel", source, destination);
}

void LABToRGB(Image const& source, Image const& destination)
{
    Convert(Kernels::krpLABToRGBKernel_rpp, "krpLABToRGBKernel", source, destination);
}

} // namespace KRP::Common

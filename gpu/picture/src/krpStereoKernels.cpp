// The kernel krpMostForegroundDisparities: the nearer of two disparity vectors per pixel.

#include "krpStereoKernels.h"

#include "krpKernelRegistry.h"

#include <cmath>
#include <mutex>

namespace KRP::Kernels {
// The object carries a hash of the kernel's name; RegisterStereoKernels ties it to the function
// that does the work.
KRP::Compute::ProgramSource const krpMostForegroundDisparities_rpp(
    KRP::Compute::ProgramSource::HashOfName("krpMostForegroundDisparities"));
} // namespace KRP::Kernels

namespace KRP::PictureBuilder::Detail {

namespace {

using KRP::Kernel::ImageView;
using Box = Zelkor::Math::Rect<int>;

struct Vector {
    float x;
    float y;
    bool valid() const { return std::isfinite(x) && std::isfinite(y); }
};

// Reads without a bounds check, so the caller must first know that the field contains the pixel.
Vector Read(ImageView const& field, int x, int y)
{
    return {*field.at<float>(x, y, 0), *field.at<float>(x, y, 1)};
}

// Whether candidate lies nearer than current for the view's field.
bool Nearer(Vector const& candidate, Vector const& current, bool view1)
{
    // Testing the candidate first means that two invalid vectors keep the current one.
    if (!candidate.valid()) {
        return false;
    }
    if (!current.valid()) {
        return true;
    }
    // The comparison is strict, so ties keep the current vector. With x of -12 against a current
    // -5, the candidate wins for view1 and loses otherwise; y plays no part.
    return view1 ? candidate.x < current.x : candidate.x > current.x;
}

// Each pixel depends only on the same pixel of a and b, and both are read before the write, which
// is what lets output be a.
void MostForegroundBand(KRP::Kernel::Launch const& launch, Box const& band, void*)
{
    ImageView const& a = launch.image(0);
    ImageView const& b = launch.image(1);
    ImageView const& output = launch.image(2);
    bool const view1 = launch.param<bool>(0);
    Box const cut = band.intersect(output.bounds);
    for (int y = cut.y; y < cut.t; ++y) {
        for (int x = cut.x; x < cut.r; ++x) {
            bool const inA = a.contains(x, y);
            bool const inB = b.contains(x, y);
            if (!inA && !inB) {
                continue;
            }
            Vector chosen = inA ? Read(a, x, y) : Read(b, x, y);
            if (inA && inB) {
                Vector const other = Read(b, x, y);
                if (Nearer(other, chosen, view1)) {
                    chosen = other;
                }
            }
            *output.at<float>(x, y, 0) = chosen.x;
            *output.at<float>(x, y, 1) = chosen.y;
        }
    }
}

} // namespace

void RegisterStereoKernels()
{
    static std::once_flag once;
    // Concurrent first callers wait here until the registration has finished, so none returns with
    // the kernel still unregistered.
    std::call_once(once, [] {
        using namespace KRP::Common::Detail;
        // The three channel entries follow the image order a, b, output, and view1 is the
        // parameter read as index 0 in MostForegroundBand; reordering either list means changing
        // the indices there.
        RegisterKernel(KRP::Kernels::krpMostForegroundDisparities_rpp,
                       MakeDefinition(kMostForegroundKernel, &MostForegroundBand,
                                      {InputParam(kMostForegroundKernel, "view1", KRP::CodeGen::kParamBool)}),
                       {{Channels(2), Channels(2), Channels(2)}});
    });
}

} // namespace KRP::PictureBuilder::Detail

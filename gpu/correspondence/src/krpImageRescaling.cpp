// Bilinear resize and the bounding box of the non-zero pixels.

#include "correspondence/krpImageRescaling.h"

#include "krpSolverLaunch.h"

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace KRP::Common {

// The far edges round up, so a partly covered last pixel is kept: r = 5 at scale 0.5 gives 3.
Zelkor::Math::Rect<int> getScaledBounds(Zelkor::Math::Rect<int> const& rect, Zelkor::Vector2f const& scale)
{
    return {rect.x, rect.y, static_cast<int>(std::ceil(static_cast<float>(rect.r) * scale.x())),
            static_cast<int>(std::ceil(static_cast<float>(rect.t) * scale.y()))};
}

void Resize2DBilinear(KRP::Image::Image const& source, KRP::Image::Image const& destination)
{
    float const sw = static_cast<float>(source.bounds().width()), sh = static_cast<float>(source.bounds().height());
    float const dw = static_cast<float>(destination.bounds().width());
    float const dh = static_cast<float>(destination.bounds().height());
    auto launch = KRP::NLTDE::Detail::SolverLaunch(KRP::Kernels::krpResize2DBilinearKernel_rpp,
                                                   "krpResize2DBilinearKernel", {&source, &destination}, 1);
    launch.set("scale", std::array<float, 2>{(dw + 1.0f) / (sw + 1.0f), (dh + 1.0f) / (sh + 1.0f)});
    // The kernel adds the 1 back and steps through the source by this ratio: 100 to 50 pixels
    // gives 101 / 51 - 1, about 0.98, so destination pixel 0 reads at 0.5 * 1.98 - 0.5 = 0.49.
    launch.set("ratio", std::array<float, 2>{(sw + 1.0f) / (dw + 1.0f) - 1.0f, (sh + 1.0f) / (dh + 1.0f) - 1.0f});
    launch.run();
}

Zelkor::Math::Rect<int> BoundingBox(KRP::Image::Image const& image)
{
    // Without pixels nothing is launched, and the result is an empty rectangle at the image's own
    // origin.
    if (!image.hasPixels() || image.bounds().isEmpty()) {
        return {image.bounds().x, image.bounds().y, image.bounds().x, image.bounds().y};
    }
    auto launch = KRP::NLTDE::Detail::SolverLaunch(KRP::Kernels::krpBoundingBoxReductionKernel_rpp,
                                                   "krpBoundingBoxReductionKernel", {&image}, 1);
    launch.run();
    std::array<float, 4> const raw = launch.readUntyped("box");
    std::array<std::int32_t, 4> box;
    // The kernel wrote four integers, but the untyped read hands them back as floats, so their
    // bits are copied rather than their values converted.
    std::memcpy(box.data(), raw.data(), sizeof box);
    // The kernel's maxima are inclusive and the rectangle's far edges exclusive: set columns 3 to
    // 7 give x = 3, r = 8. The kernel's (0, 0, -1, -1) for no set pixel becomes (0, 0, 0, 0),
    // which is empty.
    return {box[0], box[1], box[2] + 1, box[3] + 1};
}

} // namespace KRP::Common

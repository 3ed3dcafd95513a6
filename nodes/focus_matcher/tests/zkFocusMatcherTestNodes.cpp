// The test filter node of the B_FocusMatcher tests.

#include "zkFocusMatcherTestNodes.h"

#include "zkTestBlur.h"

#include "Qv/Image/KnobDeclarations.h"
#include "Qv/Image/Row.h"

#include <cmath>
#include <limits>

namespace FocusTesting {

namespace {

Qv::Image::Op* MakeBlurView(Qv::Image::Node* node)
{
    return new BlurView(node);
}

Qv::Image::Op::Description const kBlurViewDescription(BlurView::kClassName, MakeBlurView);

} // namespace

// The plane must already be writable, as plane() makes it before the call. Channels it lacks are
// skipped, and alpha stays as it is. BlurInPlace counts samples from 0, so the lambda adds the
// box's corner: with b.x() = 10, sample 0 is column 10.
void BlurColour(Qv::Image::ImagePlane& plane, float sigma)
{
    Qv::Image::Box const& b = plane.bounds();
    for (Qv::Image::Channel z : {Qv::Image::Chan_Red, Qv::Image::Chan_Green, Qv::Image::Chan_Blue}) {
        int const c = plane.chanNo(z);
        if (c >= 0) {
            BlurInPlace(b.w(), b.h(), sigma,
                        [&](int x, int y) -> float& { return plane.writableAt(b.x() + x, b.y() + y, c); });
        }
    }
}

BlurView::BlurView(Qv::Image::Node* node) : Qv::Image::Iop(node) {}

void BlurView::knobs(Qv::Image::Knob_Closure& f)
{
    Qv::Image::IntKnob(f, &_view, "view");
    Qv::Image::FloatKnob(f, &_sigma, "sigma");
    Qv::Image::BoolKnob(f, &_poison, "poison");
    Qv::Image::IntKnob(f, &_frame, "frame");
}

void BlurView::_validate(bool forReal)
{
    Qv::Image::Iop::_validate(forReal);
    copy_info();
    // Frames are rounded to the nearest whole number, so 2.4 counts as frame 2. This has to follow
    // copy_info(), which would otherwise put the input's box back.
    if (_frame > 0 && std::lround(outputContext().frame()) != _frame) {
        info_.set(Qv::Image::Box());
    }
}

// The first caller fetches and blurs while concurrent callers wait in call_once. The result is
// kept for the life of the op, so knob values that change later do not reach it.
Qv::Image::ImagePlane const& BlurView::plane()
{
    std::call_once(_made, [&] {
        Qv::Image::Iop* const source = input(0) != nullptr ? input(0)->iop() : nullptr;
        if (source == nullptr) {
            return;
        }
        Qv::Image::ImagePlane plane(source->info().box(), false, source->channels());
        source->fetchPlane(plane);
        if (outputContext().view() == _view) {
            plane.makeWritable();
            BlurColour(plane, _sigma);
            Qv::Image::Box const& b = plane.bounds();
            int const red = plane.chanNo(Qv::Image::Chan_Red);
            if (_poison && red >= 0) {
                // Poisoned after the blur, so the taps cannot spread the NaN to its neighbours. A
                // box of 0..1920 by 0..1080 gets it at columns 960 to 963 and rows 540 to 543.
                int const cx = (b.x() + b.r()) / 2, cy = (b.y() + b.t()) / 2;
                for (int y = cy; y < cy + 4; ++y) {
                    for (int x = cx; x < cx + 4; ++x) {
                        plane.writableAt(x, y, red) = std::numeric_limits<float>::quiet_NaN();
                    }
                }
            }
        }
        _plane = std::move(plane);
    });
    return _plane;
}

void BlurView::engine(int y, int x, int r, Qv::Image::ChannelSet const& channels, Qv::Image::Row& row)
{
    Qv::Image::ImagePlane const& p = plane();
    channels.forEach([&](Qv::Image::Channel z) {
        float* const out = row.writable(z);
        int const c = p.chanNo(z);
        for (int i = x; i < r; ++i) {
            // Pixels outside the box and channels the plane lacks come out as 0; c is tested
            // first, so at() is not reached with a negative index.
            bool const inside = c >= 0 && p.bounds().contains(i, y);
            out[i] = inside ? p.at(i, y, c) : 0.0f;
        }
    });
}

} // namespace FocusTesting

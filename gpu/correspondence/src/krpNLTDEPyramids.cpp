// Level widths and rectangles, and pyramids built into the solver's buffers.

#include "correspondence/krpNLTDEPyramids.h"

#include "krpSolverLaunch.h"

#include "bridge/krpBufferManager.h"
#include "imageops/krpBlur.h"

#include <cmath>

namespace KRP::ImagePyramids {

// Counts how often the shorter side can be halved, rounding down, before it falls below
// minimumSize. A 100 x 60 rectangle with a minimum of 16 goes 60, 30, 15 and gives 2 levels.
int ImagePyramid::NLevelsFromSize(int minimumSize, Zelkor::Math::Rect<int> const& rect)
{
    int m = std::min(rect.width(), rect.height());
    int levels = 0;
    // The test m > 0 ends the loop when minimumSize is zero or negative, since m would otherwise
    // stay at 0 forever.
    while (m >= minimumSize && m > 0) {
        ++levels;
        m /= 2;
    }
    return levels;
}

} // namespace KRP::ImagePyramids

namespace KRP::NLTDE {

using KRP::Image::Image;
using Box = Zelkor::Math::Rect<int>;

namespace {

// A level narrower than this ends the pyramid after it.
constexpr int kMinimumLevelWidth = 65;

// Scales the four edges separately and truncates each toward zero, so a width can differ from the
// scaled width: edges 3 and 10 at 0.5 become 1 and 5, a width of 4, though 7 x 0.5 truncates to 3.
// A scale of 0 gives an empty rectangle.
Box ScaleRect(Box const& r, float s)
{
    return {static_cast<int>(static_cast<float>(r.x) * s), static_cast<int>(static_cast<float>(r.y) * s),
            static_cast<int>(static_cast<float>(r.r) * s), static_cast<int>(static_cast<float>(r.t) * s)};
}

} // namespace

void NLDEPyramidFactory::setMaximumScale(Box const& rect)
{
    int const w = rect.width();
    int first = 4;
    _finestLevelScale = 1.0f;
    // Wide frames are brought down to 1024 columns: 2048 x 1080 gets scale 0.5 and a finest
    // rectangle of 1024 x 540.
    if (w > 1023) {
        first = 0;
        _finestLevelScale = 1024.0f / static_cast<float>(w);
    } else if (w >= 512) {
        first = 1;
    } else if (w >= 256) {
        first = 2;
    } else if (w >= 128) {
        first = 3;
    }
    _levelWidths.clear();
    // A frame that is not scaled down keeps its own width as the finest level, unless that width
    // is already the first table entry, which would give two equal levels.
    if (w <= 1023 && w != _allowedPyramidResolutions[first]) {
        _levelWidths.push_back(w);
    }
    for (int i = first; i < 5; ++i) {
        _levelWidths.push_back(_allowedPyramidResolutions[i]);
    }
    _finestRect = ScaleRect(rect, _finestLevelScale);
}

// The ratio of a level's width to that of the next finer one. Level 0 and levels past the end give
// 0, which makePyramidIntoBuffer relies on to stop.
float NLDEPyramidFactory::getScaleFactorForLevel(int level) const
{
    int const n = static_cast<int>(_levelWidths.size());
    if (n < 2 || level < 1 || level >= n) {
        return 0.0f;
    }
    return static_cast<float>(_levelWidths[static_cast<std::size_t>(level)]) /
           static_cast<float>(_levelWidths[static_cast<std::size_t>(level - 1)]);
}

std::vector<Box> NLDEPyramidFactory::getPyramidResolutionsAsRectI() const
{
    std::vector<Box> rects;
    if (_levelWidths.empty()) {
        return rects;
    }
    rects.push_back(_finestRect);
    for (int i = 1; i < static_cast<int>(_levelWidths.size()); ++i) {
        // Each rectangle is scaled from the one before, not from the finest, so truncation
        // accumulates just as it does when the levels are built.
        rects.push_back(ScaleRect(rects.back(), getScaleFactorForLevel(i)));
    }
    return rects;
}

Image NLDEPyramidFactory::getSubImage(Image const& buffer, Box const& rect)
{
    Detail::Require(!buffer.isEmpty() && rect.width() <= buffer.bounds().width() &&
                        rect.height() <= buffer.bounds().height(),
                    "a pyramid level that fits its buffer");
    return KRP::Utils::BufferManagement::BufferManager::getSubImage(buffer, rect);
}

// Level 0 is the given image itself, so buffers[0] is not written; level i goes into the corner of
// the work held by buffers[i].
PyramidPtr NLDEPyramidFactory::makePyramidIntoBuffer(Image const& image, ImageTuple& buffers, Image& scratch) const
{
    std::vector<Image> levels{image};
    for (int i = 1;; ++i) {
        float const s = getScaleFactorForLevel(i);
        // This reference points into levels and must not be used after the push_back below, which
        // may reallocate the vector.
        Image const& source = levels.back();
        Box const r = ScaleRect(source.bounds(), s);
        // Past the last level width the scale is 0 and the rectangle empty, which ends the loop
        // before a buffer is asked for.
        if (r.width() <= 0 || r.height() <= 0) {
            break;
        }
        Detail::Require(i < static_cast<int>(buffers.size()), "a pyramid buffer for every level");
        // One scratch image serves all levels, so it must be at least as large as the finest
        // source. Blurring before the downscale limits aliasing.
        Image const blurred = getSubImage(scratch, source.bounds());
        KRP::Common::GaussianBlur(source, blurred, _blur);
        Image const level = getSubImage(buffers[i], r);
        // The ratios come from the truncated sizes, not from s: a width of 101 at 0.5 becomes 50,
        // so sx is 50/101.
        float const sx = static_cast<float>(r.width()) / static_cast<float>(source.bounds().width());
        float const sy = static_cast<float>(r.height()) / static_cast<float>(source.bounds().height());
        auto launch = Detail::SolverLaunch(KRP::Kernels::krpUnbiasedDownscaleKernel_rpp, "krpUnbiasedDownscaleKernel",
                                           {&blurred, &level}, 1);
        launch.set("sx", sx);
        launch.set("sy", sy);
        launch.run();
        levels.push_back(level);
        if (r.width() < kMinimumLevelWidth) {
            break;
        }
    }
    return PyramidPtr(new KRP::ImagePyramids::ImagePyramid(image.bounds(), std::move(levels)));
}

ImageTuple ImagePyramidTuple::imageTupleAtLevel(int level) const
{
    ImageTuple tuple;
    for (PyramidPtr const& pyramid : _pyramids) {
        tuple.add(pyramid->level(level));
    }
    return tuple;
}

int ImagePyramidTuple::nLevels() const
{
    // The first pyramid speaks for all of them; an empty tuple or an unset first entry counts as 0
    // levels.
    return _pyramids.empty() || !_pyramids.front() ? 0 : _pyramids.front()->nLevels();
}

ImagePyramidTuple NLTDEPyramidFactory::makePyramid(ImageTuple const& frames, std::vector<ImageTuple>& buffers,
                                                   Image& scratch)
{
    ImagePyramidTuple pyramids(static_cast<int>(frames.size()));
    if (frames.empty()) {
        return pyramids;
    }
    // The level widths are set once from the common frame size, before any pyramid is built, so
    // the frames share the same scales.
    _factory.setMaximumScale(frames.frameSize());
    for (int j = 0; j < static_cast<int>(frames.size()); ++j) {
        // Frame j needs its own tuple in buffers, and at() throws if there is none. The scratch
        // image is reused from frame to frame.
        pyramids.set(j, _factory.makePyramidIntoBuffer(frames[j], buffers.at(static_cast<std::size_t>(j)), scratch));
    }
    return pyramids;
}

} // namespace KRP::NLTDE

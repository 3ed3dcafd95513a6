#pragma once

// The image pyramids of the correspondence solvers. Levels have fixed widths (1024, 512, 256, 128, 64, chosen
// by the frame's width, plus the frame's own width first when it is not one of them); level 0 is the frame
// itself, each lower level is a Gaussian blur of the one above followed by an unbiased bilinear downscale,
// written into a buffer the solver's buffer handler allocated for the largest frame.

#include "bridge/krpImageTuple.h"

#include "binoq/zkMatrixTypes.h"

#include "core/zkRefCounter.h"

#include "KRP/CodeGen/Flags.h"
#include "KRP/Image/Image.h"
#include "KRP/Math/Rect.h"

#include <boost/intrusive_ptr.hpp>

#include <vector>

namespace KRP::ImagePyramids {

// The levels of one image, finest first.
class ImagePyramid : public Zelkor::Base::RefCounter {
public:
    ImagePyramid(Zelkor::Math::Rect<int> const& bounds, std::vector<KRP::Image::Image> levels)
        : _bounds(bounds), _levels(std::move(levels))
    {
    }
    int nLevels() const { return static_cast<int>(_levels.size()); }
    KRP::Image::Image const& level(int i) const { return _levels.at(static_cast<std::size_t>(i)); }
    Zelkor::Math::Rect<int> const& bounds() const { return _bounds; }

    // The number of times min(width, height) halves while at least minimumSize, counting the first (0 when it
    // is below minimumSize).
    static int NLevelsFromSize(int minimumSize, Zelkor::Math::Rect<int> const& rect);

private:
    Zelkor::Math::Rect<int> _bounds;
    std::vector<KRP::Image::Image> _levels;
};

} // namespace KRP::ImagePyramids

namespace KRP::NLTDE {

using KRP::Common::ImageTuple::ImageTuple;
using PyramidPtr = boost::intrusive_ptr<KRP::ImagePyramids::ImagePyramid>;

class NLDEPyramidFactory {
public:
    static constexpr int _allowedPyramidResolutions[5] = {1024, 512, 256, 128, 64};

    NLDEPyramidFactory() = default;

    // The level widths and the finest-level rectangle for a frame rectangle.
    void setMaximumScale(Zelkor::Math::Rect<int> const& rect);
    std::vector<int> const& getPyramidResolutions() const { return _levelWidths; }
    std::vector<Zelkor::Math::Rect<int>> getPyramidResolutionsAsRectI() const;
    // width[level] / width[level - 1], or 0 beyond the widths.
    float getScaleFactorForLevel(int level) const;
    float getFinestLevelScale() const { return _finestLevelScale; }

    void setBlur(float blur) { _blur = blur; }
    float getBlur() const { return _blur; }
    Zelkor::Vector4f getMonoWeights() const { return _monoWeights; }

    // The pyramid of image with every lower level written into buffers[level] (cut to the level rectangles)
    // and the blur into a view of scratch.
    PyramidPtr makePyramidIntoBuffer(KRP::Image::Image const& image, ImageTuple& buffers,
                                     KRP::Image::Image& scratch) const;

    // A view of buffer's storage with bounds rect, its pixels as they are (the pyramid's blur and reduction write
    // every pixel of theirs); raises Zelkor::Base::Assert when rect is wider or taller than the buffer.
    static KRP::Image::Image getSubImage(KRP::Image::Image const& buffer, Zelkor::Math::Rect<int> const& rect);

private:
    std::vector<int> _levelWidths;
    Zelkor::Math::Rect<int> _finestRect;
    float _finestLevelScale = 1.0f;
    float _blur = 4.0f;
    Zelkor::Vector4f _monoWeights{0.2989f, 0.5866f, 0.1144f, 0.0f};
};

// One pyramid per frame, all with the same level count.
class ImagePyramidTuple {
public:
    explicit ImagePyramidTuple(int n = 0) : _pyramids(static_cast<std::size_t>(n)) {}
    ImageTuple imageTupleAtLevel(int level) const;
    int nLevels() const;
    int size() const { return static_cast<int>(_pyramids.size()); }
    void set(int i, PyramidPtr pyramid) { _pyramids.at(static_cast<std::size_t>(i)) = std::move(pyramid); }

private:
    std::vector<PyramidPtr> _pyramids;
};

// The estimator's factory for tuples of frames.
class NLTDEPyramidFactory {
public:
    void setBlur(float blur) { _factory.setBlur(blur); }
    void setMaximumScale(Zelkor::Math::Rect<int> const& rect) { _factory.setMaximumScale(rect); }
    Zelkor::Vector4f getMonoWeights() const { return _factory.getMonoWeights(); }
    std::vector<Zelkor::Math::Rect<int>> getPyramidResolutionsAsRectI() const
    {
        return _factory.getPyramidResolutionsAsRectI();
    }
    // Pyramid j of frame j into buffer tuple j; all share the scratch image.
    ImagePyramidTuple makePyramid(ImageTuple const& frames, std::vector<ImageTuple>& buffers,
                                  KRP::Image::Image& scratch);

private:
    NLDEPyramidFactory _factory;
};

} // namespace KRP::NLTDE

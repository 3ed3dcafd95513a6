// Alignment matrices: level conversion into the block buffer, regions of interest, scaled and cropped copies.

#include "correspondence/krpAlignmentConstraints.h"

#include "krpSolverLaunch.h"

#include <algorithm>

namespace KRP::NLTDE {

namespace {

using Zelkor::Matrix33d;

// Keeps one left-to-right and one right-to-left 3x3 matrix per frame pair in the pixel coordinates
// of a reference format, and re-expresses them whenever that pixel grid changes. Scaled copies,
// crops and regions of interest change the stored matrices together with the reference size. The
// buffer getters leave the matrices alone and convert them to a level's pixels in the shared block
// buffer, which needs a reference size set beforehand.
Matrix33d Translation(double tx, double ty)
{
    Matrix33d t = Matrix33d::Identity();
    t(0, 2) = tx;
    t(1, 2) = ty;
    return t;
}

Matrix33d Scale(double sx, double sy)
{
    Matrix33d s = Matrix33d::Identity();
    s(0, 0) = sx;
    s(1, 1) = sy;
    return s;
}

} // namespace

AlignmentConstraints::AlignmentConstraints(AlignmentConstraints const& other, float scale)
    : AlignmentConstraints(other, scale, scale)
{
}

AlignmentConstraints::AlignmentConstraints(AlignmentConstraints const& other, float sx, float sy)
{
    setup(other, sx, sy);
}

// Both views are cropped by the same rect, so a point is moved out of the crop, mapped and moved
// back. A pure shift is unchanged, while x -> 2x with rect.x = 100 becomes 2(x + 100) - 100 = 2x +
// 100.
AlignmentConstraints::AlignmentConstraints(AlignmentConstraints const& other, Zelkor::Math::Rect<int> const& rect)
    : _referenceWidth(rect.width()), _referenceHeight(rect.height())
{
    int const n = other.size();
    Matrix33d const to = Translation(-rect.x, -rect.y), from = Translation(rect.x, rect.y);
    for (int i = 0; i < n; ++i) {
        _leftToRight.push_back(to * other._leftToRight[static_cast<std::size_t>(i)] * from);
        _rightToLeft.push_back(to * other._rightToLeft[static_cast<std::size_t>(i)] * from);
    }
}

// The lists are cleared before other's matrices are read, so other must be a different object.
void AlignmentConstraints::setup(AlignmentConstraints const& other, float sx, float sy)
{
    // Adding 0.5 before truncating rounds to nearest: 1001 at scale 0.5 gives 501.
    _referenceWidth = static_cast<int>(static_cast<float>(other._referenceWidth) * sx + 0.5f);
    _referenceHeight = static_cast<int>(static_cast<float>(other._referenceHeight) * sy + 0.5f);
    int const n = other.size();
    Matrix33d const s = Scale(sx, sy), sInverse = Scale(1.0 / sx, 1.0 / sy);
    _leftToRight.clear();
    _rightToLeft.clear();
    for (int i = 0; i < n; ++i) {
        // Undoes the scale, maps in other's pixels, then scales the result; at 0.5 a shift of 10
        // pixels becomes 5.
        _leftToRight.push_back(s * other._leftToRight[static_cast<std::size_t>(i)] * sInverse);
        _rightToLeft.push_back(s * other._rightToLeft[static_cast<std::size_t>(i)] * sInverse);
    }
}

void AlignmentConstraints::setReferenceFormat(int width, int height)
{
    _referenceWidth = width;
    _referenceHeight = height;
}

void AlignmentConstraints::allocateMemory(bool threeFrames)
{
    std::size_t const n = threeFrames ? 3 : 1;
    // Matrices already present are kept; only added entries start as identity, and surplus ones
    // are dropped from the end.
    _leftToRight.resize(n, Matrix33d::Identity());
    _rightToLeft.resize(n, Matrix33d::Identity());
}

// The reference format survives.
void AlignmentConstraints::reset()
{
    _leftToRight.clear();
    _rightToLeft.clear();
}

int AlignmentConstraints::size() const
{
    // Counts only indices that have a matrix in both directions.
    return static_cast<int>(std::min(_leftToRight.size(), _rightToLeft.size()));
}

Zelkor::Matrix33d& AlignmentConstraints::getLeftToRightMatrix(int i)
{
    // An index out of range, negative ones included, throws std::out_of_range.
    return _leftToRight.at(static_cast<std::size_t>(i));
}

Zelkor::Matrix33d& AlignmentConstraints::getRightToLeftMatrix(int i)
{
    return _rightToLeft.at(static_cast<std::size_t>(i));
}

Zelkor::Matrix33d const& AlignmentConstraints::getLeftToRightMatrix(int i) const
{
    return _leftToRight.at(static_cast<std::size_t>(i));
}

Zelkor::Matrix33d const& AlignmentConstraints::getRightToLeftMatrix(int i) const
{
    return _rightToLeft.at(static_cast<std::size_t>(i));
}

void AlignmentConstraints::updateMatricesToRoIs(std::vector<Zelkor::Math::Rect<int>> const& regions)
{
    Detail::Require(regions.size() >= 2, "two regions of interest, the left view's and the right view's");
    Zelkor::Math::Rect<int> const& left = regions[0];
    Zelkor::Math::Rect<int> const& right = regions[1];
    int const n = size();
    for (int i = 0; i < n; ++i) {
        auto const at = static_cast<std::size_t>(i);
        // Each view has its own origin: with left.x = 100 and right.x = 80 an identity becomes x +
        // 20. The matrices change in place, so a second call shifts them again.
        _leftToRight[at] = Translation(-right.x, -right.y) * _leftToRight[at] * Translation(left.x, left.y);
        _rightToLeft[at] = Translation(-left.x, -left.y) * _rightToLeft[at] * Translation(right.x, right.y);
    }
    _referenceWidth = left.width();
    _referenceHeight = left.height();
}

// Converts one direction's list (which 0 is left to right) into consecutive blocks from slot on.
// The pointers refer to _blocks itself, so a later conversion into the same slots changes what
// they read.
std::vector<float const*> AlignmentConstraints::getPointersIntoBuffer(int width, int height, int which, int slot)
{
    std::vector<Matrix33d> const& list = which == 0 ? _leftToRight : _rightToLeft;
    std::vector<float const*> pointers;
    if (list.empty()) {
        return pointers;
    }
    // Three matrices fit only from slot 0.
    Detail::Require(slot >= 0 && slot + static_cast<int>(list.size()) <= kSlots,
                    "alignment blocks that fit the three slots of the block buffer");
    Detail::Require(_referenceWidth > 0 && _referenceHeight > 0 && width > 0 && height > 0,
                    "a reference format and a level size before alignment matrices are converted");
    float const sx = static_cast<float>(_referenceWidth) / static_cast<float>(width);
    float const sy = static_cast<float>(_referenceHeight) / static_cast<float>(height);
    Matrix33d const s = Scale(sx, sy), sInverse = Scale(1.0 / static_cast<double>(sx), 1.0 / static_cast<double>(sy));
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Level pixels go up to the reference, through the matrix and back down: with a reference
        // 1024 wide and a level of 256, sx is 4 and an x shift of 8 becomes 2.
        Matrix33d const m = sInverse * list[i] * s;
        float* const block = _blocks.data() + (static_cast<std::size_t>(slot) + i) * kBlockFloats;
        // Row 0, which yields only the matched x, is not stored; rows 1 and 2, the numerator of y
        // and the divisor, fill floats 0 to 2 and 3 to 5.
        for (int r = 1; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                block[(r - 1) * 3 + c] = static_cast<float>(m(r, c));
            }
        }
        pointers.push_back(block);
    }
    return pointers;
}

std::vector<float const*> AlignmentConstraints::getLeftToRightBuffer(int width, int height)
{
    return getPointersIntoBuffer(width, height, 0, 0);
}

// Starts at slot 0 like getLeftToRightBuffer, so each call overwrites blocks the other returned.
std::vector<float const*> AlignmentConstraints::getRightToLeftBuffer(int width, int height)
{
    return getPointersIntoBuffer(width, height, 1, 0);
}

std::vector<float const*> AlignmentConstraints::getAlignmentBuffersFor(int width, int height)
{
    if (_leftToRight.empty() || _rightToLeft.empty()) {
        return {};
    }
    Detail::Require(_leftToRight.size() == 1 && _rightToLeft.size() == 1,
                    "one alignment matrix per direction for a two-frame solve");
    // Separate slots let both directions stay valid together.
    std::vector<float const*> const leftToRight = getPointersIntoBuffer(width, height, 0, 0);
    std::vector<float const*> const rightToLeft = getPointersIntoBuffer(width, height, 1, 1);
    // Right to left comes first, matching the field pair's order, where field 0 lies on the right
    // view's grid.
    return {rightToLeft.front(), leftToRight.front()};
}

} // namespace KRP::NLTDE

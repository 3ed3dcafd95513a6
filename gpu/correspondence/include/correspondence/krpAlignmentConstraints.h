#pragma once

// The camera-alignment information of one disparity render: per frame a left-to-right and a right-to-left
// 3x3 matrix (homogeneous pixel positions of one view to the position the vertical alignment predicts in the
// other), and the reference format they are expressed in. The solvers convert them per pyramid level into
// alignment blocks: six floats (m10, m11, m12, m20, m21, m22), rows 1 and 2 of the matrix at the level, held
// in a three-slot buffer inside the object.
//
// Frame order of the lists: entry 0 the current frame, 1 the previous frame, 2 the next frame.

#include "binoq/zkMatrixTypes.h"

#include "KRP/Math/Rect.h"

#include <array>
#include <vector>

namespace KRP::NLTDE {

class AlignmentConstraints {
public:
    static constexpr int kSlots = 3;
    static constexpr int kBlockFloats = 6;

    AlignmentConstraints() = default;
    // Scaled copies: the matrices re-expressed in a format scaled by (sx, sy) (one value: both).
    AlignmentConstraints(AlignmentConstraints const& other, float scale);
    AlignmentConstraints(AlignmentConstraints const& other, float sx, float sy);
    // Cropped copy: the matrices re-expressed relative to the corner of rect, whose size becomes the format.
    AlignmentConstraints(AlignmentConstraints const& other, Zelkor::Math::Rect<int> const& rect);
    AlignmentConstraints(AlignmentConstraints const&) = default;
    AlignmentConstraints& operator=(AlignmentConstraints const&) = default;
    virtual ~AlignmentConstraints() = default;

    void setReferenceFormat(int width, int height);
    int referenceWidth() const { return _referenceWidth; }
    int referenceHeight() const { return _referenceHeight; }

    // Three matrices per list (temporally stabilised render) or one; existing entries up to the new length stay.
    void allocateMemory(bool threeFrames);
    // Empties both lists; the reference format stays.
    void reset();
    int size() const;

    Zelkor::Matrix33d& getLeftToRightMatrix(int i);
    Zelkor::Matrix33d& getRightToLeftMatrix(int i);
    Zelkor::Matrix33d const& getLeftToRightMatrix(int i) const;
    Zelkor::Matrix33d const& getRightToLeftMatrix(int i) const;

    // Re-expresses the matrices relative to the corners of regions[0] (left view) and regions[1] (right view)
    // and makes region 0's size the reference format.
    void updateMatricesToRoIs(std::vector<Zelkor::Math::Rect<int>> const& regions);

    // Converts every matrix of one list (which 0: left-to-right, 1: right-to-left) to a level of the given
    // size, matrix i into slot `slot` + i; returns one pointer per matrix, in list order. A request past the
    // last slot, or a conversion without a reference format, raises Zelkor::Base::Assert.
    std::vector<float const*> getPointersIntoBuffer(int width, int height, int which, int slot);
    std::vector<float const*> getLeftToRightBuffer(int width, int height);
    std::vector<float const*> getRightToLeftBuffer(int width, int height);
    // Both lists non-empty: left-to-right into slot 0 onwards, right-to-left into slot 1 onwards, and the
    // pointers (first right-to-left block, first left-to-right block); otherwise none.
    std::vector<float const*> getAlignmentBuffersFor(int width, int height);

    void setup(AlignmentConstraints const& other, float sx, float sy);

private:
    std::vector<Zelkor::Matrix33d> _leftToRight;
    std::vector<Zelkor::Matrix33d> _rightToLeft;
    std::array<float, kSlots * kBlockFloats> _blocks{};
    int _referenceWidth = 0;
    int _referenceHeight = 0;
};

} // namespace KRP::NLTDE

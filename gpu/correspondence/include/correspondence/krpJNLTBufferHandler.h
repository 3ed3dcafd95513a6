#pragma once

// The named working buffers of the three-frame solver: those of the two-frame handler for six fields and
// three frames per view, plus the temporal duals and weights and the pyramids of the previous and next
// frames. "dual" and "weights" hold one spatial image per frame, then one temporal image per link.

#include "correspondence/krpJNLBufferHandler.h"

namespace KRP::NLTDE {

// The two-frame sizes, and the largest temporal size: for level i with the energy's TNeighbourhoodSize t and
// TNeighbourhoodSpacing s, f = 2t - 1, g = 2(t - 1)s and the window (w - g) f by f (h - g).
void computeMaximumNLTImageSizes(std::vector<Rect> const& levelRects, std::vector<NLTDE_Energy> const& energies,
                                 Rect& largestImage, Rect& largestNonLocal, Rect& largestTemporal,
                                 std::vector<Rect>* levelWindows = nullptr, std::vector<Rect>* nonLocalWindows = nullptr,
                                 std::vector<Rect>* temporalWindows = nullptr);

class JNLTBufferHandler : public JNLBufferHandler {
public:
    static std::string const _kDataPyramidLeftTm1;
    static std::string const _kDataPyramidLeftTp1;
    static std::string const _kDataPyramidRightTm1;
    static std::string const _kDataPyramidRightTp1;
    static std::string const _kMaskPyramidLeftTm1;
    static std::string const _kMaskPyramidLeftTp1;
    static std::string const _kMaskPyramidRightTm1;
    static std::string const _kMaskPyramidRightTp1;

    explicit JNLTBufferHandler(KRP::Utils::BufferManagement::BufferManager& manager) : JNLBufferHandler(manager) {}
    ~JNLTBufferHandler() override;

    // withTmpOcclusions is ignored (the three-frame solver has no motion mode); the six mask pyramids are held
    // withMasks only. The reduction's scratch warpedSourceFrames is one image, as in the two-frame solver.
    void allocateOnDevice(std::vector<Rect> const& levelRects, std::vector<NLTDE_Energy> const& energies,
                          bool withTmpOcclusions, bool withMasks) override;
    void clear() override;
    void zeroAll() override;
    ImageTuple dualAt(int level) const override;
    ImageTuple weightsAt(int level) const override;
    // 0 to 5: left view at t - 1, t, t + 1, right view at t - 1, t, t + 1.
    ImageTuple pyramidBufferForInput(int i) const override;
    ImageTuple pyramidBufferForMask(int i) const override;

    ImageTuple getDualTuple(std::string const& name, Rect const& spatialRect, Rect const& temporalRect) const;
    Rect largestTemporalSize() const { return _largestTemporal; }

private:
    void removeOwnBuffers();

    std::vector<Rect> _temporalWindows;
    int _frameCount = 0;
    int _pairCount = 0;
    Rect _largestTemporal{};
};

} // namespace KRP::NLTDE

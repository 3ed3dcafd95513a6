#pragma once

// The stereo picture builder: rebuilds one view of a stereo pair from the other view. The other view's picture
// is warped backwards along the rebuilt view's disparity (Lanczos, in sRGB), the pixels the other view cannot
// show (the occlusions, given as a mask) are filled by one of four methods, the picture is corrected around
// the depth boundaries of the disparity by one of three methods, and the alpha shows the warped alpha, the
// corrected edges or the occlusions.
//
// Edge correction re-renders the neighbourhood of a region: the vectors on the region's inner contour are
// spread over the image by pull-push from each of its four sides, the nearest surface of the four wins per
// pixel ("expanded foreground" vectors), the warp source is warped along them, and the result replaces the
// current picture inside the region (match foreground), or is first guided-filtered in Lab with the rebuilt
// view's original picture as guide (match original), so that the edge takes the original's place and look.
//
// The caller's images are only read: every conversion works on scratch images of the manager, so pictures
// that share the host's planes stay as they were, also when the manager falls back to the CPU part way.
// All work runs on the manager's current device; the scratch images have the disparity's bounds and are
// released when the step that made them ends. Mismatched arguments raise Zelkor::Base::Assert before any
// work; framework and allocation failures pass to the caller (whose render retries on the CPU).
//
// A plain value built on the caller's stack for one rebuild.

#include "bridge/krpBufferManagedImage.h"
#include "bridge/krpBufferManager.h"

#include "KRP/CodeGen/Flags.h"
#include "KRP/Image/Image.h"
#include "KRP/Image/Info.h"

#include "matching/krpLatLong.h"

namespace KRP::PictureBuilder {

// How occlusions are filled.
enum OcclusionHandling : int {
    kUseOriginal = 0,      // the rebuilt view's own picture, its colours matched to the warped picture
    kExpandForeground = 1, // re-warped along the vectors expanded from around each occlusion
    kUseCleanPlate = 2,    // the clean plate (without one, nothing is filled)
    kNoOcclusionFill = 3,
};

// How the picture is corrected around depth boundaries.
enum CorrectionType : int {
    kMatchOriginal = 0,   // the re-warped edge zone guided-filtered in Lab by the original picture
    kMatchForeground = 1, // the re-warped edge zone as it is
    kNoCorrection = 2,
};

// Which view is rebuilt, for the first and second pictures given to process.
enum View : int {
    kRebuildSecond = 0, // the first picture is warped with disparity channels 0 and 1; the second is the original
    kRebuildFirst = 1,  // the second picture is warped with disparity channels 2 and 3; the first is the original
};

class StereoPictureBuilder {
public:
    using Image = KRP::Image::Image;
    using BufferManagedImage = KRP::Utils::BufferManagement::BufferManagedImage;

    // firstFlag and secondFlag are kept for callers that pass them; they change no result.
    StereoPictureBuilder(KRP::Utils::BufferManagement::BufferManager& manager, bool firstFlag,
                         OcclusionHandling handling, CorrectionType correction, bool secondFlag,
                         KRP::CodeGen::Flags flags);

    // Growth (positive) or shrinking (negative) of the edge-correction zone in pixels; default 0.
    void setAdjustEdges(float adjust) { _adjustEdges = adjust; }
    // Feather (Gaussian sigma) of the edge-correction zone; default 1.5.
    void setFeatherEdges(float feather) { _featherEdges = feather; }
    // The alpha holds the grown and feathered depth boundaries.
    void setOutputEdgesToAlpha(bool on) { _outputEdgesToAlpha = on; }
    // The alpha holds the blurred occlusion matte (the larger of both when the edges are on too). With neither,
    // the alpha is the warped alpha, 0 on the occluded pixels.
    void setOutputOcclusionsToAlpha(bool on) { _outputOcclusionsToAlpha = on; }
    // Regulariser of the guided filter of "match original"; default 1e-7.
    void setEpsilon(float epsilon) { _epsilon = epsilon; }
    void setViewUsed(View view) { _viewUsed = view; }
    // With a valid format the pictures are lat-long frames of its size: the warps wrap around their width.
    void setLatLong(KRP::LatLong::Format const& format)
    {
        _latLongFormat = format;
        _latLong = format.isValid();
    }
    void setDebug(int debug) { _debug = debug; }

    // Rebuilds a view into output. first and second are the two pictures (four float channels: red, green,
    // blue, alpha), disparity the four-channel paired field (channels 0 and 1 on the second picture's grid
    // pointing into the first, 2 and 3 on the first's pointing into the second), occlusion one channel marking
    // the rebuilt view's occluded pixels (above 0), output four channels. disparity, occlusion and output
    // have the same bounds; a clean plate (optional, used by kUseCleanPlate) has four float channels and covers
    // them. The warped picture is sampled where it lies, its edge pixels repeated beyond its bounds. Pixels
    // whose disparity is not a number warp to 0 and count as boundaries of nothing; occlusion samples that are
    // not numbers count as occluded.
    void process(Image const& first, Image const& second, Image const& disparity, Image const& occlusion,
                 Image& output, Image const* cleanPlate);

    // The same on scratch-image handles: warpSource is warped along the two-channel vectors into output; the
    // original is the rebuilt view's own picture. The handles are moved between the CPU and the current device
    // as the steps need them.
    void process(BufferManagedImage& warpSource, BufferManagedImage& original, BufferManagedImage& vectors,
                 BufferManagedImage& occlusion, BufferManagedImage& output, BufferManagedImage* cleanPlate);

    // Re-renders the neighbourhood of region into result: the zone is region (times the matte unless the
    // correction is match foreground or dilateRegionOnly) dilated by trunc(adjust + 3) pixels (at least 0),
    // re-warped along the expanded foreground vectors, and merged over current inside region grown by adjust
    // and feathered by feather. With kNoCorrection, result is not written.
    void correctEdges(Image const& warpSource, Image const& original, Image const& current, Image const& vectors,
                      Image const& region, Image const& matte, Image const& result, bool view1, float adjust,
                      float feather, CorrectionType correction, bool dilateRegionOnly) const;

    // The vectors of the inner contour of region spread over the whole image from each of its four sides, the
    // nearest surface of the four per pixel, into output (two channels like vectors).
    void expandVectors(Image const& vectors, Image const& region, Image const& output, bool view1) const;

    // Per pixel the vector of a or b that belongs to the nearer surface (view1: the fields are the first
    // picture's, i.e. disparity channels 2 and 3); output may be a or b.
    void mostForegroundDisparities(Image const& a, Image const& b, Image const& output, bool view1) const;

    // The depth boundaries of the field into output (one channel): both sides of every disparity step above
    // one pixel, the pixel next to the step only.
    void getBoundaries(Image const& vectors, Image const& output, bool view1) const;

private:
    // The one-, two- and four-channel float infos of the scratch images, over bounds.
    void setInfos(Zelkor::Math::Rect<int> const& bounds);
    // The original's colours matched to target's by the colour matcher with its default settings (local
    // lift and gain in Lab, statistics from the pixels that excluded leaves out, which are compensated from
    // around them) into result; the original's alpha is kept.
    void matchColours(Image const& original, Image const& target, Image const& excluded, Image const& result) const;
    void fillOcclusions(BufferManagedImage& warpSource, BufferManagedImage& original, BufferManagedImage& vectors,
                        BufferManagedImage& occlusion, BufferManagedImage& output, BufferManagedImage* cleanPlate,
                        Image const& boundaries, Image const& result, bool view1) const;
    void makeAlpha(Image const& output, Image const& boundaries, Image const& occlusion, Image const& alpha) const;
    // A Lanczos warp in sRGB, lat-long when a lat-long format is set.
    void warp(Image const& source, Image const& vectors, Image const& output) const;

    KRP::Utils::BufferManagement::BufferManager& _manager;
    int _debug = 0;
    bool _firstFlag;
    OcclusionHandling _occlusionHandling;
    CorrectionType _correctionType;
    bool _secondFlag;
    View _viewUsed = kRebuildSecond;
    float _adjustEdges = 0.0f;
    float _featherEdges = 1.5f;
    float _matteBlur = 1.0f;
    bool _outputEdgesToAlpha = false;
    float _epsilon = 1e-7f;
    bool _outputOcclusionsToAlpha = false;
    bool _latLong = false;
    KRP::Image::Info _oneChannel;
    KRP::Image::Info _twoChannels;
    KRP::Image::Info _fourChannels;
    KRP::CodeGen::Flags _flags;
    KRP::LatLong::Format _latLongFormat;
};

} // namespace KRP::PictureBuilder

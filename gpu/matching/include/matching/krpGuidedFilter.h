#pragma once

// The edge-preserving guided filter (He, Sun and Tang) on framework images: every output pixel is a local
// linear function q = a I + b of a guide image I, with a and b fitted by least squares over the
// (2 radius + 1)^2 box around each pixel and then averaged over the same box, so that the output keeps the
// input's local mean while following the guide's edges. epsilon regularises the fit: where the guide's
// variance is well below epsilon the output is the input's local mean; where it is well above, the input's
// own structure passes through.
//
//     meanP = box(p), meanI = box(I), cov = box(p I) - meanP meanI, var = box(I I) - meanI meanI
//     a = cov / (var + epsilon), b = meanP - a meanI, q = box(a) I + box(b)
//
// With colour guidance a is a vector of three, (Sigma + epsilon Id)^-1 cov, Sigma the 3x3 covariance of the
// guide's channels (krpGuidedFilterCovariance). box() is KRP::Common::BoxBlur of the filter's radius (edges
// repeated), and every step is an image operation or one kernel launch on the scratch images of the render's
// manager, on its current device; with one guide, the per-pixel steps between the box means are fused into
// three passes (products, coefficients, output) that give the bits of the single operations.
//
// Tiling: images are filtered in tiles of kTileWidth x kTileHeight pixels from the input's corner, each read
// with a margin (border) of 4 radius + 1 pixels around it, so that the scratch images have a fixed size
// whatever the image size. The margin covers everything a tile's pixels depend on, so the tiled result
// equals filtering the whole image at once, also when the output is the input or the guide: the tiles then
// read an unmodified copy.

#include "bridge/krpBufferManager.h"
#include "bridge/krpImageTuple.h"

#include "KRP/CodeGen/Flags.h"
#include "KRP/Image/Image.h"
#include "KRP/Math/Rect.h"

#include <string>

namespace KRP::GuidedFilter {

using KRP::Common::ImageTuple::ImageTuple;

enum FilteringType : int {
    kMeanGuide = 0,       // the mean of the guide channels guides every input channel
    kPerChannelGuide = 1, // input channel i is guided by guide channel i
    kColourGuide = 2,     // every input channel is guided by a three-channel guide through its 3x3 covariance
};

// The scratch images of one process call: names, tile size and their registration with the manager. All are
// standard scratch images (one float channel, planar, buffer memory) except kFiltered (m channels).
struct GuidedFilterBuffers {
    static constexpr int kTileWidth = 1024;
    static constexpr int kTileHeight = 768;

    static inline std::string const kInputTuple = "kInputTuple";         // the input channels, one image each
    static inline std::string const kGuidanceTuple = "kGuidanceTuple";   // the guide channels, one image each
    static inline std::string const kFiltered = "kFiltered";             // the filtered channels of one tile
    static inline std::string const kMeanInput = "kMeanInput";           // box mean of the input channel
    static inline std::string const kB = "kB";                           // coefficient b
    static inline std::string const kMeanGuidanceTuple = "kMeanGuidanceTuple"; // box means of the guides
    static inline std::string const kCovarianceGuidanceImageTuple = "kCovarianceGuidanceImageTuple"; // cov(I_j, p)
    static inline std::string const kVarianceGuidanceTuple = "kVarianceGuidanceTuple"; // the guide covariances
    static inline std::string const kATuple = "kATuple";                 // coefficients a, one per guide

    // Registers the nine scratch images with bounds: colour guidance sizes the guide tuples for guideChannels
    // guides (and cumsum(guideChannels) covariances), otherwise for one.
    static void preallocateWorkingBuffers(KRP::Utils::BufferManagement::BufferManager& manager, bool colourGuidance,
                                          Zelkor::Math::Rect<int> const& bounds, int inputChannels, int guideChannels);
    // n (n + 1) / 2: the entries of the upper triangle of an n x n matrix.
    static int cumsum(int n);
    // Removes the nine scratch images.
    static void freeBuffers(KRP::Utils::BufferManagement::BufferManager& manager);
};

class GuidedFilter {
public:
    // Tiled, three filtered channels; border = 4 radius + 1. radius is at least 0 (at most the box blur's
    // limit) and epsilon a finite number at least 0, else Zelkor::Base::Assert.
    GuidedFilter(KRP::Utils::BufferManagement::BufferManager& manager, int radius, float epsilon, FilteringType type,
                 KRP::CodeGen::Flags flags);

    void setFilteringType(FilteringType type) { _type = type; }
    void setTiled(bool tiled) { _tiled = tiled; }
    // At most this many input channels are filtered (at least 1).
    void setNumberOfFilteredChannels(int channels);

    int getRadius() const { return _radius; }
    int getBorder() const { return _border; }
    float getEpsilon() const { return _epsilon; }

    // Filters channels 0 to m - 1 of input, m = min(number of filtered channels, input channels), into the same
    // channels of output. guide is read at the input's coordinates and must cover the input's bounds; output
    // must cover them too. output may be input (or guide), or have its own storage; guide may be input. Tiled,
    // the output's further channels up to min(output, input channels) - 1 take the input's unfiltered; whole,
    // they are left as they are. Per-channel guidance needs as many guide channels as filtered channels
    // (counting at most the number of filtered channels) and colour guidance a three-channel guide; otherwise
    // the channels are copied unfiltered. The images are used where they lie: moved to the manager's current
    // device for the work when they lie elsewhere, the result written back into output. Mismatched arguments
    // raise Zelkor::Base::Assert before any work; allocation and launch failures pass to the caller, and the
    // scratch images are released either way.
    void process(KRP::Image::Image const& input, KRP::Image::Image const& guide, KRP::Image::Image const& output);

    // The roads of process: tile by tile with the preallocated buffers, or the whole image at once.
    void processTiled(KRP::Image::Image const& input, KRP::Image::Image const& guide, KRP::Image::Image const& output);
    void processTile(KRP::Image::Image const& input, KRP::Image::Image const& guide, KRP::Image::Image const& output);
    // Filters the one-channel inputs by the guides as the filtering type says and gathers them into output's
    // channels 0 to c - 1 (the inputs are overwritten).
    void processTile(ImageTuple const& inputs, ImageTuple const& guides, KRP::Image::Image const& output);
    // One input channel p, one guide channel I, result q (q may be p).
    void processMono(KRP::Image::Image const& p, KRP::Image::Image const& I, KRP::Image::Image const& q);
    // One input channel p, three guide images I, result q (q may be p).
    void processMulti(KRP::Image::Image const& p, ImageTuple const& I, KRP::Image::Image const& q);

private:
    KRP::Utils::BufferManagement::BufferManager& _manager;
    bool _tiled = true;
    int _tileWidth = GuidedFilterBuffers::kTileWidth;
    int _tileHeight = GuidedFilterBuffers::kTileHeight;
    int _radius;
    int _border;
    float _epsilon;
    FilteringType _type;
    int _filteredChannels = 3;
    KRP::CodeGen::Flags _flags;
};

// KRP::Common::BoxBlur(source, temporary, destination, radius); for tuples, image i of source into image i of
// destination with the one temporary.
void callBoxBlur(KRP::Image::Image const& source, KRP::Image::Image const& destination,
                 KRP::Image::Image const& temporary, int radius);
void callBoxBlur(ImageTuple const& source, ImageTuple const& destination, KRP::Image::Image const& temporary,
                 int radius);

// The coefficients of the one-guide fit: meanP, meanI, a and b as in the formulas above (a = cov / (var +
// epsilon)), formed in two fused passes around the box means (the products p I and I I in one, the centring and
// the coefficients in the other); cov and var are scratch (they are left holding p I and I I). p and I are
// not changed.
void linearCoefficientsEstimationMono(KRP::Image::Image const& p, KRP::Image::Image const& I,
                                      KRP::Image::Image const& meanP, KRP::Image::Image const& meanI,
                                      KRP::Image::Image const& cov, KRP::Image::Image const& var,
                                      KRP::Image::Image const& a, KRP::Image::Image const& b, int radius,
                                      float epsilon);
// The coefficients of the three-guide fit: var holds the six covariances S00, S01, S02, S11, S12, S22, cov the
// three cov(I_j, p), a the three coefficients, b = meanP - sum a_k meanI_k (meanI is overwritten by the
// products a_k meanI_k).
void linearCoefficientsEstimationMulti(KRP::Image::Image const& p, ImageTuple const& I, KRP::Image::Image const& meanP,
                                       ImageTuple const& meanI, ImageTuple const& cov, ImageTuple const& var,
                                       ImageTuple const& a, KRP::Image::Image const& b, int radius, float epsilon);

} // namespace KRP::GuidedFilter

// Pull-push hole filling with the first pull made as the rows of the image are produced.

#include "matching/krpPullPushFromRows.h"

#include "matching/krpPullPushPasses.h"

#include "bridge/krpBufferManagedImage.h"
#include "bridge/krpBufferManagedImageTuple.h"

#include "krpPullPushFill.h"
#include "krpPullPushKernels.h"
#include "krpPullPushRequire.h"
#include "krpStreamingStores.h"

#include <cstring>
#include <vector>

namespace KRP::PictureBuilder {

namespace {

using KRP::Image::Image;
using KRP::Utils::BufferManagement::BufferManagedImage;
using KRP::Utils::BufferManagement::BufferManagedImageTuple;

using Detail::AtOrigin;
using Detail::Require;

} // namespace

// Checks the image and allocates every level below the finest, so bands can write the first coarse
// level while the rows are still being produced. An object serves one fill: the arrival counters
// of _pull start at zero here and are not reset.
PullPushFromRows::PullPushFromRows(KRP::Utils::BufferManagement::BufferManager& manager, Image const& image,
                                   int weightChannels, KRP::CodeGen::Flags flags)
    : _manager(manager), _image(image), _weightChannels(weightChannels), _flags(flags)
{
    // The kernels keep per-pixel sums in local arrays of kMaxPullPushChannels entries, which
    // bounds both channel counts.
    Require(image.hasPixels() && image.type() == KRP::Pixel::kDataFloat && image.channels() >= 1 &&
                image.channels() <= Detail::kMaxPullPushChannels,
            "the image to fill has pixels of 1 to 64 float channels");
    Require(weightChannels >= 1 && weightChannels <= Detail::kMaxPullPushChannels,
            "pull-push weights have 1 to 64 channels");
    Require(manager.getCurrentDevice() == manager.getCPUDevice() && image.device() == manager.getCPUDevice(),
            "a fill from rows runs on the CPU");
    // Band::take writes each channel row as one run of width floats, which needs neighbouring
    // columns to be adjacent in memory.
    Require(image.deviceView().rowsContiguous(), "the image filled from rows has contiguous rows");
    int const width = image.bounds().width();
    int const height = image.bounds().height();
    std::vector<Zelkor::Math::Rect<int>> const levels =
        PullPushResolutions(Zelkor::Math::Rect<int>{0, 0, width, height});
    // With a single level _pull stays null, and the other methods take that as the sign that there
    // is no pyramid.
    if (levels.size() < 2) {
        return;
    }
    // The finest level is the image itself, so only the levels after it get storage.
    std::vector<Zelkor::Math::Rect<int>> const coarseLevels(levels.begin() + 1, levels.end());
    KRP::Image::LayoutSpec const spec{KRP::Image::kPlanar, 1, 0};
    _coarseWeights = std::make_unique<BufferManagedImageTuple>(manager, coarseLevels, weightChannels,
                                                               KRP::Pixel::kDataFloat, spec, 0,
                                                               Zelkor::Device::kBufferMemoryDomain);
    _coarseImages = std::make_unique<BufferManagedImageTuple>(manager, coarseLevels, image.channels(),
                                                              KRP::Pixel::kDataFloat, spec, 0,
                                                              Zelkor::Device::kBufferMemoryDomain);
    // The bands write through these views into the first level of both tuples, so the tuples must
    // stay alive as long as _pull is used.
    _pull = std::make_unique<Detail::RowFedPull>(_coarseImages->get()[0].deviceView(),
                                                 _coarseWeights->get()[0].deviceView(), width, height,
                                                 image.channels(), weightChannels);
}

PullPushFromRows::~PullPushFromRows() = default;

int PullPushFromRows::bandCount() const
{
    return _pull ? _pull->bandCount() : 1;
}

// Half-open range of rows, counted from the top of the image. For 20 rows the cuts are 0, 7, 15
// and 20; the coarse row under cut 7 is row 3, which filters fine rows 5 to 8, two from each side.
std::pair<int, int> PullPushFromRows::bandRows(int band) const
{
    return _pull ? _pull->bandRows(band) : std::pair<int, int>{0, _image.bounds().height()};
}

PullPushFromRows::Band::Band(std::unique_ptr<Detail::RowFedPullBand> rows, KRP::Kernel::ImageView const& image,
                             int firstRow, bool streamed)
    : _rows(std::move(rows)), _image(image), _next(firstRow), _streamed(streamed)
{
}

PullPushFromRows::Band::Band(Band&&) noexcept = default;

PullPushFromRows::Band::~Band() = default;

// Call once for each row of the band, from top to bottom, as the row number comes only from _next.
// The pull filters the caller's samples directly, so the row just stored need not be read back.
void PullPushFromRows::Band::take(float const* const* values, float const* const* weights)
{
    int const y = _image.bounds.y + _next++;
    std::size_t const width = static_cast<std::size_t>(_image.bounds.width());
    for (int c = 0; c < _image.channels; ++c) {
        float* const row = _image.row<float>(y, c);
        if (_streamed) {
            KRP::Common::Detail::StreamFloats(row, values[c], width);
        } else {
            std::memcpy(row, values[c], sizeof(float) * width);
        }
    }
    // Streaming stores are weakly ordered; the fence puts them before whatever this thread stores
    // next, such as a signal that its rows are ready.
    if (_streamed) {
        KRP::Common::Detail::StoreFence();
    }
    if (_rows) {
        _rows->take(values, weights);
    }
}

// Take each band once: the coarse row under a cut is computed by the second arrival at it, and a
// repeated band would count as its neighbour.
PullPushFromRows::Band PullPushFromRows::band(int index)
{
    Require(index >= 0 && index < bandCount(), "a band of the rows to fill");
    KRP::Kernel::ImageView const view = _image.deviceView();
    // Widened before multiplying, since 40000 x 20000 x 4 samples already exceed an int. The whole
    // image is measured, so all bands choose the same kind of store.
    std::size_t const bytes = static_cast<std::size_t>(view.bounds.width()) *
                              static_cast<std::size_t>(view.bounds.height()) *
                              static_cast<std::size_t>(view.channels) * sizeof(float);
    bool const streamed = bytes >= KRP::Common::Detail::kStreamingBytes;
    return Band(_pull ? std::make_unique<Detail::RowFedPullBand>(*_pull, index) : nullptr, view,
                bandRows(index).first, streamed);
}

// Call after every band has taken all its rows, because the fill skips the first pull and reads
// its result. The weights should equal those given to the bands, as the last push reads them again
// from this image.
void PullPushFromRows::process(Image const& weights, Image const& output)
{
    auto const sized = [&](Image const& i, int channels) {
        return !i.isEmpty() && i.type() == KRP::Pixel::kDataFloat && i.bounds().width() == _image.bounds().width() &&
               i.bounds().height() == _image.bounds().height() && i.channels() == channels;
    };
    Require(sized(weights, _weightChannels) && sized(output, _image.channels()),
            "the weights and the output have the size of the image filled from rows and their channel counts");
    BufferManagedImage const source(_manager, AtOrigin(_image));
    BufferManagedImage const sourceWeights(_manager, AtOrigin(weights));
    if (!_pull) {
        // A single level: nothing to pull or push, the output is the image.
        Detail::WriteTo(_manager.resolve(AtOrigin(output)), source.get());
        return;
    }
    Detail::FillOverCoarseLevels(_manager, source.get(), sourceWeights.get(), output, *_coarseWeights, *_coarseImages,
                                 true, _flags);
}

} // namespace KRP::PictureBuilder

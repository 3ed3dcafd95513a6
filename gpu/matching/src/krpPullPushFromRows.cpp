// Pull-push hole filling with the first pull made as the rows of the image are produced.

#include "matching/krpPullPushFromRows.h"

#include "matching/krpPullPushPasses.h"

#include "bridge/krpBufferManagedImage.h"
#include "bridge/krpBufferManagedImageTuple.h"

#include "krpPullPushFill.h"
#include "krpPullPushKernels.h"
#include "krpPullPushRequire.h"

#include <vector>

namespace KRP::PictureBuilder {

namespace {

using KRP::Image::Image;
using KRP::Utils::BufferManagement::BufferManagedImage;
using KRP::Utils::BufferManagement::BufferManagedImageTuple;

using Detail::AtOrigin;
using Detail::Require;

} // namespace

PullPushFromRows::PullPushFromRows(KRP::Utils::BufferManagement::BufferManager& manager, int width, int height,
                                   int channels, int weightChannels, KRP::CodeGen::Flags flags)
    : _manager(manager),
      _width(width),
      _height(height),
      _channels(channels),
      _weightChannels(weightChannels),
      _flags(flags)
{
    Require(width >= 1 && height >= 1, "the image to fill has at least one pixel");
    Require(channels >= 1 && channels <= Detail::kMaxPullPushChannels && weightChannels >= 1 &&
                weightChannels <= Detail::kMaxPullPushChannels,
            "a pull-push image and its weights have 1 to 64 channels");
    Require(manager.getCurrentDevice() == manager.getCPUDevice(), "a fill from rows runs on the CPU");
    std::vector<Zelkor::Math::Rect<int>> const levels = PullPushResolutions(Zelkor::Math::Rect<int>{0, 0, width, height});
    if (levels.size() < 2) {
        return;
    }
    std::vector<Zelkor::Math::Rect<int>> const coarseLevels(levels.begin() + 1, levels.end());
    KRP::Image::LayoutSpec const spec{KRP::Image::kPlanar, 1, 0};
    _coarseWeights = std::make_unique<BufferManagedImageTuple>(manager, coarseLevels, weightChannels,
                                                               KRP::Pixel::kDataFloat, spec, 0,
                                                               Zelkor::Device::kBufferMemoryDomain);
    _coarseImages = std::make_unique<BufferManagedImageTuple>(manager, coarseLevels, channels, KRP::Pixel::kDataFloat,
                                                              spec, 0, Zelkor::Device::kBufferMemoryDomain);
    _pull = std::make_unique<Detail::RowFedPull>(_coarseImages->get()[0].deviceView(),
                                                 _coarseWeights->get()[0].deviceView(), width, height, channels,
                                                 weightChannels);
}

PullPushFromRows::~PullPushFromRows() = default;

int PullPushFromRows::bandCount() const
{
    return _pull ? _pull->bandCount() : 1;
}

std::pair<int, int> PullPushFromRows::bandRows(int band) const
{
    return _pull ? _pull->bandRows(band) : std::pair<int, int>{0, _height};
}

PullPushFromRows::Band::Band(std::unique_ptr<Detail::RowFedPullBand> rows) : _rows(std::move(rows)) {}

PullPushFromRows::Band::Band(Band&&) noexcept = default;

PullPushFromRows::Band::~Band() = default;

void PullPushFromRows::Band::take(float const* const* values, float const* const* weights)
{
    if (_rows) {
        _rows->take(values, weights);
    }
}

PullPushFromRows::Band PullPushFromRows::band(int index)
{
    Require(index >= 0 && index < bandCount(), "a band of the rows to fill");
    return Band(_pull ? std::make_unique<Detail::RowFedPullBand>(*_pull, index) : nullptr);
}

void PullPushFromRows::process(Image const& image, Image const& weights, Image const& output)
{
    auto const sized = [&](Image const& i, int channels) {
        return !i.isEmpty() && i.type() == KRP::Pixel::kDataFloat && i.bounds().width() == _width &&
               i.bounds().height() == _height && i.channels() == channels;
    };
    Require(sized(image, _channels) && sized(weights, _weightChannels) && sized(output, _channels),
            "the image, the weights and the output have the size and channel counts of the fill");
    BufferManagedImage const source(_manager, AtOrigin(image));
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

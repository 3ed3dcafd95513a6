#pragma once

// Pull-push hole filling (krpPullPush.h) of an image whose rows the caller produces itself on the CPU, in bands
// of rows (rows fetched from a host, decoded or computed): the first pull takes each row while the caller still
// holds it in the caches, so the fill reads the image from memory once, by its last push, where
// PullPush::process reads it twice. The result is PullPush::process's, bit for bit.
//
// Built on the caller's stack for one image: the constructor makes the coarse levels, the caller hands every row
// over through the bands (each band on any thread, several bands at the same time), then process fills the
// output.

#include "bridge/krpBufferManager.h"

#include "KRP/CodeGen/Flags.h"
#include "KRP/Image/Image.h"

#include <memory>
#include <utility>

namespace KRP::Utils::BufferManagement {
class BufferManagedImageTuple;
}

namespace KRP::PictureBuilder {

namespace Detail {
class RowFedPull;
class RowFedPullBand;
} // namespace Detail

class PullPushFromRows {
public:
    // A fill of an image of width x height pixels (at least one) with channels float channels, by weights of
    // weightChannels float channels (one, or one per image channel), at most 64 each. The coarse levels are
    // scratch images of manager, whose current device must be its CPU device. Other arguments raise
    // Zelkor::Base::Assert; allocation failures pass to the caller.
    PullPushFromRows(KRP::Utils::BufferManagement::BufferManager& manager, int width, int height, int channels,
                     int weightChannels, KRP::CodeGen::Flags flags);
    ~PullPushFromRows();
    PullPushFromRows(PullPushFromRows const&) = delete;
    PullPushFromRows& operator=(PullPushFromRows const&) = delete;

    // The rows come in bandCount() bands of consecutive rows, band i holding rows [bandRows(i).first,
    // bandRows(i).second).
    int bandCount() const;
    std::pair<int, int> bandRows(int band) const;

    // The rows of one band, taken one after the other.
    class Band {
    public:
        Band(Band&&) noexcept;
        ~Band();
        // The band's next row: image channel c's width samples from values[c], weight channel k's from
        // weights[k], read during the call only.
        void take(float const* const* values, float const* const* weights);

    private:
        friend class PullPushFromRows;
        explicit Band(std::unique_ptr<Detail::RowFedPullBand> rows);
        std::unique_ptr<Detail::RowFedPullBand> _rows;
    };
    // Band index; every band is taken once.
    Band band(int index);

    // Once every row has been taken: fills output from image and weights, which hold the rows as they were
    // taken, as PullPush::process does (the same rules for the three images, which have the size and channel
    // counts given to the constructor).
    void process(KRP::Image::Image const& image, KRP::Image::Image const& weights, KRP::Image::Image const& output);

private:
    KRP::Utils::BufferManagement::BufferManager& _manager;
    int _width;
    int _height;
    int _channels;
    int _weightChannels;
    KRP::CodeGen::Flags _flags;
    std::unique_ptr<KRP::Utils::BufferManagement::BufferManagedImageTuple> _coarseWeights;
    std::unique_ptr<KRP::Utils::BufferManagement::BufferManagedImageTuple> _coarseImages;
    std::unique_ptr<Detail::RowFedPull> _pull;
};

} // namespace KRP::PictureBuilder

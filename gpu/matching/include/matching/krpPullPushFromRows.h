#pragma once

// Pull-push hole filling (krpPullPush.h) of an image whose rows the caller produces itself on the CPU, in bands
// of rows (rows fetched from a host, decoded or computed): each row handed over is copied into the image and
// pulled into the first coarse level while the caller still holds it in the caches, so the fill reads the image
// from memory once, by its last push, where PullPush::process reads it twice. The result is
// PullPush::process's, bit for bit.
//
// Built on the caller's stack for one image: the constructor makes the coarse levels, the caller hands every row
// over through the bands (each band on any thread, several bands at the same time), then process fills the
// output.

#include "bridge/krpBufferManager.h"

#include "KRP/CodeGen/Flags.h"
#include "KRP/Image/Image.h"
#include "KRP/Kernel/ImageView.h"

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
    // A fill of image (at least one pixel, 1 to 64 float channels, contiguous rows, on manager's CPU device),
    // whose rows the bands write, by weights of weightChannels float channels (one, or one per image channel).
    // The coarse levels are scratch images of manager, whose current device must be its CPU device. Other
    // arguments raise Zelkor::Base::Assert; allocation failures pass to the caller.
    PullPushFromRows(KRP::Utils::BufferManagement::BufferManager& manager, KRP::Image::Image const& image,
                     int weightChannels, KRP::CodeGen::Flags flags);
    ~PullPushFromRows();
    PullPushFromRows(PullPushFromRows const&) = delete;
    PullPushFromRows& operator=(PullPushFromRows const&) = delete;

    // The rows come in bandCount() bands of consecutive rows, band i holding rows [bandRows(i).first,
    // bandRows(i).second) (counted from the image's top row).
    int bandCount() const;
    std::pair<int, int> bandRows(int band) const;

    // The rows of one band, taken one after the other.
    class Band {
    public:
        Band(Band&&) noexcept;
        ~Band();
        // The band's next row: image channel c's samples from values[c], weight channel k's from weights[k]
        // (a row of the image's width each, read during the call only). The samples are copied into the
        // image's row, by streaming stores when the image is frame-sized (16 MB or more), so that it does not
        // evict what the caches hold.
        void take(float const* const* values, float const* const* weights);

    private:
        friend class PullPushFromRows;
        Band(std::unique_ptr<Detail::RowFedPullBand> rows, KRP::Kernel::ImageView const& image, int firstRow,
             bool streamed);
        std::unique_ptr<Detail::RowFedPullBand> _rows;
        KRP::Kernel::ImageView _image;
        int _next;
        bool _streamed;
    };
    // Band index; every band is taken once.
    Band band(int index);

    // Once every row has been taken: fills output from the image and weights, which hold the rows as they were
    // taken, as PullPush::process does (the same rules for weights and output, which have the image's size, and
    // the given weight channel count and the image's channel count).
    void process(KRP::Image::Image const& weights, KRP::Image::Image const& output);

private:
    KRP::Utils::BufferManagement::BufferManager& _manager;
    KRP::Image::Image _image;
    int _weightChannels;
    KRP::CodeGen::Flags _flags;
    std::unique_ptr<KRP::Utils::BufferManagement::BufferManagedImageTuple> _coarseWeights;
    std::unique_ptr<KRP::Utils::BufferManagement::BufferManagedImageTuple> _coarseImages;
    std::unique_ptr<Detail::RowFedPull> _pull;
};

} // namespace KRP::PictureBuilder

#pragma once

// The common base of the stereo GPU nodes, over the planar node base: the common knob values with both
// stereo-view checks in pre-validation and the views in the hash; input validity; the seven mask modes; and
// the copy of a result image into the host-owned output plane.
//
// How a node renders on this base (see gpu/bridge/README.md): check the views with areBothViewsAvailable,
// fetch inputs on cpuContext with FetchKRPImage, choose gpuContext or cpuContext, bind it, make a
// BufferManager, run the algorithm (checkInterrupted between steps; on any exception of a GPU pass,
// checkInterrupted, resetToCPU(true) and run again on the CPU), then transferToOutput.

#include "bridge/zkBinoqErrorMessages.h"
#include "bridge/zkExtendedChannel.h"
#include "bridge/zkKRPPlanarIop.h"

#include "binoq/zkBinoqPluginBase.h"

#include "KRP/Image/Image.h"
#include "KRP/Math/Rect.h"

#include "core/zkException.h"

#include "Qv/Image/Box.h"
#include "Qv/Image/ChannelSet.h"

#include <vector>

namespace Qv::Image {
class ImagePlane;
}

namespace Zelkor::Binoq {

// A result that cannot be written into the output plane as asked: the counts of the channel set, the result's
// channels (and the rectangle list) differ, or a result channel is missing.
// "Cannot write the result into the output: %%(Error)%%"
class OutputTransferException : public Zelkor::Base::Exception {
public:
    explicit OutputTransferException(std::string const& text);
    OutputTransferException(OutputTransferException const&) = default;
    ~OutputTransferException() override;
};

class BinoqKRPBase : public Zelkor::KRPSupport::KRPPlanarIop {
public:
    // The mask-mode texts, a mode being its index, ended by a null entry: "None", "Source Alpha",
    // "Source Inverted Alpha", "Mask Luminance", "Mask Inverted Luminance", "Mask Alpha", "Mask Inverted Alpha".
    static char const* const _maskOptions[];

    explicit BinoqKRPBase(Qv::Image::Node* node);
    ~BinoqKRPBase() override;

    // The host's pre-validation, then CheckForStereoViewsMissing and CheckForStereoViewsValid: 2 when a
    // check fails (its error is set), else 0.
    int doPreValidate(Qv::Image::ViewerContext* viewer = nullptr,
                      Qv::Image::PreValidateContext* context = nullptr) override;
    // The planar base's hash, then the left view index, the right view index and the view count minus one.
    void append(Qv::Image::Hash& hash) override;

    // isInputValid(inputNumber(input, offset)).
    virtual bool isInputValid(int input, int offset) const;
    // Host input n exists, is an image node, is not the "Black" placeholder, and its current info box is at
    // least 2 x 2 pixels (not validated here).
    virtual bool isInputValid(int n) const;
    // isInputValid(a) and then isInputValid(b).
    bool areBothViewsAvailable(int a, int b) const;

    // Mask modes (see _maskOptions): the input the mask comes from (the mask input above mode 2, else 0),
    // its channels, whether it is inverted, whether its luminance is used. Modes outside 0..6 answer no
    // channels, not inverted, no luminance.
    virtual int getMaskInput(int mode, int maskInput) const;
    Qv::Image::ChannelSet getMaskChannels(int mode) const;
    bool invertMask(int mode) const;
    bool useMaskLuminance(int mode) const;

    // mask itself when it is one float channel over exactly rect; otherwise a new one-channel float image of
    // rect on mask's device, 0 outside mask's bounds and mask's first channel inside.
    KRP::Image::Image getReformattedMask(KRP::Image::Image const& mask, Zelkor::Math::Rect<int> const& rect) const;

    // The mask of a mask mode from split input (n, split) over region, the way every masked node reads it:
    // the mode's channels fetched on cpuContext, their luminance (0.299, 0.587, 0.114) for the luminance modes,
    // laid onto exactly region (0 where the input has no pixels), then inverted for the inverted modes. False
    // with GetMaskMissingErrorMessage("Mask") set when the input is missing, is no image node, lacks the
    // mode's channels or gives an image off the CPU; false without an error when the host refuses the fetch.
    bool fetchMask(int mode, int n, int split, Zelkor::Math::Rect<int> const& region, KRP::Image::Image& mask);

    // The image lies on the device of cpuContext (all of them do; true for an empty list).
    bool dataIsOnCPU(KRP::Image::Image const& image) const;
    bool dataIsOnCPU(std::vector<KRP::Image::Image> const& images) const;

    // Copies result into the host-owned output plane: the plane is made writable, the result brought to the
    // plane's device, and result channel k (the k-th channel of channels in set order) written into the
    // plane's component of that host channel; a channel the plane does not hold is skipped. The set
    // overloads throw OutputTransferException (plane untouched) when the counts differ, the one-channel
    // overloads when the result has no channel `from`.
    void transferToOutput(Qv::Image::ImagePlane& plane, KRP::Image::Image const& result,
                          Qv::Image::ChannelSet const& channels) const;
    void transferToOutput(Qv::Image::ImagePlane& plane, KRP::Image::Image const& result,
                          Qv::Image::Channel const& channel, int from) const;
    // As transferToOutput over the rectangle roi of the result, whose corner lands on plane pixel (x, y).
    void transferROIToOutput(Qv::Image::ImagePlane& plane, KRP::Image::Image const& result,
                             Qv::Image::ChannelSet const& channels, Zelkor::Math::Rect<int> const& roi, int x,
                             int y) const;
    void transferROIToOutput(Qv::Image::ImagePlane& plane, KRP::Image::Image const& result,
                             Qv::Image::Channel const& channel, int from, Zelkor::Math::Rect<int> const& roi, int x,
                             int y) const;
    // Channel k uses rois[k].
    void transferROIToOutput(Qv::Image::ImagePlane& plane, KRP::Image::Image const& result,
                             Qv::Image::ChannelSet const& channels, std::vector<Zelkor::Math::Rect<int>> const& rois,
                             int x, int y) const;

    // output = the plane as an image (made writable); work = output, or with onGPU a new image like it on
    // gpuContext's device (onGPU needs a GPU context, else Zelkor::Base::Assert).
    void getOutputImage(Qv::Image::ImagePlane& plane, KRP::Image::Image& output, KRP::Image::Image& work,
                        bool onGPU) const;

    BinoqPluginKnobVals pluginKnobVals;
};

// Makes the plane writable and sets every channel of it to 0.
void ZeroImagePlane(Qv::Image::ImagePlane& plane);

// The four coordinates x, y, r, t unchanged.
Zelkor::Math::Rect<int> BoxToRect(Qv::Image::Box const& box);
Qv::Image::Box RectToBox(Zelkor::Math::Rect<int> const& rect);

// The box of an image node, validated (not for real), into box; false with box untouched when op is none or no
// image node.
bool ValidatedBoxOf(Qv::Image::Op* op, Zelkor::Math::Rect<int>& box);

} // namespace Zelkor::Binoq

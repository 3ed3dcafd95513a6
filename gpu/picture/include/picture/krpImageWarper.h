#pragma once

// The image warper: warps an image backwards along a two-channel vector field, output pixel p taking the
// source sampled at p + v(p) (positions in pixels, y up, v(p) the two channels of the field at p), with
// Lanczos filtering (radius 3) or bilinear, and by default in sRGB: the source's sRGB encoding is warped and
// the result decoded back to linear values, so that filtering does not darken edges between bright and dark.
//
// The source is never written: the sRGB encoding is made in a new image on the source's device (the source
// may be a host plane that other nodes read). Samples beyond the source read its nearest edge pixel; output
// pixels that the field does not cover, or where it holds NaN or an infinity, become 0.
//
// A plain value built on the caller's stack; it holds no image.

#include "KRP/CodeGen/Flags.h"
#include "KRP/Image/Image.h"
#include "KRP/Math/Rect.h"

#include "matching/krpLatLong.h"

#include <array>

namespace KRP::PictureBuilder {

class ImageWarper {
public:
    // The code-generation flags are passed to the warp kernel; Lanczos and the sRGB round trip are on.
    explicit ImageWarper(KRP::CodeGen::Flags flags);

    void setUseLanczos(bool useLanczos) { _useLanczos = useLanczos; }
    void setConvertToSRGB(bool convertToSRGB) { _convertToSRGB = convertToSRGB; }
    bool useLanczos() const { return _useLanczos; }
    bool convertToSRGB() const { return _convertToSRGB; }

    // Warps source along vectors into output, over output's bounds and every channel of output (output has the
    // source's channel count, 1 to 4; vectors has 2 channels; all float, all on one device). source and
    // output must not share pixels. Bad arguments raise Zelkor::Base::Assert before any work; framework
    // errors pass to the caller.
    void process(KRP::Image::Image const& source, KRP::Image::Image const& vectors,
                 KRP::Image::Image const& output) const;
    // The same over region alone (not empty, inside output's bounds): output's other pixels are not written, so
    // callers may warp the parts of one output in parallel. Refused with the sRGB round trip on (its decoding
    // would convert the whole output).
    void processRegion(KRP::Image::Image const& source, KRP::Image::Image const& vectors,
                       KRP::Image::Image const& output, Zelkor::Math::Rect<int> const& region) const;
    // The same for a lat-long image of the format's frame (columns from 0; the vectors' width and height when the
    // format is not valid): sample columns wrap around the frame's width.
    void processLatLong(KRP::Image::Image const& source, KRP::Image::Image const& vectors,
                        KRP::Image::Image const& output, KRP::LatLong::Format const& format) const;

private:
    // The sRGB round trip around one warp launch; with a frame (width, height), the lat-long warp.
    void warp(KRP::Image::Image const& source, KRP::Image::Image const& vectors, KRP::Image::Image const& output,
              std::array<int, 2> const* frame) const;

    KRP::CodeGen::Flags _flags;
    bool _useLanczos = true;
    bool _convertToSRGB = true;
};

} // namespace KRP::PictureBuilder

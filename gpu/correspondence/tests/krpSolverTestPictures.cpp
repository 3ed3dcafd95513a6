// Real pictures for the solver's tests.

#include "krpSolverTestPictures.h"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

namespace KRP::NLTDE::Testing {

// Decodes an image file to interleaved float samples, optionally resizing it on the way. A failed
// read, resize or copy returns a default Picture, so callers test empty() instead of catching an
// error. ExamplePairFile only joins a name to a fixed directory and does not check that the file
// exists; a missing file shows up as an empty picture here.
Picture ReadPicture(std::string const& path, int width, int height)
{
    OIIO::ImageBuf file(path);
    if (!file.read(0, 0, true, OIIO::TypeDesc::FLOAT)) {
        return {};
    }
    OIIO::ImageBuf resized;
    OIIO::ImageBuf const* source = &file;
    if (width > 0 && height > 0) {
        OIIO::ROI const roi(0, width, 0, height, 0, 1, 0, file.nchannels());
        resized = OIIO::ImageBufAlgo::resize(file, "", 0.0f, roi);
        if (resized.has_error()) {
            return {};
        }
        // The resized buffer is declared outside this block so that the pointer is still valid for
        // the copy below.
        source = &resized;
    }
    OIIO::ROI const roi = source->roi();
    Picture picture;
    picture.width = roi.width();
    picture.height = roi.height();
    picture.channels = source->nchannels();
    picture.samples.resize(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) *
                           static_cast<std::size_t>(picture.channels));
    if (!source->get_pixels(roi, OIIO::TypeDesc::FLOAT, picture.samples.data())) {
        return {};
    }
    return picture;
}

std::string ExamplePairFile(std::string const& name)
{
    return "/usr/share/doc/opencv-doc/examples/data/" + name;
}

} // namespace KRP::NLTDE::Testing

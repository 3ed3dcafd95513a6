// Registration of B_DisparityViewer with the host when the plug-in is loaded.

#include "zkDisparityViewer.h"

#include <string>

namespace Zelkor::Binoq {

namespace {

const std::string nameString = std::string("B_DisparityViewer") + "4" + "_" + "0";

} // namespace

const char* const kDisparityViewerClassName = nameString.c_str();

const Qv::Image::Op::Description B_DisparityViewer::description(kDisparityViewerClassName,
                                                                DisparityViewerPluginCreate);

} // namespace Zelkor::Binoq

#pragma once

namespace Qv::Image {

// The interface version a plug-in is built against; it ends every build stamp. The loader refuses
// descriptions whose stamp ends with another version.
#define QV_IMAGE_INTERFACE_VERSION "qv-1.0"
// The build stamp a plug-in compiles into its descriptions: build date, time and interface version.
#define QV_IMAGE_BUILD_STAMP __DATE__ " " __TIME__ " " QV_IMAGE_INTERFACE_VERSION

// The part of a registered description common to every kind of node.
class Description {
public:
  // Build stamp of the plug-in (see QV_IMAGE_BUILD_STAMP).
  const char* compiled = nullptr;
  // The plug-in file that registered the description; empty for classes built into the host.
  const char* plugin = "";

  // Fills the common part: stores the build stamp and the file being loaded. Called by the
  // constructors of derived descriptions before they register.
  void ctor2(const char* buildStamp);
};

} // namespace Qv::Image

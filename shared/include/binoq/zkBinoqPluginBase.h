#pragma once

// The common knobs that every node of the toolset carries, the two stereo-view checks, the view-pair
// lookup by knob name, and the builder of every node's help text.
//
// The library's interface version is 4.0: the defaults of the version knobs, the version test of the
// upstream data-provider walk and the version in the help text.

#include <string>

namespace Qv::Image {
class Hash;
class Knob_Closure;
class Op;
}

namespace Zelkor::Binoq {

// Names of the common knobs, for code that looks them up by name.
extern const char* const kBinoqPluginKnob;        // "binoqPlugin"
extern const char* const kBinoqVersionMajorKnob;  // "binoqInterfaceVersionMajor"
extern const char* const kBinoqVersionMinorKnob;  // "binoqInterfaceVersionMinor"
extern const char* const kBinoqViewPairKnob;      // "viewPair"

inline constexpr int kBinoqInterfaceVersionMajor = 4;
inline constexpr int kBinoqInterfaceVersionMinor = 0;

// The values behind a node's common knobs; the host writes them through the knobs. One per node.
class BinoqPluginKnobVals {
public:
  // Plug-in flag true, version 4.0, views 1 and 2.
  BinoqPluginKnobVals();

  // The chosen views as 0-based view indices (the stored 1-based host view numbers minus one). A node
  // compares its output context's view with the index plus one. A view number below 1 (any value the host
  // lets the knob take, down to the smallest int) is no view: its index is -1, which the view check refuses.
  int getLeftView() const { return ViewIndex(views[0]); }
  int getRightView() const { return ViewIndex(views[1]); }

  bool plugin;       // bound to "binoqPlugin"
  int versionMajor;  // bound to "binoqInterfaceVersionMajor"
  int versionMinor;  // bound to "binoqInterfaceVersionMinor"
  int views[2];      // bound to "viewPair": left, then right 1-based host view number

private:
  static int ViewIndex(int viewNumber) { return viewNumber > 0 ? viewNumber - 1 : -1; }
};

// Declares the three hidden interface knobs ("binoqPlugin" bool, "binoqInterfaceVersionMajor" and
// "binoqInterfaceVersionMinor" int), each with an invisible label and flag bit 39, bound to vals.
void AddBinoqVersionKnobs(Qv::Image::Knob_Closure& f, BinoqPluginKnobVals& vals);

// AddBinoqVersionKnobs, then the view-pair knob "viewPair" labelled "Views to Use", with the tooltip
// "Set the left and right views to use.", bound to the two views.
void AddBinoqPluginKnobs(Qv::Image::Knob_Closure& f, BinoqPluginKnobVals& vals);

// True when the script defines at least two views (the node's view count minus one). Otherwise sets the
// node's error "There are insufficient views to define a stereo pair. Please set up views for stereo."
// and returns false. A null node gives false.
bool CheckForStereoViewsMissing(Qv::Image::Op* node, const BinoqPluginKnobVals& vals);

// True when both chosen 0-based views lie in 0..(number of script views - 1); the same view twice is
// accepted. Otherwise sets the node's error "The views are undefined for the stereo pair. Please set
// 'Views to Use'." and returns false. A null node gives false.
bool CheckForStereoViewsValid(Qv::Image::Op* node, const BinoqPluginKnobVals& vals);

// The pre-validation of a stereo node: 0 when both checks pass, else 2 (the failing check has set the
// node's error). The missing-views check runs first; the chosen-views check only when it passed.
int PreValidateStereoViews(Qv::Image::Op* node, const BinoqPluginKnobVals& vals);

// Appends what a stereo node's output depends on besides its knobs and inputs: the left view index, the
// right view index and the number of script views, each as an int, in that order.
void AppendStereoViewsHash(Qv::Image::Hash& hash, const Qv::Image::Op& node, const BinoqPluginKnobVals& vals);

// Reads the node's "viewPair" knob and gives both views as 0-based indices (not range-checked). Both
// outputs are set to 0 first; false when the script has fewer than two views, the node is null or it has
// no "viewPair" knob.
bool GetViewPairFromKnob(const Qv::Image::Op* node, int& left, int& right);

// The node's help text: the name, " 4.08", two line feeds, the description, two line feeds, the path of
// the node's document and " contains a more detailed description of this plug-in.". Null texts are
// taken as empty.
std::string BuildHelpString(const char* name, const char* description);

} // namespace Zelkor::Binoq

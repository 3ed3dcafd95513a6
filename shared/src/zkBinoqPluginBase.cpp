/*
 * Gives plug-in nodes their shared interface: hidden marker and version knobs by which other nodes
 * can recognise them, a view-pair knob, checks of the chosen views, and the help text. Knob values
 * live in BinoqPluginKnobVals, which the checks and the hash read for the node itself. For another
 * node, the pair is read by knob name instead.
 */
#include "binoq/zkBinoqPluginBase.h"

#include "zkBinoqKnobValue.h"

#include <Qv/Image/Description.h>
#include <Qv/Image/Hash.h>
#include <Qv/Image/Knob.h>
#include <Qv/Image/KnobClosure.h>
#include <Qv/Image/Op.h>

#include <cmath>
#include <cstdint>

namespace Zelkor::Binoq {

const char* const kBinoqPluginKnob = "binoqPlugin";
const char* const kBinoqVersionMajorKnob = "binoqInterfaceVersionMajor";
const char* const kBinoqVersionMinorKnob = "binoqInterfaceVersionMinor";
const char* const kBinoqViewPairKnob = "viewPair";

namespace {

// Flag bit 39 that every hidden interface knob carries.
constexpr std::uint64_t kInterfaceKnobFlags = std::uint64_t{1} << 39;

// The host kit's version numbers, read from the interface version the host headers announce
// ("qv-MAJOR.MINOR"), so the help text follows the host the plug-ins are built against.
constexpr int ParseVersionNumber(const char* text, int which)
{
  // For "qv-12.3" this skips to the 1, so which = 0 yields 12; for which = 1 the loop below passes
  // "12" and the dot, and yields 3. A part that is absent yields 0.
  while (*text != '\0' && (*text < '0' || *text > '9')) {
    ++text;
  }
  for (; which > 0; --which) {
    while (*text >= '0' && *text <= '9') {
      ++text;
    }
    if (*text == '.') {
      ++text;
    }
  }
  int number = 0;
  while (*text >= '0' && *text <= '9') {
    number = number * 10 + (*text - '0');
    ++text;
  }
  return number;
}

constexpr int kZkSDKVersionMajor = ParseVersionNumber(QV_IMAGE_INTERFACE_VERSION, 0);
constexpr int kZkSDKVersionMinor = ParseVersionNumber(QV_IMAGE_INTERFACE_VERSION, 1);

// The number of views the script defines: the node's view count minus one.
int ScriptViewCount(const Qv::Image::Op& node)
{
  return node.outputContext().viewcount() - 1;
}

} // namespace

BinoqPluginKnobVals::BinoqPluginKnobVals()
  : plugin(true), versionMajor(kBinoqInterfaceVersionMajor), versionMinor(kBinoqInterfaceVersionMinor), views{1, 2}
{
}

// The knobs store straight into the fields of vals through the pointers given here. Each SetFlags
// call belongs to the knob made just before it, so the pairs must stay together.
void AddBinoqVersionKnobs(Qv::Image::Knob_Closure& f, BinoqPluginKnobVals& vals)
{
  f.makeKnob(Qv::Image::BoolKnobKind, Qv::Image::BoolStore, &vals.plugin, kBinoqPluginKnob, Qv::Image::INVISIBLE);
  Qv::Image::SetFlags(f, kInterfaceKnobFlags);
  f.makeKnob(Qv::Image::IntKnobKind, Qv::Image::IntStore, &vals.versionMajor, kBinoqVersionMajorKnob,
             Qv::Image::INVISIBLE);
  Qv::Image::SetFlags(f, kInterfaceKnobFlags);
  f.makeKnob(Qv::Image::IntKnobKind, Qv::Image::IntStore, &vals.versionMinor, kBinoqVersionMinorKnob,
             Qv::Image::INVISIBLE);
  Qv::Image::SetFlags(f, kInterfaceKnobFlags);
}

void AddBinoqPluginKnobs(Qv::Image::Knob_Closure& f, BinoqPluginKnobVals& vals)
{
  AddBinoqVersionKnobs(f, vals);
  f.makeKnob(Qv::Image::ViewPairKnobKind, Qv::Image::ViewPairStore, vals.views, kBinoqViewPairKnob, "Views to Use");
  Qv::Image::Tooltip(f, "Set the left and right views to use.");
}

// A null node gives false without a message. A view count of 3 passes, since it leaves two views
// once the extra one is taken off.
bool CheckForStereoViewsMissing(Qv::Image::Op* node, const BinoqPluginKnobVals& vals)
{
  if (node == nullptr) {
    return false;
  }
  if (ScriptViewCount(*node) < 2) {
    node->error("There are insufficient views to define a stereo pair. Please set up views for stereo.");
    return false;
  }
  return true;
}

bool CheckForStereoViewsValid(Qv::Image::Op* node, const BinoqPluginKnobVals& vals)
{
  if (node == nullptr) {
    return false;
  }
  const int views = ScriptViewCount(*node);
  const int left = vals.getLeftView();
  const int right = vals.getRightView();
  // The views are counted from 0 here, so with two script views only 0 and 1 pass. The same view
  // on both sides is accepted.
  if (left < 0 || left >= views || right < 0 || right >= views) {
    node->error("The views are undefined for the stereo pair. Please set 'Views to Use'.");
    return false;
  }
  return true;
}

// The count is tested before the pair, and the first failure ends the check, so at most one of the
// two messages is raised. The result is 2 on failure and 0 on success.
int PreValidateStereoViews(Qv::Image::Op* node, const BinoqPluginKnobVals& vals)
{
  if (!CheckForStereoViewsMissing(node, vals) || !CheckForStereoViewsValid(node, vals)) {
    return 2;
  }
  return 0;
}

void AppendStereoViewsHash(Qv::Image::Hash& hash, const Qv::Image::Op& node, const BinoqPluginKnobVals& vals)
{
  hash.append(vals.getLeftView());
  hash.append(vals.getRightView());
  // The view checks depend on the count as well as the pair, so a change in the number of views
  // must change the hash too.
  hash.append(ScriptViewCount(node));
}

bool GetViewPairFromKnob(const Qv::Image::Op* node, int& left, int& right)
{
  // Both outputs are cleared first, so a failed read leaves 0 and 0 rather than old values.
  left = 0;
  right = 0;
  if (node == nullptr || ScriptViewCount(*node) <= 1) {
    return false;
  }
  double leftValue = 0.0;
  double rightValue = 0.0;
  // Converting a double that is not finite or does not fit an int is undefined in C++, so such
  // values are turned away before the casts below.
  if (!ReadKnobValue(*node, kBinoqViewPairKnob, 0, leftValue) ||
      !ReadKnobValue(*node, kBinoqViewPairKnob, 1, rightValue) || !std::isfinite(leftValue) ||
      !std::isfinite(rightValue) || std::abs(leftValue) > 1e9 || std::abs(rightValue) > 1e9) {
    return false;
  }
  // The knob counts views from 1, so the default pair 1, 2 becomes 0, 1. The range is not tested
  // here: a stored 0 comes back as -1 with a true result, and callers must check it against the
  // view count.
  left = static_cast<int>(leftValue) - 1;
  right = static_cast<int>(rightValue) - 1;
  return true;
}

// A null name or description counts as empty text, which std::string could not be built from
// directly.
std::string BuildHelpString(const char* name, const char* description)
{
  std::string help = name != nullptr ? name : "";
  // The version digits "4.08" are what every saved help text has carried; kept as they are.
  help += " ";
  help += std::to_string(kBinoqInterfaceVersionMajor);
  help += ".";
  help += std::to_string(kBinoqInterfaceVersionMinor);
  help += "8";
  help += "\n\n";
  help += description != nullptr ? description : "";
  help += "\n\n";
  help += "/usr/local/Tembra/";
  help += std::to_string(kZkSDKVersionMajor);
  help += ".";
  help += std::to_string(kZkSDKVersionMinor);
  help += "/plugins/Binoq/";
  // The folder and the document name use the plain interface version, such as 4.0, without the
  // extra digit of the heading.
  help += std::to_string(kBinoqInterfaceVersionMajor) + "." + std::to_string(kBinoqInterfaceVersionMinor);
  help += "/docs/Binoq_";
  help += std::to_string(kBinoqInterfaceVersionMajor) + "." + std::to_string(kBinoqInterfaceVersionMinor);
  help += "_Tembra.pdf";
  help += " contains a more detailed description of this plug-in.";
  return help;
}

} // namespace Zelkor::Binoq

// B_DisparityViewer: knobs and their coupling, views and planes asked of the Source, and the render.

#include "zkDisparityViewer.h"

#include <displays/zkParallaxLimits.h>

#include <base/zkExceptionTemplate.h>

#include <Qv/Image/Iop.h>
#include <Qv/Image/Knob.h>
#include <Qv/Image/KnobClosure.h>
#include <Qv/Image/KnobDeclarations.h>

#include <climits>
#include <functional>
#include <mutex>

namespace Zelkor::Binoq {

namespace {

using namespace Zelkor::Component;
using Zelkor::Viewer::Colour;
using Zelkor::Viewer::PercentToPixels;
using Zelkor::Viewer::PixelsToPercent;
using Zelkor::Viewer::ViewRole;

// The position in this list is the knob's value, so the order has to match Display; the null
// pointer ends the list.
const char* const displayOptions[] = {"Disparity Vectors", "Parallax Histogram", "Parallax Violation", nullptr};
// Entry 1 is the user range, which enableKnobs and effectKnobChanged test for by number.
const char* const rangeOptions[] = {"Automatic", "User Defined", nullptr};

enum Display : int { kVectors = 0, kHistogram = 1 }; // any other value: violations

// Host knob flags 0x1002 cleared keep a number on the line of the knob before it, without a slider.
constexpr std::uint64_t kSameLineNoSliderFlags = 0x1002;

const char* const kDescription =
    "B_DisparityViewer provides a tool to review disparity vectors. The display can be switched to view vector "
    "alignment or the disparity distribution in the image. Use the histogram display to measure the maximum and "
    "minimum parallax limits or to test whether there has been a change in convergence. B_DisparityViewer outputs "
    "an image so that it can be rendered for review.";

const char* const kDisplayTooltip =
    "What disparity information to display.               Use 'Vectors' to review the alignment of disparity "
    "vectors.               Use 'Histogram' to review the disparity distribution and measure parallax limits."
    "               Use 'Violation' to review where disparity exceeds the parallax limits in the image.";
const char* const kDisparityRTooltip =
    "Colour to use for displaying left-to-right disparity.               The vector that connects a left view pixel "
    "to the matched right view pixel.";
const char* const kDisparityLTooltip =
    "Colour to use for displaying right-to-left disparity.               The vector that connects a right view pixel "
    "to the matched left view pixel.";
const char* const kHistogramRangeTooltip =
    "Whether to automatically scale the histogram to fit the range of disparities in the image,               or "
    "to scale it to fit the user defined range set as a percentage of screen width.";

// Knobs enabled by display: vectors, histogram, parallax limits.
const char* const kVectorKnobs[] = {"disparityRColour", "disparityLColour", "showBothDirections", "spacing"};
// Enabled only while the histogram is shown and its range is user defined.
const char* const kHistogramRangeKnobs[] = {"histogramRangeMinPct", "histogramRangeMaxPct"};
// Enabled for the histogram as well as for violations, because drawHistogram passes the limits and
// their colours on too.
const char* const kLimitKnobs[] = {"negativeParallaxLimitInPct", "negativeParallaxLimitInPixels",
                                   "positiveParallaxLimitInPct", "positiveParallaxLimitInPixels",
                                   "negativeViolationColour", "positiveViolationColour"};

// Reads one disparity plane of a view at the grid points, which come row by row: each grid row is read
// once, as one host request over the whole width (a host read per point costs more than the row).
class GridRowReader {
public:
    GridRowReader(Zelkor::Support::ZYK::EffectBase& effect, unsigned long plane, int view, double frame,
                  const ZkRectI& box)
        : _effect(effect), _plane(plane), _view(view), _frame(frame), _box(box)
    {
    }

    // Returns the disparity at (x, y), or false when its row could not be read. Only one row is
    // kept, so going back to an earlier y reads it again. A failed read is remembered as well: the
    // other points of that row return false without a new request, and d is left as it was.
    bool operator()(int x, int y, GvVec2& d)
    {
        if (y != _y) {
            _y = y;
            // The rectangle runs from the box's first column to r - 1 and has y at both ends,
            // which makes it a single row.
            const ZkRectI row{_box.x, y, _box.r - 1, y};
            _read = _effect.fetchImage(_row, _plane, 0, _frame, _view, &row);
        }
        if (!_read)
            return false;
        d = _row.GetPixel(x, y);
        return true;
    }

private:
    Zelkor::Support::ZYK::EffectBase& _effect;
    const unsigned long _plane;
    const int _view;
    const double _frame;
    const ZkRectI _box;
    ZkTextureVec2 _row;
    // A start value that no real row has, so the first point asked for triggers a read.
    int _y = INT_MIN;
    bool _read = false;
};

Colour colourOf(const float (&c)[4]) { return Colour{c[0], c[1], c[2], c[3]}; }

void Label(Qv::Image::Knob_Closure& f, const char* label) { Qv::Image::TextKnob(f, nullptr, label, ""); }

} // namespace

B_DisparityViewer::B_DisparityViewer(Qv::Image::Node* node) : IopPlugin(node)
{
    Zelkor::Errors::Initialise();
    // process ignores the region it is handed and draws and stores one whole image, so it has to
    // be run for the full frame.
    setFullFrameProcessing(true);
    setProcessChannels(kPlaneRGBA);
    inputLabels = {"Source"};
    minInputs = 1;
    enableDstChannelCaching();
}

// The op is created with new and handed over, so the caller owns it.
Qv::Image::Op* DisparityViewerPluginCreate(Qv::Image::Node* node) { return new B_DisparityViewer(node); }

const char* B_DisparityViewer::node_help() const
{
    // The text is built once, even with several threads asking, and is not changed afterwards. The
    // string is static, so the returned pointer stays valid after the call.
    static std::once_flag once;
    static std::string helpString;
    std::call_once(once, [] { helpString = BuildHelpString("B_DisparityViewer", kDescription); });
    return helpString.c_str();
}

std::string B_DisparityViewer::getEffectDescription() const { return kDescription; }

void B_DisparityViewer::_validate(bool forReal)
{
    // The base class validates first, and the two checks on the stereo view settings follow.
    IopPlugin::_validate(forReal);
    CheckForStereoViewsValid(this, pluginKnobVals);
    CheckForStereoViewsMissing(this, pluginKnobVals);
}

void B_DisparityViewer::append(Qv::Image::Hash& hash)
{
    IopPlugin::append(hash);
    // The stereo view settings go into the hash too, so that choosing other views changes it.
    AppendStereoViewsHash(hash, *this, pluginKnobVals);
}

bool B_DisparityViewer::getFramesNeeded(int frame)
{
    // Only the frame being rendered is needed; nothing is read from its neighbours.
    framesNeeded.push_back(frame);
    return true;
}

// Asks for both views of the pair whichever one is being rendered, because the disparity is read
// from the left view even when the output is another view.
bool B_DisparityViewer::getViewsNeeded(int)
{
    const auto [left, right] = getViewPairParam(kBinoqViewPairKnob, getFrame(), -1);
    viewsNeeded.push_back(left);
    viewsNeeded.push_back(right);
    return true;
}

// The knob names given here are looked up again as strings by effectKnobChanged, enableKnobs and
// the name lists at the top. A renamed knob would not raise an error there: a lookup that finds
// nothing is skipped, and the knob would just stop being enabled or coupled.
void B_DisparityViewer::effectKnobs(Qv::Image::Knob_Closure& f)
{
    using namespace Qv::Image;
    AddBinoqPluginKnobs(f, pluginKnobVals);
    EnumerationKnob(f, &display, displayOptions, "display", "Display");
    Tooltip(f, kDisplayTooltip);
    Label(f, "Vectors");
    AColorKnob(f, disparityRColour, "disparityRColour", "disparityR");
    Tooltip(f, kDisparityRTooltip);
    AColorKnob(f, disparityLColour, "disparityLColour", "disparityL");
    Tooltip(f, kDisparityLTooltip);
    Label(f, " ");
    BoolKnob(f, &showBothDirections, "showBothDirections", "Show Both Directions");
    Tooltip(f, "Show vectors in both directions at the same time.");
    IntKnob(f, &spacing, "spacing", "Vector Spacing");
    SetRange(f, 1.0, 1000.0);
    // This is the one knob here whose range is enforced by a flag, which keeps the spacing from
    // reaching 0.
    SetFlags(f, KNOB_FORCE_RANGE);
    Tooltip(f, "Set the spacing between vectors.");
    Label(f, "Histogram");
    EnumerationKnob(f, &histogramRange, rangeOptions, "histogramRange", "Histogram Range");
    Tooltip(f, kHistogramRangeTooltip);
    FloatKnob(f, &histogramRangeMinPct, "histogramRangeMinPct", "Histogram Min");
    SetRange(f, -10.0, 10.0);
    Tooltip(f, "The lower bound of the histogram as a percentage of the screen width.");
    FloatKnob(f, &histogramRangeMaxPct, "histogramRangeMaxPct", "Histogram Max");
    SetRange(f, -10.0, 10.0);
    Tooltip(f, "The upper bound of the histogram as a percentage of the screen width.");
    Label(f, "Parallax");
    FloatKnob(f, &negativeParallaxLimitInPct, "negativeParallaxLimitInPct", "Negative Limit");
    SetRange(f, -10.0, 0.0);
    Tooltip(f, "The allowable negative parallax as a percentage of the screen width.");
    // The pixel knobs hold the values that are drawn with; the percentage knobs reach the picture
    // only through followLimit.
    FloatKnob(f, &negativeParallaxLimitInPixels, "negativeParallaxLimitInPixels", "Pixels");
    ClearFlags(f, kSameLineNoSliderFlags);
    Tooltip(f, "The allowable negative parallax in pixels.");
    Label(f, " ");
    FloatKnob(f, &positiveParallaxLimitInPct, "positiveParallaxLimitInPct", "Positive Limit");
    SetRange(f, 0.0, 10.0);
    Tooltip(f, "The allowable positive parallax as a percentage of the screen width.");
    FloatKnob(f, &positiveParallaxLimitInPixels, "positiveParallaxLimitInPixels", "Pixels");
    ClearFlags(f, kSameLineNoSliderFlags);
    Tooltip(f, "The allowable positive parallax in pixels.");
    AColorKnob(f, negativeViolationColour, "negativeViolationColour", "Negative Violation");
    Tooltip(f, "Colour to use when displaying parallax below the negative limit.");
    AColorKnob(f, positiveViolationColour, "positiveViolationColour", "Positive Violation");
    Tooltip(f, "Colour to use when displaying parallax above the positive limit.");
}

// Gives 0 when input 0 is not connected or has no image op, and followLimit passes that 0 on to
// the conversion, which can refuse it by returning false.
double B_DisparityViewer::sourceWidth() const
{
    if (!testIsInputConnected(0))
        return 0.0;
    Qv::Image::Op* op = input(0);
    Qv::Image::Iop* source = op ? op->iop() : nullptr;
    if (!source)
        return 0.0;
    // The format is only dependable once the source has been validated, and knob changes can
    // arrive before any render has done that.
    source->validate(false);
    return double(float(source->format().width()));
}

// Sets one limit knob from its partner at the current source width. The target keeps its value
// when either knob is missing or the conversion returns false.
void B_DisparityViewer::followLimit(const char* fromKnob, const char* toKnob,
                                    bool (*convert)(double width, double from, double& to))
{
    Qv::Image::Knob* from = knob(fromKnob);
    Qv::Image::Knob* to = knob(toKnob);
    double value = 0.0;
    if (from && to && convert(sourceWidth(), from->value(), value))
        to->setValue(value);
}

// Brings the enabled state of the knobs in line with the display. With display 2, for example, the
// vector and histogram knobs go off and the limit knobs stay on.
void B_DisparityViewer::enableKnobs()
{
    // The knob's own value comes first, and the member is the fallback for when there is no such
    // knob.
    const auto value = [this](const char* name, double otherwise) {
        const Qv::Image::Knob* k = knob(name);
        return k ? k->value() : otherwise;
    };
    const auto enable = [this](const char* name, bool on) {
        if (Qv::Image::Knob* k = knob(name))
            k->enable(on);
    };
    const int mode = int(value("display", display));
    const bool userRange = value("histogramRange", histogramRange) == 1.0;
    for (const char* name : kVectorKnobs)
        enable(name, mode == kVectors);
    enable("histogramRange", mode == kHistogram);
    // Both conditions are needed, since the user range may stay selected while another display is
    // shown.
    for (const char* name : kHistogramRangeKnobs)
        enable(name, mode == kHistogram && userRange);
    for (const char* name : kLimitKnobs)
        enable(name, mode != kVectors);
}

// Keeps the percentage and pixel forms of each limit in step and enables the knobs that fit the
// display. The knob just edited is the source and its partner the target. A null knob changes
// nothing, and 1 is returned for handled and unhandled knobs alike.
int B_DisparityViewer::effectKnobChanged(Qv::Image::Knob* k)
{
    // showPanel is a marker that is compared by address, so its name is not asked for.
    const std::string name = k && k != Qv::Image::Knob::showPanel ? k->name() : std::string();
    // When the panel opens or the display changes, the percentages lead and the pixel limits are
    // worked out again, because the source width may have changed since they were last set.
    if (k == Qv::Image::Knob::showPanel || name == "display") {
        followLimit("negativeParallaxLimitInPct", "negativeParallaxLimitInPixels", PercentToPixels);
        followLimit("positiveParallaxLimitInPct", "positiveParallaxLimitInPixels", PercentToPixels);
        enableKnobs();
    } else if (name == "negativeParallaxLimitInPct") {
        followLimit("negativeParallaxLimitInPct", "negativeParallaxLimitInPixels", PercentToPixels);
    } else if (name == "negativeParallaxLimitInPixels") {
        followLimit("negativeParallaxLimitInPixels", "negativeParallaxLimitInPct", PixelsToPercent);
    } else if (name == "positiveParallaxLimitInPct") {
        followLimit("positiveParallaxLimitInPct", "positiveParallaxLimitInPixels", PercentToPixels);
    } else if (name == "positiveParallaxLimitInPixels") {
        followLimit("positiveParallaxLimitInPixels", "positiveParallaxLimitInPct", PixelsToPercent);
    } else if (name == "histogramRange") {
        // Does not look at the display: enableKnobs leaves histogramRange editable only while the
        // histogram is shown.
        const bool userRange = k->value() == 1.0;
        for (const char* range : kHistogramRangeKnobs)
            if (Qv::Image::Knob* r = knob(range))
                r->enable(userRange);
    }
    return 1;
}

// Both disparity planes are asked of the left view and only colour of the others. This has to
// agree with drawVectors and makeParallax, which read disparity from the left view alone.
unsigned long B_DisparityViewer::getInputPlanes(unsigned long, int, double, int view)
{
    return view == pluginKnobVals.getLeftView() ? kPlaneRGBA + kPlaneDisparityLeft + kPlaneDisparityRight
                                                : kPlaneRGBA;
}

bool B_DisparityViewer::getRegionOfDefinition(ZkRectI& box)
{
    // The output covers the whole source format, whatever is drawn on it.
    box = getInputFormat(0);
    return true;
}

bool B_DisparityViewer::getRegionOfInterest(int input, ZkRectI& box)
{
    // The requested box is replaced by the whole input format, because a full frame is drawn at
    // once.
    box = getInputFormat(input);
    return true;
}

// The left view is tested first, so if both settings name the same view it counts as left.
ViewRole B_DisparityViewer::viewRole(int view) const
{
    if (view == pluginKnobVals.getLeftView())
        return ViewRole::kLeft;
    return view == pluginKnobVals.getRightView() ? ViewRole::kRight : ViewRole::kOther;
}

// Fetches the source picture, lets the chosen display draw on top of it and stores the result.
// After an interruption it returns before storing, so a half-drawn picture is not handed on.
void B_DisparityViewer::process(int, int, int, int, const Qv::Image::ChannelSet&)
{
    const auto progress = getProgressBar();
    getInterruptor();
    const int view = getView();
    const double frame = getFrame();
    if (isInterrupted())
        return;
    // Fetches use whole frames, with the fraction cut off: 12.7 becomes 12.
    const double fetchTime = double(int(frame));
    ZkTextureRGBAF output;
    fetchNonOptionalImage(output, kPlaneRGBA, 0, fetchTime, view);
    switch (display) {
    case kVectors: drawVectors(output, view, frame); break;
    case kHistogram: drawHistogram(output, view, fetchTime); break;
    // Display has no name for violations, so 2 and any unexpected value end up here.
    default: drawViolations(output, view, fetchTime); break;
    }
    if (isInterrupted())
        return;
    storeRGBAChannels(output);
}

// Draws disparity vectors over the picture. Both directions are read from the left view whichever
// view is rendered, and viewRole tells the drawing code which side the output belongs to.
void B_DisparityViewer::drawVectors(ZkTextureRGBAF& output, int view, double frame)
{
    Zelkor::Viewer::VectorSettings settings;
    settings.spacing = spacing;
    // The proxy scale travels with the settings, since a proxy render works on a reduced picture
    // while the spacing knob keeps its value.
    getProxyScale(settings.proxyX, settings.proxyY, 0);
    settings.showBothDirections = showBothDirections;
    settings.leftToRight = colourOf(disparityRColour);
    settings.rightToLeft = colourOf(disparityLColour);
    const ZkRectI box = getInputFormat(0);
    const int left = pluginKnobVals.getLeftView();
    // The left view's right-disparity plane carries the left-to-right vectors, and its
    // left-disparity plane the opposite direction.
    GridRowReader leftToRight(*this, kPlaneDisparityRight, left, frame, box);
    GridRowReader rightToLeft(*this, kPlaneDisparityLeft, left, frame, box);
    // std::ref passes the readers themselves: a copy would carry its own row cache and could fetch
    // rows a second time. A false result is reported as missing disparity on input 0.
    if (!Zelkor::Viewer::DrawDisparityVectors(output, box, std::ref(leftToRight), std::ref(rightToLeft), viewRole(view),
                                              settings, points))
        sendErrorMessage("Input " + getInputLabel(0) + " missing disparity");
}

// Makes the parallax image for one view. The left view uses its right-disparity plane; any other
// view uses the left-disparity plane, still fetched from the left view, as getInputPlanes offers
// disparity nowhere else. The view's role goes along so that MakeParallax can tell the two cases
// apart.
void B_DisparityViewer::makeParallax(ZkTextureF& parallax, int view, double fetchTime)
{
    const int left = pluginKnobVals.getLeftView();
    ZkTextureVec2 disparity;
    if (view == left)
        fetchNonOptionalImage(disparity, kPlaneDisparityRight, 0, fetchTime, view);
    else
        fetchNonOptionalImage(disparity, kPlaneDisparityLeft, 0, fetchTime, left);
    Zelkor::Viewer::MakeParallax(disparity, viewRole(view), parallax);
}

// Draws the histogram over the picture. It returns false without touching output when the picture
// is too small; process ignores the result, so the source picture is then stored unchanged.
bool B_DisparityViewer::drawHistogram(ZkTextureRGBAF& output, int view, double fetchTime)
{
    // Checked before makeParallax, so a picture that is too small costs no disparity fetch.
    if (output.width() < Zelkor::Viewer::kHistogramMinimumSize ||
        output.height() < Zelkor::Viewer::kHistogramMinimumSize)
        return false;
    ZkTextureF parallax;
    makeParallax(parallax, view, fetchTime);
    Zelkor::Viewer::HistogramSettings settings;
    // The range choice goes along with both user bounds, which are passed even when the automatic
    // range is selected.
    settings.range = histogramRange;
    settings.minPct = histogramRangeMinPct;
    settings.maxPct = histogramRangeMaxPct;
    settings.negativeLimitPx = negativeParallaxLimitInPixels;
    settings.positiveLimitPx = positiveParallaxLimitInPixels;
    settings.negativeColour = colourOf(negativeViolationColour);
    settings.positiveColour = colourOf(positiveViolationColour);
    return Zelkor::Viewer::DrawParallaxHistogram(output, parallax, settings);
}

// Shares makeParallax and the pixel limits with the histogram, so both displays judge a view by
// the same parallax values and the same limits.
void B_DisparityViewer::drawViolations(ZkTextureRGBAF& output, int view, double fetchTime)
{
    ZkTextureF parallax;
    makeParallax(parallax, view, fetchTime);
    Zelkor::Viewer::ViolationSettings settings;
    settings.negativeLimitPx = negativeParallaxLimitInPixels;
    settings.positiveLimitPx = positiveParallaxLimitInPixels;
    settings.negativeColour = colourOf(negativeViolationColour);
    settings.positiveColour = colourOf(positiveViolationColour);
    Zelkor::Viewer::DrawParallaxViolations(output, parallax, settings);
}

} // namespace Zelkor::Binoq

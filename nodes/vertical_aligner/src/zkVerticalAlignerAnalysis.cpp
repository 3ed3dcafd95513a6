// The analysis pass: executing the node over a frame range keys its output knobs (the transform matrix,
// the corner pin and the corrected camera of each view of the pair) for the export scripts.

#include "zkVerticalAligner.h"

#include <base/zkStringUtils.h>
#include <binoq/zkBinoqCameraData.h>
#include <binoq/zkBinoqDataProvider.h>

#include <Qv/Image/Knob.h>
#include <Qv/Image/KnobChangeGroup.h>

#include <cmath>
#include <limits>

namespace Zelkor::Binoq {

using namespace Qv::Image;

namespace {

// The output knobs a pass clears and keys, in this order.
const char* const kOutputKnobs[12] = {"translate",      "rotate",      "focalLength", "aperture",
                                      "windowTranslate", "windowScale", "skew",        "transformMatrix",
                                      "pinBL",          "pinBR",       "pinTL",       "pinTR"};

// Truncates towards zero, so 12.7 gives 12 and -0.5 gives 0. Converting a double outside the int
// range is undefined in C++, so a time of 2^31 or more in size becomes frame 0, as does a NaN, for
// which the comparison is false.
int FrameOf(double time)
{
    return std::abs(time) < 2147483648.0 ? int(time) : 0;
}

// The corner (px, py) through the homography m; a divisor of at most the smallest normal float counts as 1.
void MapCorner(const Matrix33d& m, double px, double py, double& x, double& y)
{
    x = m(0, 0) * px + m(0, 1) * py + m(0, 2);
    y = m(1, 0) * px + m(1, 1) * py + m(1, 2);
    double w = m(2, 0) * px + m(2, 1) * py + m(2, 2);
    // The test is written as a negation so that a NaN divisor also falls back to 1; a plain "less
    // or equal" would let it through.
    if (!(std::abs(w) > double(std::numeric_limits<float>::min())))
        w = 1.0;
    x /= w;
    y /= w;
}

} // namespace

// One view is enough because execute() keys both views of the pair in a single call.
// GetViewPairFromKnob counts views from 0 and the host's views here start at 1, hence the + 1. The
// returned pointer refers to a member, which the next call rewrites.
const std::set<int>* B_VerticalAligner::views()
{
    int left = 0;
    int right = 0;
    GetViewPairFromKnob(this, left, right);
    _executeViews = {left + 1};
    return &_executeViews;
}

// Without a match-move camera only the analysis keyframes are executed. With "alignCamera" on and
// such a camera connected no frame is skipped, since the camera is read at the current frame and
// not at a key.
bool B_VerticalAligner::skipForContext(const OutputContext& context) const
{
    const int frame = FrameOf(context.frame());
    const Knob* camera = knob("alignCamera");
    if (camera && camera->value() != 0.0 && _dataProvider.getIsMatchMoveCameraConnected())
        return false;
    return !_dataProvider.getIsKeyframe(frame);
}

void B_VerticalAligner::beginExecuting()
{
    // Both flags go down first, so that after a pass that keys nothing endExecuting() sees no
    // result and updateUI() leaves the export buttons off.
    knob("analysed")->setValue(0.0);
    knob("analysedWithCamera")->setValue(0.0);
    knob("analysisSummary")->setText("");
    KnobChangeGroup group;
    const int viewCount = outputContext().viewcount();
    if (viewCount <= 1)
        return;
    // Clears all views, not just the current pair, so keys from an earlier pass over another pair
    // do not survive. The split is removed only after the animation of that view is cleared.
    for (int view = 1; view < viewCount; ++view)
        for (const char* name : kOutputKnobs) {
            Knob* k = knob(name);
            k->clearAnimation(-1, view);
            k->unsplitView(view);
        }
    int left = 0;
    int right = 0;
    GetViewPairFromKnob(this, left, right);
    for (int view = 1; view < viewCount; ++view) {
        if (view != left + 1 && view != right + 1)
            continue;
        for (const char* name : kOutputKnobs) {
            Knob* k = knob(name);
            // The view being executed keeps the knob's unsplit value; the other view of the pair
            // needs a split of its own before execute() can give it different values.
            if (view != outputContext().view())
                k->splitView(view);
            // "aperture" stays unanimated because execute() writes it with setValue: one value per
            // view for the whole pass, the last executed frame's.
            if (std::string(name) != "aperture")
                k->setAnimated(-1, view);
        }
    }
}

// Keys one frame for both views of the pair. The transform part and the camera part succeed or
// fail independently, and each raises its own flag, which stays up for the rest of the pass once
// any frame has delivered.
void B_VerticalAligner::execute()
{
    const double t = double(FrameOf(outputContext().frame()));
    int leftIndex = 0;
    int rightIndex = 0;
    GetViewPairFromKnob(this, leftIndex, rightIndex);
    const int views[2] = {leftIndex + 1, rightIndex + 1};
    const ZkRectI format = getInputFormat(0);
    const double width = double(format.r - format.x);
    const double height = double(format.t - format.y);
    const double pixelAspect = getPixelAspect(0);
    // Pulls the pins in from the format's corners by about 5% of the width, in steps of 10 pixels:
    // for a width of 1920, 0.005 * 1920 = 9.6 rounds up to 10 and gives 100. The same inset is
    // used vertically.
    const double inset = double(int(10.0 * std::ceil(0.005 * width)));
    Matrix33d correction[2];
    getOutputCorrection(correction[0], correction[1]);
    KnobChangeGroup group;

    Matrix33d transforms[2];
    if (_dataProvider.getAlignmentTransform(transforms[0], transforms[1], t)) {
        Knob* matrix = knob("transformMatrix");
        const struct {
            const char* knob;
            double x;
            double y;
        } pins[4] = {{"pinBL", format.x + inset, format.y + inset},
                     {"pinBR", format.r - inset, format.y + inset},
                     {"pinTL", format.x + inset, format.t - inset},
                     {"pinTR", format.r - inset, format.t - inset}};
        for (int i = 0; i < 2; ++i) {
            // The provider's warps have unit Frobenius norm; keyed with a last element of 1 they read as the
            // plain homography in the 4 x 4 matrix (the identity for no correction). The pins do not change.
            Matrix33d m = correction[i] * transforms[i];
            // A last element of about zero is left alone, as dividing by it would fill the matrix
            // with huge or infinite values.
            if (std::abs(m(2, 2)) > double(std::numeric_limits<float>::min()))
                m /= m(2, 2);
            // The homography fills rows and columns 0 to 2, and the elements are keyed row by row.
            // The horizontal shift m(0, 2) therefore lands in element 2 and m(2, 2) in element 10,
            // while element 3 stays 0.
            Matrix44d full = Matrix44d::Identity();
            full.topLeftCorner<3, 3>() = m;
            for (int element = 0; element < 16; ++element)
                matrix->setValueAt(full(element / 4, element % 4), t, element, views[i]);
            // Each pin is keyed with the position its inset corner reaches through the warp, not
            // with the corner itself. MapCorner gives the same point for m before and after the
            // division by m(2, 2).
            for (const auto& pin : pins) {
                double x = 0.0;
                double y = 0.0;
                MapCorner(m, pin.x, pin.y, x, y);
                Knob* k = knob(pin.knob);
                k->setValueAt(x, t, 0, views[i]);
                k->setValueAt(y, t, 1, views[i]);
            }
        }
        knob("analysed")->setValue(1.0);
    }

    Matrix34d cameras[2];
    double horizontalAperture = 0.0;
    double verticalAperture = 0.0;
    if (_dataProvider.getMatchMoveCamera(cameras[0], cameras[1], horizontalAperture, verticalAperture)) {
        for (int i = 0; i < 2; ++i) {
            // The zoom and parallax correction acts on image positions, so it multiplies the 3 x 4
            // projection from the left. The decomposition then expresses it through the camera's
            // own values.
            const Matrix34d projection = correction[i] * cameras[i];
            const CameraData data = DecomposeCameraProjection(projection, width, height, pixelAspect,
                                                              horizontalAperture);
            // The ratio is 1 when the decomposed camera has the format's pixel aspect. With 2.0
            // for the format and 1.0 from the camera it is 2, which doubles the vertical window
            // scale and shift.
            const double ratio = pixelAspect / data.getFormatPixelAspect();
            const int view = views[i];
            const auto key = [&](const char* name, int channel, double value) {
                knob(name)->setValueAt(value, t, channel, view);
            };
            key("focalLength", -1, data.getFocalLength());
            knob("aperture")->setValue(horizontalAperture, 0, view);
            knob("aperture")->setValue(verticalAperture, 1, view);
            // Converts pixels to units in which the format's width spans 2: a shift of 96 pixels
            // at width 1920 becomes 0.1. The vertical shift is divided by the width too, not by
            // the height.
            key("windowTranslate", 0, 2.0 / width * data.getCentreShift()[0]);
            key("windowTranslate", 1, ratio * (2.0 / width) * data.getCentreShift()[1]);
            key("windowScale", 0, 1.0);
            key("windowScale", 1, ratio);
            for (int axis = 0; axis < 3; ++axis) {
                key("translate", axis, data.getCentre()[axis]);
                key("rotate", axis, data.getRotation()[axis]);
            }
            key("skew", -1, data.getSkewAngle());
        }
        knob("analysedWithCamera")->setValue(1.0);
    }
}

void B_VerticalAligner::endExecuting()
{
    // Without analysis keys above (and no match-move camera) the execution keyed nothing: it says so, as a
    // render does.
    const bool analysed = knob("analysed")->value() != 0.0 || knob("analysedWithCamera")->value() != 0.0;
    // An interrupted pass stays silent, as it may have keyed nothing merely because it was
    // stopped.
    if (!analysed && !isInterrupted() && !CheckIsSolveDataAvailable(this))
        sendUserMessageBox(kNoAnalysisKeys, Zelkor::Support::ZYK::kMessageError);
    std::string summary;
    const struct {
        const char* knob;
        const char* word;
    } methods[5] = {{"alignCamera", "Camera "},
                    {"alignScale", "Scale "},
                    {"alignShift", "Shift "},
                    {"alignRotate", "Rotate "},
                    {"alignPerspective", "Perspective "}};
    // The summary lists the switches that are on, whether or not anything was keyed. Scale and
    // rotate alone give "Scale Rotate", the trailing space being trimmed below.
    for (const auto& method : methods)
        if (knob(method.knob)->value() != 0.0)
            summary += method.word;
    knob("analysisSummary")->setText(Zelkor::String::TrimWhitespace(summary));
    // Comes last because the export buttons depend on the flags that execute() has set by now.
    updateUI(outputContext());
}

bool B_VerticalAligner::updateUI(const OutputContext&)
{
    const auto on = [this](const char* name) { return knob(name)->value() != 0.0; };
    const bool local = on("localAlignment");
    // In these two modes the data provider refuses to hand out matrices, so a pass would key
    // nothing.
    knob("analyse")->enable(!local && !on("alignVerticalSkew"));
    // Local alignment also blocks the exports when keys from an earlier pass exist, since a pin or
    // a camera cannot carry a per-pixel correction. The pin needs the keyed transform; the camera
    // and the rig need the keyed camera.
    knob("createPin")->enable(on("analysed") && !local);
    knob("createCamera")->enable(on("analysedWithCamera") && !local);
    knob("createRig")->enable(on("analysedWithCamera") && !local);
    return true;
}

} // namespace Zelkor::Binoq

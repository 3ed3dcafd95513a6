#include "zkVerticalAlignerScripts.h"

#include <string>

namespace Zelkor::Binoq {

namespace {

// The aligner, its place in the graph and the views of its pair.
const std::string kOpening = R"(import tembra

aligner = tembra.thisNode()
x = aligner.xpos()
y = aligner.ypos()
w = aligner.screenWidth()
m = int(x + w // 2)
numviews = len(tembra.views())
left = int(aligner['viewPair'].value(0))
right = int(aligner['viewPair'].value(1))
)";

// Fills a camera from the aligner's camera knobs in a view. With split, the camera's own values of that
// view are written; without, its shared values. The aligner keys a skew angle in degrees; the Camera's
// skew shears x by y, and reads back as the angle -atan(skew * wsy / wsx) with its window scale (wsx,
// wsy): every key of the angle becomes the shear that reads back as it.
const std::string kFillCamera = R"(
import math

def fillCamera(camera, view, split):
    target = view if split else 0
    def copy(to, source, channels):
        for c in channels:
            camera[to].copyAnimation(c, aligner[source].animation(c, view), target)
    def valueAt(source, channel, frame):
        curve = aligner[source].animation(channel, view)
        return curve.evaluate(frame) if curve is not None else aligner[source].getValue(channel, view)
    copy('focal', 'focalLength', [0])
    camera['haperture'].setValue(aligner['aperture'].getValue(0, view), 0, 0, target)
    camera['vaperture'].setValue(aligner['aperture'].getValue(1, view), 0, 0, target)
    copy('translate', 'translate', [0, 1, 2])
    copy('rotate', 'rotate', [0, 1, 2])
    copy('win_translate', 'windowTranslate', [0, 1])
    copy('win_scale', 'windowScale', [0, 1])
    angles = aligner['skew'].animation(0, view)
    if angles is not None:
        shears = [(frame, -math.tan(math.radians(angle)) * valueAt('windowScale', 0, frame) /
                   valueAt('windowScale', 1, frame)) for frame, angle in angles.keys()]
        camera['skew'].copyAnimation(0, shears, target)
)";

const std::string kCornerPin = "import math\n" + kOpening + R"(
label = aligner['analysisSummary'].value()
name = 'CornerPin2D_%s_' % aligner.name().replace('B_VerticalAligner', 'VA')
pin = tembra.createNode('CornerPin2D', 'name ' + name, False)
pin['label'].setValue(label)
pin.setInput(0, None)
pin.setXYpos(m + 2 * w, y + w)
pin['filter'].setValue(aligner['filter'].value())
width = aligner.input(0).width()
height = aligner.input(0).height()
inset = math.ceil(width * 0.005) * 10
corners = [('from1', inset, inset), ('from2', width - inset, inset),
           ('from3', width - inset, height - inset), ('from4', inset, height - inset)]
for knob, cx, cy in corners:
    pin[knob].setValue(cx, 0)
    pin[knob].setValue(cy, 1)
for view in [left, right]:
    for knob in ['to1', 'to2', 'to3', 'to4']:
        pin[knob].splitView(view - 1)
for view in [left, right]:
    for to, source in [('to1', 'pinBL'), ('to2', 'pinBR'), ('to3', 'pinTR'), ('to4', 'pinTL')]:
        for c in [0, 1]:
            pin[to].copyAnimation(c, aligner[source].animation(c, view), view)
)";

const std::string kCamera = kOpening + kFillCamera + R"(
camera = tembra.nodes.Camera()
camera.setInput(0, None)
camera.setXYpos(m + w, y + w)
for view in [left, right]:
    for knob in ['focal', 'haperture', 'vaperture', 'translate', 'rotate', 'win_translate', 'win_scale', 'skew']:
        camera[knob].splitView(view - 1)
for view in [left, right]:
    fillCamera(camera, view, True)
)";

const std::string kRig = kOpening + kFillCamera + R"(
join = tembra.nodes.JoinViews()
join.setInput(0, None)
join.setXYpos(m + int(w * 1.5) + int(w * numviews // 2), y + w)
for view, name, colour, place, slot in [(left, 'left', 0xFF0000FF, m + 2 * w, 0),
                                        (right, 'right', 0x00FF00FF, m + 2 * w + w, 1)]:
    camera = tembra.nodes.Camera()
    camera.setInput(0, None)
    fillCamera(camera, view, False)
    camera.setXYpos(place, y)
    camera['gl_color'].setValue(colour)
    camera['tile_color'].setValue(colour)
    camera.setName(name)
    join.setInput(slot, camera)
)";

} // namespace

const char* const kCreateCornerPinScriptString = kCornerPin.c_str();
const char* const kCreateCameraScriptString = kCamera.c_str();
const char* const kCreateRigScriptString = kRig.c_str();

} // namespace Zelkor::Binoq

/*
 * Gives an effect its view of the host node: frame and view numbers, the formats, boxes and hashes
 * of its inputs, and a way back for progress, messages and interruption. Queries about an effect's
 * input mostly pass its number through getInputNum to find the host's input, then take the image
 * node there and validate it before reading from it. The base getInputNum refuses each input, so
 * those queries give their empty answers until a derived class overrides it. hostOp must be set
 * before most calls; the progress setters and isInterrupted accept a null one. Progress is an
 * atomic value, so workers may add to it together.
 */
#include "framework/zkZYKEffectBase.h"

#include <base/zkException.h>

#include <Qv/Image/Iop.h>
#include <Qv/Image/Op.h>

#include <cstdint>
#include <cstring>

namespace Zelkor::Support::ZYK {

using namespace Qv::Image;

namespace {

// Right and top lie below left and bottom, so a test such as r > x fails for it.
const ZkRectI kEmptyBox{0, 0, -1, -1};

// Right and top stay exclusive, as in the host's box.
ZkRectI rectOf(const Box& box) { return ZkRectI{box.x(), box.y(), box.r(), box.t()}; }

// An input counts as connected when the host has a node there that is not its stand-in for nothing.
bool isConnectedOp(const Op* op) { return op && std::strcmp(op->Class(), "Black") != 0; }

} // namespace

EffectBase::EffectBase()
{
    // The interruptor holds this object's address, so it is valid only while the object stays
    // alive at that address.
    _interruptor.userData = this;
    _interruptor.callback = &EffectBase::myInterruptStatic;
}

EffectBase::~EffectBase() = default;

// ---- Progress ----

void EffectBase::setProgress(float fraction)
{
    // Stored before the node is looked at, so getProgress is right even with no node set.
    _progress.store(fraction);
    if (hostOp)
        hostOp->progressFraction(double(fraction), 0);
}

void EffectBase::incrementProgress(float delta)
{
    // Each increment counts once, however many workers add at the same time; the sum is only shown
    // here, never stored over a later one.
    const float now = _progress.fetch_add(delta) + delta;
    // From 0.5, two workers adding 0.25 each show 0.75 and 1.0, whichever comes first.
    if (hostOp)
        hostOp->progressFraction(double(now), 0);
}

float EffectBase::getProgress() { return _progress.load(); }

// The caller owns the new progressor, which is handed a plain pointer to this effect and so must
// not be used after it.
std::unique_ptr<ZkProgressI> EffectBase::getProgressBar() { return std::make_unique<EffectProgressor>(this); }

// ---- Virtual operations ----

bool EffectBase::getInputNum(int& hostInput, int input, double, int)
{
    // The number is passed through, but the false result is what callers act on: they treat the
    // input as missing.
    hostInput = input;
    return false;
}

EffectStore* EffectBase::getEffectStore() const { return nullptr; }

// Leaves the rectangle untouched, so a caller that filled it beforehand keeps its own default.
bool EffectBase::getRegionOfInterest(int, ZkRectI&) { return false; }

// ---- Frames, views and the node ----

double EffectBase::getFrame() const { return hostOp->outputContext().frame(); }

// Views count from 0 here and from 1 in the host: host view 1 is view 0. getViewName adds the one
// back.
int EffectBase::getView() const { return hostOp->outputContext().view() - 1; }

// Follows the same shift: a host count of 3 comes back as 2.
int EffectBase::getViewCount() const { return hostOp->outputContext().viewcount() - 1; }

std::string EffectBase::getViewName(int view) const { return hostOp->viewName(view + 1); }

// Takes the host's input 0 directly, without getInputNum, and validates it so that the frame range
// read from it is current.
Iop* EffectBase::getNodeInput0() const
{
    Op* op = hostOp->input(0);
    Iop* image = op ? op->iop() : nullptr;
    if (image)
        image->validate(false);
    return image;
}

double EffectBase::getFirstFrame() const
{
    const Iop* input = getNodeInput0();
    // Without an image on input 0 the range is the single frame 1, here and in getLastFrame.
    return input ? double(input->info().first_frame()) : 1.0;
}

double EffectBase::getLastFrame() const
{
    const Iop* input = getNodeInput0();
    return input ? double(input->info().last_frame()) : 1.0;
}

std::string EffectBase::getLabel() const { return hostOp->Class(); }

std::string EffectBase::getInputLabel(int input) const
{
    // The host may write the label into this buffer and return a pointer to it, so the text is
    // copied into a string before the buffer goes away.
    char buffer[256] = {};
    const char* label = hostOp->input_label(input, buffer);
    return label ? label : "";
}

bool EffectBase::getDoesParentExist(const std::string& prefix) const
{
    // Bounded by the host's own limit on chains of inputs.
    const Op* op = hostOp->input(0);
    // Walks up input 0 only, starting above the node itself, and ends at the first unconnected
    // input. The prefix need only match the start of the class name: "Blur" also finds "Blur2".
    for (int depth = 0; isConnectedOp(op) && depth <= 100000; ++depth) {
        if (std::strncmp(op->Class(), prefix.c_str(), prefix.size()) == 0)
            return true;
        op = op->input(0);
    }
    return false;
}

std::string EffectBase::getComponentDescription(unsigned long planes)
{
    // The planes are bits, and only the listed combinations have a name: 12 is 4 and 8 together.
    // Other values give an empty text.
    switch (planes) {
    case 1: return "rgba";
    case 2: return "alpha";
    case 4: case 8: case 12: return "motion vectors";
    case 16: case 32: case 48: return "disparity";
    case 64: return "depth";
    case 512: return "occlusions";
    default: return "";
    }
}

// ---- Inputs ----

bool EffectBase::abortedOrCancelled() const { return hostOp->aborted() || hostOp->cancelled(); }

// Returns a validated image, or null when the input is not mapped, holds no image or the render is
// being stopped.
Iop* EffectBase::gatedImageInput(int input, double frame, int view)
{
    int hostInput = 0;
    if (!getInputNum(hostInput, input, frame, view) || abortedOrCancelled())
        return nullptr;
    Op* op = hostOp->input(hostInput);
    Iop* image = op ? op->iop() : nullptr;
    if (image)
        image->validate(false);
    return image;
}

// Unlike gatedImageInput, this neither validates nor looks for an abort, so callers check for an
// abort themselves.
Iop* EffectBase::mappedImageInput(int input, double frame, int view)
{
    int hostInput = 0;
    if (!getInputNum(hostInput, input, frame, view))
        return nullptr;
    Op* op = hostOp->input(hostInput);
    return op ? op->iop() : nullptr;
}

Hash EffectBase::getInputHash(int input, double frame, int view)
{
    int hostInput = 0;
    if (getInputNum(hostInput, input, frame, view))
        if (const Op* op = hostOp->input(hostInput))
            return op->hash();
    // All bits set marks an input that is not mapped or has no node.
    return Hash(~std::uint64_t(0));
}

bool EffectBase::testIsInputConnected(int input) const { return isConnectedOp(hostOp->input(input)); }

// The number is the host's own here, not mapped through getInputNum.
bool EffectBase::getInputPlanesExist(int input, unsigned long planes) const
{
    Op* op = hostOp->input(input);
    Iop* image = op ? op->iop() : nullptr;
    if (!image)
        return false;
    ChannelSet wanted;
    switch (planes) {
    case 1: wanted = ChannelSet::rgba(); break;
    case 2: wanted = Chan_Alpha; break;
    case 4: wanted = {Chan_Forward_U, Chan_Forward_V}; break;
    case 8: wanted = {Chan_Backward_U, Chan_Backward_V}; break;
    case 12: wanted = {Chan_Forward_U, Chan_Forward_V, Chan_Backward_U, Chan_Backward_V}; break;
    case 16: wanted = {Chan_DisparityL_X, Chan_DisparityL_Y}; break;
    case 32: wanted = {Chan_DisparityR_X, Chan_DisparityR_Y}; break;
    case 48: wanted = {Chan_DisparityL_X, Chan_DisparityL_Y, Chan_DisparityR_X, Chan_DisparityR_Y}; break;
    case 64: wanted = Chan_Z; break;
    case 512: wanted = Channel(Ext_Chan_Occlusion); break;
    default: return false;
    }
    // One channel of the plane is enough, whereas sourceHasPlane wants both of a two-channel
    // plane.
    return !(image->channels() & wanted).empty();
}

ZkRectI EffectBase::getInputFormat(int input) { return getInputFormat(input, getFrame(), getView()); }

// Right and top are exclusive: a 1920 x 1080 format gives 0, 0, 1920, 1080.
ZkRectI EffectBase::getInputFormat(int input, double frame, int view)
{
    const Iop* image = gatedImageInput(input, frame, view);
    return image ? rectOf(image->format().box()) : kEmptyBox;
}

ZkRectI EffectBase::getInputBounds(int input) { return getInputBounds(input, getFrame(), getView()); }

ZkRectI EffectBase::getInputBounds(int input, double frame, int view)
{
    ZkRectI box = getInputFormat(input, frame, view);
    // Turns the exclusive edges into the last column and row: 1920 x 1080 becomes 0, 0, 1919,
    // 1079.
    box.r -= 1;
    box.t -= 1;
    return box;
}

ZkRectI EffectBase::getInputBBox(int input) { return getInputBBox(input, getFrame(), getView()); }

ZkRectI EffectBase::getInputBBox(int input, double frame, int view)
{
    const Iop* image = gatedImageInput(input, frame, view);
    // The box of the pixels the input has, which can be smaller or larger than its format.
    return image ? rectOf(image->info().box()) : kEmptyBox;
}

float EffectBase::getPixelAspect(int input) { return getPixelAspect(input, getFrame(), getView()); }

float EffectBase::getPixelAspect(int input, double frame, int view)
{
    int hostInput = 0;
    if (!getInputNum(hostInput, input, frame, view) || abortedOrCancelled())
        return 1.0f;
    Op* op = hostOp->input(hostInput);
    if (!op)
        return 1.0f;
    if (Iop* image = op->iop()) {
        image->validate(false);
        return float(image->format().pixel_aspect());
    }
    // A node that is not an image has no format of its own, so the script's format supplies the
    // aspect.
    return float(hostOp->scriptFormat().pixel_aspect());
}

// The host renders at full resolution: every image input's proxy scale is 1.
float EffectBase::getProxyScale(int input)
{
    int hostInput = 0;
    if (!getInputNum(hostInput, input, getFrame(), getView()) || abortedOrCancelled())
        return 1.0f;
    return 1.0f;
}

// On false, sx and sy keep whatever the caller put in them.
bool EffectBase::getProxyScale(float& sx, float& sy, int input)
{
    int hostInput = 0;
    if (!getInputNum(hostInput, input, getFrame(), getView()) || abortedOrCancelled())
        return false;
    Op* op = hostOp->input(hostInput);
    if (!op || !op->iop())
        return false;
    sx = sy = 1.0f;
    return true;
}

// Compares whole labels and returns the first match, as the host's input number. Without
// throwIfInterrupted an abort gives -1, the same answer as an unknown label.
int EffectBase::getUserInputNum(const std::string& label, bool throwIfInterrupted)
{
    if (abortedOrCancelled()) {
        if (throwIfInterrupted)
            throw Exceptions::Interrupted("unknown()", "zkZYKEffectBase", __LINE__);
        return -1;
    }
    for (int i = 0; i < hostOp->maximum_inputs(); ++i)
        if (getInputLabel(i) == label)
            return i;
    return -1;
}

void EffectBase::gotoFrame(double frame, bool update)
{
    if (abortedOrCancelled())
        return;
    OutputContext context = hostOp->outputContext();
    context.setFrame(frame);
    // The request pass is raised before the node moves, so the requests below belong to a new
    // pass.
    ++Op::current_request_pass;
    hostOp->gotoContext(context, update);
    // The inputs are fetched after the move, since they belong to the new context; each is
    // validated before its box is read for the request.
    for (int i = 0; i < hostOp->inputs(); ++i) {
        Op* op = hostOp->input(i);
        if (!op)
            continue;
        op->force_validate(true);
        if (Iop* image = op->iop())
            image->request(image->info().box(), ChannelSet::all(), 0);
    }
}

void EffectBase::requestInput(const ChannelSet& channels, int input, double frame, int view, bool forget)
{
    int hostInput = 0;
    if (!getInputNum(hostInput, input, frame, view))
        return;
    Op* op = hostOp->input(hostInput);
    if (!op)
        return;
    op->validate(true);
    if (Iop* image = op->iop()) {
        // Forgetting comes before the new request, or it would drop that one too.
        if (forget)
            image->forget_request();
        image->request(image->info().box(), channels, 0);
    }
}

void EffectBase::requestInputs(const ChannelSet& channels, bool forget)
{
    // Here the node's own request is forgotten, once, rather than that of each input; the loop
    // then covers the host's inputs without getInputNum.
    if (forget)
        hostOp->forget_request();
    for (int i = 0; i < hostOp->inputs(); ++i) {
        Op* op = hostOp->input(i);
        if (!op)
            continue;
        op->validate(true);
        if (Iop* image = op->iop())
            image->request(image->info().box(), channels, 0);
    }
}

// ---- Messages ----

// The host has no dialog state in which errors are also shown in a box: errors go to the node only.
void EffectBase::sendErrorMessage(const std::string& text) { hostOp->error(text); }

void EffectBase::sendUserMessageBox(const std::string& text, MessageTypeEnum type)
{
    const char kind = type == kMessageError ? '!' : type == kMessageQuestion ? '?' : 'i';
    // The text goes in as an argument, so a percent sign in it is not read as a format.
    hostOp->message_f(kind, "%s", text.c_str());
}

void EffectBase::logUserMessage(const std::string& text) { hostOp->warning(text); }

void EffectBase::setProgressMessage(const std::string& text) { hostOp->progressMessage(text.c_str()); }

// ---- Interruption ----

bool EffectBase::isInterrupted() const { return hostOp && abortedOrCancelled(); }

int EffectBase::myInterruptStatic(void* effect, int*)
{
    // The cast is right only because the constructor stored an EffectBase pointer, not one to a
    // derived type.
    return static_cast<const EffectBase*>(effect)->isInterrupted() ? 1 : 0;
}

ZkInterruptor* EffectBase::getInterruptor()
{
    // The effect has one interruptor, so each call hands out the same object with its stop flag
    // cleared for a new run.
    _interruptor.stopped.store(0);
    _interruptor.value = 0;
    return &_interruptor;
}

} // namespace Zelkor::Support::ZYK

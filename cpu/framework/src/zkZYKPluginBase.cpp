/*
 * Ties an effect node to the host's Op interface: its inputs, knobs, metadata and viewer handles.
 * setOutputContext empties the lists of needed frames and views and asks the effect for them
 * again; split_input, inputContext and getInputNum then read those lists with one shared
 * numbering, so they have to be changed together. Split 0 is the node's own context, and the later
 * splits step through the views fastest, then the frames. Viewer events travel from the handles
 * set up in build_handles, through InteractKnob or the 3-D callbacks, to the effect's own event
 * methods.
 */
#include "framework/zkZYKPluginBase.h"

#include <base/zkExceptionTemplate.h>

#include <Qv/Image/KnobClosure.h>
#include <Qv/Image/ViewerContext.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace Zelkor::Support::ZYK {

using namespace Qv::Image;

namespace {

// The flag every hidden framework knob carries (with the host's own hidden bit).
constexpr std::uint64_t kFrameworkKnobFlags = 0x8000000000ULL | KNOB_HIDDEN;

// An empty list counts as one entry, the context's own value, so products stay right and the
// modulus in inputContext never divides by zero.
int listLength(const std::vector<int>& list) { return list.empty() ? 1 : int(list.size()); }

// A frame number as the split lists hold it; saturated so that a non-finite frame cannot overflow.
int frameIndex(double frame)
{
    // NaN is the one value unequal to itself; clamp would let it through and its cast to int is
    // undefined.
    if (!(frame == frame))
        return 0;
    // The cast drops the fraction, so frames 10.0 and 10.9 both become 10 and count as the same
    // frame in getInputNum.
    return int(std::clamp(frame, -2147483648.0, 2147483647.0));
}

} // namespace

// The plug-in's default: its nodes keep no store.
__attribute__((weak)) EffectStore* effectStoreFactory() { return nullptr; }

PluginBase<Iop>::PluginBase(Node* node) : Iop(node)
{
    hostOp = this;
    Errors::Initialise();
    // The first op of the node alone owns a store; the others reach it through getEffectStore.
    if (firstOp() == this)
        _effectStore.reset(effectStoreFactory());
    opTree = std::make_unique<OpTree>(this);
}

PluginBase<Iop>::~PluginBase() = default;

// ---- Inputs ----

int PluginBase<Iop>::minimum_inputs() const { return std::min(minInputs, int(inputLabels.size())); }

int PluginBase<Iop>::maximum_inputs() const { return int(inputLabels.size()); }

const char* PluginBase<Iop>::input_label(int input, char*) const
{
    return input >= 0 && input < int(inputLabels.size()) ? inputLabels[std::size_t(input)].c_str() : "";
}

int PluginBase<Iop>::split_input(int) const
{
    if (framesNeeded.empty() && viewsNeeded.empty())
        return 1;
    // Split 0 plus one split for each frame and view pair: 3 frames and 2 views give 1 + 3 * 2 =
    // 7, and 3 frames with no view list give 4.
    return 1 + listLength(framesNeeded) * listLength(viewsNeeded);
}

const OutputContext& PluginBase<Iop>::inputContext(int, int split, OutputContext& context) const
{
    context = outputContext();
    // Split 0, or a node without lists, keeps the node's own frame and view.
    if (split < 1 || (framesNeeded.empty() && viewsNeeded.empty()))
        return context;
    const int views = listLength(viewsNeeded);
    // The views run fastest: with frames {9, 10} and views {0, 1}, split 4 has index 3, so view 3
    // % 2 = 1 and frame entry 3 / 2 = 1, which is frame 10. The lists count views from 0 and the
    // host from 1; a negative view falls back to the first.
    if (!viewsNeeded.empty())
        context.setView(std::max(viewsNeeded[std::size_t((split - 1) % views)], 0) + 1);
    if (!framesNeeded.empty())
        context.setFrame(double(framesNeeded[std::size_t((split - 1) / views)]));
    return context;
}

void PluginBase<Iop>::setOutputContext(const OutputContext& context)
{
    Iop::setOutputContext(context);
    // Cleared before the abort test, so a cancelled call leaves unsplit inputs and not the lists
    // of an earlier context.
    framesNeeded.clear();
    viewsNeeded.clear();
    if (aborted())
        return;
    getFramesNeeded(frameIndex(context.frame()));
    getViewsNeeded(context.view() - 1);
}

// Finds the host input that carries an effect's input at a given frame and view. False means that
// no split was set up for it or that inputNumber gave a negative number; a caller must not use
// hostInput then.
bool PluginBase<Iop>::getInputNum(int& hostInput, int input, double frame, int view)
{
    // Without lists there is one split per input, so host and effect numbers agree.
    if (framesNeeded.empty() && viewsNeeded.empty()) {
        hostInput = input;
        return true;
    }
    const int ownFrame = frameIndex(getFrame());
    const int ownView = getView();
    const bool own = frameIndex(frame) == ownFrame && (view == ownView || view < 0);
    // The node's own frame and view come from split 0 even when the lists also name them.
    if (view == ownView && frameIndex(frame) == ownFrame) {
        hostInput = inputNumber(input, 0);
        return hostInput >= 0;
    }
    if (view < 0)
        view = ownView;
    int split = 1;
    if (!framesNeeded.empty()) {
        const auto f = std::find(framesNeeded.begin(), framesNeeded.end(), frameIndex(frame));
        if (f == framesNeeded.end()) {
            // A frame missing from the list is still served by split 0 if it is the node's own,
            // which here means the caller passed a negative view.
            if (!own)
                return false;
            hostInput = inputNumber(input, 0);
            return hostInput >= 0;
        }
        // The inverse of the arithmetic in inputContext: frame 10 and view 1 in frames {9, 10} and
        // views {0, 1} give 1 + 1 * 2 + 1 = 4.
        split += int(f - framesNeeded.begin()) * listLength(viewsNeeded);
    }
    if (!viewsNeeded.empty()) {
        const auto v = std::find(viewsNeeded.begin(), viewsNeeded.end(), view);
        if (v == viewsNeeded.end())
            return false;
        split += int(v - viewsNeeded.begin());
    }
    hostInput = inputNumber(input, split);
    return hostInput >= 0;
}

// ---- Store ----

EffectStore* PluginBase<Iop>::getEffectStore() const
{
    // The store stays owned by the first op. The answer is null when that op is of another type or
    // the factory made no store, so callers have to test it.
    const auto* first = dynamic_cast<const PluginBase<Iop>*>(firstOp());
    return first ? first->_effectStore.get() : nullptr;
}

// ---- Knobs and help ----

void PluginBase<Iop>::knobs(Knob_Closure& f)
{
    Iop::knobs(f);
    const bool making = f.makeKnobs();
    // A knob object is made only while the closure is making knobs and its filter accepts the
    // name; other passes hand over null, and the member takes whatever the declaration returns.
    interactKnob = f.declareCustomKnob(
        making && f.filter("interactKnob") ? new InteractKnob<Iop>(&f, "interactKnob", this) : nullptr,
        "interactKnob", nullptr);
    // Acts on the knob just declared, so it has to stay directly behind the declaration.
    SetFlags(f, kFrameworkKnobFlags);
    serializeKnob = f.declareCustomKnob(
        making && f.filter("serializeKnob") ? new SerializeKnob<Iop>(&f, "serializeKnob", this) : nullptr,
        "serializeKnob", nullptr);
    SetFlags(f, kFrameworkKnobFlags);
    effectKnobs(f);
}

int PluginBase<Iop>::knob_changed(Knob* knob)
{
    Iop::knob_changed(knob);
    // The base class sees the change first, but its answer is dropped for the effect's.
    return effectKnobChanged(knob);
}

const char* PluginBase<Iop>::node_help() const
{
    // Built once; the node's copies each keep their own (the text is the same).
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    // The two line breaks keep the text from being empty, so it is built once and the returned
    // pointer holds until the node dies.
    if (_help.empty())
        _help = std::string(getEffectName()) + "\n\n" + getEffectDescription();
    return _help.c_str();
}

// ---- Viewer ----

bool PluginBase<Iop>::handlesWanted(ViewerContext* context) const
{
    // Uses the same display tests as build_handles, so that doAnyHandles does not announce handles
    // which would then not be built.
    if (context->transform_mode() == 0)
        return context->viewer_mode() == 0 && context->glOffset() == 0.0f && (effectHandles2D || interactHandles2D);
    return context->viewer_mode() != 0 && (effectHandles3D || interactHandles3D || selectionHandler3D);
}

void PluginBase<Iop>::build_handles(ViewerContext* context)
{
    if (!panel_visible()) {
        Iop::build_handles(context);
        return;
    }
    // 2-D handles only in a 2-D display showing its image unwarped; 3-D handles only in a 3-D one.
    const bool twoD = context->transform_mode() == 0;
    if (twoD ? context->viewer_mode() != 0 || context->glOffset() != 0.0f : context->viewer_mode() == 0)
        return;
    Iop::build_handles(context);
    if (twoD ? effectHandles2D : effectHandles3D)
        add_draw_handle(context);
    if (twoD) {
        if (interactHandles2D && interactKnob)
            context->addDrawHandle(interactKnob);
        return;
    }
    // In 3-D the knob is reached through a callback on this op, and addHandler registers its mouse
    // and key handles; in 2-D the knob itself is given to the viewer.
    if (interactHandles3D && interactKnob) {
        Knob* knob = interactKnob;
        context->addDrawHandle([knob](Op*, ViewerContext* viewer) { InteractKnob<Iop>::addHandler(knob, viewer); },
                               this, 0xFFFFFFFFu);
    }
    if (selectionHandler3D)
        context->addDrawHandle(&PluginBase::Add3DEventHandler, this, 0xFFFFFFFFu);
}

void PluginBase<Iop>::Add3DEventHandler(Op* op, ViewerContext* context)
{
    if (dynamic_cast<PluginBase*>(op))
        context->addSelectionHandle(op, &PluginBase::Handle3DEventCallback, 0, 0, 0, 0, NoCursor);
}

bool PluginBase<Iop>::Handle3DEventCallback(Op* op, Op::EventContext& event)
{
    auto* node = dynamic_cast<PluginBase*>(op);
    // Just a push on an object counts as a selection; other events are reported as unused.
    if (!node || !event.object || event.event != PUSH)
        return false;
    return node->selectionChange3D(&event);
}

const MetaData::Bundle& PluginBase<Iop>::_fetchMetaData(const char* key)
{
    // Fetched before locking, so the lock covers no more than the comparison and the copies.
    MetaData::Bundle answer = Iop::_fetchMetaData(key);
    std::lock_guard lock(_metaDataLock);
    metaData = answer;
    // The caller reads the answer after the lock is released: it gets a copy that is never written
    // again (a new one only when the answer changes), so no later fetch changes what it reads.
    if (_metaDataAnswers.empty() || !(_metaDataAnswers.back() == answer))
        _metaDataAnswers.push_back(std::move(answer));
    // The reference outlives the lock, so the container must not move its elements when it grows.
    // Answers A, B, A make three entries, since a new one is compared with the last alone.
    return _metaDataAnswers.back();
}

void PluginBase<Iop>::draw_handle(ViewerContext* context)
{
    Iop::draw_handle(context);
    if (context->event() != DRAW_LINES || !panel_visible())
        return;
    if (context->viewer_mode() != 0)
        effect3DDrawHandle(context);
    else
        effectDrawHandle(context);
}

int PluginBase<Iop>::doAnyHandles(ViewerContext* context)
{
    const int answer = Iop::doAnyHandles(context);
    // An answer of 3 already has both bits that could be added below.
    if (!panel_visible() || answer == 3)
        return answer;
    if (!handlesWanted(context))
        return answer;
    return drawHandleRequiresCookedOpTree() ? answer | 3 : answer | 1;
}

// ---- The interaction knob ----

InteractKnob<Iop>::InteractKnob(Knob_Closure* closure, const char* name, PluginBase<Iop>* node)
    : Knob(closure, name, nullptr), _node(node)
{
}

// Mouse and key events get separate handles with separate callbacks; the mouse handle alone
// carries the effect's cursor.
void InteractKnob<Iop>::draw_handle(ViewerContext* context)
{
    context->addHandle(MouseHandleKind, &InteractKnob::handleMouse, this, 0, 0, 0, -10, _node->getCursor());
    context->addHandle(KeyHandleKind, &InteractKnob::handleKeypress, this, 0, 0, 0, -10, NoCursor);
}

void InteractKnob<Iop>::addHandler(Knob* knob, ViewerContext* context)
{
    if (auto* interact = dynamic_cast<InteractKnob*>(knob))
        interact->draw_handle(context);
}

bool InteractKnob<Iop>::handleMouse(ViewerContext* context, Knob* knob, int)
{
    auto* interact = dynamic_cast<InteractKnob*>(knob);
    if (!interact)
        return false;
    PluginBase<Iop>& node = *interact->_node;
    bool used = false;
    switch (context->event()) {
    // Moves with and without a button held share one method, so the effect has to tell them apart
    // from the event itself.
    case MOVE:
    case DRAG: used = node.mouseMoved(context); break;
    case PUSH: used = node.mouseDown(context); break;
    case RELEASE: used = node.mouseUp(context); break;
    default: break;
    }
    interact->redraw();
    return used;
}

bool InteractKnob<Iop>::handleKeypress(ViewerContext* context, Knob* knob, int)
{
    auto* interact = dynamic_cast<InteractKnob*>(knob);
    if (!interact)
        return false;
    PluginBase<Iop>& node = *interact->_node;
    bool used = false;
    switch (context->event()) {
    case KEY: used = node.keyPressed(context); break;
    case KEYUP: used = node.keyReleased(context); break;
    default: break;
    }
    // Redraws even when the effect did not use the key, as handleMouse does for the mouse.
    interact->redraw();
    return used;
}

} // namespace Zelkor::Support::ZYK

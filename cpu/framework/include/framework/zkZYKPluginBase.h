#pragma once

#include "framework/zkZYKEffectBase.h"
#include "framework/zkZYKEffectStore.h"

#include <Qv/Image/Iop.h>
#include <Qv/Image/Knob.h>
#include <Qv/Image/MetaData.h>
#include <Qv/Image/OpTree.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Qv::Image {
class ViewerContext;
}

namespace Zelkor::Support::ZYK {

template <class HostOp> class PluginBase;

// The hidden knob "interactKnob": routes the viewer's mouse and key events to its node's effect
// operations (6 and 8 mouseMoved, 7 mouseDown, 9 mouseUp, 10 keyPressed, 11 keyReleased).
template <class HostOp> class InteractKnob;
template <> class InteractKnob<Qv::Image::Iop> : public Qv::Image::Knob {
public:
    InteractKnob(Qv::Image::Knob_Closure* closure, const char* name, PluginBase<Qv::Image::Iop>* node);
    const char* Class() const override { return "InteractKnob"; }
    // Registers a whole-viewer mouse handle (the node's cursor) and a key handle.
    void draw_handle(Qv::Image::ViewerContext* context) override;
    // draw_handle for a knob that is an InteractKnob.
    static void addHandler(Qv::Image::Knob* knob, Qv::Image::ViewerContext* context);
    static bool handleMouse(Qv::Image::ViewerContext* context, Qv::Image::Knob* knob, int index);
    static bool handleKeypress(Qv::Image::ViewerContext* context, Qv::Image::Knob* knob, int index);

private:
    PluginBase<Qv::Image::Iop>* _node;
};

// The hidden knob "serializeKnob": carries the node's effect store (its first copy's) in the saved
// script. Saving writes the store's text, or the last text that saved (or read) well when save fails,
// with the knob error "Failed to save to script[: reason]"; so a half-written text never reaches the
// script. Reading an empty text loads nothing; a text is read into a fresh store first, and only when
// that succeeds into the node's store, so a failed read ("Failed to load from script[: reason]",
// answer false) leaves the store as it was. With quote the text is written between double quotes with
// backslash, double quote and control bytes escaped (\\, \", \n, \r, \t, \xNN); a text that begins
// with a double quote is read as such a quoted text, byte for byte.
template <class HostOp> class SerializeKnob;
template <> class SerializeKnob<Qv::Image::Iop> : public Qv::Image::Knob {
public:
    SerializeKnob(Qv::Image::Knob_Closure* closure, const char* name, PluginBase<Qv::Image::Iop>* node);
    const char* Class() const override { return "SerializeKnob"; }
    bool not_default() const override { return true; }
    void to_script(std::ostream& out, const Qv::Image::OutputContext* context, bool quote) const override;
    bool from_script(const char* text) override;

    // The quoted form of a text and back (false when text is not a well-formed quoted text).
    static std::string quoted(const std::string& text);
    static bool unquote(const std::string& text, std::string& plain);

private:
    PluginBase<Qv::Image::Iop>* _node;
    mutable std::string _lastGoodText;
};

// The layer between the host's image node and a CPU effect: inputs split per needed (frame, view),
// their labels and counts, the node's help and display name, the hidden knobs "interactKnob" and
// "serializeKnob", the effect store shared by all render copies, and the routing of viewer events.
//
// A node sets minInputs, inputLabels and the handle flags in its constructor; getFramesNeeded and
// getViewsNeeded push onto framesNeeded and viewsNeeded, which every context change refills. Each input
// is then split into 1 + F x V host inputs (an empty list counting 1): split 0 is the node's own
// context, split 1 + f x V + v is (framesNeeded[f], viewsNeeded[v]).
template <> class PluginBase<Qv::Image::Iop> : public Qv::Image::Iop, public virtual EffectBase {
public:
    explicit PluginBase(Qv::Image::Node* node);
    ~PluginBase() override;

    // ---- What a node implements or overrides ----
    virtual bool drawHandleRequiresCookedOpTree() { return true; }
    virtual bool getFramesNeeded(int frame) { return false; }
    virtual bool getViewsNeeded(int view) { return false; }
    virtual const char* getEffectName() const = 0;
    virtual std::string getEffectDescription() const = 0;
    virtual void effectKnobs(Qv::Image::Knob_Closure&) {}
    virtual int effectKnobChanged(Qv::Image::Knob*) { return 1; }
    virtual void effectAttach() {}
    virtual void effectDetach() {}
    virtual void effectDrawHandle(Qv::Image::ViewerContext*) {}
    virtual void effect3DDrawHandle(Qv::Image::ViewerContext*) {}
    virtual bool mouseMoved(Qv::Image::ViewerContext*) { return false; }
    virtual bool mouseDown(Qv::Image::ViewerContext*) { return false; }
    virtual bool mouseUp(Qv::Image::ViewerContext*) { return false; }
    virtual bool keyPressed(Qv::Image::ViewerContext*) { return false; }
    virtual bool keyReleased(Qv::Image::ViewerContext*) { return false; }
    // The 3-D viewer's selection changed (selectionHandler3D): event->object is the op now selected.
    virtual bool selectionChange3D(Qv::Image::Op::EventContext*) { return false; }
    virtual int getCursor() { return 2; }

    // The host input of split (frame, view) of input: the inverse of inputContext. A negative view is the
    // node's own; false when the frame or view is not among those needed.
    bool getInputNum(int& hostInput, int input, double frame, int view) override;
    // The store of the node's first copy.
    EffectStore* getEffectStore() const override;

    // ---- Host operations ----
    int minimum_inputs() const override;
    int maximum_inputs() const override;
    const char* input_label(int input, char* buffer) const override;
    int split_input(int input) const override;
    const Qv::Image::OutputContext& inputContext(int input, int split, Qv::Image::OutputContext& context) const override;
    void setOutputContext(const Qv::Image::OutputContext& context) override;
    void knobs(Qv::Image::Knob_Closure& f) override;
    int knob_changed(Qv::Image::Knob* knob) override;
    const char* displayName() const override { return getEffectName(); }
    const char* node_help() const override;
    void build_handles(Qv::Image::ViewerContext* context) override;
    void draw_handle(Qv::Image::ViewerContext* context) override;
    int doAnyHandles(Qv::Image::ViewerContext* context) override;
    // The input's bundle, kept in metaData (under a lock) and answered as a copy of its own that stays
    // unchanged for the node's life.
    const Qv::Image::MetaData::Bundle& _fetchMetaData(const char* key) override;
    void attach() { effectAttach(); }
    void detach() { effectDetach(); }

    Qv::Image::Knob* interactKnob = nullptr;
    Qv::Image::Knob* serializeKnob = nullptr;
    std::vector<int> framesNeeded;
    std::vector<int> viewsNeeded;
    std::vector<std::string> inputLabels{std::string()};
    int minInputs = 1;
    bool effectHandles2D = false;
    bool effectHandles3D = false;
    bool interactHandles2D = false;
    bool interactHandles3D = false;
    bool selectionHandler3D = false;
    // The host's metadata answer, as last fetched.
    Qv::Image::MetaData::Bundle metaData;
    // The ops this node stands on, kept ready for the viewer.
    std::unique_ptr<Qv::Image::OpTree> opTree;

    // Registers the selection handle of a node of this kind with a 3-D viewer (a draw function of
    // build_handles when selectionHandler3D is set).
    static void Add3DEventHandler(Qv::Image::Op* op, Qv::Image::ViewerContext* context);
    // The selection handle: a press (event 7) that selected an op goes to the node's selectionChange3D.
    static bool Handle3DEventCallback(Qv::Image::Op* op, Qv::Image::Op::EventContext& event);

private:
    bool handlesWanted(Qv::Image::ViewerContext* context) const;

    std::unique_ptr<EffectStore> _effectStore;
    mutable std::string _help;
    std::mutex _metaDataLock;
    // Every distinct answer of _fetchMetaData, in order (a deque never moves what it holds).
    std::deque<Qv::Image::MetaData::Bundle> _metaDataAnswers;
};

} // namespace Zelkor::Support::ZYK

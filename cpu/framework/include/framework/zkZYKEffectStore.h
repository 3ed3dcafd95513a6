#pragma once

#include <base/zkRWMutex.h>

#include <atomic>
#include <string>

namespace Zelkor::Support::ZYK {

// A node's persistent state that is not a knob value (the solver's analysis): written into the saved
// script as one text through the hidden knob "serializeKnob" and rebuilt from it when the script is
// read. Held once per node by its first copy (PluginBase::getEffectStore answers it on every copy).
//
// The framework takes no lock around save and load: a concrete store takes storeLock itself.
class EffectStore {
public:
    virtual ~EffectStore() = default;

    // Fills text with the whole state; answers false (or throws) when it cannot. Base: "" and true.
    virtual bool save(std::string& text) const;
    // Rebuilds the state from a text that save wrote; answers false (or throws) when it cannot, and
    // may then have changed the state (the knob loads into a fresh store first, see SerializeKnob).
    // Base: true, nothing changed.
    virtual bool load(std::string& text);

    // For the concrete store's own use (the solver sets it while it changes its state).
    std::atomic<bool> inUse{false};
    Zelkor::Thread::ZkRWMutex storeLock;
};

// The plug-in's store factory, called once per node on its first copy (and by the script knob for a
// fresh store to read into). A plug-in whose nodes keep a store defines it; the framework's default
// answers null: no store.
EffectStore* effectStoreFactory();

} // namespace Zelkor::Support::ZYK

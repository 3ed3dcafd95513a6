#pragma once

#include "Qv/Image/Knob.h"

#include <cstdint>

namespace Qv::Image {

// What a node's knobs() declares its knobs through. The same declarations run in two passes: once to
// make the knobs (makeKnobs() true), and before each validation to store the knobs' values at a frame
// and view into the bound members (makeKnobs() false). Declarations must name the same knobs in both.
class Knob_Closure {
public:
  virtual ~Knob_Closure() = default;

  // The make call. kind: a KnobKind code; storeType: a KnobStoreType code; storage: the member that
  // receives the value (may be null: the value then lives in the knob only); name: null or empty for
  // an unnamed panel row; label: null for none, INVISIBLE for a hidden one; extra: by kind (options,
  // text, script, shape). Answers the knob made or, in a store pass, the knob of that name (null for
  // unnamed knobs there). Throws KnobError when the store type does not fit the kind or a name is
  // declared twice.
  virtual Knob* makeKnob(int kind, int storeType, void* storage, const char* name,
                         const char* label = nullptr, const void* extra = nullptr) = 0;
  // Declares a custom knob object. knob is the object the caller made when makeKnobs() and
  // filter(name) are true (the knob set takes ownership), else null. Answers the declared knob.
  virtual Knob* declareCustomKnob(Knob* knob, const char* name, const char* label) = 0;

  // True in the pass that makes knobs.
  virtual bool makeKnobs() const = 0;
  // Whether a knob of that name is wanted in this pass (every name, in the passes of this library).
  virtual bool filter(const char* name) const { return true; }
  // The knob of the last make call (null before the first, or when it made none).
  virtual Knob* lastKnob() const = 0;
};

// A closure over another one that adds flags to every knob made through it. Flag calls and
// declarations through it reach the knobs of the closure it wraps.
class FlaggingKnob_Closure : public Knob_Closure {
public:
  FlaggingKnob_Closure(Knob_Closure& inner, std::uint64_t flags) : _inner(&inner), _flags(flags) {}

  Knob* makeKnob(int kind, int storeType, void* storage, const char* name, const char* label,
                 const void* extra) override;
  Knob* declareCustomKnob(Knob* knob, const char* name, const char* label) override;
  bool makeKnobs() const override { return _inner->makeKnobs(); }
  bool filter(const char* name) const override { return _inner->filter(name); }
  Knob* lastKnob() const override { return _inner->lastKnob(); }

private:
  Knob_Closure* _inner;
  std::uint64_t _flags;
};

// Acting on the knob just declared; nothing in a store pass or when no knob was made.
void SetFlags(Knob_Closure& f, std::uint64_t flags);
void ClearFlags(Knob_Closure& f, std::uint64_t flags);
void Tooltip(Knob_Closure& f, const char* text);
// Throws KnobError when min or max is not finite or min > max.
void SetRange(Knob_Closure& f, double min, double max);

} // namespace Qv::Image

/*
 * Carries an op's lifecycle: its inputs are resolved, validation runs, and a hash of class, knobs
 * and inputs identifies the result until invalidate() asks for a new pass. Inputs come from the
 * graph node, or from _childInputs when the op has a parent. Exceptions from validation become
 * errors on the op, and errors and progress go to the session when there is one. A recursive lock
 * guards validation, and a separate one guards the error state.
 */
#include "Qv/Image/Op.h"

#include "GraphInternals.h"
#include "Qv/Image/Iop.h"
#include "Qv/Image/KnobSet.h"

#include "Qv/Image/Message.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace Qv::Image {

namespace {
const std::string kNoName;
const Format kDefaultFormat(1920, 1080, 1.0);
} // namespace

Op::Op(Node* node) : _node(node), _knobSet(std::make_unique<KnobSet>()) {}

Op::~Op() = default;

const std::string& Op::node_name() const {
  return _node && _node->graphNode ? _node->graphNode->name : kNoName;
}

Op* Op::firstOp() const {
  if (_node && _node->graphNode && _node->graphNode->first) return _node->graphNode->first.get();
  return const_cast<Op*>(this);
}

Knob* Op::knob(const char* name) const {
  if (!name) return nullptr;
  return _knobSet->find(name);
}

// Every input sees this op's own context here; the result refers to the caller's ctx, which must
// outlive its use.
const OutputContext& Op::inputContext(int, int, OutputContext& ctx) const {
  ctx = _context;
  return ctx;
}

int Op::node_inputs() const {
  const int lo = std::max(0, minimum_inputs());
  // Raising hi to at least lo keeps the range valid for std::clamp.
  const int hi = std::max(lo, maximum_inputs());
  if (_parent) return std::clamp(int(_childInputs.size()), lo, hi);
  int connected = 0;
  if (_node && _node->graphNode) {
    const auto& in = _node->graphNode->inputs;
    // Counts up to the last connected input, so gaps stay: A, null, B counts as 3 before clamping.
    for (int i = int(in.size()) - 1; i >= 0; --i)
      if (in[i]) {
        connected = i + 1;
        break;
      }
  }
  return std::clamp(connected, lo, hi);
}

// Turns a logical input and offset into a flat index, or -1 when out of range. With splits of 2, 1
// and 3, input 2 at offset 1 becomes 2 + 1 + 1 = 4.
int Op::inputNumber(int n, int offset) const {
  const int count = node_inputs();
  if (n < 0 || n >= count || offset < 0 || offset >= split_input(n)) return -1;
  int flat = 0;
  for (int i = 0; i < n; ++i) flat += std::max(0, split_input(i));
  return flat + offset;
}

int Op::inputs() const {
  int flat = 0;
  for (int i = 0, count = node_inputs(); i < count; ++i) flat += std::max(0, split_input(i));
  return flat;
}

Op* Op::input(int n) const {
  if (_parent) return n >= 0 && n < int(_childInputs.size()) ? _childInputs[std::size_t(n)] : nullptr;
  if (!_node || n < 0) return nullptr;
  return _node->input(const_cast<Op&>(*this), n);
}

Op* Op::input(int n, int offset) const {
  const int flat = inputNumber(n, offset);
  return flat < 0 ? nullptr : input(flat);
}

const Format& Op::scriptFormat() const { return _node && _node->graph ? _node->graph->format : kDefaultFormat; }
int Op::scriptFirstFrame() const { return _node && _node->graph ? _node->graph->firstFrame : 1; }
int Op::scriptLastFrame() const { return _node && _node->graph ? _node->graph->lastFrame : 1; }
std::string Op::viewName(int view) const {
  // Views are numbered from 1; a number outside the list gives an empty name.
  if (!_node || !_node->graph || view < 1 || view > int(_node->graph->views.size())) return {};
  return _node->graph->views[view - 1];
}

void Op::set_input(int n, Op* op) {
  if (n < 0) return;
  // Inputs skipped over by a higher n are filled with null.
  if (n >= int(_childInputs.size())) _childInputs.resize(std::size_t(n) + 1, nullptr);
  _childInputs[std::size_t(n)] = op;
  invalidate();
}

// Stores the context without invalidating; gotoContext() does both.
void Op::setOutputContext(const OutputContext& context) { _context = context; }

bool Op::validate(bool forReal) {
  std::lock_guard<std::recursive_mutex> guard(_validateLock);
  // The lock is recursive, so a nested call on the same thread gets here while _validating is set
  // and returns instead of recursing.
  if (_validated.load() || _validating) return !hasError();
  _validating = true;
  Hash h;
  try {
    // Inputs must be in place before _validate() and the hash loop below read them.
    if (_node && !_parent) _node->resolveInputs(*this);
    if (doPreValidate(nullptr, nullptr) != 0) {
      if (!hasError()) error("validation of the node failed");
    } else {
      _validate(forReal);
    }
  } catch (const std::exception& e) {
    error(e.what());
  } catch (...) {
    error("unknown failure while validating the node");
  }
  try {
    h.append(Class());
    _knobSet->appendHash(h, _context);
    append(h);
    // Inputs that are not validated add nothing to the hash.
    for (int i = 0, n = inputs(); i < n; ++i)
      if (Op* in = input(i); in && in->validated()) h.append(in->hash());
  } catch (const std::exception& e) {
    error(e.what());
  } catch (...) {
    error("unknown failure while hashing the node");
  }
  _hash = h;
  _validating = false;
  // Set after _hash is stored, and also after a failure, so a failing op is not validated again
  // until it is invalidated.
  _validated.store(true);
  return !hasError();
}

std::atomic<int> Op::current_request_pass{0};

bool Op::force_validate(bool forReal) {
  invalidate();
  return validate(forReal);
}

void Op::invalidate() {
  std::lock_guard<std::recursive_mutex> guard(_validateLock);
  _validated.store(false);
  try {
    _invalidate();
  } catch (...) {
    error("unknown failure while invalidating the node");
  }
}

void Op::close() {
  try {
    _close();
  } catch (...) {
    error("unknown failure while closing the node");
  }
}

void Op::error(const char* text) {
  const std::string message = text ? text : "";
  {
    std::lock_guard<std::mutex> guard(_errorLock);
    // The first error is kept until clearError(); later ones still reach the session.
    if (!_hasError) {
      _hasError = true;
      _error = message;
    }
  }
  // Called with _errorLock released, so the session can query this op's error without deadlock.
  if (_node && _node->session) _node->session->reportError(*this, message);
}

int Op::message_f(char type, const char* format, ...) const {
  std::string text;
  if (format) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (size > 0) {
      // The extra byte holds the terminator, which the returned text leaves out.
      std::vector<char> buffer(std::size_t(size) + 1);
      std::vsnprintf(buffer.data(), buffer.size(), format, again);
      text.assign(buffer.data(), std::size_t(size));
    }
    va_end(again);
  }
  return showMessage(node_name(), type, text) ? 1 : 0;
}

void Op::warning(const char* text) const { showMessage(node_name(), 'w', text ? text : ""); }

bool Op::hasError() const {
  std::lock_guard<std::mutex> guard(_errorLock);
  return _hasError;
}

std::string Op::errorText() const {
  std::lock_guard<std::mutex> guard(_errorLock);
  return _error;
}

void Op::clearError() {
  std::lock_guard<std::mutex> guard(_errorLock);
  _hasError = false;
  _error.clear();
}

bool Op::aborted() const { return _node && _node->session && _node->session->aborted(); }

bool Op::cancelled() const { return _node && _node->session && _node->session->cancelled(); }

void Op::progressFraction(double fraction, int) {
  // std::clamp would let a NaN through, so non-finite values become 0 first.
  if (!std::isfinite(fraction)) fraction = 0.0;
  fraction = std::clamp(fraction, 0.0, 1.0);
  if (_node && _node->session) _node->session->progress(*this, fraction, {});
}

void Op::progressMessage(const char* text) {
  // The fraction -1 lies outside the clamped 0 to 1 range, which sets a text-only update apart.
  if (_node && _node->session) _node->session->progress(*this, -1.0, text ? text : "");
}

void Op::progressDismiss() {
  if (_node && _node->session) _node->session->progress(*this, 1.0, {});
}

} // namespace Qv::Image

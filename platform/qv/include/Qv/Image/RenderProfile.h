#pragma once

// Per-node render times of a process, for `tembra render --profile`. Off until started: a render call then
// costs one relaxed load more. While on, every render call of a node (a row's engine, a planar node's render)
// is timed under the node's script name.

#include <string>
#include <vector>

namespace Qv::Image {

class Op;

namespace RenderProfile {

// The time spent in one node's render calls. Calls of a node that overlap (rows on several threads, a
// plane rendered inside a row) count once: `wallSeconds` is the time during which at least one of them
// ran, `cpuSeconds` the CPU time of the whole process over that time (all threads). Both include the
// inputs the node fetched inside its calls, which are listed under their own names too.
struct NodeTime {
  std::string node;
  long long calls = 0;
  double wallSeconds = 0;
  double cpuSeconds = 0;
};

// Clears what was recorded and starts recording; between renders only (a running call keeps its record).
void start();
// Stops recording; what was recorded stays readable.
void stop();
bool running();
// What was recorded, slowest node (by wall time) first; nodes with the same name add up.
std::vector<NodeTime> totals();

// Times the render call it lives through, under the op's script node (ops of no script node are not timed).
class Call {
public:
  explicit Call(const Op& op);
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

private:
  void* _entry = nullptr;
};

} // namespace RenderProfile
} // namespace Qv::Image

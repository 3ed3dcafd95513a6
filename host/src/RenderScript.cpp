#include "Tembra/RenderScript.h"

#include <Qv/Image/Graph.h>

#include <mutex>

namespace Tembra {

using namespace Qv::Image;

RenderOutcome RenderScript(Graph& graph, const RenderJob& job) {
  RenderOutcome outcome;
  auto fail = [&outcome](std::string node, std::string text) {
    outcome.ok = false;
    outcome.node = std::move(node);
    outcome.error = std::move(text);
    return outcome;
  };
  std::vector<int> viewNumbers;
  for (const std::string& view : job.views) {
    int number = graph.viewNumber(view);
    if (number == 0) {
      std::string known;
      for (const std::string& name : graph.views()) known += (known.empty() ? "" : ", ") + name;
      return fail("", "unknown view '" + view + "' (the script's views: " + known + ")");
    }
    viewNumbers.push_back(number);
  }
  const std::vector<std::string> writers = graph.executableNodes();
  if (writers.empty()) return fail("", "the script has no Write node, so nothing is rendered");
  if (job.frames.last < job.frames.first) return fail("", "the frame range is empty");

  RenderProgress progress;
  progress.total = static_cast<int>(static_cast<long long>(job.frames.last - job.frames.first + 1) *
                                    static_cast<long long>(viewNumbers.size() * writers.size()));
  std::mutex progressLock;
  RenderOptions options;
  if (job.progress) {
    options.progress = [&](const std::string&, double fraction, const std::string&) {
      std::lock_guard<std::mutex> guard(progressLock);
      progress.fraction = fraction;
      job.progress(progress);
    };
  }
  for (int frame = job.frames.first; frame <= job.frames.last; ++frame) {
    for (size_t v = 0; v < viewNumbers.size(); ++v) {
      for (const std::string& writer : writers) {
        {
          std::lock_guard<std::mutex> guard(progressLock);
          progress.node = writer;
          progress.frame = frame;
          progress.view = job.views[v];
          progress.fraction = 0;
          if (job.progress) job.progress(progress);
        }
        RenderResult result = graph.execute(writer, graph.context(frame, viewNumbers[v]), options);
        if (result.cancelled) {
          outcome.cancelled = true;
          return fail(result.node.empty() ? writer : result.node, result.error.empty() ? "cancelled" : result.error);
        }
        if (!result.ok) return fail(result.node.empty() ? writer : result.node, result.error);
        ++outcome.written;
        std::lock_guard<std::mutex> guard(progressLock);
        ++progress.done;
        progress.fraction = 1;
        if (job.progress) job.progress(progress);
      }
    }
  }
  return outcome;
}

}  // namespace Tembra

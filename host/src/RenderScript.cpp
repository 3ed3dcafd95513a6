#include "Tembra/RenderScript.h"

#include "Tembra/FilePattern.h"
#include "Tembra/HostError.h"
#include "Tembra/ImageFile.h"

#include <Qv/Image/Executable.h>
#include <Qv/Image/FrameRangeCover.h>
#include <Qv/Image/Graph.h>
#include <Qv/Image/Knob.h>
#include <Qv/Image/Op.h>

#include <map>
#include <mutex>

namespace Tembra {

using namespace Qv::Image;

namespace {

// Checks the "file" knob of a node for the job's first frame in every view: a pattern that does not
// expand, an extension no file format has, two views writing one file, or several frames written to
// one file. The failure text, or empty.
std::string CheckFiles(const Graph& graph, const std::string& writer, const RenderJob& job,
                       const std::vector<int>& viewNumbers) {
  const Op* op = graph.node(writer);
  const Knob* file = op ? op->knob("file") : nullptr;
  if (!file) return "";
  std::map<std::string, std::string> viewOfPath;
  for (size_t v = 0; v < viewNumbers.size(); ++v) {
    const std::string pattern = file->text(viewNumbers[v]);
    std::string path;
    try {
      path = ExpandFilePattern(pattern, job.frames.first, job.views[v]);
      if (path.empty()) return "no file name is set (the knob \"file\" is empty)";
      ImageFileKindOf(path);
      if (job.frames.last > job.frames.first && !PatternHasFrame(pattern)) {
        return "writes the frames " + std::to_string(job.frames.first) + " to " + std::to_string(job.frames.last) +
               " to the same file '" + path + "' (put #### or %04d in its file name, or render one frame with --frames)";
      }
    } catch (const HostError& failure) {
      return failure.what();
    }
    auto [entry, added] = viewOfPath.emplace(path, job.views[v]);
    if (!added) {
      return "writes the views '" + entry->second + "' and '" + job.views[v] + "' to the same file '" + path +
             "' (put %V or %v in its file name, or render one view with --views)";
    }
  }
  return "";
}

// Most (frame, view, Write node) file names checked for clashes between Write nodes before the
// render; a longer job checks its first and last frames, and clashes on the frames between are
// caught as the render reaches them.
constexpr long long kFileNamesCheckedAhead = 100000;

// The file of a Write node at a frame and view, or empty when its pattern does not expand.
std::string FileOf(const Graph& graph, const std::string& writer, int frame, const std::string& viewName,
                   int viewNumber) {
  const Op* op = graph.node(writer);
  const Knob* file = op ? op->knob("file") : nullptr;
  if (!file) return "";
  try {
    return ExpandFilePattern(file->text(viewNumber), frame, viewName);
  } catch (const HostError&) {
    return "";
  }
}

// The files written so far (or planned) by frame and view, to find two Write nodes writing one file.
class FileOwners {
public:
  // The text of the clash when another Write node writes path already, else empty (and path is
  // recorded as the writer's).
  std::string claim(const std::string& path, const std::string& writer, int frame, const std::string& view) {
    if (path.empty()) return "";
    auto [entry, added] = _owners.emplace(path, writer);
    if (added || entry->second == writer) return "";
    return "writes the file '" + path + "' that " + entry->second + " also writes (frame " + std::to_string(frame) +
           ", view '" + view + "'); give each Write node a file of its own";
  }

private:
  std::map<std::string, std::string> _owners;
};

// Checks that no two Write nodes write one file, at every frame of the job or, for a long job, at
// its first and last frames. The writer and failure text, or empty.
std::pair<std::string, std::string> CheckWritersApart(const Graph& graph, const std::vector<std::string>& writers,
                                                      const RenderJob& job, const std::vector<int>& viewNumbers) {
  const long long frames = static_cast<long long>(job.frames.last) - job.frames.first + 1;
  const bool everyFrame = frames * static_cast<long long>(viewNumbers.size() * writers.size()) <= kFileNamesCheckedAhead;
  for (long long frame = job.frames.first; frame <= job.frames.last;
       frame = everyFrame || frame == job.frames.last ? frame + 1 : job.frames.last) {
    FileOwners owners;
    for (size_t v = 0; v < viewNumbers.size(); ++v) {
      for (const std::string& writer : writers) {
        const int f = static_cast<int>(frame);
        std::string clash = owners.claim(FileOf(graph, writer, f, job.views[v], viewNumbers[v]), writer, f, job.views[v]);
        if (!clash.empty()) return {writer, clash};
      }
    }
  }
  return {};
}

}  // namespace

std::vector<std::string> FileWriterNodes(const Graph& graph) {
  std::vector<std::string> writers;
  for (const std::string& name : graph.executableNodes()) {
    if (graph.node(name)->executable()->writesFiles()) writers.push_back(name);
  }
  return writers;
}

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
  const std::vector<std::string> writers = FileWriterNodes(graph);
  if (writers.empty()) return fail("", "there is no Write node, so nothing is rendered");
  if (job.frames.last < job.frames.first) return fail("", "the frame range is empty");
  FrameRangeCover cover(graph, job.frames.first, job.frames.last);
  // Everything that can be known before rendering is checked for every node and view first, so a
  // mistake in the last Write node does not surface after the others have written their files.
  for (const std::string& writer : writers) {
    std::string problem = CheckFiles(graph, writer, job, viewNumbers);
    if (!problem.empty()) return fail(writer, problem);
    for (int view : viewNumbers) {
      RenderResult result = graph.validate(writer, graph.context(job.frames.first, view));
      if (!result.ok) return fail(result.node.empty() ? writer : result.node, result.error);
    }
  }
  if (auto [writer, clash] = CheckWritersApart(graph, writers, job, viewNumbers); !clash.empty()) {
    return fail(writer, clash);
  }

  RenderProgress progress;
  progress.total = (static_cast<long long>(job.frames.last) - job.frames.first + 1) *
                   static_cast<long long>(viewNumbers.size() * writers.size());
  std::mutex progressLock;
  RenderOptions options;
  if (job.progress) {
    options.progress = [&](const std::string&, double fraction, const std::string&) {
      if (fraction < 0) return;  // a message-only report: the bar shows fractions
      std::lock_guard<std::mutex> guard(progressLock);
      progress.fraction = fraction;
      job.progress(progress);
    };
  }
  for (long long frame = job.frames.first; frame <= job.frames.last; ++frame) {
    FileOwners owners;
    for (size_t v = 0; v < viewNumbers.size(); ++v) {
      for (const std::string& writer : writers) {
        const int f = static_cast<int>(frame);
        std::string clash = owners.claim(FileOf(graph, writer, f, job.views[v], viewNumbers[v]), writer, f, job.views[v]);
        if (!clash.empty()) return fail(writer, clash);
        {
          std::lock_guard<std::mutex> guard(progressLock);
          progress.node = writer;
          progress.frame = static_cast<int>(frame);
          progress.view = job.views[v];
          progress.fraction = 0;
          if (job.progress) job.progress(progress);
        }
        RenderResult result = graph.execute(writer, graph.context(static_cast<double>(frame), viewNumbers[v]), options);
        if (result.cancelled) {
          outcome.cancelled = true;
          return fail(result.node.empty() ? writer : result.node, result.error.empty() ? "cancelled" : result.error);
        }
        if (!result.ok) return fail(result.node.empty() ? writer : result.node, result.error);
        ++outcome.written;
        std::lock_guard<std::mutex> guard(progressLock);
        ++progress.done;
        progress.fraction = 0;
        if (job.progress) job.progress(progress);
      }
    }
  }
  return outcome;
}

}  // namespace Tembra

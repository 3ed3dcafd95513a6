#pragma once

// A temporary folder holding the example pair written by the real `make_example_pair`, where the end-to-end
// tests of the node plug-ins run the real `tembra` on scripts.

#include "Tembra/CommandRun.h"
#include "Tembra/ImageFile.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace TembraTesting {

using Tembra::Examples::CommandResult;

// A fresh folder under the system's temporary folder, named from prefix and the process, holding the example
// pair of frame 1 at width x height written by `make_example_pair` as pair_left.0001.exr and
// pair_right.0001.exr; removed with everything in it when the object goes.
class ExamplePairFolder {
public:
    ExamplePairFolder(std::string const& prefix, int width, int height);
    ~ExamplePairFolder();
    ExamplePairFolder(ExamplePairFolder const&) = delete;
    ExamplePairFolder& operator=(ExamplePairFolder const&) = delete;

    std::filesystem::path const& path() const { return _path; }
    bool pairMade() const { return _pairMade; }
    // Frame 1 of a view of the picture name written in the folder (name_view.0001.exr, as renderChain's out
    // writes it); throws as Tembra::ReadImageFile.
    Tembra::ImageBuffer read(std::string const& name, char const* view) const;
    // Runs `tembra render script` in the folder, after `env environment` when it is not empty.
    CommandResult renderScript(std::filesystem::path const& script, std::string const& environment = "") const;
    // Writes the script OUT.json of frame 1 of the views left and right at the pair's size: a Read "In" of the
    // file pattern input, the nodes of the JSON text source (the last one named "Source"), a node of class
    // nodeClass with the knobs of the JSON members knobs, and a Write of its rgba to OUT_%V.####.exr; then
    // renders it as renderScript does.
    CommandResult renderChain(std::string const& input, std::string const& source, std::string const& nodeClass,
                              std::string const& knobs, std::string const& out,
                              std::string const& environment = "") const;

private:
    std::filesystem::path _path;
    int _width;
    int _height;
    bool _pairMade = false;
};

// A render of the folder's pair into the picture out (out_VIEW.0001.exr), after `env environment`.
using RenderInto = std::function<CommandResult(std::string const& out, std::string const& environment)>;

// Renders the picture "cpu" without simulated GPUs, then "gpu" on a simulated GPU that renders and "failing" on
// one whose launches fail (the node reruns on the CPU with its warning "Warning: switching to CPU."), and expects
// both to write the samples of "cpu", within tolerance, in each of views.
void ExpectSimulatedGpusGiveTheCpuPixels(ExamplePairFolder const& folder, RenderInto const& render,
                                         std::vector<char const*> const& views, float tolerance);

} // namespace TembraTesting

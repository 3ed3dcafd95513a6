// make_example_pair: writes the example stereo pair (see Tembra/ExamplePair.h) as EXR files.
//
//   make_example_pair [--width W] [--height H] [--frames A-B] [--views LEFT,RIGHT] PREFIX
//
// writes PREFIX_LEFT.####.exr and PREFIX_RIGHT.####.exr for every frame: colour, alpha, the four
// disparity channels and mask_occlusion.alpha, all 32-bit float.

#include "Tembra/ExamplePair.h"
#include "Tembra/FrameRange.h"
#include "Tembra/HostError.h"

#include <charconv>
#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Turns a command line into a size, a frame range, two view names and a prefix, then hands them to
// WriteExamplePair and prints the paths it returns. The whole command line is parsed before that
// call, so a bad option stops the run with no image written. Failures are thrown, and main turns
// standard exceptions into a line on standard error and exit status 1. The help text repeats
// main's defaults and the scene fractions that MakeScene uses, so a change to either must be made
// here too.
constexpr const char* kHelp = R"(usage: make_example_pair [--width W] [--height H] [--frames A-B] [--views LEFT,RIGHT] PREFIX

Writes a synthetic stereo pair with its exact disparity, for trying and testing the nodes:
  PREFIX_LEFT.####.exr and PREFIX_RIGHT.####.exr (Read pattern: PREFIX_%V.####.exr)
with the channels R, G, B, A, disparityL.x, disparityL.y, disparityR.x, disparityR.y and
mask_occlusion.alpha, all 32-bit float. Folders of PREFIX are created.

Options:
  --width W          image width in pixels (default 960)
  --height H         image height in pixels (default 540)
  --frames A-B       frames to write (default 1-1)
  --views L,R        names of the left and right views (default left,right)
  -h, --help         this text

The scene: three fronto-parallel textured planes seen by rectified cameras, in host coordinates
(y up, pixel (x, y) centred at (x + 0.5, y + 0.5)); W and H are the width and height:
  background  covers the image                          disparity round(0.01 W)
  mid plane   rectangle 0.25-0.70 W by 0.20-0.75 H      disparity round(0.03 W), moves round(0.004 W) right per frame
  near plane  disc at (0.62 W, 0.42 H), radius 0.18 min(W, H)
                                                        disparity round(0.06 W), moves round(0.006 W) left per frame
A point of a plane with disparity d seen at left pixel (x, y) is seen at right pixel (x - d, y), with
bit-identical colour. Disparities are whole pixels, so the vectors are exact:
  disparityR.x, .y   the left view's field, into the right view:  (-d, 0) at left pixels
  disparityL.x, .y   the right view's field, into the left view:  (+d, 0) at right pixels
Both views' files carry all four channels with the same values.
  mask_occlusion.alpha  per view: 1 where the pixel's point is not visible in the other view (its
                        match is outside the image or behind a nearer plane), else 0.
)";

// from_chars stops at the first character that is not part of the number, so the end check refuses
// "12px", and a number too large for int sets error. "-5" parses and is refused by the sign test.
// The upper limit is left to MakeExamplePair.
int ParsePositive(std::string_view option, std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) {
    throw Tembra::HostError(std::string(option) + " needs a positive whole number, not '" + std::string(text) + "'");
  }
  return value;
}

// Requires exactly one comma: "left,right" splits at index 4 into "left" and "right". Empty or
// equal names, as in "left,", pass here and are refused by WriteExamplePair.
std::vector<std::string> ParseViews(std::string_view text) {
  size_t comma = text.find(',');
  if (comma == std::string_view::npos || text.find(',', comma + 1) != std::string_view::npos) {
    throw Tembra::HostError("--views needs two names separated by a comma, not '" + std::string(text) + "'");
  }
  return {std::string(text.substr(0, comma)), std::string(text.substr(comma + 1))};
}

}  // namespace

int main(int argc, char** argv) {
  try {
    int width = 960;
    int height = 540;
    Tembra::FrameRange frames;
    std::vector<std::string> views = {"left", "right"};
    std::string prefix;
    // The views point into argv, which outlives them, so no text is copied.
    std::vector<std::string_view> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
      std::string_view arg = args[i];
      // Acts as soon as it is reached: a bad argument before it still fails, while those after it
      // are never looked at.
      if (arg == "-h" || arg == "--help") {
        std::cout << kHelp;
        return 0;
      }
      bool takesValue = arg == "--width" || arg == "--height" || arg == "--frames" || arg == "--views";
      if (takesValue) {
        if (i + 1 >= args.size()) throw Tembra::HostError(std::string(arg) + " needs a value");
        // Advancing i keeps the value from being read again as an option or PREFIX. A repeated
        // option overwrites the earlier value.
        std::string_view value = args[++i];
        if (arg == "--width") width = ParsePositive(arg, value);
        if (arg == "--height") height = ParsePositive(arg, value);
        if (arg == "--frames") frames = Tembra::ParseFrameRange(value);
        if (arg == "--views") views = ParseViews(value);
      } else if (arg.starts_with("-")) {
        throw Tembra::HostError("unknown option '" + std::string(arg) + "' (see make_example_pair --help)");
      } else if (prefix.empty()) {
        // An empty prefix doubles as "not given yet", so an empty argument does not count as one.
        prefix = arg;
      } else {
        throw Tembra::HostError("only one PREFIX may be given, not also '" + std::string(arg) + "'");
      }
    }
    if (prefix.empty()) throw Tembra::HostError("no PREFIX given (see make_example_pair --help)");
    // The paths arrive only after the last frame is written, so a failure midway prints none,
    // though earlier frames may already be on disk.
    for (const std::string& path :
         Tembra::Examples::WriteExamplePair(prefix, width, height, frames.first, frames.last, views)) {
      std::cout << path << "\n";
    }
    return 0;
  } catch (const std::bad_alloc&) {
    // Caught ahead of its base class std::exception to give a clearer message. At 16384x16384,
    // nine floats a pixel come to 9 GiB per view.
    std::cerr << "make_example_pair: not enough memory for a pair of that size\n";
    return 1;
  } catch (const std::exception& error) {
    std::cerr << "make_example_pair: " << error.what() << "\n";
    return 1;
  }
}

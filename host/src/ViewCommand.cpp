/*
 * Replays a file of viewer events on one node of a script without a window, then saves the script
 * with whatever the events changed. LoadEvents turns the text into ViewEvents, and CommandView
 * feeds them to a Viewer, prints whether each was used and redraws as it goes. Drawing goes
 * through DrawViewer into the memory of an OffscreenContext, which must be alive before the first
 * draw because the OpenGL calls act on the current context. In 2-D the node's rendered image lies
 * under the viewer's overlay; in 3-D only the viewer draws.
 */
#include "Tembra/HostError.h"
#include "Tembra/ImageFile.h"
#include "Tembra/ScriptCommands.h"
#include "Tembra/Script.h"
#include "Tembra/ScriptGraph.h"

#include <Qv/Image/CameraOp.h>
#include <Qv/Image/Graph.h>
#include <Qv/Image/ImagePlane.h>
#include <Qv/Image/LUT.h>
#include <Qv/Image/Op.h>
#include <Qv/Image/Viewer.h>
#include <Qv/Image/ViewerContext.h>

#include <GL/osmesa.h>
#include <GL/gl.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>

namespace Tembra {

namespace {

using namespace Qv::Image;

struct ViewEvent {
  int line = 0;
  // The line as written, echoed in the replay output.
  std::string text;
  std::string verb;  // move, down, drag, up, key, keyup, menu, draw, select
  std::string node;  // select: the node selected ("" for none)
  float x = 0, y = 0;
  // A button 1-3 for down, drag and up, 0 for move, a key code for key and keyup, and the choice
  // for menu.
  int key = 0;
  int state = 0;
};

// Reads decimal, or hexadecimal after 0x, and requires the whole word to be used: "0x1F" gives 31,
// while "12a" and a bare "0x" throw. A value too large for int throws as well.
int ParseNumber(const std::string& word, const std::string& where) {
  int value = 0;
  const bool hex = word.starts_with("0x") || word.starts_with("0X");
  const char* begin = word.data() + (hex ? 2 : 0);
  auto [end, error] = std::from_chars(begin, word.data() + word.size(), value, hex ? 16 : 10);
  if (error != std::errc() || end != word.data() + word.size() || begin == end) {
    throw HostError(where + "'" + word + "' is not a whole number");
  }
  return value;
}

float ParseCoordinate(const std::string& word, const std::string& where) {
  float value = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  // from_chars accepts "inf" and "nan", so finiteness needs its own test. --gain and --gamma rely
  // on it too.
  if (error != std::errc() || end != word.data() + word.size() || !std::isfinite(value)) {
    throw HostError(where + "'" + word + "' is not a position");
  }
  return value;
}

int ParseModifiers(const std::string& word, const std::string& where) {
  int state = 0;
  std::istringstream parts(word);
  std::string part;
  // Each part adds its bit, so "shift+alt" sets both. An empty part, as in "shift++alt", matches
  // no name and throws.
  while (std::getline(parts, part, '+')) {
    if (part == "shift") state |= SHIFT;
    else if (part == "ctrl") state |= CTRL;
    else if (part == "alt") state |= ALT;
    else throw HostError(where + "unknown modifier '" + part + "' (shift, ctrl, alt joined by '+')");
  }
  return state;
}

int ParseKey(const std::string& word, const std::string& where) {
  static const std::pair<const char*, int> names[] = {{"backspace", BackspaceKey}, {"control", ControlKey},
                                                      {"alt", AltKey},             {"shift", ShiftKey},
                                                      {"escape", EscapeKey},       {"return", ReturnKey},
                                                      {"delete", DeleteKey},       {"space", ' '}};
  // Names are tried first, then single printable characters, then numbers. So "a" gives 'A' (65),
  // "7" gives the character '7' (55) and not 7, and "0x41" gives 65.
  for (const auto& [name, code] : names)
    if (word == name) return code;
  if (word.size() == 1 && word[0] > ' ' && word[0] < 0x7f) return std::toupper(static_cast<unsigned char>(word[0]));
  if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0]))) return ParseNumber(word, where);
  throw HostError(where + "unknown key '" + word + "'");
}

std::vector<ViewEvent> LoadEvents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw HostError("cannot read events '" + path + "'");
  std::vector<ViewEvent> events;
  std::string text;
  // Blank lines and # lines are skipped but still counted, so reported numbers match the file.
  for (int line = 1; std::getline(in, text); ++line) {
    // The file is opened in binary mode, so a CRLF ending leaves a '\r' to remove here.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    std::istringstream words(text);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty() || w[0].starts_with("#")) continue;
    const std::string where = "events '" + path + "' line " + std::to_string(line) + ": ";
    ViewEvent e;
    e.line = line;
    e.text = text;
    e.verb = w[0];
    // Limits count the verb itself, while the message counts only the values: need(3, 5) reports
    // "2 to 4 values".
    auto need = [&](size_t lo, size_t hi) {
      if (w.size() < lo || w.size() > hi) throw HostError(where + "'" + e.verb + "' takes " + std::to_string(lo - 1) +
                                                          (lo == hi ? "" : " to " + std::to_string(hi - 1)) + " values");
    };
    if (e.verb == "move" || e.verb == "down" || e.verb == "drag" || e.verb == "up") {
      need(3, e.verb == "move" ? 4 : 5);
      e.x = ParseCoordinate(w[1], where);
      e.y = ParseCoordinate(w[2], where);
      size_t next = 3;
      e.key = LeftButton;
      // The button may be left out, so a word that starts like a modifier is not taken as one.
      // `drag 10 20 shift` is a left drag with shift, and `drag 10 20 right shift` names both.
      if (e.verb != "move" && w.size() > next && !w[next].starts_with("shift") && !w[next].starts_with("ctrl") &&
          !w[next].starts_with("alt")) {
        const std::string& b = w[next++];
        e.key = b == "left" ? LeftButton : b == "middle" ? MiddleButton : b == "right" ? RightButton : ParseNumber(b, where);
        if (e.key < 1 || e.key > 3) throw HostError(where + "button '" + b + "' is not left, middle, right or 1-3");
      }
      if (e.verb == "move") e.key = 0;
      if (w.size() > next) e.state = ParseModifiers(w[next++], where);
      // need() alone lets `down 1 2 shift ctrl` through, as it has five words. With no button
      // given, the last word is still unread here and is rejected.
      if (w.size() > next) throw HostError(where + "too many values");
    } else if (e.verb == "key" || e.verb == "keyup") {
      need(2, 3);
      e.key = ParseKey(w[1], where);
      if (w.size() == 3) e.state = ParseModifiers(w[2], where);
    } else if (e.verb == "menu") {
      need(2, 2);
      e.key = ParseNumber(w[1], where);
    } else if (e.verb == "draw") {
      need(1, 1);
    } else if (e.verb == "select") {
      need(2, 2);
      // An empty node stands for selecting nothing, and CommandView passes it on as a null
      // pointer.
      e.node = w[1] == "none" ? std::string() : w[1];
    } else {
      throw HostError(where + "unknown event '" + e.verb + "' (move, down, drag, up, key, keyup, menu, draw, select)");
    }
    events.push_back(e);
  }
  return events;
}

// An off-screen OpenGL context of the viewer's size (Mesa), current while it lives.
class OffscreenContext {
public:
  // Mesa draws straight into _pixels, four bytes a pixel, so that vector must not be resized while
  // the context lives.
  OffscreenContext(int width, int height) : _width(width), _height(height), _pixels(size_t(width) * size_t(height) * 4) {
    _context = OSMesaCreateContextExt(OSMESA_RGBA, 16, 0, 0, nullptr);
    if (!_context) throw HostError("cannot make an OpenGL context for the viewer");
    if (!OSMesaMakeCurrent(_context, _pixels.data(), GL_UNSIGNED_BYTE, width, height)) {
      // The destructor does not run when a constructor throws, so the context is released by hand.
      OSMesaDestroyContext(_context);
      throw HostError("cannot make the viewer's OpenGL context current");
    }
  }
  ~OffscreenContext() {
    glFinish();  // Mesa may still be drawing into the buffer on its own threads
    OSMesaDestroyContext(_context);
  }
  // A copy would hold the same context handle, and both destructors would destroy it.
  OffscreenContext(const OffscreenContext&) = delete;
  OffscreenContext& operator=(const OffscreenContext&) = delete;

  // The pixels drawn, bottom row first, as 0..1 floats.
  ImageBuffer read() const {
    // Waits for pending drawing, so the buffer holds the finished picture before it is copied.
    glFinish();
    ImageBuffer image = ImageBuffer::Make(_width, _height, {"rgba.red", "rgba.green", "rgba.blue", "rgba.alpha"});
    // Maps 0-255 to 0-1: 255 becomes 1.0 and 51 becomes 0.2.
    for (size_t i = 0; i < _pixels.size(); ++i) image.pixels[i] = float(_pixels[i]) / 255.0f;
    return image;
  }

private:
  int _width;
  int _height;
  std::vector<unsigned char> _pixels;
  OSMesaContext _context = nullptr;
};

// The image the viewer shows under the overlay: the node's colour with gain and gamma, as bytes.
std::vector<unsigned char> ShownImage(const ImagePlane& plane, const ViewerContext& context) {
  const Box& box = plane.bounds();
  std::vector<unsigned char> bytes(size_t(box.w()) * size_t(box.h()) * 4, 0);
  const LUT* lut = LUT::GetBuiltinLUT(0);
  const float gamma = context.gamma();
  // A gamma at or near zero would divide by zero, so it falls back to a power of 1, which changes
  // nothing.
  const float power = std::abs(gamma) > 1e-6f ? 1.0f / gamma : 1.0f;
  // With no readable pixels the result stays all zero but has its full size, as glDrawPixels
  // needs.
  if (!plane.readable()) return bytes;
  for (int y = box.y(); y < box.t(); ++y)
    for (int x = box.x(); x < box.r(); ++x)
      for (int c = 0; c < 4; ++c) {
        float v = plane.at(x, y, c);
        if (c < 3) {
          v *= context.gain();
          // Values at or below zero skip the curve, since pow of a negative number with a
          // fractional power is NaN. With gain 1 and gamma 2, 0.25 becomes 0.5.
          if (gamma != 1.0f && v > 0.0f) v = std::pow(v, power);
        }
        // Rows are packed from the box's lower left corner: in a box 4 wide at the origin, the red
        // of pixel (1, 2) is byte (2 * 4 + 1) * 4 = 36. Alpha is written from a constant 1, not
        // from the plane.
        bytes[(size_t(y - box.y()) * size_t(box.w()) + size_t(x - box.x())) * 4 + size_t(c)] =
            static_cast<unsigned char>(std::clamp(lut->to_byte(c < 3 ? v : 1.0f), 0.0f, 255.0f));
      }
  return bytes;
}

// The 3-D viewer's camera: at (0, 0, kSceneDistance) looking down -z, with the host camera's default lens
// (focal 50 on a 24.576 film back) across the viewer's width.
constexpr double kSceneDistance = 10.0;

void DrawScene(Viewer& viewer, int width, int height) {
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Half the film back over the focal length gives 0.24576 per unit of depth, scaled to the near
  // plane. At distance 10 the view thus reaches 2.4576 units to each side. The height follows the
  // viewer's aspect, which keeps pixels square.
  const double halfWidth = CameraOp::kNear * 24.576 / (2.0 * 50.0);
  const double halfHeight = halfWidth * height / width;
  glFrustum(-halfWidth, halfWidth, -halfHeight, halfHeight, CameraOp::kNear, CameraOp::kFar);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // OpenGL's camera stays at the origin, so the scene is moved back instead of the camera forward.
  glTranslated(0, 0, -kSceneDistance);
  glClearColor(0.2f, 0.2f, 0.2f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  viewer.draw();
  glDisable(GL_BLEND);
}

void DrawViewer(Viewer& viewer, const std::vector<unsigned char>& image, int width, int height) {
  if (viewer.context().viewer_mode() != 0) return DrawScene(viewer, width, height);
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // One unit is one pixel with the origin at the lower left, so raster position (0, 0) puts the
  // image's first row at the bottom.
  glOrtho(0, width, 0, height, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // Blending is off so the image replaces the background, then on so the overlay mixes with the
  // image by its alpha.
  glDisable(GL_BLEND);
  glRasterPos2i(0, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glDrawPixels(width, height, GL_RGBA, GL_UNSIGNED_BYTE, image.data());
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  viewer.draw();
  glDisable(GL_BLEND);
}

}  // namespace

int CommandView(const std::vector<std::string_view>& args, const CommandHooks& hooks) {
  std::string scriptPath, nodeName, eventsPath, drawPath, viewName;
  std::optional<int> frame;
  float gain = 1.0f, gamma = 1.0f;
  bool scene = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Takes the next word whatever it looks like, so the -1 in `--gain -1` is not read as an
    // option.
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw HostError(std::string(arg) + " needs a value");
      return std::string(args[++i]);
    };
    if (arg == "--events") eventsPath = value();
    else if (arg == "--draw") drawPath = value();
    else if (arg == "--frame") frame = ParseNumber(value(), "--frame: ");
    else if (arg == "--view") viewName = value();
    else if (arg == "--gain") gain = ParseCoordinate(value(), "--gain: ");
    else if (arg == "--gamma") gamma = ParseCoordinate(value(), "--gamma: ");
    else if (arg == "--3d") scene = true;
    else if (arg.starts_with("-")) throw HostError("unknown option '" + std::string(arg) + "' of `tembra view`");
    else if (scriptPath.empty()) scriptPath = arg;
    else if (nodeName.empty()) nodeName = arg;
    else throw HostError("`tembra view` takes one SCRIPT and one NODE, not also '" + std::string(arg) + "'");
  }
  if (nodeName.empty()) throw HostError("`tembra view` needs a SCRIPT and a NODE");
  if (eventsPath.empty()) throw HostError("`tembra view` needs --events FILE");
  // Checked up front, so a wrong file name fails before the script is loaded and the events are
  // replayed.
  if (!drawPath.empty() && !drawPath.ends_with(".png")) throw HostError("--draw needs a .png file, not '" + drawPath + "'");

  Script script = LoadScript(scriptPath);
  hooks.loadNodeClasses();
  Graph graph;
  BuildGraph(script, graph, scriptPath);
  Op* op = graph.node(nodeName);
  if (!op) throw HostError("script '" + scriptPath + "': there is no node named '" + nodeName + "'");
  const std::vector<ViewEvent> events = LoadEvents(eventsPath);
  // View numbers start at 1, and the first is used when --view is not given.
  const int view = viewName.empty() ? 1 : graph.viewNumber(viewName);
  if (view < 1) throw HostError("script '" + scriptPath + "': there is no view named '" + viewName + "'");
  const OutputContext context = graph.context(frame.value_or(script.firstFrame), view);
  setUIContext(context);

  const Format& format = graph.format();
  const int width = format.width(), height = format.height();
  // Limits the buffers allocated below; at the full size each RGBA byte buffer already takes 1
  // GiB.
  if (width > 16384 || height > 16384) throw HostError("the viewer is at most 16384 x 16384 pixels");
  std::vector<unsigned char> shown(size_t(width) * size_t(height) * 4, 0);
  // Every selected node is checked before the replay starts, so a wrong name cannot stop it
  // halfway.
  for (const ViewEvent& e : events)
    if (!e.node.empty() && !graph.node(e.node))
      throw HostError("events '" + eventsPath + "' line " + std::to_string(e.line) + ": there is no node named '" +
                      e.node + "' to select");
  Viewer viewer(*op);
  viewer.context().viewer_mode(scene ? 1 : 0);
  viewer.context().setGainGamma(gain, gamma);
  viewer.context().setViewport(Box(0, 0, width, height));
  // Refreshes shown from the node's current state. For a node without an image, or in 3-D, it
  // leaves shown as it is. A failed render only warns, and the replay goes on.
  auto renderImage = [&] {
    if (!op->iop() || scene) return;
    ImagePlane plane(format.box(), false, ChannelSet::rgba());
    const RenderResult result = graph.render(nodeName, context, plane);
    if (!result.ok) std::cerr << "tembra: warning: the viewer shows no image: " << result.node << ": " << result.error << "\n";
    shown = ShownImage(plane, viewer.context());
  };
  renderImage();
  OffscreenContext gl(width, height);
  DrawViewer(viewer, shown, width, height);
  for (const ViewEvent& e : events) {
    // Forces a new render and redraw without sending the viewer any event.
    if (e.verb == "draw") {
      renderImage();
      DrawViewer(viewer, shown, width, height);
      std::cout << e.line << ": draw\n";
      continue;
    }
    if (e.verb == "menu") {
      // Only queues the choice in the viewer's context; nothing is sent, printed or redrawn for
      // this line.
      viewer.context().queueMenuChoice(e.key);
      continue;
    }
    // A select line also ends up with KEYUP here, but the call below takes its select branch and
    // never uses the code.
    const int code = e.verb == "move" ? MOVE : e.verb == "down" ? PUSH : e.verb == "drag" ? DRAG : e.verb == "up" ? RELEASE
                     : e.verb == "key" ? KEY : KEYUP;
    // Remembers the log's length, so only the menu entries this event added are printed.
    const size_t menus = viewer.context().menuLog().size();
    const bool used = e.verb == "select" ? viewer.select(e.node.empty() ? nullptr : graph.node(e.node))
                                         : viewer.event(code, e.x, e.y, e.key, e.state);
    std::cout << e.line << ": " << e.text << ": " << (used ? "used" : "not used") << "\n";
    for (size_t m = menus; m < viewer.context().menuLog().size(); ++m) std::cout << "  " << viewer.context().menuLog()[m] << "\n";
    // The viewer draws again after every event, as an interactive viewer does, with the image rendered
    // again when the node asked for it.
    if (viewer.context().takeImageRequest() && !scene) {
      renderImage();
      std::cout << "  image rendered again\n";
    }
    DrawViewer(viewer, shown, width, height);
  }
  // Renders and draws once more so the picture shows the state after the last event; read() below
  // returns what this draw left in the buffer.
  renderImage();
  DrawViewer(viewer, shown, width, height);
  if (!drawPath.empty()) WriteImageFile(drawPath, gl.read());
  // The viewer worked on a node of this graph, so values the events changed there are written back
  // to the script.
  SaveScript(GraphToScript(graph), scriptPath);
  std::cout << "tembra: replayed " << events.size() << " event" << (events.size() == 1 ? "" : "s") << " on " << nodeName
            << (drawPath.empty() ? "" : "; drew " + drawPath) << "; saved " << scriptPath << "\n";
  return 0;
}

}  // namespace Tembra

#pragma once

#include <imaging/zkBox.h>
#include <imaging/zkTexture.h>

#include <functional>
#include <string>
#include <vector>

// The disparity viewer's three displays, as operations over textures: the node fetches the source into
// the output texture and the disparity of the left view, calls one of these, and stores the output.
// Coordinates are the output's pixel coordinates, y up, pixel (i, j) centred on (i + 0.5, j + 0.5).
namespace Zelkor::Viewer {

// Which view of the pair is being rendered.
enum class ViewRole { kLeft, kRight, kOther };

// An RGBA colour with alpha.
struct Colour {
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
};

// The parallax of a view into `parallax` (new storage, the disparity's size and placement): the x
// component of the disparity of the left view (left-to-right in the left view, right-to-left otherwise),
// negated in the right view.
void MakeParallax(ZkTexture<GvVec2>& disparity, ViewRole view, ZkTexture<Zelkor::ZkPixF>& parallax);

// ---- Disparity vectors -------------------------------------------------------------------------------

struct VectorSettings {
    int spacing = 30;                      // grid step in full-resolution pixels
    float proxyX = 1.0f, proxyY = 1.0f;    // proxy scale of the input; unset (not positive and finite) = 1
    bool showBothDirections = false;
    Colour leftToRight{1.0f, 0.0f, 0.0f, 0.5f};  // drawn in the left view
    Colour rightToLeft{0.0f, 1.0f, 0.0f, 0.5f};  // drawn in the right view
};

// The grid and the arrow end points of one render.
struct DisparityPoints {
    std::vector<GvVec2> grid;
    std::vector<GvVec2> leftToRightEnds;
    std::vector<GvVec2> rightToLeftEnds;
};

// The grid step: spacing times the mean proxy scale, rounded, and at least 1.
int GridStep(const VectorSettings& settings);

// Grid points over box (x, y, r, t; r and t exclusive), row by row from the bottom, left to right.
std::vector<GvVec2> GridPoints(const ZkRectI& box, int step);

// Reads the disparity at a pixel into d; false when it cannot be read.
using DisparityReader = std::function<bool(int x, int y, GvVec2& d)>;

// Fills `points` (empty in a view other than the two of the pair) and draws the arrows over `output`.
// The disparities are those of the left view, read at each grid point (truncated to whole pixels); a
// disparity that cannot be read, or is not finite, gives a vector of length 0. The answer is false when
// a left-to-right read failed, for the caller to report once.
bool DrawDisparityVectors(ZkTexture<Zelkor::ZkPixRGBAF>& output, const ZkRectI& box, const DisparityReader& leftToRight,
                          const DisparityReader& rightToLeft, ViewRole view, const VectorSettings& settings,
                          DisparityPoints& points);

// The same over whole disparity textures (either may be null: every read of it fails).
bool DrawDisparityVectors(ZkTexture<Zelkor::ZkPixRGBAF>& output, const ZkRectI& box, const ZkTexture<GvVec2>* leftToRight,
                          const ZkTexture<GvVec2>* rightToLeft, ViewRole view, const VectorSettings& settings,
                          DisparityPoints& points);

// Draws one direction's arrows from `grid` to `ends` into `output` in the colour at its alpha.
void DrawArrows(ZkTexture<Zelkor::ZkPixRGBAF>& output, const std::vector<GvVec2>& grid, const std::vector<GvVec2>& ends,
                const Colour& colour);

// ---- Parallax histogram ------------------------------------------------------------------------------

struct HistogramSettings {
    int range = 1;                 // 0 automatic (the parallax range), 1 user defined (percent of width)
    float minPct = -2.5f, maxPct = 4.0f;
    float negativeLimitPx = -19.2f, positiveLimitPx = 38.4f;
    Colour negativeColour{1.0f, 0.0f, 0.0f, 0.5f};
    Colour positiveColour{0.0f, 1.0f, 0.0f, 0.5f};
};

// The smallest chart: outputs narrower or lower than this keep the source.
constexpr int kHistogramMinimumSize = 100;

// Replaces `output` by the chart of `parallax`: grey bars of the count per parallax column, the zones
// beyond the limits tinted, blue axes with ticks and labels. Answers false and leaves the output as it
// is when it is below 100 x 100 pixels. A range that is empty or not finite draws the axes and the title
// only.
bool DrawParallaxHistogram(ZkTexture<Zelkor::ZkPixRGBAF>& output, ZkTexture<Zelkor::ZkPixF>& parallax, const HistogramSettings& settings);

// Writes text white on black, doubled, centred on px with its top row at py - 3, over target.
void DrawLabel(const std::string& text, float px, float py, ZkTexture<Zelkor::ZkPixRGBAF>& target);

// ---- Parallax violations -----------------------------------------------------------------------------

struct ViolationSettings {
    float negativeLimitPx = -19.2f, positiveLimitPx = 38.4f;
    Colour negativeColour{1.0f, 0.0f, 0.0f, 0.5f};
    Colour positiveColour{0.0f, 1.0f, 0.0f, 0.5f};
};

// Tints the pixels of `output` whose parallax lies strictly beyond a limit towards that limit's colour by
// its alpha (alpha kept); the parallax is read at the same positions (0 outside it).
void DrawParallaxViolations(ZkTexture<Zelkor::ZkPixRGBAF>& output, ZkTexture<Zelkor::ZkPixF>& parallax, const ViolationSettings& settings);

} // namespace Zelkor::Viewer

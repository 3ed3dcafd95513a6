#pragma once

// The editing of a user match in the viewer: the custom knob "userMatchKnob" of B_Solver.
//
// An edit starts on an existing user match (a click on it) or on a new one placed at the pointer (add
// mode). One end stays fixed: the end in the view the viewer showed when the edit started. The other end
// follows the pointer at a fraction of its speed (the drag scale) while a zoom window, centred on the
// fixed end, shows both views around their ends, magnified, as a difference (default), a left/right mix
// (Shift), the left view (Ctrl+Shift) or the right view (Ctrl). A new match's moving end is first placed
// by tracking the clicked position into the other view during the next pre-validation. Releasing the
// mouse writes the match to the analysis.
//
// The knob also fetches and keeps the two views at the viewer frame for the zoom window (during an edit,
// at pre-validation) and draws the window and a one-line message across the top of the viewer.
//
// Positions are image pixels of the Source (y up). Hooks run on the host's interface thread;
// doPreValidate runs during the host's pre-validation and lets only one caller in at a time.

#include <imaging/zkTexture.h>
#include <imaging/zkVector.h>

#include <Qv/Image/Hash.h>
#include <Qv/Image/Knob.h>
#include <Qv/Image/Lock.h>

#include <string>

namespace Qv::Image {
class Iop;
class Knob_Closure;
class OutputContext;
class ViewerContext;
} // namespace Qv::Image

namespace Zelkor::Binoq {

class B_Solver;

// What the zoom window shows ("overlayType").
enum UserMatchOverlayEnum : int {
    kOverlayNone = 0,
    kOverlayMix = 1,
    kOverlayDifference = 2,
    kOverlayLeft = 3,
    kOverlayRight = 4,
};

// Labels drawn in the zoom window per overlay type, null-terminated.
extern const char* const overlayTextOptions[6];
// The options of "toolbarTextureSize" and "toolbarMagnification", null-terminated.
extern const char* const textureSizeOptions[4];
extern const char* const textureMagnificationOptions[5];

class UserMatchKnob : public Qv::Image::Knob {
public:
    UserMatchKnob(Qv::Image::Knob_Closure* closure, const char* name);
    ~UserMatchKnob() override;
    const char* Class() const override { return "UserMatch_Knob"; }
    // Whether the zoom window is drawn: never in a 3-D viewer, else when the node's panel is open.
    bool build_handle(Qv::Image::ViewerContext* context) override;
    // Draws the zoom window and the message during an edit.
    void draw_handle(Qv::Image::ViewerContext* context) override;

    // The toolbar choices "toolbarTextureSize" and "toolbarMagnification", bound to this knob.
    void addToolbarKnobs(Qv::Image::Knob_Closure& f);

    // ---- Edit state ----
    bool getIsUserMatchPreviewActive() const { return previewActive; }
    int getActiveUserMatchIndex() const { return activeMatchIndex; }
    int getOverlayType() const { return overlayType; }
    float getDragScale() const { return dragScale; }
    GvVec2 getLeftPosition() const { return leftPosition; }
    GvVec2 getRightPosition() const { return rightPosition; }
    const std::string& getUserMessage() const { return userMessage; }
    // Starts editing match index with its positions; fromLeft: the viewer shows the left view.
    void activateUserMatchPreview(Qv::Image::ViewerContext* context, int index, GvVec2 left, GvVec2 right,
                                  bool fromLeft);
    // Starts editing the new match index with both ends at the pointer; its moving end waits for tracking.
    void activateNewUserMatchPreview(Qv::Image::ViewerContext* context, int index, bool fromLeft);
    // The overlay type from the modifiers; a change of type re-anchors the drag.
    void setOverlayType(Qv::Image::ViewerContext* context);
    void handleKeyPress(Qv::Image::ViewerContext* context);
    void handleKeyRelease(Qv::Image::ViewerContext* context);
    // Moves the moving end with the pointer (types 1 and 2).
    void updateUserMatchPreview(Qv::Image::ViewerContext* context);
    // Writes the edited match to the analysis, re-analyses the key and ends the edit.
    void finishUserMatchPreview(B_Solver* node);
    // Places a new match's moving end by tracking the fixed end's position into the other view.
    void initialiseNewUserMatch(B_Solver* node);
    // Fetches the views during an edit (frees them outside one when the frame changed) and places a
    // pending new match. 0 done, 2 the images could not be obtained.
    int doPreValidate(B_Solver* node, const Qv::Image::OutputContext& context);

    // ---- Zoom window ----
    // Brings both images up to date for the keys; false when either could not be fetched.
    bool grabImages(B_Solver* node, const Qv::Image::OutputContext& context, Qv::Image::Iop* leftInput,
                    Qv::Image::Iop* rightInput, Qv::Image::Hash leftKey, Qv::Image::Hash rightKey);
    // Crops or pads a fetched image to its input's format (zero outside what was fetched).
    static void cropToFormat(Qv::Image::Iop* input, ZkTextureRGBAF& image);
    // Drops both images when the context's frame is not the one they were fetched for.
    void freeImages(const Qv::Image::OutputContext& context);
    // Texture size in texels (128, 256 or 512; 0 without the knob) and magnification (1 to 8).
    int getPreviewTextureSize() const;
    float getPreviewTextureMagnification() const;
    // Makes the zoom texture current; false when nothing can be drawn now.
    bool buildTexture(Qv::Image::ViewerContext* context);
    // Draws the zoom window centred on (x, y), then the message.
    void drawTexture(Qv::Image::ViewerContext* context, float x, float y);

    const ZkTextureRGBAF& getLeftImage() const { return leftImage; }
    const ZkTextureRGBAF& getRightImage() const { return rightImage; }

private:
    GvVec2& movingEnd() { return fromLeftView ? rightPosition : leftPosition; }
    // The texture's key: the images, the overlay type, both ends, gain, gamma and display table.
    Qv::Image::Hash textureKey(Qv::Image::ViewerContext* context) const;
    // Index of a toolbar choice through the node's knob; -1 when the knob is missing.
    int toolbarIndex(const char* name) const;

    Qv::Image::Lock validateLock;
    Qv::Image::Lock imageLock;
    Qv::Image::Hash leftImageHash{~0ULL};
    Qv::Image::Hash rightImageHash{~0ULL};
    Qv::Image::Hash frameHash{~0ULL};
    ZkTextureRGBAF leftImage;
    ZkTextureRGBAF rightImage;
    Qv::Image::Hash textureHash{~0ULL};
    unsigned textureName = 0;
    int textureSizeIndex = 1;
    int magnificationIndex = 1;
    int overlayType = kOverlayNone;
    bool previewActive = false;
    bool fromLeftView = true;
    bool needsTracking = false;
    int activeMatchIndex = -1;
    GvVec2 leftPosition{0.0f, 0.0f};
    GvVec2 rightPosition{0.0f, 0.0f};
    GvVec2 dragAnchor{0.0f, 0.0f};
    GvVec2 dragStart{0.0f, 0.0f};
    float dragScale = 1.0f;
    std::string userMessage;
};

// Declares the user-match knob: a new UserMatchKnob when the closure makes knobs and accepts the name.
UserMatchKnob* UserMatch_knob(Qv::Image::Knob_Closure& f, const char* name);

} // namespace Zelkor::Binoq

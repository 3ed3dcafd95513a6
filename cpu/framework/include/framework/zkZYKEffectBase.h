#pragma once

#include "framework/zkZYKTypes.h"

#include <binoq/zkMatrixTypes.h>

#include <base/zkProgress.h>
#include <imaging/zkBox.h>
#include <imaging/zkMatrix.h>
#include <imaging/zkMultiProcessor.h>
#include <imaging/zkTexture.h>
#include <imaging/zkVector.h>

#include <Qv/Image/Box.h>
#include <Qv/Image/ChannelSet.h>
#include <Qv/Image/Hash.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>

namespace Qv::Image {
class Iop;
class Op;
} // namespace Qv::Image

namespace Zelkor::Support::ZYK {

class EffectStore;

// A host camera read through EffectBase::fetchCamera, in the coordinates of one image input's format
// (w x h pixels; conditioned coordinates run -1 .. 1 across the format, K maps them to pixels).
struct CameraProjection {
    Matrix33d cameraMatrix = Matrix33d::Identity();          // K * P3' (the projection's left 3 x 3, in pixels)
    Matrix44d worldToCamera = Matrix44d::Identity();         // the inverse of the camera's transform
    Matrix34d pixelProjection = Matrix34d::Identity();       // K * N
    Matrix34d conditionedProjection = Matrix34d::Identity(); // N, of unit Frobenius norm
};

// The node-facing side of every CPU node: the virtual base of PluginBase<Qv::Image::Iop> and so of
// IopPlugin and of each node. Node code reaches the host through it: the current frame and view, the
// inputs (formats, boxes, hashes, labels, images, cameras), knobs by name, errors, messages, progress
// and interruption.
//
// Conventions: views are 0-based (host view - 1) and a negative view means the node's current view;
// frames are doubles. Every input query maps (input, frame, view) to a host input through the virtual
// getInputNum (the split-input numbering of PluginBase); on a bare EffectBase every mapping fails.
// Boxes are ZkRectI holding the host box (x, y, r, t) with r and t exclusive, except getInputBounds
// (inclusive); the empty answer is (0, 0, -1, -1). Missing inputs never throw: queries answer their
// defaults.
class EffectBase : public ZkProgressI {
public:
    EffectBase();
    ~EffectBase() override;
    EffectBase(const EffectBase&) = delete;
    EffectBase& operator=(const EffectBase&) = delete;

    // ---- Progress (ZkProgressI) ----
    // progress := fraction, shown as the node's progress. Safe from any thread.
    void setProgress(float fraction) override;
    void incrementProgress(float delta) override;
    float getProgress() override;
    // A new progress sink forwarding to this effect; the caller owns it and must not let it outlive the
    // effect.
    std::unique_ptr<ZkProgressI> getProgressBar();

    // ---- Virtual operations the plug-in base and nodes answer ----
    // The host input that carries (input, frame, view); false when there is none. Base: input, false.
    virtual bool getInputNum(int& hostInput, int input, double frame, int view);
    // The node's persistent store, or null. Base: null.
    virtual EffectStore* getEffectStore() const;
    // The region to read from an input (host box, r and t exclusive), changed in place; false leaves it.
    virtual bool getRegionOfInterest(int input, ZkRectI& box);

    // ---- Frames, views and the node ----
    double getFrame() const;
    int getView() const;
    // The number of views of the script.
    int getViewCount() const;
    std::string getViewName(int view) const;
    // Input 0's frame range (validated); 1.0 without an image input.
    double getFirstFrame() const;
    double getLastFrame() const;
    Qv::Image::Iop* getNodeInput0() const;
    // The node's class name.
    std::string getLabel() const;
    std::string getInputLabel(int input) const;
    // Whether a node up the chain of input 0 has a class name starting with prefix.
    bool getDoesParentExist(const std::string& prefix) const;
    // "rgba", "alpha", "motion vectors", "disparity", "depth", "occlusions" or "".
    static std::string getComponentDescription(unsigned long planes);

    // ---- Inputs ----
    // The input's hash; all 64 bits set when it cannot be mapped.
    Qv::Image::Hash getInputHash(int input, double frame, int view);
    bool testIsInputConnected(int input) const;
    // Whether host input `input` (no mapping) delivers any channel of the planes.
    bool getInputPlanesExist(int input, unsigned long planes) const;
    ZkRectI getInputFormat(int input);
    ZkRectI getInputFormat(int input, double frame, int view);
    ZkRectI getInputBounds(int input);
    ZkRectI getInputBounds(int input, double frame, int view);
    ZkRectI getInputBBox(int input);
    ZkRectI getInputBBox(int input, double frame, int view);
    float getPixelAspect(int input);
    float getPixelAspect(int input, double frame, int view);
    float getProxyScale(int input);
    bool getProxyScale(float& sx, float& sy, int input);
    // The first input whose label is exactly label, or -1; during an aborted render -1, or
    // Zelkor::Exceptions::Interrupted when throwIfInterrupted.
    int getUserInputNum(const std::string& label, bool throwIfInterrupted);
    // Moves the node (and its inputs) to another frame of its context.
    void gotoFrame(double frame, bool update);
    void requestInput(const Qv::Image::ChannelSet& channels, int input, double frame, int view, bool forget);
    void requestInputs(const Qv::Image::ChannelSet& channels, bool forget);

    // ---- Messages (texts are shown as they are, never as formats) ----
    // The node's error (the framework's failure report).
    void sendErrorMessage(const std::string& text);
    void sendUserMessageBox(const std::string& text, MessageTypeEnum type);
    void logUserMessage(const std::string& text);
    void setProgressMessage(const std::string& text);

    // ---- Interruption ----
    // True when the host aborted or cancelled the node's render.
    bool isInterrupted() const;
    static int myInterruptStatic(void* effect, int* value);
    // Resets the node's interrupt record and returns it, for every processor the node runs.
    ZkInterruptor* getInterruptor();

    // ---- Image fetch ----
    // Reads one plane of an image node into a texture over the node's region of interest for `input`
    // (or rect, inclusive), clipped to the node's bounding box; texel coordinates equal the input's pixel
    // coordinates. Pix is Zelkor::ZkPixF (plane 1 as luminance 0.299 R + 0.587 G + 0.114 B, or a
    // one-channel plane), Zelkor::ZkPixRGBAF (plane 1 or values outside the plane table: red, green,
    // blue, alpha) or GvVec2 (a two-channel plane: 4, 8, 16, 32). Answers false, texture untouched, for
    // a missing node, an interrupted render, a plane the node was not asked for or the texel refuses, a
    // plane the node does not carry (a two-channel plane needs both its channels),
    // a region that does not meet the input, or a region over 2^28 pixels (node error "Asked for
    // too-large W x H input image"); false with the rows read so far when the render is aborted while
    // reading. Memory exhaustion throws Zelkor::Exceptions::OutOfMemory.
    template <class Pix>
    bool fetchImage(ZkTexture<Pix>& texture, unsigned long plane, int input, Qv::Image::Iop* node,
                    const ZkRectI* rect = nullptr);
    // The same for the input at a frame and view.
    template <class Pix>
    bool fetchImage(ZkTexture<Pix>& texture, unsigned long plane, int input, double frame, int view,
                    const ZkRectI* rect = nullptr);
    // As fetchImage, but throws the text "Input <label> missing <plane description>" instead of false.
    template <class Pix>
    bool fetchNonOptionalImage(ZkTexture<Pix>& texture, unsigned long plane, int input, double frame, int view,
                               const ZkRectI* rect = nullptr);

    // ---- Mask fetch ----
    // The mask of a mask setting (MaskEnum) over the source's or the mask input's region; false for
    // kMaskNone or a missing input. The forms with `value` then keep 1 where the mask equals value.
    bool fetchMaskImage(ZkTextureF& texture, MaskEnum type, int sourceInput, int maskInput, double frame, int view);
    bool fetchMaskImage(ZkTextureF& texture, MaskEnum type, int sourceInput, int maskInput, double frame, int view,
                        int value);
    bool fetchMaskImage(const std::string& maskLabel, double frame, ZkTextureF& texture, MaskEnum type,
                        const std::string& sourceLabel, int view);
    // The mask placed on exactly the inclusive box: 0 outside what was fetched (1 for inverted masks).
    bool fetchMaskImagePadded(ZkTextureF& texture, ZkRectI box, MaskEnum type, int sourceInput, int maskInput,
                              double frame, int view);
    bool fetchMaskImagePadded(ZkTextureF& texture, ZkRectI box, MaskEnum type, int sourceInput, int maskInput,
                              double frame, int view, int value);
    bool fetchMaskImagePadded(const std::string& maskLabel, double frame, ZkTextureF& texture, ZkRectI box,
                              MaskEnum type, const std::string& sourceLabel, int view);

    // ---- Camera fetch ----
    // Reads the host camera on cameraInput at the frame and view against imageInput's format (see
    // CameraProjection); false, out unchanged, when either input is missing, the render is interrupted
    // or the projection is not finite (then with throwOnBad the text "'<label>' input has a bad
    // projection matrix.").
    bool fetchCamera(CameraProjection& out, int imageInput, int cameraInput, double frame, int view, bool throwOnBad);
    bool fetchCamera(CameraProjection& out, int imageInput, int cameraInput, bool throwOnBad);

    // ---- Knobs by name (a missing knob throws the text "Unknown parameter <name>") ----
    // A negative view reads the plain value at the time; view v >= 0 reads host view v + 1.
    double getDoubleParam(const std::string& name, double time, int view = -1);
    int getIntParam(const std::string& name, double time, int view = -1);
    bool getBoolParam(const std::string& name, double time, int view = -1);
    GvVec2 get2DDoubleParam(const std::string& name, double time, int view = -1);
    std::pair<int, int> getIntPairParam(const std::string& name, double time, int view = -1);
    void getMultiFloatParam(const std::string& name, float* values, unsigned count, double time, int view = -1);
    void getMultiFloatParam(const std::string& name, GvMatrix33& m, double time);
    // Writes answer whether the host reports a change.
    bool setIntParam(const std::string& name, int v);
    bool setBoolParam(const std::string& name, bool v);
    bool set2DDoubleParam(const std::string& name, GvVec2 v, double time);
    bool setMultiFloatParam(const std::string& name, const float* values, unsigned count, double time);
    bool setMultiFloatParam(const std::string& name, const GvMatrix33& m, double time);
    bool keyIntParam(const std::string& name, int v, double time);
    bool keyBoolParam(const std::string& name, bool v, double time);
    bool keyDoubleParam(const std::string& name, double v, double time);
    bool paramHasKey(const std::string& name, double time);
    bool deleteKey(const std::string& name, double time);
    bool deleteAllKeys(const std::string& name);
    // The 0-based (left, right) views of a view-pair knob; (0, 0) with a node error when the script has
    // fewer than two views or a stored view is out of range.
    std::pair<int, int> getViewPairParam(const std::string& name, double time, int view = -1);

protected:
    // The node itself; set by PluginBase's constructor.
    Qv::Image::Op* hostOp = nullptr;

    // The image node on the host input that carries (input, frame, view), or null.
    Qv::Image::Iop* mappedImageInput(int input, double frame, int view);
    // The region an input is read over, clipped to node's bounding box: the rectangle (inclusive) when
    // given, else start as the node's region of interest for input may change it. False when it is
    // empty, or over 2^28 pixels (then with the node error "Asked for too-large W x H input image").
    bool inputRegion(const Qv::Image::Iop& node, int input, const ZkRectI* rect, ZkRectI start, Qv::Image::Box& region);

private:
    // The node's image input for a mapped (input, frame, view), validated; null when gated out.
    Qv::Image::Iop* gatedImageInput(int input, double frame, int view);
    bool abortedOrCancelled() const;

    // Written by image-processor workers as well as the computing thread.
    std::atomic<float> _progress{0.0f};
    ZkInterruptor _interruptor;
};

// A progress sink that forwards to an effect (not owned).
class EffectProgressor : public ZkProgressI {
public:
    explicit EffectProgressor(EffectBase* effect) : _effect(effect) {}
    void incrementProgress(float delta) override { _effect->incrementProgress(delta); }
    void setProgress(float fraction) override { _effect->setProgress(fraction); }
    float getProgress() override { return _effect->getProgress(); }

private:
    EffectBase* _effect;
};

} // namespace Zelkor::Support::ZYK

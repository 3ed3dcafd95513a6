#pragma once

// The interface through which downstream nodes read the geometric analysis of a stereo shot, and the
// process-wide registry of the nodes that offer one.
//
// A node that owns or refines an analysis (the solver, the vertical aligner) registers its provider
// under its own host node when it is constructed and removes it when it is destroyed. A consumer walks
// its input 0 upward to the nearest toolset node of interface version 4.0 that has a provider. There is
// one registry per process: it lives in libbinoq, which every plug-in links.

#include "binoq/zkMatrixTypes.h"

#include <cstdint>
#include <vector>

namespace Qv::Image {
class Op;
}

namespace Zelkor::Binoq {

// One feature match between the left and right views, in pixels of the input format (y up).
struct MatchedFeaturePair {
  double leftX = 0.0;
  double leftY = 0.0;
  double rightX = 0.0;
  double rightY = 0.0;
  // A match the user made by hand; the alignment fits give it more weight.
  bool userMade = false;
};

// An analysis as seen by other nodes. Every query reports failure by its result (false or a count of 0);
// consumers take any failure as the absence of alignment data. While the providing node rewrites its
// analysis, the queries from getKeyframes on answer false or 0.
class BinoqDataProviderI {
public:
  virtual ~BinoqDataProviderI() = default;

  // Number of analysis keys; 0 means no analysis.
  virtual std::uint64_t getNumKeys() = 0;
  // Whether the frame is an analysis key.
  virtual bool getIsKeyframe(int frame) const = 0;
  // Whether a camera for the whole shot is connected to the providing node.
  virtual bool getIsMatchMoveCameraConnected() const = 0;
  // The keys that bracket the time; before equals after when the time is a key or lies outside the keys.
  // False when there is no analysis.
  virtual bool getKeyframes(double time, int& before, int& after) = 0;
  // Number of feature matches at the key.
  virtual std::uint64_t getNumFeatureMatches(int key) = 0;
  // Fills the matches of the key into a vector the caller has sized to getNumFeatureMatches(key).
  // False when the key has no solve or the vector is too short.
  virtual bool getFeatureMatches(std::vector<MatchedFeaturePair>& matches, int key) = 0;
  // The left and right 3x4 projections solved at the key, in pixels of the input format. The double
  // carries no information for consumers.
  virtual bool getCameraData(Matrix34d& left, Matrix34d& right, double& unused, int key) = 0;
  // The projections of the connected shot camera's left and right view at the current frame and its
  // horizontal and vertical film aperture; false when no camera is connected.
  virtual bool getMatchMoveCamera(Matrix34d& left, Matrix34d& right, double& horizontalAperture,
                                  double& verticalAperture) = 0;
  // The per-view alignment transforms (3x3, input to output) that the providing node applies at the
  // time; a solver gives two identities.
  virtual bool getAlignmentTransform(Matrix33d& left, Matrix33d& right, double time) = 0;
};

// Enters the node's provider in the registry. A null node or provider is ignored; a node that already
// has a provider keeps its first one. The registry does not own the provider: the node must unregister
// it before the provider dies.
void RegisterDataProvider(Qv::Image::Op* node, BinoqDataProviderI* provider);

// Removes the node's entry, if any.
void UnregisterDataProvider(Qv::Image::Op* node);

// The provider of the nearest node above the given one along input 0, or null. The given node itself is
// never the answer. Nodes without the "binoqPlugin" knob, nodes of class "TextureMap", nodes whose
// interface version knobs do not read exactly 4 and 0, and nodes without a provider are passed over.
BinoqDataProviderI* GetUpstreamDataProvider(Qv::Image::Op* node);

// True when the node's own provider reports at least one key; when the node has no provider, the same
// test on GetUpstreamDataProvider(node) (false when there is none). A node whose own provider has 0 keys
// gives false without looking upstream.
bool CheckIsSolveDataAvailable(Qv::Image::Op* node);

} // namespace Zelkor::Binoq

/*
 * Answers the data provider interface from public members that a test fills in directly, with no
 * host behind it. The map of keys feeds the keyframe, match and camera queries, while the
 * matchMove members feed the camera that is independent of the keys. Flags make single queries
 * fail or report a false count, so callers can be tested on inconsistent data.
 */
#pragma once

// A data provider with an analysis held in plain maps, for the registry and calculator tests.

#include "binoq/zkBinoqDataProvider.h"

#include <iterator>
#include <map>
#include <vector>

namespace Zelkor::Binoq::Testing {

class TestDataProvider : public BinoqDataProviderI {
public:
  struct Key {
    std::vector<MatchedFeaturePair> matches;
    Matrix34d left = Matrix34d::Zero();
    Matrix34d right = Matrix34d::Zero();
    bool hasCameras = true;
    // Makes getFeatureMatches fail while getNumFeatureMatches still reports the full count.
    bool fillFails = false;
  };

  // Ordered by frame, which getKeyframes relies on for its first, last and neighbouring keys.
  std::map<int, Key> keys;
  bool matchMoveConnected = false;
  Matrix34d matchMoveLeft = Matrix34d::Zero();
  Matrix34d matchMoveRight = Matrix34d::Zero();
  std::uint64_t reportedKeyCount = 0;
  bool overrideKeyCount = false;

  std::uint64_t getNumKeys() override { return overrideKeyCount ? reportedKeyCount : keys.size(); }
  bool getIsKeyframe(int frame) const override { return keys.count(frame) != 0; }
  bool getIsMatchMoveCameraConnected() const override { return matchMoveConnected; }
  // Times outside the keys give the nearest end key twice, and an exact hit gives that key twice.
  // With keys 10 and 20, time 5 gives 10 and 10, and 15.5 gives 10 and 20.
  bool getKeyframes(double time, int& before, int& after) override
  {
    if (keys.empty()) {
      return false;
    }
    if (time <= keys.begin()->first) {
      before = after = keys.begin()->first;
      return true;
    }
    if (time >= keys.rbegin()->first) {
      before = after = keys.rbegin()->first;
      return true;
    }
    // The cast drops the fraction, so the key found may lie before the time: with keys 10 and 11,
    // time 10.5 finds 10 and moves on to 11. The end checks above guarantee a later key to move to
    // and an earlier one for std::prev.
    auto upper = keys.lower_bound(static_cast<int>(time));
    if (upper->first == time) {
      before = after = upper->first;
      return true;
    }
    if (upper->first < time) {
      ++upper;
    }
    after = upper->first;
    before = std::prev(upper)->first;
    return true;
  }
  std::uint64_t getNumFeatureMatches(int key) override
  {
    const auto found = keys.find(key);
    return found == keys.end() ? 0 : found->second.matches.size();
  }
  // The caller sizes the vector beforehand; one too short is refused, and in a longer one the
  // elements past the copied matches stay as they were.
  bool getFeatureMatches(std::vector<MatchedFeaturePair>& matches, int key) override
  {
    const auto found = keys.find(key);
    if (found == keys.end() || found->second.fillFails || matches.size() < found->second.matches.size()) {
      return false;
    }
    std::copy(found->second.matches.begin(), found->second.matches.end(), matches.begin());
    return true;
  }
  bool getCameraData(Matrix34d& left, Matrix34d& right, double& unused, int key) override
  {
    const auto found = keys.find(key);
    if (found == keys.end() || !found->second.hasCameras) {
      return false;
    }
    left = found->second.left;
    right = found->second.right;
    unused = 0.0;
    return true;
  }
  bool getMatchMoveCamera(Matrix34d& left, Matrix34d& right, double& horizontal, double& vertical) override
  {
    if (!matchMoveConnected) {
      return false;
    }
    left = matchMoveLeft;
    right = matchMoveRight;
    horizontal = 24.576;
    vertical = 18.672;
    return true;
  }
  bool getAlignmentTransform(Matrix33d& left, Matrix33d& right, double) override
  {
    left.setIdentity();
    right.setIdentity();
    return true;
  }
};

} // namespace Zelkor::Binoq::Testing

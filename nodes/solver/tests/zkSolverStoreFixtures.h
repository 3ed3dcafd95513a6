#pragma once

// Stores with keys, cameras and matches for the solver's tests.

#include "zkSolverEffectStore.h"

#include <geometry/zkCamera.h>
#include <geometry/zkFeature.h>

namespace SolverTest {

using Zelkor::Binoq::B_SolverEffectStore;
using Zelkor::Binoq::CameraFeatureMatch;

// A feature of the camera at (x, y).
inline Zelkor::Geomkit::Feature* featureAt(Zelkor::Geomkit::Camera* camera, float x, float y)
{
    auto* feature = new Zelkor::Geomkit::Feature;
    feature->setCamera(camera);
    feature->setPosition(GvVec2(x, y));
    camera->addFeature(feature);
    return feature;
}

// A key at frame with its two cameras (views 0 and 1, a 64 x 48 box) and matches: automatic ones first,
// then user ones; match i joins left (10 + i, 20 + frame) to right (6 + i, 20 + frame). solved sets the
// key's solve and record as current.
inline CameraFeatureMatch* addKey(B_SolverEffectStore& store, int frame, int automatic, int user, bool solved = false)
{
    store.insertKey(frame);
    Zelkor::Binoq::FundamentalMatrixSolve* solve = store.addSolve(frame, solved);
    CameraFeatureMatch* record = solve->cameraMatches.front();
    const ZkRectI box{0, 0, 63, 47};
    Zelkor::Geomkit::Camera* left = store.scene.createCamera(0, frame, box, 1.0f, 1.0f);
    Zelkor::Geomkit::Camera* right = store.scene.createCamera(1, frame, box, 1.0f, 1.0f);
    for (int i = 0; i < automatic + user; ++i) {
        auto* match = new Zelkor::Geomkit::FeatureMatch;
        match->first = featureAt(left, 10.0f + float(i), 20.0f + float(frame));
        match->second = featureAt(right, 6.0f + float(i), 20.0f + float(frame));
        match->score = 1.0f;
        match->user = i >= automatic;
        record->featureMatches.push_back(match);
    }
    return record;
}

} // namespace SolverTest

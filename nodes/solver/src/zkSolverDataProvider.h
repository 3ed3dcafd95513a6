#pragma once

// The solver's analysis as downstream nodes read it: a read-only view of the node's store.
//
// Readers come from other nodes' threads at any time. Every query that walks solves or matches takes the
// store's read lock without waiting (B_SolverEffectStore::ReadAttempt) and reports no data while the
// solver is rewriting its analysis. With the node's single-solve setting on, the single solve answers
// for every key; otherwise the per-key solve of the key.

#include <binoq/zkBinoqDataProvider.h>

namespace Zelkor::Binoq {

class B_Solver;
class B_SolverEffectStore;
class FundamentalMatrixSolve;

class B_SolverDataProvider : public BinoqDataProviderI {
public:
    explicit B_SolverDataProvider(B_Solver* solver) : _solver(solver) {}

    std::uint64_t getNumKeys() override;
    bool getIsKeyframe(int frame) const override;
    bool getIsMatchMoveCameraConnected() const override;
    bool getKeyframes(double time, int& before, int& after) override;
    std::uint64_t getNumFeatureMatches(int key) override;
    bool getFeatureMatches(std::vector<MatchedFeaturePair>& matches, int key) override;
    // The key's solved cameras; false for a solve that was never computed (or was invalidated since).
    bool getCameraData(Matrix34d& left, Matrix34d& right, double& unused, int key) override;
    // The cameras of the "Camera" input in the left and in the right view of the pair, at the node's
    // frame, in pixels of the Source; the apertures are those of the right view's camera.
    bool getMatchMoveCamera(Matrix34d& left, Matrix34d& right, double& horizontalAperture,
                            double& verticalAperture) override;
    bool getAlignmentTransform(Matrix33d& left, Matrix33d& right, double time) override;

private:
    // The solve that answers for the key, or null (the caller holds the read lock).
    const FundamentalMatrixSolve* keyframeSolve(const B_SolverEffectStore& store, int key) const;

    B_Solver* _solver;
};

} // namespace Zelkor::Binoq

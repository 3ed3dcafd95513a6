#pragma once

// The analysis of one B_Solver node: its keys, the scene of the key cameras and their features, the
// matches of every key, a camera solve per key and one solve over all keys. Saved into the host's script
// as a Boost text archive through the framework's hidden knob "serializeKnob".
//
// Locking: every change runs inside a WriteSession (write lock held, busy flag set). Readers on other
// threads (the data provider) use a ReadAttempt, which never waits: when the engine is writing they
// report no data. save takes the read lock; load reads into a fresh store and exchanges the contents
// under the write lock only when the whole text was read.

#include "zkSolverRecords.h"

#include <framework/zkZYKEffectStore.h>
#include <geometry/zkScene.h>

#include <mutex>
#include <set>
#include <string>

namespace Zelkor::Binoq {

class B_SolverEffectStore : public Zelkor::Support::ZYK::EffectStore {
public:
    B_SolverEffectStore() = default;
    ~B_SolverEffectStore() override;

    // The archive of the store (read lock held).
    bool save(std::string& text) const override;
    // Replaces the whole store by the archive's content, or leaves it untouched: a stored version other
    // than 7 throws the text "Unsupported Version"; a malformed or truncated text answers false.
    bool load(std::string& text) override;

    // The first record of that frame, or null.
    CameraFeatureMatch* getCameraMatch(int frame) const;
    // The first per-key solve listing a record of that frame, or null (never the single solve).
    FundamentalMatrixSolve* getSolve(int frame) const;
    // The frame's record; a new one (no matches) is appended here and to the single solve, which
    // becomes unsolved.
    CameraFeatureMatch* addCameraMatch(int frame, bool matched);
    // The frame's per-key solve; a new one (default values, solved as given) covers the frame's record,
    // made by addCameraMatch(frame, solved) when missing.
    FundamentalMatrixSolve* addSolve(int frame, bool solved);
    // Removes everything stored for the frame but the key itself: its records (with their matches)
    // from every list, a per-key solve left without records, and the scene's cameras of the frame.
    // A solve that lost a record becomes unsolved; the others keep their state.
    void deleteFrame(int frame);
    // Removes every record and per-key solve; the single solve is reset with no records. The key set
    // and the scene stay.
    void deleteAllFrames();
    // Resets every solve covering the record (the single solve always).
    void invalidateSolves(const CameraFeatureMatch* record);

    // The key set as other threads read it while the engine works: a lock of its own, held only for the
    // moment of a change or a look-up (so these answer even while the store is busy). The engine changes
    // keyframes only through insertKey, eraseKey and clearKeys.
    std::size_t keyCount() const;
    bool hasKey(int frame) const;
    bool insertKey(int frame);
    bool eraseKey(int frame);
    void clearKeys();

    // The scope of a change: write lock and busy flag, both released on every exit.
    class WriteSession {
    public:
        explicit WriteSession(B_SolverEffectStore& store);
        ~WriteSession();
        WriteSession(const WriteSession&) = delete;
        WriteSession& operator=(const WriteSession&) = delete;

    private:
        B_SolverEffectStore& _store;
    };

    // A read that never waits: held() is false while a writer holds or waits for the lock, or the
    // store is busy.
    class ReadAttempt {
    public:
        explicit ReadAttempt(const B_SolverEffectStore& store);
        ~ReadAttempt();
        ReadAttempt(const ReadAttempt&) = delete;
        ReadAttempt& operator=(const ReadAttempt&) = delete;
        bool held() const { return _held; }

    private:
        const B_SolverEffectStore& _store;
        bool _held = false;
    };

    // Read freely on the engine's thread; changed only through the key operations above.
    std::set<int> keyframes;
    Geomkit::Scene scene;
    Pointainer<CameraFeatureMatch> cameraMatches;
    Pointainer<FundamentalMatrixSolve> solves;
    FundamentalMatrixSolve singleSolve;

private:
    mutable std::mutex _keyframesLock;

    // Exchanges the analysis (not the lock or flag) with another store.
    void swapContents(B_SolverEffectStore& other) noexcept;
    // After a load: drops the records that solves list but the store does not own (a corrupt text), and
    // solves left without records.
    void repairLoadedLinks();

    ZK_STORED_BODY()
};

} // namespace Zelkor::Binoq

ZK_STORED_CLASS(Zelkor::Binoq::B_SolverEffectStore, 7, track_never)

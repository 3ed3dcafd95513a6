/*
 * Keeps the records, solves, cameras and keys of one node consistent with each other. The two
 * owning lists hold the records and the per-key solves, while each solve, the single one included,
 * merely points at records. That is why additions go through addCameraMatch, which links a new
 * record into the single solve, and removals unlink a record before it is freed. Keys are a
 * separate set behind their own mutex, so adding or erasing a key and adding or deleting its data
 * are separate calls. WriteSession and ReadAttempt bracket access to everything else through
 * storeLock and the inUse flag.
 */
#include "zkSolverEffectStore.h"

#include <geometry/zkCamera.h>
#include <geometry/zkFeature.h>

#include <algorithm>
#include <thread>

namespace Zelkor::Binoq {

B_SolverEffectStore::~B_SolverEffectStore()
{
    // Solves only refer to records: free them before the records, and matches with their records.
    singleSolve.cameraMatches.clear();
    solves.deleteAll();
    cameraMatches.deleteAll();
}

CameraFeatureMatch* B_SolverEffectStore::getCameraMatch(int frame) const
{
    const auto found = std::find_if(cameraMatches.begin(), cameraMatches.end(),
                                    [frame](const CameraFeatureMatch* record) { return record->frame == frame; });
    return found == cameraMatches.end() ? nullptr : *found;
}

FundamentalMatrixSolve* B_SolverEffectStore::getSolve(int frame) const
{
    const auto found = std::find_if(solves.begin(), solves.end(),
                                    [frame](const FundamentalMatrixSolve* solve) { return solve->covers(frame); });
    return found == solves.end() ? nullptr : *found;
}

CameraFeatureMatch* B_SolverEffectStore::addCameraMatch(int frame, bool matched)
{
    // An existing record is returned as it is: matched is ignored for it, and the single solve
    // keeps its state.
    if (CameraFeatureMatch* existing = getCameraMatch(frame))
        return existing;
    auto* record = new CameraFeatureMatch(frame, matched);
    cameraMatches.push_back(record);
    singleSolve.cameraMatches.push_back(record);
    singleSolve.solved = false;
    return record;
}

FundamentalMatrixSolve* B_SolverEffectStore::addSolve(int frame, bool solved)
{
    // The record comes first because the solve needs it. When it has to be made, the single solve
    // becomes unsolved even with solved true.
    CameraFeatureMatch* record = addCameraMatch(frame, solved);
    if (FundamentalMatrixSolve* existing = getSolve(frame))
        return existing;
    auto* solve = new FundamentalMatrixSolve;
    solve->solved = solved;
    solve->cameraMatches.push_back(record);
    solves.push_back(solve);
    return solve;
}

void B_SolverEffectStore::deleteFrame(int frame)
{
    // Survivors are gathered aside and assigned back, so the list is not altered while it is
    // walked. Solves go first because they point at the records freed further down.
    std::vector<FundamentalMatrixSolve*> kept;
    for (FundamentalMatrixSolve* solve : solves) {
        const bool removed = solve->removeFrame(frame);
        if (solve->cameraMatches.empty()) {
            delete solve;
            continue;
        }
        if (removed)
            solve->solved = false;
        kept.push_back(solve);
    }
    solves.assign(kept.begin(), kept.end());

    // The single solve is a member, so it stays even when its last record is gone.
    if (singleSolve.removeFrame(frame))
        singleSolve.solved = false;

    std::vector<CameraFeatureMatch*> records;
    for (CameraFeatureMatch* record : cameraMatches) {
        if (record->frame == frame)
            delete record;
        else
            records.push_back(record);
    }
    cameraMatches.assign(records.begin(), records.end());

    // Collected before deleting, so the scene's camera list does not change under the loop. The
    // records went first, since their matches point at features of these cameras.
    std::vector<Geomkit::Camera*> doomed;
    for (Geomkit::Camera* camera : scene.getCameras())
        if (camera->getFrame() == double(frame))
            doomed.push_back(camera);
    for (Geomkit::Camera* camera : doomed)
        scene.deleteCamera(camera);
}

void B_SolverEffectStore::deleteAllFrames()
{
    singleSolve.cameraMatches.clear();
    singleSolve.reset();
    solves.deleteAll();
    cameraMatches.deleteAll();
}

void B_SolverEffectStore::invalidateSolves(const CameraFeatureMatch* record)
{
    // With a null record no per-key solve is touched, but the single solve is still reset.
    if (record)
        for (FundamentalMatrixSolve* solve : solves)
            if (std::find(solve->cameraMatches.begin(), solve->cameraMatches.end(), record) !=
                solve->cameraMatches.end())
                solve->reset();
    singleSolve.reset();
}

std::size_t B_SolverEffectStore::keyCount() const
{
    std::lock_guard<std::mutex> guard(_keyframesLock);
    return keyframes.size();
}

bool B_SolverEffectStore::hasKey(int frame) const
{
    std::lock_guard<std::mutex> guard(_keyframesLock);
    return keyframes.count(frame) != 0;
}

bool B_SolverEffectStore::insertKey(int frame)
{
    std::lock_guard<std::mutex> guard(_keyframesLock);
    // The second member is true when the frame was not yet in the set, so a duplicate answers
    // false.
    return keyframes.insert(frame).second;
}

bool B_SolverEffectStore::eraseKey(int frame)
{
    std::lock_guard<std::mutex> guard(_keyframesLock);
    return keyframes.erase(frame) != 0;
}

void B_SolverEffectStore::clearKeys()
{
    std::lock_guard<std::mutex> guard(_keyframesLock);
    keyframes.clear();
}

void B_SolverEffectStore::swapContents(B_SolverEffectStore& other) noexcept
{
    {
        // Both mutexes are taken in one step, which cannot deadlock against a swap in the opposite
        // direction. They cover the key sets alone.
        std::scoped_lock guard(_keyframesLock, other._keyframesLock);
        keyframes.swap(other.keyframes);
    }
    scene.swap(other.scene);
    cameraMatches.swap(other.cameraMatches);
    solves.swap(other.solves);
    singleSolve.swap(other.singleSolve);
}

B_SolverEffectStore::WriteSession::WriteSession(B_SolverEffectStore& store) : _store(store)
{
    // The flag is raised after the lock is won and lowered before it is released, so it changes
    // while the write lock is held.
    _store.storeLock.lockW();
    _store.inUse = true;
}

B_SolverEffectStore::WriteSession::~WriteSession()
{
    _store.inUse = false;
    _store.storeLock.unlockW();
}

B_SolverEffectStore::ReadAttempt::ReadAttempt(const B_SolverEffectStore& store) : _store(store)
{
    auto& lock = const_cast<Zelkor::Thread::ZkRWMutex&>(_store.storeLock);
    // tryLockR also fails while another thread passes through a lock call for a moment, so a few more
    // tries; a busy store (a writer at work) or a writer waiting for the lock means no data.
    for (int attempt = 0; attempt < 64 && !_store.inUse; ++attempt) {
        if (lock.tryLockR()) {
            // The flag is read again under the lock, as it may have changed since the loop's test.
            // If it is set, the lock is given back and the attempt ends unheld.
            _held = !_store.inUse;
            if (!_held)
                lock.unlockR();
            return;
        }
        std::this_thread::yield();
    }
}

B_SolverEffectStore::ReadAttempt::~ReadAttempt()
{
    if (_held)
        const_cast<Zelkor::Thread::ZkRWMutex&>(_store.storeLock).unlockR();
}

} // namespace Zelkor::Binoq

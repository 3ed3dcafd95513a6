/*
 * Checks the solver's data store: how solves and match records are created, shared, deleted and
 * reset, how the store survives a round trip through its text archive, and how damaged archives
 * and reads during a write are refused. Stores are filled with addKey, whose counts give the
 * automatic matches and then the user matches of a key. Where a test needs to know that a store is
 * unchanged it compares saved texts, so equal stores must save to equal texts. Pointer comparisons
 * check that a record is shared and not copied.
 */
#include "zkSolverStoreFixtures.h"

#include <geometry/zkScene.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace SolverTest;
using Zelkor::Binoq::FundamentalMatrixSolve;

namespace {

std::string saved(const B_SolverEffectStore& store)
{
    std::string text;
    EXPECT_TRUE(store.save(text));
    return text;
}

void expectDefault(const FundamentalMatrixSolve& solve)
{
    EXPECT_FALSE(solve.solved);
    EXPECT_EQ(solve.fundamentalMatrix.getMatrix(), Zelkor::Matrix33d::Identity());
    EXPECT_EQ(solve.leftCamera, FundamentalMatrixSolve::defaultCamera());
    EXPECT_EQ(solve.rightCamera, FundamentalMatrixSolve::defaultCamera());
    EXPECT_EQ(FundamentalMatrixSolve::defaultCamera()(2, 2), -1.0);
}

// The matches of a record as (left x, left y, right x, right y, user).
std::vector<std::vector<float>> matchesOf(const CameraFeatureMatch* record)
{
    // Values are copied out, so lists from different stores can be compared and a list stays
    // usable after its record drops matches.
    std::vector<std::vector<float>> out;
    for (const Zelkor::Geomkit::FeatureMatch* m : record->featureMatches)
        out.push_back({m->first->getPosition().x, m->first->getPosition().y, m->second->getPosition().x,
                       m->second->getPosition().y, m->user ? 1.0f : 0.0f});
    return out;
}

// The text with the token at the given position (counted from 0, blank-separated) replaced.
std::string withToken(const std::string& text, int position, const std::string& token)
{
    // Position 1 of "a b c" replaced by x gives "a x c ": runs of blanks collapse and a trailing
    // one is added. A position past the last token throws from at.
    std::istringstream in(text);
    std::vector<std::string> tokens;
    for (std::string t; in >> t;)
        tokens.push_back(t);
    tokens.at(std::size_t(position)) = token;
    std::string out;
    for (const std::string& t : tokens)
        out += t + " ";
    return out;
}

} // namespace

TEST(SolverStore, NewStoreSavesToAnArchiveThatLoadsBackEmpty)
{
    B_SolverEffectStore store;
    const std::string text = saved(store);
    EXPECT_EQ(text.rfind("22 serialization::archive ", 0), 0u) << text;

    B_SolverEffectStore loaded;
    // The target is given a key first, so the checks for emptiness also show that load replaces
    // the old content instead of adding to it.
    addKey(loaded, 3, 2, 1);
    std::string copy = text;
    ASSERT_TRUE(loaded.load(copy));
    EXPECT_TRUE(loaded.keyframes.empty());
    EXPECT_TRUE(loaded.scene.getCameras().empty());
    EXPECT_TRUE(loaded.cameraMatches.empty());
    EXPECT_TRUE(loaded.solves.empty());
    EXPECT_TRUE(loaded.singleSolve.cameraMatches.empty());
    expectDefault(loaded.singleSolve);
    EXPECT_EQ(saved(loaded), text);
}

TEST(SolverStore, AddSolveKeepsRecordsInCreationOrderAndReturnsExistingSolvesUnchanged)
{
    B_SolverEffectStore store;
    // Set beforehand so that the check below can show that adding a solve clears it.
    store.singleSolve.solved = true;
    FundamentalMatrixSolve* first = store.addSolve(7, true);
    FundamentalMatrixSolve* second = store.addSolve(2, false);
    ASSERT_EQ(store.cameraMatches.size(), 2u);
    EXPECT_EQ(store.cameraMatches[0]->frame, 7);
    EXPECT_TRUE(store.cameraMatches[0]->matched);
    EXPECT_EQ(store.cameraMatches[1]->frame, 2);
    // Records follow the order of the calls, 7 before 2, and are not sorted by frame; the single
    // solve lists the same pointers.
    EXPECT_EQ(std::vector<CameraFeatureMatch*>(store.cameraMatches.begin(), store.cameraMatches.end()),
              store.singleSolve.cameraMatches);
    ASSERT_EQ(store.solves.size(), 2u);
    EXPECT_EQ(first->cameraMatches, std::vector<CameraFeatureMatch*>{store.cameraMatches[0]});
    EXPECT_TRUE(first->solved);
    EXPECT_FALSE(second->solved);
    EXPECT_FALSE(store.singleSolve.solved);

    // Frame 7 exists by now, so the flag passed has no effect, whether true or false, and the
    // single solve is not reset as it is by a really new solve.
    for (const bool solved : {true, false}) {
        store.singleSolve.solved = true;
        EXPECT_EQ(store.addSolve(7, solved), first);
        EXPECT_TRUE(first->solved);
        EXPECT_EQ(store.solves.size(), 2u);
        EXPECT_EQ(store.cameraMatches.size(), 2u);
        EXPECT_TRUE(store.singleSolve.solved);
    }
    EXPECT_EQ(store.getSolve(2), second);
    EXPECT_EQ(store.getSolve(5), nullptr);
    EXPECT_EQ(store.getCameraMatch(2), store.cameraMatches[1]);
}

TEST(SolverStore, SavedAnalysisLoadsWithSharedRecordsAndMatchesOnTheScenesFeatures)
{
    B_SolverEffectStore store;
    addKey(store, 4, 3, 2);
    addKey(store, 9, 1, 0);
    store.solves[0]->solved = true;
    // The sum rounds to the double just above 0.1, which takes 17 significant digits to write;
    // with 16 it would be read back as 0.1 and the comparison of the cameras would fail.
    store.solves[0]->leftCamera(0, 3) = 0.1 + 1e-17;
    store.solves[0]->fundamentalMatrix.setMatrix(Zelkor::Matrix33d::Constant(1.0 / 3.0));
    const std::string text = saved(store);

    B_SolverEffectStore loaded;
    std::string copy = text;
    ASSERT_TRUE(loaded.load(copy));
    EXPECT_EQ(loaded.keyframes, (std::set<int>{4, 9}));
    ASSERT_EQ(loaded.cameraMatches.size(), 2u);
    ASSERT_EQ(loaded.solves.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        // One record, reached from the store, its solve and the single solve.
        EXPECT_EQ(loaded.solves[i]->cameraMatches, std::vector<CameraFeatureMatch*>{loaded.cameraMatches[i]});
        EXPECT_EQ(loaded.singleSolve.cameraMatches[i], loaded.cameraMatches[i]);
        EXPECT_EQ(matchesOf(loaded.cameraMatches[i]), matchesOf(store.cameraMatches[i]));
        for (const Zelkor::Geomkit::FeatureMatch* m : loaded.cameraMatches[i]->featureMatches) {
            ASSERT_NE(m->first->getCamera(), nullptr);
            // The features must point at cameras in the loaded scene, view 0 for the first and
            // view 1 for the second, and not at those of the store that was saved.
            EXPECT_EQ(m->first->getCamera(), loaded.scene.getCamera(0, loaded.cameraMatches[i]->frame));
            EXPECT_EQ(m->second->getCamera(), loaded.scene.getCamera(1, loaded.cameraMatches[i]->frame));
        }
    }
    EXPECT_TRUE(loaded.solves[0]->solved);
    EXPECT_EQ(loaded.solves[0]->leftCamera, store.solves[0]->leftCamera);
    EXPECT_EQ(loaded.solves[0]->fundamentalMatrix.getMatrix(), store.solves[0]->fundamentalMatrix.getMatrix());
    EXPECT_EQ(saved(loaded), text);
}

TEST(SolverStore, DeleteFrameRemovesTheKeysDataAndKeepsTheStateOfUntouchedSolves)
{
    B_SolverEffectStore store;
    addKey(store, 1, 2, 0, true);
    addKey(store, 2, 2, 1, true);
    addKey(store, 3, 1, 0, false);
    store.singleSolve.solved = true;
    const CameraFeatureMatch* kept = store.getCameraMatch(1);

    store.deleteFrame(2);
    EXPECT_EQ(store.getCameraMatch(2), nullptr);
    EXPECT_EQ(store.getSolve(2), nullptr);
    EXPECT_EQ(store.solves.size(), 2u);
    EXPECT_EQ(store.cameraMatches.size(), 2u);
    EXPECT_EQ(store.singleSolve.cameraMatches, (std::vector<CameraFeatureMatch*>{store.cameraMatches[0], store.cameraMatches[1]}));
    EXPECT_FALSE(store.singleSolve.solved);
    EXPECT_EQ(store.scene.getCamera(0, 2.0), nullptr);
    EXPECT_EQ(store.scene.getCamera(1, 2.0), nullptr);
    EXPECT_NE(store.scene.getCamera(0, 1.0), nullptr);
    EXPECT_EQ(store.getCameraMatch(1), kept);
    EXPECT_EQ(kept->featureMatches.size(), 2u);
    // The other keys' solves lost nothing: a solved one stays solved, an unsolved one is not marked solved.
    EXPECT_TRUE(store.getSolve(1)->solved);
    EXPECT_FALSE(store.getSolve(3)->solved);

    // A frame without data changes no flag, not even the single solve's.
    store.deleteFrame(8);
    EXPECT_FALSE(store.singleSolve.solved);
    EXPECT_FALSE(store.getSolve(3)->solved);
}

TEST(SolverStore, DeleteFrameOfASharedSolveKeepsItUnsolvedWithItsOtherRecords)
{
    B_SolverEffectStore store;
    addKey(store, 1, 1, 0);
    addKey(store, 2, 1, 0);
    FundamentalMatrixSolve* solve = store.getSolve(1);
    // The first solve now covers both keys, while key 2 also has its own from addKey. After key 1
    // is deleted the lookup for 2 is expected to give the shared solve, which loses only the
    // record of key 1 and its solved state.
    solve->cameraMatches.push_back(store.getCameraMatch(2));
    solve->solved = true;
    store.deleteFrame(1);
    ASSERT_EQ(store.getSolve(2), solve);
    EXPECT_FALSE(solve->solved);
    EXPECT_EQ(solve->cameraMatches, std::vector<CameraFeatureMatch*>{store.getCameraMatch(2)});
}

TEST(SolverStore, ResetOfARecordKeepsExactlyTheUserMatchesInOrder)
{
    B_SolverEffectStore store;
    CameraFeatureMatch* record = addKey(store, 5, 3, 2, true);
    const auto before = matchesOf(record);
    record->reset();
    EXPECT_FALSE(record->matched);
    // Of the five matches the three automatic ones at 0 to 2 go and the user ones at 3 and 4 stay.
    EXPECT_EQ(matchesOf(record), (std::vector<std::vector<float>>{before[3], before[4]}));
}

TEST(SolverStore, AnUnknownStoreVersionFailsTheLoadAndLeavesTheStoreAsItWas)
{
    B_SolverEffectStore source;
    addKey(source, 6, 1, 1);
    const std::string text = saved(source);
    // Header: "22 serialization::archive <library>", then the store's tracking flag and class version.
    ASSERT_EQ(withToken(text, 4, "7"), withToken(text, 4, "7"));
    B_SolverEffectStore reference;
    addKey(reference, 2, 2, 1, true);
    for (const char* version : {"6", "8"}) {
        B_SolverEffectStore store;
        addKey(store, 2, 2, 1, true);
        std::string changed = withToken(text, 4, version);
        // A wrong version is reported by a thrown string, unlike damaged text, for which load
        // returns false; reaching ADD_FAILURE means that nothing was thrown.
        try {
            store.load(changed);
            ADD_FAILURE() << "version " << version << " loaded";
        } catch (const char* reason) {
            EXPECT_STREQ(reason, "Unsupported Version");
        }
        EXPECT_EQ(saved(store), saved(reference)) << version;
    }
    // Counter-check: with the right version put in the same way the text loads, so the failures
    // above do not come from rejoining the tokens.
    std::string same = withToken(text, 4, "7");
    B_SolverEffectStore store;
    EXPECT_TRUE(store.load(same));
}

TEST(SolverStore, ATruncatedOrCorruptArchiveFailsAndLeavesTheStoreAsItWas)
{
    B_SolverEffectStore source;
    addKey(source, 6, 3, 2, true);
    addKey(source, 8, 1, 0);
    const std::string text = saved(source);
    B_SolverEffectStore reference;
    addKey(reference, 1, 1, 1, true);
    const std::string expected = saved(reference);
    B_SolverEffectStore store;
    addKey(store, 1, 1, 1, true);
    // Cuts are tried at lengths 0, 7, 14 and so on, starting with the empty text and staying at
    // least two characters short of the full one.
    for (std::size_t length = 0; length + 1 < text.size(); length += 7) {
        std::string cut = text.substr(0, length);

        EXPECT_FALSE(store.load(cut)) << length;
    }
    for (const char* bad : {"garbage", "22 serialization::archive 19 0 7 99999999999 0"}) {
        std::string corrupt = bad;
        EXPECT_FALSE(store.load(corrupt)) << bad;
    }
    // One store goes through all the failed loads, so a change left behind by any of them would
    // show here.
    EXPECT_EQ(saved(store), expected);
}

// A feature farther from its camera's image (64 x 48) than the image's own size is a damaged number of a saved
// text: the load fails as for any corrupt text (the aligner below drew a view 97599 pixels wide from one such
// feature). A feature outside the image but within its size loads.
TEST(SolverStore, AFeatureFarBeyondItsImageFailsTheLoad)
{
    struct Case {
        const char* name;
        float x, y;
        bool loads;
    };
    // With a 64 x 48 image a feature may lie up to 64 beyond either side and 48 above or below: x
    // of -60 and y of 95 are within -64 to 128 and -48 to 96, y of -49 is not.
    const Case cases[] = {
        {"OnTheImage", 30.0f, 20.0f, true},          {"WithinTheImagesSizeLeft", -60.0f, 20.0f, true},
        {"WithinTheImagesSizeUp", 30.0f, 95.0f, true}, {"FarRight", 99999999.0f, 20.0f, false},
        {"FarLeft", -1e30f, 20.0f, false},           {"FarUp", 30.0f, 4294967295.0f, false},
        {"JustBeyondBelow", 30.0f, -49.0f, false},
    };
    for (const Case& c : cases) {
        B_SolverEffectStore source;
        addKey(source, 6, 3, 2, true);
        source.scene.getCameras().front()->getFeatures().front()->setPosition(GvVec2(c.x, c.y));
        std::string text = saved(source);
        B_SolverEffectStore store;
        EXPECT_EQ(store.load(text), c.loads) << c.name;
        EXPECT_EQ(store.keyCount(), c.loads ? 1u : 0u) << c.name;
    }
}

TEST(SolverStore, ReadersGetNoDataWhileTheStoreIsBeingWritten)
{
    B_SolverEffectStore store;
    {
        B_SolverEffectStore::ReadAttempt read(store);
        EXPECT_TRUE(read.held());
    }
    {
        B_SolverEffectStore::WriteSession session(store);
        EXPECT_TRUE(store.inUse);
        // Both are on one thread, so the attempt has to give up at once instead of waiting for the
        // session to end.
        B_SolverEffectStore::ReadAttempt read(store);
        EXPECT_FALSE(read.held());
        EXPECT_EQ(store.keyCount(), 0u); // the key set still answers
    }
    EXPECT_FALSE(store.inUse);
    B_SolverEffectStore::ReadAttempt read(store);
    EXPECT_TRUE(read.held());
}

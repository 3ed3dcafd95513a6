#include "SyntheticScene.h"

#include "geometry/zkFeatureTrack.h"
#include "geometry/zkMatrixArchive.h"
#include "geometry/zkPoint3D.h"
#include "geometry/zkSceneArchive.h"

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

using namespace GeometryTesting;

namespace {

// Two matched cameras with a feature and a keypoint on one track and a multi-track point, a second
// track with a plain point, an untracked feature, a root camera, projections and a survey transform.
struct StoredScene {
    StoredScene()
    {
        left = scene.createCamera(0, 1.0, kBox, 1.0f, 1.0f);
        right = scene.createCamera(1, 1.0, kBox, 1.0f, 1.0f);
        left->addCameraMatch(right);
        right->addCameraMatch(left);
        left->setProjectionMatrix(leftProjection());
        right->setProjectionMatrix(rightProjection());
        right->setFocalLength(1500.0);
        feature = addFeature(left, GvVec2(100.25f, 200.5f));
        keypoint = new Keypoint();
        keypoint->setPosition(GvVec2(300.125f, 400.0f));
        keypoint->type = 2;
        keypoint->level = 3;
        keypoint->scale = 1.5f;
        keypoint->orientation = 0.25f;
        keypoint->descriptor = VectorXf::Ones(8);
        right->addFeature(keypoint);
        keypoint->setCamera(right);
        track = new FeatureTrack(feature);
        track->addFeature(keypoint, 0.5f);
        track->setIsGolden(true);
        scene.addFeatureTrack(track);
        multi = new MultiTrackPoint3D(track, GvVec4(1, 2, 3, 1));
        multi->setRMSE(0.75f);
        scene.addPoint3D(multi);
        auto* other = new FeatureTrack(addFeature(right, GvVec2(5, 6)));
        scene.addFeatureTrack(other);
        scene.addPoint3D(new Point3D(other, GvVec3(4, 5, 6)));
        addFeature(left, GvVec2(7, 8)); // untracked
        scene.setRootCamera(left);
        Matrix44d survey = Matrix44d::Identity();
        survey(0, 3) = 5.0;
        scene.setSurveyTransform(survey);
    }

    Scene scene;
    Camera* left;
    Camera* right;
    Feature* feature;
    Keypoint* keypoint;
    FeatureTrack* track;
    MultiTrackPoint3D* multi;
};

std::string readFixture(const char* name)
{
    std::ifstream file(std::string(BINOQ_GEOMETRY_TEST_ARCHIVES) + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

TEST(SceneArchive, RoundTripKeepsEveryLinkAndSharedObject)
{
    const StoredScene stored;
    const std::string text = saveSceneText(stored.scene);
    Scene loaded;
    loadSceneText(loaded, text);

    ASSERT_EQ(loaded.getCameras().size(), 2u);
    Camera* left = loaded.getCameras()[0];
    Camera* right = loaded.getCameras()[1];
    EXPECT_EQ(loaded.getRootCamera(), left);
    // The same camera object in the scene's list and in the other camera's matched list.
    ASSERT_EQ(left->getCameraMatches().size(), 1u);
    EXPECT_EQ(left->getCameraMatches()[0], right);
    EXPECT_EQ(right->getCameraMatches()[0], left);
    EXPECT_EQ(right->getView(), 1);
    EXPECT_EQ(right->getFocalLength(), 1500.0);
    EXPECT_EQ(right->getProjectionMatrix().getMatrix(), stored.right->getProjectionMatrix().getMatrix());
    EXPECT_EQ(right->getConditionedProjectionMatrix().getK(), stored.right->getConditionedProjectionMatrix().getK());
    EXPECT_EQ(right->getWorkingBox(), kBox);

    ASSERT_EQ(left->getFeatures().size(), 2u);
    ASSERT_EQ(right->getFeatures().size(), 2u);
    const Feature* feature = left->getFeatures()[0];
    EXPECT_EQ(feature->getCamera(), left);
    EXPECT_EQ(feature->getPosition(), stored.feature->getPosition());
    EXPECT_EQ(feature->getConditionedPosition(), stored.feature->getConditionedPosition());
    EXPECT_EQ(left->getFeatures()[1]->getFeatureTrack(), nullptr);

    const auto* keypoint = dynamic_cast<const Keypoint*>(right->getFeatures()[0]);
    ASSERT_NE(keypoint, nullptr);
    EXPECT_EQ(keypoint->type, 2);
    EXPECT_EQ(keypoint->level, 3);
    EXPECT_EQ(keypoint->scale, 1.5f);
    EXPECT_EQ(keypoint->orientation, 0.25f);
    EXPECT_EQ(keypoint->descriptor.size(), 0); // never stored
    EXPECT_EQ(keypoint->getCamera(), right);

    ASSERT_EQ(loaded.getFeatureTracks().size(), 2u);
    const FeatureTrack* track = loaded.getFeatureTracks()[0];
    EXPECT_EQ(feature->getFeatureTrack(), track);
    EXPECT_EQ(keypoint->getFeatureTrack(), track);
    EXPECT_EQ(track->getInitFeature(), feature);
    EXPECT_TRUE(track->getIsGolden());
    EXPECT_TRUE(track->getIsValid());
    EXPECT_EQ(track->getSupportWindowSize(), 0);
    EXPECT_EQ(track->getMeanStrength(), stored.track->getMeanStrength());
    EXPECT_EQ(loaded.getNextTrackId(), 2u);

    ASSERT_EQ(loaded.getPoints3D().size(), 2u);
    const auto* multi = dynamic_cast<const MultiTrackPoint3D*>(loaded.getPoints3D()[0]);
    ASSERT_NE(multi, nullptr);
    EXPECT_EQ(track->getPoint3D(), multi);
    EXPECT_EQ(multi->getFeatureTrack(), track);
    EXPECT_EQ(multi->getFeatureTracks().size(), 1u);
    EXPECT_EQ(multi->getPosition(), GvVec4(1, 2, 3, 1));
    EXPECT_EQ(multi->getRMSE(), 0.75f);
    EXPECT_EQ(dynamic_cast<const MultiTrackPoint3D*>(loaded.getPoints3D()[1]), nullptr);
    EXPECT_EQ(loaded.getSurveyTransform()(0, 3), 5.0);

    // The same scene writes the same text again.
    EXPECT_EQ(saveSceneText(loaded), text);
}

TEST(SceneArchive, MatricesAreWrittenColumnByColumnAndVectorsWithTheirSize)
{
    Matrix44d survey = Matrix44d::Identity();
    survey(0, 3) = 5.0;
    VectorXd vector(3);
    vector << 7.0, 8.0, 9.0;
    std::ostringstream stream;
    {
        boost::archive::text_oarchive archive(stream, boost::archive::no_header);
        archive << survey << vector;
    }
    std::istringstream tokens(stream.str());
    std::vector<double> values;
    for (double v; tokens >> v;)
        values.push_back(v);
    // Class information (tracking, version) of the matrix, 16 elements; then the vector's class
    // information, its size and its elements.
    ASSERT_EQ(values.size(), 2u + 16u + 2u + 1u + 3u);
    EXPECT_EQ(values[2 + 12], 5.0); // the thirteenth number: column 3, row 0
    EXPECT_EQ(values[2 + 16 + 2], 3.0);
    EXPECT_EQ(values[2 + 16 + 3], 7.0);
}

TEST(SceneArchive, NonFiniteValuesSurviveASaveAndLoad)
{
    StoredScene stored;
    stored.multi->setPosition(GvVec4(std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(), 1.0f));
    Matrix34d P = stored.right->getProjectionMatrix().getMatrix();
    P(0, 0) = std::numeric_limits<double>::quiet_NaN();
    stored.right->setProjectionMatrix(P);
    Scene loaded;
    loadSceneText(loaded, saveSceneText(stored.scene));
    const GvVec4& p = loaded.getPoints3D()[0]->getPosition();
    EXPECT_TRUE(std::isnan(p.x));
    EXPECT_EQ(p.y, std::numeric_limits<float>::infinity());
    EXPECT_EQ(p.z, -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(loaded.getCameras()[1]->getProjectionMatrix().getMatrix()(0, 0)));
}

// Every truncation of a valid text, and texts with a damaged number, fail with the archive's exception and
// leave the scene as it was.
TEST(SceneArchive, ACorruptTextLeavesTheSceneUnchanged)
{
    const StoredScene stored;
    const std::string text = saveSceneText(stored.scene);
    Scene target;
    target.createCamera(3, 9.0, kBox, 1.0f, 1.0f);
    int failures = 0;
    for (std::size_t length = 0; length < text.size(); length += 7) {
        std::string cut = text.substr(0, length);
        // Cutting inside the last number can leave a valid shorter number; drop the last token.
        while (!cut.empty() && cut.back() != ' ' && cut.back() != '\n')
            cut.pop_back();
        try {
            loadSceneText(target, cut);
        } catch (const boost::archive::archive_exception&) {
            ++failures;
            ASSERT_EQ(target.getCameras().size(), 1u) << "cut at " << length;
            EXPECT_EQ(target.getCameras()[0]->getView(), 3);
        }
    }
    EXPECT_GT(failures, int(text.size() / 7) - 2);

    const std::string words[] = {"word", "-5", "99999999999", "3.5"};
    for (const std::string& damage : words) {
        std::string damaged = text;
        // The count of the scene's cameras.
        const std::size_t at = damaged.find(" 2 0 ", damaged.find("archive"));
        damaged.replace(at + 1, 1, damage);
        EXPECT_THROW(loadSceneText(target, damaged), boost::archive::archive_exception) << damage;
        EXPECT_EQ(target.getCameras().size(), 1u);
    }
}

// A text can name objects that the scene does not own: here a root camera outside the camera list whose
// feature sits on a track of the scene. The load keeps only what the scene owns and frees the rest (a
// leak check of the sanitized build sees any object left behind).
TEST(SceneArchive, ObjectsTheSceneDoesNotOwnAreNotKept)
{
    Scene elsewhere;
    Camera* outside = elsewhere.createCamera(5, 2.0, kBox, 1.0f, 1.0f);
    Feature* stray = addFeature(outside, GvVec2(9, 9));
    StoredScene stored;
    stored.track->addFeature(stray, 0.5f);
    stored.scene.setRootCamera(outside);
    const std::string text = saveSceneText(stored.scene);

    Scene loaded;
    loadSceneText(loaded, text);
    ASSERT_EQ(loaded.getCameras().size(), 2u);
    EXPECT_EQ(loaded.getRootCamera(), nullptr);
    const FeatureTrack* track = loaded.getFeatureTracks()[0];
    ASSERT_EQ(track->getFeatures().size(), 2u);
    for (const Feature* feature : track->getFeatures()) {
        const auto& owners = loaded.getCameras();
        EXPECT_TRUE(std::find(owners.begin(), owners.end(), feature->getCamera()) != owners.end());
    }
}

// The serialization library resolves an object reference by its number alone, whatever class the pointer
// has. Each case turns one reference of a saved scene to an object of another class: the scene's list of
// tracks naming a camera or a feature, a camera's list of features naming a track. The load keeps only
// objects of the right class, and the links agree both ways.
TEST(SceneArchive, AReferenceToAnObjectOfAnotherClassIsNotFollowed)
{
    const StoredScene stored;
    const std::string text = saveSceneText(stored.scene);
    std::vector<std::string> tokens;
    std::istringstream words(text);
    for (std::string word; words >> word;)
        tokens.push_back(word);
    struct Case {
        std::size_t token;
        const char* saved;
        const char* changed;
    };
    const Case cases[] = {
        {199, "3", "2"}, {199, "3", "6"},  // the right camera's keypoint -> a track, a point
        {317, "2", "0"}, {317, "2", "1"}, {317, "2", "3"}, // the first track -> a camera, features
        {319, "10", "0"}, {319, "10", "1"}, {319, "10", "3"}, // the second track -> a camera, features
    };
    for (const Case& c : cases) {
        ASSERT_LT(c.token, tokens.size());
        ASSERT_EQ(tokens[c.token], c.saved) << "the saved form changed; token " << c.token;
        std::string changed;
        for (std::size_t i = 0; i < tokens.size(); ++i)
            changed += (i == c.token ? std::string(c.changed) : tokens[i]) + " ";
        Scene scene;
        try {
            loadSceneText(scene, changed);
        } catch (const boost::archive::archive_exception&) {
            continue;
        }
        SCOPED_TRACE(testing::Message() << "token " << c.token << " = " << c.changed);
        EXPECT_EQ(scene.getCameras().size(), 2u);
        for (const Camera* camera : scene.getCameras())
            for (const Feature* feature : camera->getFeatures()) {
                EXPECT_EQ(feature->getCamera(), camera);
                if (const FeatureTrack* track = feature->getFeatureTrack()) {
                    const auto& listed = track->getFeatures();
                    EXPECT_TRUE(std::find(listed.begin(), listed.end(), feature) != listed.end());
                }
            }
        for (const FeatureTrack* track : scene.getFeatureTracks())
            for (const Feature* feature : track->getFeatures())
                EXPECT_EQ(feature->getFeatureTrack(), track);
    }
}

// A hostile count does not allocate: the loader reads elements until the text runs out.
TEST(SceneArchive, AHugeCountFailsWithoutAllocating)
{
    const std::string text = "22 serialization::archive 18 0 2 4000000000000 0 ";
    Scene target;
    EXPECT_THROW(loadSceneText(target, text), boost::archive::archive_exception);
    EXPECT_THROW(loadSceneText(target, "22 serialization::archive 18 0 3 0 0 0 0 0 0 -1 0"),
                 boost::archive::archive_exception); // a class version above 2
}

TEST(SceneArchive, LoadsAVersionZeroSceneWithCameraAndFeatureBodiesOfVersionZero)
{
    Scene scene;
    Matrix44d survey = Matrix44d::Identity();
    survey(1, 3) = 2.0;
    scene.setSurveyTransform(survey);
    loadSceneText(scene, readFixture("scene_v0.txt"));
    ASSERT_EQ(scene.getCameras().size(), 2u);
    Camera* left = scene.getCameras()[0];
    Camera* right = scene.getCameras()[1];
    EXPECT_EQ(left->getCameraMatches(), std::vector<Camera*>{right});
    EXPECT_EQ(right->getCameraMatches(), std::vector<Camera*>{left});
    ASSERT_EQ(left->getFeatures().size(), 1u);
    const Feature* feature = left->getFeatures()[0];
    EXPECT_EQ(feature->getCamera(), left);
    EXPECT_EQ(feature->getFeatureStrength(), 0.5f);
    EXPECT_EQ(feature->getPosition(), GvVec2(10.0f, 20.0f)); // rounded to thousandths on load
    EXPECT_FLOAT_EQ(feature->getConditionedPosition().x, 2.0f * 10.0f / 100.0f - 1.0f);
    EXPECT_EQ(right->getFeatures()[0]->getCamera(), right);
    EXPECT_TRUE(left->getSignFixed());
    EXPECT_EQ(scene.getSurveyTransform(), survey); // not stored before version 2
}

TEST(SceneArchive, LoadsAVersionOneSceneWithFeatureBodiesOfVersionZero)
{
    Scene scene;
    loadSceneText(scene, readFixture("scene_v1_feature_v0.txt"));
    ASSERT_EQ(scene.getCameras().size(), 2u);
    Camera* left = scene.getCameras()[0];
    Camera* right = scene.getCameras()[1];
    EXPECT_EQ(scene.getRootCamera(), left);
    EXPECT_EQ(scene.getNextTrackId(), 7u);
    EXPECT_EQ(left->getCameraMatches(), std::vector<Camera*>{right});
    EXPECT_EQ(right->getCameraMatches(), std::vector<Camera*>{left});
    EXPECT_TRUE(left->getKeyframeCamera());
    EXPECT_EQ(left->getFeatures()[0]->getCamera(), left);
    EXPECT_EQ(right->getFeatures()[0]->getPosition(), GvVec2(30.0f, 40.0f));
    EXPECT_EQ(scene.getSurveyTransform(), Matrix44d::Identity());
}

// Records of other stores hold matches and fundamental matrices by themselves.
TEST(SceneArchive, MatchesAndFundamentalMatricesRoundTrip)
{
    StoredScene stored;
    auto* match = new FeatureMatch{stored.feature, stored.keypoint, 0.5f, true};
    Pointainer<FeatureMatch> matches;
    matches.push_back(match);
    FundamentalMatrix F;
    F.set(stored.left->getConditionedProjectionMatrix(), stored.right->getConditionedProjectionMatrix());
    std::ostringstream out;
    prepareArchiveStream(out);
    {
        boost::archive::text_oarchive archive(out, kArchiveFlags);
        const FeatureMatch* saved = match;
        archive << stored.scene << saved << F;
    }
    std::istringstream in(out.str());
    prepareArchiveStream(in);
    Scene scene;
    FeatureMatch* loadedMatch = nullptr;
    FundamentalMatrix loadedF;
    {
        boost::archive::text_iarchive archive(in, kArchiveFlags);
        archive >> scene >> loadedMatch >> loadedF;
    }
    ASSERT_NE(loadedMatch, nullptr);
    EXPECT_EQ(loadedMatch->first, scene.getCameras()[0]->getFeatures()[0]);
    EXPECT_EQ(loadedMatch->second, scene.getCameras()[1]->getFeatures()[0]);
    EXPECT_EQ(loadedMatch->score, 0.5f);
    EXPECT_TRUE(loadedMatch->user);
    EXPECT_EQ(loadedF.getMatrix(), F.getMatrix());
    delete loadedMatch;
}

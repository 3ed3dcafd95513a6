#include "SyntheticScene.h"

#include "geometry/zkProjectionMatrixParameterizer.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

using namespace GeometryTesting;

namespace {

Matrix33d rotation(double angle, const Vector3d& axis)
{
    return Matrix33d(Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix());
}

// The conditioned K of a focal length in the metric form of a 1920 x 1080 box with square pixels.
Matrix33d focalK(double f)
{
    Matrix33d K = Matrix33d::Zero();
    K(0, 0) = f;
    K(1, 1) = f * 1920.0 / 1080.0;
    K(2, 2) = -1.0;
    return K;
}

// P scaled to unit norm with its largest entry positive: equal for matrices equal up to scale and sign.
Matrix34d normalisedUpToScale(const Matrix34d& P)
{
    Eigen::Index r, c;
    P.cwiseAbs().maxCoeff(&r, &c);
    return P / (P.norm() * (P(r, c) < 0.0 ? -1.0 : 1.0));
}

// The camera the parameterizer is made for, and another camera that differs from it in every part.
const Matrix33d kCameraK = focalK(1.5625), kOtherK = focalK(1.8);
const Matrix33d kCameraR = rotation(0.2, Vector3d(0.1, 1.0, 0.3)), kOtherR = rotation(-0.35, Vector3d(1.0, -0.2, 0.4));
const Vector3d kCameraC(0.5, -0.2, 0.1), kOtherC(-0.3, 0.4, 2.0);

struct TypeCase {
    int type;
    int length;
    bool intrinsics, focal, rotation, centre, nodal;
};

} // namespace

class ParameterizerRoundTrip : public ::testing::TestWithParam<TypeCase> {};

// A camera that differs from the parameterizer's camera exactly in the parts the type carries comes back
// from its parameters, up to scale and sign: what the type does not carry comes from the camera.
TEST_P(ParameterizerRoundTrip, RecomposesWhatTheTypeCarriesAndTheCameraTheRest)
{
    const TypeCase& c = GetParam();
    Scene scene;
    Camera* camera = scene.createCamera(0, 1.0, kBox, 1.0f, 1.0f);
    camera->setConditionedProjectionMatrix(ProjectionMatrix::metricMatrix(kCameraK, kCameraR, kCameraC));
    const ProjectionMatrixParameterizer parameterizer(c.type, *camera);
    ASSERT_EQ(parameterizer.getNumberParameters(), c.length);

    Matrix34d target;
    if (c.type == 0) {
        target << 0.9, -0.1, 0.3, 0.2, 0.05, 1.4, -0.2, 0.1, 0.01, 0.02, -1.0, 3.0;
    } else if (c.type == 1) {
        target << 0.9, -0.1, 0.3, 0.0, 0.05, 1.4, -0.2, 0.0, 0.01, 0.02, -1.0, 0.0;
    } else {
        Matrix33d K = kCameraK;
        if (c.intrinsics)
            K << 1.7, 0.01, 0.05, 0.0, 3.1, -0.02, 0.0, 0.0, -1.0;
        else if (c.focal)
            K = kOtherK;
        const Vector3d centre = c.nodal ? Vector3d::Zero() : (c.centre ? kOtherC : kCameraC);
        target = ProjectionMatrix::metricMatrix(K, c.rotation ? kOtherR : kCameraR, centre);
    }
    const VectorXd parameters = parameterizer.decomposeProjectionMatrix(target);
    ASSERT_EQ(parameters.size(), c.length);
    const Matrix34d back = parameterizer.recomposeProjectionMatrix(parameters);
    EXPECT_TRUE(normalisedUpToScale(back).isApprox(normalisedUpToScale(target), 1e-10))
        << "type " << c.type << "\n" << normalisedUpToScale(back) << "\n\n" << normalisedUpToScale(target);
    // The camera's own matrix comes back from its own parameters under every type but the projective
    // block, which drops the fourth column, and the nodal ones, which put the centre at the origin.
    if (c.type != 1 && !c.nodal) {
        const Matrix34d& own = camera->getConditionedProjectionMatrix().getMatrix();
        EXPECT_TRUE(normalisedUpToScale(parameterizer.recomposeProjectionMatrix(parameterizer.decomposeProjectionMatrix(own)))
                        .isApprox(normalisedUpToScale(own), 1e-10));
    }
}

INSTANTIATE_TEST_SUITE_P(Types, ParameterizerRoundTrip,
                         ::testing::Values(TypeCase{0, 12, false, false, false, false, false},
                                           TypeCase{1, 9, false, false, false, false, false},
                                           TypeCase{2, 11, true, false, true, true, false},
                                           TypeCase{3, 8, true, false, true, false, false},
                                           TypeCase{4, 7, false, true, true, true, false},
                                           TypeCase{5, 4, false, true, true, false, false},
                                           TypeCase{6, 4, false, true, true, false, true},
                                           TypeCase{7, 4, false, true, false, true, false},
                                           TypeCase{8, 1, false, true, false, false, false},
                                           TypeCase{9, 6, false, false, true, true, false},
                                           TypeCase{10, 3, false, false, true, false, false},
                                           TypeCase{11, 3, false, false, true, false, true},
                                           TypeCase{12, 3, false, false, false, true, false},
                                           TypeCase{13, 0, false, false, false, false, false}),
                         [](const auto& info) { return "Type" + std::to_string(info.param.type); });

TEST(ProjectionMatrixParameterizer, TypesFollowTheAdjustmentState)
{
    EXPECT_EQ(ProjectionMatrixParameterizer::getNumberParameters(14), 0);
    EXPECT_EQ(ProjectionMatrixParameterizer::getNumberParameters(-1), 0);
    struct Case {
        bool metric, shared, known;
        int motion;
        bool keepFocal;
        int type;
    };
    for (const Case& c : {Case{false, true, false, 1, true, 0}, Case{false, false, false, 0, false, 1},
                          Case{true, false, false, 1, false, 4}, Case{true, false, false, 0, false, 6},
                          Case{true, true, false, 1, false, 9}, Case{true, false, true, 0, false, 11},
                          Case{true, false, false, 1, true, 9}}) {
        StructureAndMotionState state;
        state.metric = c.metric;
        state.sharedFocalLength = c.shared;
        state.knownFocalLength = c.known;
        state.cameraMotion = c.motion;
        EXPECT_EQ(ProjectionMatrixParameterizer::getCameraType(state, c.keepFocal), c.type);
    }
}

// The focal length a type does not carry: the camera's, the root camera's, or the known one.
TEST(ProjectionMatrixParameterizer, FocalLengthsAndExtrinsics)
{
    Scene scene;
    Camera* camera = scene.createCamera(0, 1.0, kBox, 1.0f, 1.0f);
    Camera* root = scene.createCamera(1, 1.0, kBox, 1.0f, 1.0f);
    camera->setConditionedProjectionMatrix(ProjectionMatrix::metricMatrix(kCameraK, kCameraR, kCameraC));
    root->setConditionedProjectionMatrix(ProjectionMatrix::metricMatrix(kOtherK, kOtherR, kOtherC));
    camera->setFocalLength(1920.0); // conditioned 2 x 1920 / 1920 = 2
    struct Case {
        FocalLengthBundleEnum mode;
        double focal;
    };
    for (const Case& c : {Case{kFocalKept, 1.5625}, Case{kFocalRootCamera, 1.8}, Case{kFocalKnown, 2.0}}) {
        const ProjectionMatrixParameterizer parameterizer(9, *camera, c.mode, root);
        const Matrix34d P = parameterizer.recomposeProjectionMatrix(
            parameterizer.decomposeProjectionMatrix(camera->getConditionedProjectionMatrix().getMatrix()));
        const ProjectionMatrix split(P);
        EXPECT_NEAR(split.getK()(0, 0), c.focal, 1e-12) << c.mode;
        EXPECT_NEAR(parameterizer.calculateMetricError(split.getK()), 0.0f, 1e-12f);
        const Matrix34d Rt = parameterizer.recomposeExtrinsicsMatrix(parameterizer.decomposeProjectionMatrix(P));
        EXPECT_TRUE(Rt.leftCols<3>().isApprox(kCameraR, 1e-12));
        EXPECT_TRUE(Vector3d(Rt.col(3)).isApprox(-kCameraR * kCameraC, 1e-12));
    }
    Matrix33d skewed = kCameraK;
    skewed(0, 1) = 0.1;
    const ProjectionMatrixParameterizer parameterizer(4, *camera);
    EXPECT_NEAR(parameterizer.calculateMetricError(skewed), 0.01f, 1e-6f);
}

#pragma once

// A known stereo rig for the solver's tests, and the reprojection error of a match under two cameras.

#include <binoq/zkBinoqDataProvider.h>
#include <binoq/zkMatrixTypes.h>
#include <imaging/zkVector.h>

#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <vector>

namespace SolverTest {

// Focal 500 px, principal point (320, 240); the right camera 0.3 units to the right, turned 0.02 rad
// about y. A cloud of 40 points 4 to 9 units in front.
struct Rig {
    Zelkor::Matrix34d left;
    Zelkor::Matrix34d right;
    std::vector<Zelkor::Vector4d> points;

    Rig()
    {
        Zelkor::Matrix33d K;
        K << 500, 0, 320, 0, 500, 240, 0, 0, 1;
        Zelkor::Matrix34d Rt = Zelkor::Matrix34d::Zero();
        Rt.leftCols<3>().setIdentity();
        left = K * Rt;
        const double a = 0.02;
        Zelkor::Matrix33d R;
        R << std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a);
        Rt.leftCols<3>() = R;
        Rt.col(3) = -R * Zelkor::Vector3d(0.3, 0, 0);
        right = K * Rt;
        for (int i = 0; i < 40; ++i) {
            const double x = -1.2 + 0.06 * double((i * 7) % 40);
            const double y = -0.9 + 0.045 * double((i * 13) % 40);
            const double z = 4.0 + 5.0 * double((i * 11) % 40) / 40.0;
            points.emplace_back(x, y, z, 1.0);
        }
    }
    static GvVec2 project(const Zelkor::Matrix34d& P, const Zelkor::Vector4d& X)
    {
        const Zelkor::Vector3d x = P * X;
        return {float(x(0) / x(2)), float(x(1) / x(2))};
    }
};

// The larger distance (pixels) between a match's positions and the reprojections of its linear
// triangulation under P1 (left) and P2 (right).
inline double reprojectionError(const Zelkor::Matrix34d& P1, const Zelkor::Matrix34d& P2,
                                const Zelkor::Binoq::MatchedFeaturePair& m)
{
    Eigen::Matrix4d A;
    A.row(0) = m.leftX * P1.row(2) - P1.row(0);
    A.row(1) = m.leftY * P1.row(2) - P1.row(1);
    A.row(2) = m.rightX * P2.row(2) - P2.row(0);
    A.row(3) = m.rightY * P2.row(2) - P2.row(1);
    const Eigen::JacobiSVD<Eigen::Matrix4d> svd(A, Eigen::ComputeFullV);
    const Zelkor::Vector4d X = svd.matrixV().col(3);
    const GvVec2 l = Rig::project(P1, X);
    const GvVec2 r = Rig::project(P2, X);
    return std::max(std::hypot(l.x - m.leftX, l.y - m.leftY), std::hypot(r.x - m.rightX, r.y - m.rightY));
}

} // namespace SolverTest

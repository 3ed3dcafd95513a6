#pragma once

// The project-wide matrix and vector types.
//
// Every interface of the toolset that passes a small fixed-size or dynamic matrix or vector uses one of
// these aliases, and only these: one C++ type per kind of value, so that records, provider interfaces and
// stored text archives agree across libraries and plug-ins.
//
// Conventions shared by all aliases:
// - Matrices store their elements row by row (row-major), like the numerics library these replace:
//   data() of a 3x3 matrix lists row 0, then row 1, then row 2.
// - Fixed-size types are unaligned (Eigen::DontAlign), so the size and layout of every record that holds
//   them are the same in every library and plug-in, whatever vectorisation flags each is compiled with.
//   They may be held by value in any record, container or new-allocated object.
// - Vectors are column vectors.
// - Default construction leaves fixed-size values uninitialised (Eigen's rule); use ::Zero() or
//   ::Identity() where a value is needed.

#include <Eigen/Core>

namespace Zelkor {

inline constexpr int kFixedMatrixOptions = Eigen::RowMajor | Eigen::DontAlign;
inline constexpr int kFixedVectorOptions = Eigen::ColMajor | Eigen::DontAlign;

// Fixed-size double matrices: 3x4 camera projections, 3x3 intrinsics, rotations, homographies and
// alignment warps, 4x4 transforms, 2x2 systems.
using Matrix22d = Eigen::Matrix<double, 2, 2, kFixedMatrixOptions>;
using Matrix33d = Eigen::Matrix<double, 3, 3, kFixedMatrixOptions>;
using Matrix34d = Eigen::Matrix<double, 3, 4, kFixedMatrixOptions>;
using Matrix44d = Eigen::Matrix<double, 4, 4, kFixedMatrixOptions>;

// Fixed-size single-precision matrices.
using Matrix33f = Eigen::Matrix<float, 3, 3, kFixedMatrixOptions>;
using Matrix44f = Eigen::Matrix<float, 4, 4, kFixedMatrixOptions>;

// Fixed-size vectors.
using Vector2d = Eigen::Matrix<double, 2, 1, kFixedVectorOptions>;
using Vector3d = Eigen::Matrix<double, 3, 1, kFixedVectorOptions>;
using Vector4d = Eigen::Matrix<double, 4, 1, kFixedVectorOptions>;
using Vector2f = Eigen::Matrix<float, 2, 1, kFixedVectorOptions>;
using Vector3f = Eigen::Matrix<float, 3, 1, kFixedVectorOptions>;
// Four-channel values of the image operations: element i for channel i.
using Vector4f = Eigen::Matrix<float, 4, 1, kFixedVectorOptions>;
using Vector2i = Eigen::Matrix<int, 2, 1, kFixedVectorOptions>;
using Vector4i = Eigen::Matrix<int, 4, 1, kFixedVectorOptions>;

// Dynamic matrices and vectors (least-squares systems, descriptors, parameter vectors).
using MatrixXd = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using MatrixXf = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using VectorXd = Eigen::Matrix<double, Eigen::Dynamic, 1>;
using VectorXf = Eigen::Matrix<float, Eigen::Dynamic, 1>;

} // namespace Zelkor

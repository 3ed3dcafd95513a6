/*
 * Builds the Moore-Penrose pseudo-inverse from a thin singular value decomposition, so rectangular
 * and singular matrices also get a result; the fixed-size overloads forward to the dynamic one.
 */
#include "binoq/zkPseudoInverse.h"

#include <Eigen/SVD>

#include <limits>

namespace Zelkor::Numerics {

MatrixXd PseudoInverse(const MatrixXd& m)
{
  if (m.size() == 0) {
    return MatrixXd::Zero(m.cols(), m.rows());
  }
  // A NaN or infinity skips the decomposition and gives a NaN-filled matrix.
  if (!m.allFinite()) {
    return MatrixXd::Constant(m.cols(), m.rows(), std::numeric_limits<double>::quiet_NaN());
  }
  const Eigen::JacobiSVD<MatrixXd> svd(m, Eigen::ComputeThinU | Eigen::ComputeThinV);
  const VectorXd& s = svd.singularValues();
  VectorXd inverse(s.size());
  for (Eigen::Index i = 0; i < s.size(); ++i) {
    inverse[i] = s[i] != 0.0 ? 1.0 / s[i] : 0.0;
  }
  return svd.matrixV() * inverse.asDiagonal() * svd.matrixU().transpose();
}

Matrix22d PseudoInverse(const Matrix22d& m)
{
  return PseudoInverse(MatrixXd(m));
}

Matrix33d PseudoInverse(const Matrix33d& m)
{
  return PseudoInverse(MatrixXd(m));
}

} // namespace Zelkor::Numerics

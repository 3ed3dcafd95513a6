#pragma once

// Moore-Penrose pseudo-inverse by singular value decomposition.
//
// Every singular value that is not exactly zero is inverted; exact zeros are dropped (a zero tolerance).
// Near-singular input therefore gives a pseudo-inverse with very large entries, which callers that need
// bounded results test with allFinite() and by their own size checks. A matrix with a non-finite entry
// gives a matrix of NaN; an empty matrix gives an empty (transposed-shape) matrix.

#include "binoq/zkMatrixTypes.h"

namespace Zelkor::Numerics {

MatrixXd PseudoInverse(const MatrixXd& m);
Matrix22d PseudoInverse(const Matrix22d& m);
Matrix33d PseudoInverse(const Matrix33d& m);

} // namespace Zelkor::Numerics

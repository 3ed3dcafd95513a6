#include "vertical_aligner/zkVerticalAlignerOutputCorrection.h"

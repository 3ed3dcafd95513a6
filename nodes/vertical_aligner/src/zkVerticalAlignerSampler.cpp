#include "vertical_aligner/zkVerticalAlignerSampler.h"

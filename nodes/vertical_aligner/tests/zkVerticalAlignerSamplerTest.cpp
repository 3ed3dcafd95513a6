#include "vertical_aligner/zkVerticalAlignerSampler.h"

#include <gtest/gtest.h>

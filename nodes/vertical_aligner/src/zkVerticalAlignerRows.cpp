#include "vertical_aligner/zkVerticalAlignerRows.h"

#pragma once

// Every image operation of KRP::Common: arithmetic, reductions, merges and copies, blurs, mono, set and
// masking, morphology and colour conversions. Include the family header instead where one family is enough.

#include "imageops/krpArithmetic.h"
#include "imageops/krpBlur.h"
#include "imageops/krpColourConversion.h"
#include "imageops/krpMergeAndCopy.h"
#include "imageops/krpMorphology.h"
#include "imageops/krpReductions.h"
#include "imageops/krpSetAndMask.h"

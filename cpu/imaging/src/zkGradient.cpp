/*
 * Explicitly instantiates the gradient sampler base for ZkTextureF with ZkPixF pixels.
 */
#include "imaging/zkGradient.h"

template class TrivialGradientSamplerBase<ZkTextureF, Zelkor::ZkPixF>;

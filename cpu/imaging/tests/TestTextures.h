#pragma once

#include "imaging/zkTexture.h"

#include <random>

// Small single-channel textures the tests build.
namespace TestTextures {

inline Zelkor::ZkPixF pix(float v) { return Zelkor::ZkPixF{{v}}; }

// A texture whose texel (i, j) holds value(i, j), with the given edge methods.
template <class Value> ZkTextureF image(int width, int height, Value value, ZkTexEdgeEnum edge = kZkEdgeNone)
{
    ZkTextureF texture(width, height);
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
            *texture.texel(i, j) = pix(float(value(i, j)));
    texture.SetEdgeMethod(edge, edge);
    return texture;
}

inline ZkTextureF constant(int width, int height, float value, ZkTexEdgeEnum edge = kZkEdgeNone)
{
    return image(width, height, [value](int, int) { return value; }, edge);
}

// Uniform noise in [-1, 1) from seed.
inline ZkTextureF random(int width, int height, ZkTexEdgeEnum edge, unsigned seed)
{
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    return image(width, height, [&](int, int) { return value(engine); }, edge);
}

} // namespace TestTextures

// What the feature benchmark tools share: raw images and the cameras that hold them.
#pragma once

#include <geometry/zkCamera.h>
#include <geometry/zkScene.h>

#include <cstdint>
#include <fstream>

namespace Zelkor::Geomkit::Bench {

// A raw image: int32 width, int32 height, then width x height float32 values, top row first.
inline bool readImage(const char* path, ZkTextureF& image)
{
    std::ifstream in(path, std::ios::binary);
    std::int32_t w = 0, h = 0;
    if (!in.read(reinterpret_cast<char*>(&w), 4) || !in.read(reinterpret_cast<char*>(&h), 4) || w <= 0 || h <= 0)
        return false;
    image.NewImage(0, 0, w, h);
    for (int y = 0; y < h; ++y)
        if (!in.read(reinterpret_cast<char*>(image.row(y)), std::streamsize(w) * 4))
            return false;
    return true;
}

// A new camera of the scene holding the image, as the solver's cameras hold a view.
inline Camera* imageCamera(Scene& scene, int view, ZkTextureF& image)
{
    Camera* camera = scene.createCamera(view, 1.0, {0, 0, image.width() - 1, image.height() - 1}, 1.0f, 1.0f);
    camera->setLuminanceImage(image, 1.0f, false);
    return camera;
}

} // namespace Zelkor::Geomkit::Bench

#pragma once

// Real pictures for the solver's tests: the example stereo pair with its ground-truth disparity, read with
// OpenImageIO.

#include <string>
#include <vector>

namespace KRP::NLTDE::Testing {

// Float samples, channels interleaved, rows as stored in the file.
struct Picture {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<float> samples;

    bool empty() const { return samples.empty(); }
    float operator()(int i, int j, int c = 0) const
    {
        return samples[static_cast<std::size_t>((j * width + i) * channels + c)];
    }
};

// The picture in the file at path, resized (filtered) to width x height when both are positive; an empty
// picture when the file cannot be read.
Picture ReadPicture(std::string const& path, int width = 0, int height = 0);

// The path of a file of the example stereo pair: "aloeL.jpg", "aloeR.jpg" (the views) or "aloeGT.png" (the
// left view's disparity in pixels as grey levels 0 to 255, 0 unknown; left pixel x matches right pixel x - d).
std::string ExamplePairFile(std::string const& name);

} // namespace KRP::NLTDE::Testing

// Read and Write of image files at 1920x1080, in megapixels per second, next to a plain memcpy of
// the same bytes (the bound no file path can beat) and OpenImageIO's own contiguous read and write of
// the same EXR files (the bound of our file functions): the file functions alone, and a script's Read
// node feeding a Write node through the host's row engine. The image is the example stereo pair's
// left view: colour, alpha, four disparity channels and the occlusion mask, 32-bit float.

#include "BenchmarkRun.h"

#include "Tembra/ExamplePair.h"
#include "Tembra/HostNodes.h"
#include "Tembra/ImageFile.h"
#include "Tembra/Script.h"
#include "Tembra/ScriptGraph.h"

#include <Qv/Image/Graph.h>

#include <OpenImageIO/imageio.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kPixels = double(kWidth) * kHeight;

const Tembra::ImageBuffer& Image() {
  static const Tembra::ImageBuffer image = Tembra::Examples::MakeExamplePair(kWidth, kHeight, 1).left;
  return image;
}

// Only colour and alpha, for the formats that hold nothing else.
const Tembra::ImageBuffer& ColourImage() {
  static const Tembra::ImageBuffer image = [] {
    const Tembra::ImageBuffer& all = Image();
    Tembra::ImageBuffer colour = Tembra::ImageBuffer::Make(kWidth, kHeight, {"rgba.red", "rgba.green", "rgba.blue", "rgba.alpha"});
    const size_t stride = all.channels.size();
    for (size_t p = 0; p < size_t(kWidth) * kHeight; ++p) {
      std::memcpy(&colour.pixels[p * 4], &all.pixels[p * stride], 4 * sizeof(float));
    }
    return colour;
  }();
  return image;
}

const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tembra-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return std::filesystem::path(pattern);
  }();
  return folder;
}

void Rate(benchmark::State& state, const Tembra::ImageBuffer& image) {
  state.counters["Mpixel/s"] =
      benchmark::Counter(kPixels * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.pixels.size() * sizeof(float)));
}

struct FileCase {
  const char* name;
  bool colourOnly;
  const char* compression;
  const char* dataType;
};

const FileCase kCases[] = {
    {"exr_9ch_float_none.exr", false, "none", "float"},
    {"exr_9ch_float_zip.exr", false, "zip", "float"},
    {"exr_4ch_half_piz.exr", true, "piz", "half"},
    {"png_rgba_8bit.png", true, "", "uint8"},
    {"tiff_rgba_16bit.tif", true, "", "uint16"},
};

void BM_Write(benchmark::State& state) {
  const FileCase& c = kCases[state.range(0)];
  const Tembra::ImageBuffer& image = c.colourOnly ? ColourImage() : Image();
  const std::string path = (Folder() / c.name).string();
  for (auto _ : state) Tembra::WriteImageFile(path, image, {c.dataType, c.compression});
  state.SetLabel(c.name);
  Rate(state, image);
}

void BM_Read(benchmark::State& state) {
  const FileCase& c = kCases[state.range(0)];
  const Tembra::ImageBuffer& image = c.colourOnly ? ColourImage() : Image();
  const std::string path = (Folder() / c.name).string();
  Tembra::WriteImageFile(path, image, {c.dataType, c.compression});
  for (auto _ : state) benchmark::DoNotOptimize(Tembra::ReadImageFile(path));
  state.SetLabel(c.name);
  Rate(state, image);
}

// OpenImageIO's own best use, the bound for the host's EXR files: the same channels written from a
// contiguous top-down buffer in one call, and read back into one, with the same compression.
void BM_OIIOContiguous(benchmark::State& state) {
  const FileCase& c = kCases[state.range(0) % 2];
  const bool read = state.range(0) >= 2;
  const Tembra::ImageBuffer& image = Image();
  const std::string path = (Folder() / ("oiio_" + std::string(c.name))).string();
  const int channels = int(image.channels.size());
  OIIO::ImageSpec spec(kWidth, kHeight, channels, OIIO::TypeFloat);
  spec.attribute("compression", c.compression);
  const size_t row = size_t(kWidth) * size_t(channels);
  std::vector<float> topDown(image.pixels.size());
  for (int y = 0; y < kHeight; ++y) {
    std::memcpy(&topDown[size_t(y) * row], &image.pixels[size_t(kHeight - 1 - y) * row], row * sizeof(float));
  }
  const auto write = [&] {
    auto output = OIIO::ImageOutput::create(path);
    if (!output || !output->open(path, spec) || !output->write_image(OIIO::TypeFloat, topDown.data()) ||
        !output->close())
      state.SkipWithError("OpenImageIO cannot write");
  };
  write();
  for (auto _ : state) {
    if (read) {
      auto input = OIIO::ImageInput::open(path);
      if (!input || !input->read_image(0, 0, 0, channels, OIIO::TypeFloat, topDown.data()))
        state.SkipWithError("OpenImageIO cannot read");
    } else {
      write();
    }
  }
  state.SetLabel(std::string(read ? "read " : "write ") + c.name);
  Rate(state, image);
}

// A Read node of an uncompressed float EXR into a Write node of another, every channel, executed
// as `tembra render` does for one frame and view.
void BM_ReadWriteNodes(benchmark::State& state) {
  const std::string in = (Folder() / "nodes_in.exr").string();
  const std::string out = (Folder() / "nodes_out.exr").string();
  Tembra::WriteImageFile(in, Image(), {"float", "none"});
  Tembra::RegisterHostNodes();
  const std::string text = R"({"views": ["left"], "format": [1920, 1080, 1], "nodes": [
      {"class": "Read", "name": "In", "knobs": {"file": ")" + in + R"("}},
      {"class": "Write", "name": "Out", "inputs": ["In"],
       "knobs": {"file": ")" + out + R"(", "channels": "all", "compression": "none"}}]})";
  Qv::Image::Graph graph;
  Tembra::BuildGraph(Tembra::ParseScript(text, "bench.json"), graph, "bench.json");
  for (auto _ : state) {
    Qv::Image::RenderResult result = graph.execute("Out", graph.context(1, 1));
    if (!result.ok) state.SkipWithError(result.error.c_str());
  }
  state.SetLabel("exr 9 channels float, Read -> Write");
  Rate(state, Image());
}

// The files of the disparity node's path (`nodes/disparity_generator/bench`): each view of the pair read from
// an 8-bit RGB PNG file, and the two disparity channels written to a float EXR file with the EXR default
// compression (zip). Ours and OpenImageIO's best use of the same files (one contiguous top-down buffer in one
// call, its own threads) are separate benchmarks: run them with random interleaving and repetitions
// (`--benchmark_filter=DisparityPath --benchmark_enable_random_interleaving=true --benchmark_repetitions=9`)
// and compare the medians.
const Tembra::ImageBuffer& Channels(const std::vector<std::string>& names) {
  static std::map<std::vector<std::string>, Tembra::ImageBuffer> made;
  auto [it, fresh] = made.try_emplace(names);
  if (!fresh) return it->second;
  const Tembra::ImageBuffer& all = Image();
  Tembra::ImageBuffer& picked = it->second = Tembra::ImageBuffer::Make(kWidth, kHeight, names);
  for (size_t c = 0; c < names.size(); ++c) {
    const size_t from = size_t(all.channelIndex(names[c]));
    for (size_t p = 0; p < size_t(kWidth) * kHeight; ++p)
      picked.pixels[p * names.size() + c] = all.pixels[p * all.channels.size() + from];
  }
  return picked;
}

const Tembra::ImageBuffer& PairView() { return Channels({"rgba.red", "rgba.green", "rgba.blue"}); }

// The example pair's disparity is exact (a few planes); a generator's has sub-pixel noise everywhere, which
// is what the compression works on: a hash of the position adds up to a tenth of a pixel.
const Tembra::ImageBuffer& DisparityFields() {
  static const Tembra::ImageBuffer fields = [] {
    Tembra::ImageBuffer noisy = Channels({"disparityL.x", "disparityR.x"});
    for (size_t i = 0; i < noisy.pixels.size(); ++i) {
      uint32_t h = uint32_t(i) * 2654435761u;
      h ^= h >> 15;
      h *= 0x2c1b3c6du;
      h ^= h >> 12;
      noisy.pixels[i] += 0.1f * float(h % 1000u) / 1000.0f;
    }
    return noisy;
  }();
  return fields;
}

std::string PairViewFile() {
  static const std::string path = [] {
    const std::string file = (Folder() / "pair_left.png").string();
    Tembra::WriteImageFile(file, PairView(), {});
    return file;
  }();
  return path;
}

void BM_DisparityPathReadPng(benchmark::State& state) {
  const std::string path = PairViewFile();
  for (auto _ : state) benchmark::DoNotOptimize(Tembra::ReadImageFile(path));
  state.SetLabel("ours");
  Rate(state, PairView());
}

void BM_DisparityPathReadPngOIIO(benchmark::State& state) {
  const std::string path = PairViewFile();
  std::vector<float> pixels(PairView().pixels.size());
  for (auto _ : state) {
    auto input = OIIO::ImageInput::open(path);
    if (!input || !input->read_image(0, 0, 0, 3, OIIO::TypeFloat, pixels.data()))
      state.SkipWithError("OpenImageIO cannot read");
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetLabel("OpenImageIO");
  Rate(state, PairView());
}

void BM_DisparityPathWriteExr(benchmark::State& state) {
  const std::string path = (Folder() / "disparity_left.exr").string();
  for (auto _ : state) Tembra::WriteImageFile(path, DisparityFields(), {"float", ""});
  state.SetLabel("ours");
  Rate(state, DisparityFields());
}

void BM_DisparityPathWriteExrOIIO(benchmark::State& state) {
  const Tembra::ImageBuffer& image = DisparityFields();
  const std::string path = (Folder() / "oiio_disparity_left.exr").string();
  OIIO::ImageSpec spec(kWidth, kHeight, 2, OIIO::TypeFloat);
  spec.channelnames = {"disparityL.x", "disparityR.x"};
  spec.attribute("compression", "zip");
  const size_t row = size_t(kWidth) * 2;
  std::vector<float> topDown(image.pixels.size());
  for (int y = 0; y < kHeight; ++y)
    std::memcpy(&topDown[size_t(y) * row], &image.pixels[size_t(kHeight - 1 - y) * row], row * sizeof(float));
  for (auto _ : state) {
    auto output = OIIO::ImageOutput::create(path);
    if (!output || !output->open(path, spec) || !output->write_image(OIIO::TypeFloat, topDown.data()) ||
        !output->close())
      state.SkipWithError("OpenImageIO cannot write");
  }
  state.SetLabel("OpenImageIO");
  Rate(state, image);
}

void BM_Memcpy(benchmark::State& state) {
  const Tembra::ImageBuffer& image = state.range(0) == 0 ? Image() : ColourImage();
  std::vector<float> target(image.pixels.size());
  for (auto _ : state) {
    std::memcpy(target.data(), image.pixels.data(), image.pixels.size() * sizeof(float));
    benchmark::ClobberMemory();
  }
  state.SetLabel(state.range(0) == 0 ? "9 channels" : "4 channels");
  Rate(state, image);
}

BENCHMARK(BM_Memcpy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Write)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OIIOContiguous)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Read)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadWriteNodes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DisparityPathReadPng)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.2);
BENCHMARK(BM_DisparityPathReadPngOIIO)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.2);
BENCHMARK(BM_DisparityPathWriteExr)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.2);
BENCHMARK(BM_DisparityPathWriteExrOIIO)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.2);

}  // namespace

int main(int argc, char** argv) {
  int const status = BinoqBenchmarks::Run(argc, argv);
  std::error_code ignored;
  std::filesystem::remove_all(Folder(), ignored);
  return status;
}

// The image operations side by side with OpenCV (through its Python module, in the same process) on a
// 1920 x 1080 four-channel float frame: each operation and its OpenCV counterpart run interleaved, round after
// round, after a warm-up that takes the first, page-faulting calls out of the figures. Prints per operation
// the median time of both, their ratio (ours over OpenCV's: below 1 is faster), the ratio of the medians of the
// processor time the process spent on each call (all threads; on a loaded machine the wall-clock time also counts
// waiting for a core) and the largest difference of
// the results (OpenCV run once over the whole frame, compared on the interior away from the edges, where
// both follow the same definition).
//
// The box blur and the Gaussian are called without a scratch image, as cv2.blur and cv2.GaussianBlur are.
// Two per-pixel operations are set beside a striped memcpy of the frame (numpy's copy from the same thread
// pool), the bandwidth bound: multiplying by a constant moves the bytes of a copy, accumulating (d += s) one
// and a half times them.
//
// OpenCV gets the same kernel sizes and edges and all threads: cv2.setNumThreads(threads), and the filters
// whose OpenCV call runs on one thread (box, Gaussian) are striped into horizontal bands run from a thread
// pool (cv2 releases the interpreter lock), as the framework stripes its kernels. Each library works on its
// own layout: planar images here, interleaved arrays there.
//
//   imageops_peer_bench [--rounds N] [--threads N] [--only NAME]
//
// OpenCV is Debian's python3-opencv; when the embedded interpreter is not Debian's, its dist-packages folder
// is put first on the module path. Without OpenCV only our times are printed.

#include "imageops/krpArithmetic.h"
#include "imageops/krpBlur.h"
#include "imageops/krpColourConversion.h"
#include "imageops/krpMergeAndCopy.h"
#include "imageops/krpMorphology.h"

#include "KRP/Compute/Device.h"
#include "KRP/Image/Image.h"
#include "KRP/Kernel/ImageView.h"
#include "KRP/Library.h"

#include <pybind11/embed.h>
#include <pybind11/numpy.h>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

using KRP::Image::Image;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kChannels = 4;
constexpr int kWarmUp = 2;

// The OpenCV side, defined in Python: the striping and helpers of the peer calls.
char const* const kPeerCode = R"(
import sys, os
if os.path.isdir('/usr/lib/python3/dist-packages'):
    sys.path.insert(0, '/usr/lib/python3/dist-packages')
import numpy as np
import cv2
from concurrent.futures import ThreadPoolExecutor

threads = int(os.environ['BENCH_THREADS'])
cv2.setNumThreads(threads)
pool = ThreadPoolExecutor(threads)

def striped(call, src, dst):
    h = src.shape[0]
    bands = [(h * i // threads, h * (i + 1) // threads) for i in range(threads)]
    list(pool.map(lambda b: call(src[b[0]:b[1]], dst[b[0]:b[1]]), bands))

def run(call, src, dst, stripe):
    if stripe:
        striped(call, src, dst)
    else:
        call(src, dst)

box = lambda r: (2 * r + 1, 2 * r + 1)
square = lambda r: np.ones((2 * r + 1, 2 * r + 1), np.uint8)
rep = cv2.BORDER_REPLICATE

def lab_and_back(src, dst3):
    cv2.cvtColor(src, cv2.COLOR_LRGB2Lab, dst=dst3)
    cv2.cvtColor(dst3, cv2.COLOR_Lab2LRGB, dst=dst3)
)";

struct Operation {
    std::string name;
    std::function<void()> ours;
    std::string peer; // a Python expression giving OpenCV's call (src, dst) over a frame or a band
    bool stripe;      // whether OpenCV's call runs on one thread, so that the bench stripes it
    int channelsOut;  // channels of OpenCV's result array
    int edge;         // pixels along each edge left out of the comparison; below 0, no comparison (the peer
                      // is a copy, the bandwidth bound)
};

Image MakeFrame()
{
    static KRP::Compute::ContextPtr const context = KRPLibrary::GetCurrentCPUContext();
    return Image(KRP::Image::Info({0, 0, kWidth, kHeight}, kChannels, KRP::Pixel::kDataFloat), &context->device());
}

// Our frame's rows run bottom-up; OpenCV's array holds row kHeight - 1 - y at index y: the same picture.
void FillRandom(Image const& image, py::array_t<float>& peer)
{
    std::mt19937 generator(1);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    KRP::Kernel::ImageView const view = image.hostView();
    auto p = peer.mutable_unchecked<3>();
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            for (int c = 0; c < kChannels; ++c) {
                float const v = uniform(generator);
                *view.at<float>(x, y, c) = v;
                p(kHeight - 1 - y, x, c) = v;
            }
        }
    }
}

double MaxDifference(Image const& ours, py::array_t<float> const& peer, int channels, int edge)
{
    KRP::Kernel::ImageView const view = ours.hostView();
    auto const p = peer.unchecked<3>();
    double worst = 0.0;
    for (int y = edge; y < kHeight - edge; ++y) {
        for (int x = edge; x < kWidth - edge; ++x) {
            for (int c = 0; c < channels; ++c) {
                worst = std::max(worst, std::fabs(double(*view.at<float>(x, y, c)) - p(kHeight - 1 - y, x, c)));
            }
        }
    }
    return worst;
}

// The time of one call: wall-clock, and the processor time of the whole process (every thread), which on a
// loaded machine does not count the time the call waited for a free core.
struct Times {
    double wall;
    double processor;
};

double ProcessorMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return 1e3 * static_cast<double>(now.tv_sec) + 1e-6 * static_cast<double>(now.tv_nsec);
}

Times Milliseconds(std::function<void()> const& run)
{
    double const processorStart = ProcessorMilliseconds();
    auto const start = std::chrono::steady_clock::now();
    run();
    double const wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return {wall, ProcessorMilliseconds() - processorStart};
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::size_t const n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 7;
    int threads = static_cast<int>(tbb::info::default_concurrency());
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string const option = argv[i];
        if (option == "--rounds") {
            rounds = std::max(1, std::atoi(argv[i + 1]));
        } else if (option == "--threads") {
            threads = std::max(1, std::atoi(argv[i + 1]));
        } else if (option == "--only") {
            only = argv[i + 1];
        }
    }
    tbb::global_control const limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
    setenv("BENCH_THREADS", std::to_string(threads).c_str(), 1);

    py::scoped_interpreter const interpreter;
    py::dict const peer = py::globals();
    bool havePeer = true;
    try {
        py::exec(kPeerCode, peer);
    } catch (py::error_already_set const& e) {
        std::printf("OpenCV not available (%s): our times only\n", e.what());
        havePeer = false;
    }

    Image const source = MakeFrame();
    Image const destination = MakeFrame();
    py::array_t<float> peerSource({kHeight, kWidth, kChannels});
    py::array_t<float> peerDestination({kHeight, kWidth, kChannels});
    py::array_t<float> peerDestination3({kHeight, kWidth, 3});
    FillRandom(source, peerSource);

    std::vector<Operation> const operations = {
        {"copy (bandwidth)", [&] { KRP::Common::Copy(source, destination); }, "lambda s, d: np.copyto(d, s)", true, 4,
         0},
        {"multiply by a constant (peer: memcpy)", [&] { KRP::Common::ConstMultiply(source, destination, 0.5f); },
         "lambda s, d: np.copyto(d, s)", true, 4, -1},
        {"accumulate, d += s (peer: memcpy)", [&] { KRP::Common::Accumulate(source, destination); },
         "lambda s, d: np.copyto(d, s)", true, 4, -1},
        {"RGB to LAB", [&] { KRP::Common::RGBToLAB(source, destination); },
         "lambda s, d: cv2.cvtColor(s, cv2.COLOR_LRGB2Lab, dst=d)", false, 3, 0},
        {"RGB to LAB and back",
         [&] {
             KRP::Common::RGBToLAB(source, destination);
             KRP::Common::LABToRGB(destination, destination);
         },
         "lab_and_back", false, 3, 0},
        {"box blur r2", [&] { KRP::Common::BoxBlur(source, destination, 2); },
         "lambda s, d: cv2.blur(s, box(2), dst=d, borderType=rep)", true, 4, 2},
        {"box blur r8", [&] { KRP::Common::BoxBlur(source, destination, 8); },
         "lambda s, d: cv2.blur(s, box(8), dst=d, borderType=rep)", true, 4, 8},
        {"box blur r32", [&] { KRP::Common::BoxBlur(source, destination, 32); },
         "lambda s, d: cv2.blur(s, box(32), dst=d, borderType=rep)", true, 4, 32},
        {"erode r2", [&] { KRP::Common::Erode(source, destination, 2, true, true, true, true); },
         "lambda s, d: cv2.erode(s, square(2), dst=d, borderType=rep)", false, 4, 2},
        {"erode r5", [&] { KRP::Common::Erode(source, destination, 5, true, true, true, true); },
         "lambda s, d: cv2.erode(s, square(5), dst=d, borderType=rep)", false, 4, 5},
        {"dilate r5", [&] { KRP::Common::Dilate(source, destination, 5, true, true, true, true); },
         "lambda s, d: cv2.dilate(s, square(5), dst=d, borderType=rep)", false, 4, 5},
        {"erode r1", [&] { KRP::Common::Erode(source, destination, 1, true, true, true, true); },
         "lambda s, d: cv2.erode(s, square(1), dst=d, borderType=rep)", false, 4, 1},
        {"Gaussian sigma 1", [&] { KRP::Common::GaussianBlur(source, destination, 1.0f); },
         "lambda s, d: cv2.GaussianBlur(s, box(3), 1.0, dst=d, sigmaY=1.0, borderType=rep)", true, 4, 3},
        {"Gaussian sigma 5", [&] { KRP::Common::GaussianBlur(source, destination, 5.0f); },
         "lambda s, d: cv2.GaussianBlur(s, box(15), 5.0, dst=d, sigmaY=5.0, borderType=rep)", true, 4, 15},
    };

    std::printf("%d x %d x %d float, %d threads, medians of %d interleaved rounds after %d warm-up calls\n\n",
                kWidth, kHeight, kChannels, threads, rounds, kWarmUp);
    std::printf("| operation | ours (ms) | OpenCV (ms) | ours / OpenCV | processor time: ours / OpenCV | max difference "
                "|\n");
    std::printf("|---|---:|---:|---:|---:|---:|\n");
    for (Operation const& op : operations) {
        if (!only.empty() && op.name.find(only) == std::string::npos) {
            continue;
        }
        py::array_t<float>& peerOut = op.channelsOut == 3 ? peerDestination3 : peerDestination;
        py::object peerCall;
        if (havePeer) {
            peerCall = py::eval(op.peer, peer);
        }
        py::object run;
        if (havePeer) {
            run = peer["run"];
        }
        auto const runPeer = [&] { run(peerCall, peerSource, peerOut, op.stripe); };
        std::vector<double> ours, theirs, oursProcessor, theirsProcessor;
        for (int round = -kWarmUp; round < rounds; ++round) {
            Times const a = Milliseconds(op.ours);
            Times const b = havePeer ? Milliseconds(runPeer) : Times{};
            if (round >= 0) {
                ours.push_back(a.wall);
                theirs.push_back(b.wall);
                oursProcessor.push_back(a.processor);
                theirsProcessor.push_back(b.processor);
            }
        }
        double const mine = Median(ours);
        if (!havePeer) {
            std::printf("| %s | %.2f | | | | |\n", op.name.c_str(), mine);
            continue;
        }
        // The accuracy reference: one OpenCV call over the whole frame (no bands).
        run(peerCall, peerSource, peerOut, false);
        char difference[32] = "-";
        if (op.edge >= 0) {
            std::snprintf(difference, sizeof difference, "%.2g",
                          MaxDifference(destination, peerOut, op.channelsOut, op.edge));
        }
        double const peerTime = Median(theirs);
        double const processorRatio = Median(oursProcessor) / Median(theirsProcessor);
        std::printf("| %s | %.2f | %.2f | %.2f | %.2f | %s |\n", op.name.c_str(), mine, peerTime, mine / peerTime,
                    processorRatio, difference);
        std::fflush(stdout);
    }
    return 0;
}

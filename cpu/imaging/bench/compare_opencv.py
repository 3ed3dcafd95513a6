#!/usr/bin/python3
"""Sets the texture library's heavy operations beside the same operations in OpenCV, in one run.

For each operation it times our benchmark program (build/bench/cpu_imaging_bench, Google Benchmark,
wall time) and OpenCV on a 1920 x 1080 single-channel float image, one timing of each in turn, and
prints one table of medians and their ratio. It also runs both once on the same real picture (the
left aloe view, grey, scaled to 1920 x 1080) and reports how far our result lies from OpenCV's.

Usage: /usr/bin/python3 cpu/imaging/bench/compare_opencv.py [path/to/cpu_imaging_bench] [--repetitions N]
Needs Debian's python3-opencv (OpenCV is never linked by the product).
"""

import argparse
import json
import os
import statistics
import subprocess
import tempfile
import time

import cv2
import numpy as np

WIDTH, HEIGHT = 1920, 1080
PICTURE = "/usr/share/doc/opencv-doc/examples/data/aloeL.jpg"
REPLICATE = cv2.BORDER_REPLICATE


def fast_sigma(size):
    # The fast blur runs three boxes of width 2r, r = size / 3 + 0.5: a Gaussian of deviation r.
    return size / 3.0 + 0.5


def mip_chain(image):
    levels = [image]
    while max(image.shape) > 1:
        h, w = image.shape
        image = cv2.resize(image, (max(1, w // 2), max(1, h // 2)), interpolation=cv2.INTER_AREA)
        levels.append(image)
    return levels


def warp(image, affine, flags):
    return cv2.warpAffine(image, affine, (WIDTH // 2, HEIGHT // 2), flags=flags | cv2.WARP_INVERSE_MAP,
                          borderMode=REPLICATE)


# name, our benchmark, OpenCV's operation (image, affine map) -> result, what OpenCV runs.
OPERATIONS = [
    ("box8", "BoxBlur/8/", lambda im, m: cv2.blur(im, (17, 17), borderType=REPLICATE),
     "blur 17 x 17"),
    ("box128", "BoxBlur/128/", lambda im, m: cv2.blur(im, (257, 257), borderType=REPLICATE),
     "blur 257 x 257"),
    ("fast8", "FastBlur/8/", lambda im, m: cv2.GaussianBlur(im, (0, 0), fast_sigma(8), borderType=REPLICATE),
     "GaussianBlur sigma 3.17"),
    ("fast128", "FastBlur/128/", lambda im, m: cv2.GaussianBlur(im, (0, 0), fast_sigma(128), borderType=REPLICATE),
     "GaussianBlur sigma 43.2"),
    ("warp_bilinear", "Warp/1/", lambda im, m: warp(im, m, cv2.INTER_LINEAR),
     "warpAffine linear"),
    ("warp_lanczos", "Warp/3/", lambda im, m: warp(im, m, cv2.INTER_LANCZOS4),
     "warpAffine Lanczos 8 x 8 (ours 21 x 21)"),
    ("warp_area", "Warp/2/", None, "none"),
    ("mip1", "MipChain/", lambda im, m: mip_chain(im)[1], "resize INTER_AREA by halves"),
    ("resize_half", "Resize/5/", lambda im, m: cv2.resize(im, (WIDTH // 2, HEIGHT // 2), interpolation=cv2.INTER_LINEAR),
     "resize linear x 0.5"),
    ("resize_double", "Resize/20/", lambda im, m: cv2.resize(im, (WIDTH * 2, HEIGHT * 2), interpolation=cv2.INTER_LINEAR),
     "resize linear x 2"),
]


def ours_ms(bench, benchmark):
    """One timing of our benchmark: the mean wall time of the iterations Google Benchmark chose."""
    output = subprocess.run(
        [bench, "--benchmark_filter=^" + benchmark, "--benchmark_format=json", "--benchmark_min_time=0.2"],
        check=True, capture_output=True, text=True).stdout
    entry = json.loads(output)["benchmarks"][0]
    assert entry["time_unit"] == "ms"
    return entry["real_time"]


def opencv_ms(operation, image, affine):
    """One timing of OpenCV's operation: the mean wall time over about 0.2 s of calls."""
    start = time.perf_counter()
    operation(image, affine)
    once = time.perf_counter() - start
    count = max(1, int(0.2 / max(once, 1e-6)))
    start = time.perf_counter()
    for _ in range(count):
        operation(image, affine)
    return (time.perf_counter() - start) / count * 1000.0


def medians(bench, benchmark, operation, image, affine, repetitions):
    """Ours and OpenCV's medians, the two timed in turn so that both see the same load."""
    ours, theirs = [], []
    for _ in range(repetitions):
        ours.append(ours_ms(bench, benchmark))
        if operation is not None:
            theirs.append(opencv_ms(operation, image, affine))
    return statistics.median(ours), statistics.median(theirs) if theirs else None


def differences(bench, workdir):
    grey = cv2.imread(PICTURE, cv2.IMREAD_GRAYSCALE)
    if grey is None:
        raise RuntimeError("cannot read " + PICTURE)
    picture = cv2.resize(grey, (WIDTH, HEIGHT), interpolation=cv2.INTER_CUBIC).astype(np.float32) / 255.0
    picture.tofile(os.path.join(workdir, "input.f32"))
    subprocess.run([bench, "--dump", workdir], check=True)
    with open(os.path.join(workdir, "warp.txt")) as f:
        affine = np.array([float(v) for v in f.read().split()], dtype=np.float64).reshape(2, 3)
    result = {}
    for name, _, operation, _ in OPERATIONS:
        if operation is None:
            continue
        theirs = operation(picture, affine)
        ours = np.fromfile(os.path.join(workdir, name + ".f32"), dtype=np.float32).reshape(theirs.shape)
        gap = np.abs(ours.astype(np.float64) - theirs.astype(np.float64))
        result[name] = (gap.max(), np.sqrt(np.mean(gap * gap)))
    return affine, result


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default_bench = os.path.join(here, "..", "..", "..", "build", "bench", "cpu_imaging_bench")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bench", nargs="?", default=os.path.normpath(default_bench))
    parser.add_argument("--repetitions", type=int, default=5)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as workdir:
        affine, gaps = differences(args.bench, workdir)

    noise = np.random.default_rng(1).random((HEIGHT, WIDTH), dtype=np.float32)
    print("1920 x 1080 float, medians of %d runs, wall time; OpenCV %s on %d threads; load average %.1f"
          % (args.repetitions, cv2.__version__, cv2.getNumThreads(), os.getloadavg()[0]))
    print()
    print("| operation | ours (ms) | OpenCV (ms) | ours / OpenCV | max abs diff | RMS diff | OpenCV runs |")
    print("|---|---|---|---|---|---|---|")
    for name, benchmark, operation, peer in OPERATIONS:
        ours, theirs = medians(args.bench, benchmark, operation, noise, affine, args.repetitions)
        if theirs is None:
            print("| %s | %.2f | - | - | - | - | %s |" % (name, ours, peer))
            continue
        gap_max, gap_rms = gaps[name]
        print("| %s | %.2f | %.2f | %.2f | %.2g | %.2g | %s |" % (name, ours, theirs, ours / theirs, gap_max, gap_rms, peer))


if __name__ == "__main__":
    main()

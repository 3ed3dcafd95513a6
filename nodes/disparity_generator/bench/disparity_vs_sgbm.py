#!/usr/bin/python3
"""B_DisparityGenerator through `tembra` against OpenCV's StereoSGBM (3-way mode) on real stereo pairs with
ground truth, side by side in one run: the share of pixels off by more than 2 px (over the pixels with a true
disparity), the mean error and the wall-clock time of each (median of --runs runs).

    /usr/bin/python3 nodes/disparity_generator/bench/disparity_vs_sgbm.py [--build build] [--runs 3] [--size 1920x1080]

With --size the pair is scaled to that size first (the true disparities with it, and SGBM's disparity range).

Pairs: OpenCV's aloe pair (package opencv-doc). OpenCV is used here only, never by the product.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np

DATA = "/usr/share/doc/opencv-doc/examples/data"
PAIRS = [("aloe", f"{DATA}/aloeL.jpg", f"{DATA}/aloeR.jpg", f"{DATA}/aloeGT.png")]


def score(found, truth):
    """found, truth: disparity d >= 0 with left x matching right x - d; truth 0 = unknown."""
    known = truth > 0
    error = np.abs(np.where(np.isfinite(found), found, 1e9) - truth)[known]
    return 100.0 * float(np.mean(error > 2.0)), float(np.mean(np.minimum(error, 1e3)))


def run_node(build, left, right, folder):
    height, width = cv2.imread(left).shape[:2]
    for view, path in (("left", left), ("right", right)):
        cv2.imwrite(os.path.join(folder, f"pair_{view}.png"), cv2.imread(path))
    script = os.path.join(folder, "pair.json")
    with open(script, "w") as f:
        json.dump({"views": ["left", "right"], "first_frame": 1, "last_frame": 1,
                   "format": [width, height, 1.0],
                   "nodes": [
                       {"class": "Read", "name": "In", "inputs": [], "knobs": {"file": "pair_%V.png"}},
                       {"class": "B_DisparityGenerator4_0", "name": "Disparity", "inputs": ["In"],
                        "knobs": {"disparityType": "Fast", "stabilisation": 0}},
                       {"class": "Write", "name": "Out", "inputs": ["Disparity"],
                        "knobs": {"file": "disparity_%V.exr", "channels": "disparityR.x"}}]}, f)
    start = time.perf_counter()
    subprocess.run([os.path.join(build, "bin", "tembra"), "render", script, "--views", "left"], cwd=folder,
                   check=True, stdout=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    # OpenCV reads no EXR here: the channel goes through a float TIFF.
    subprocess.run(["oiiotool", "disparity_left.exr", "--ch", "disparityR.x", "-d", "float", "-o", "disparity.tif"],
                   cwd=folder, check=True)
    image = cv2.imread(os.path.join(folder, "disparity.tif"), cv2.IMREAD_UNCHANGED)
    found = image[:, :, 0] if image.ndim == 3 else image
    return -found.astype(np.float32), seconds


def scaled_pair(left, right, truth, size, folder):
    """The pair and its true disparities scaled to size (width, height), written into folder."""
    width = cv2.imread(left).shape[1]
    paths = []
    for view, path in (("left", left), ("right", right)):
        paths.append(os.path.join(folder, f"scaled_{view}.png"))
        cv2.imwrite(paths[-1], cv2.resize(cv2.imread(path), size, interpolation=cv2.INTER_AREA))
    truth = cv2.resize(truth, size, interpolation=cv2.INTER_NEAREST) * (size[0] / width)
    return paths[0], paths[1], truth


def run_sgbm(left, right, disparities=128):
    l, r = cv2.imread(left), cv2.imread(right)
    start = time.perf_counter()
    block = 5
    sgbm = cv2.StereoSGBM_create(minDisparity=0, numDisparities=disparities, blockSize=block, P1=8 * 3 * block * block,
                                 P2=32 * 3 * block * block, disp12MaxDiff=1, uniquenessRatio=10,
                                 speckleWindowSize=100, speckleRange=32, mode=cv2.STEREO_SGBM_MODE_SGBM_3WAY)
    found = sgbm.compute(l, r).astype(np.float32) / 16.0
    return found, time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--size", help="scale the pairs to WIDTHxHEIGHT first")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    print("| pair | method | bad > 2 px | mean error (px) | time (s, median) |")
    print("| --- | --- | --- | --- | --- |")
    for name, left, right, truth_path in PAIRS:
        if not all(os.path.exists(p) for p in (left, right, truth_path)):
            print(f"{name}: missing ({left}); install the package that carries it", file=sys.stderr)
            continue
        truth = cv2.imread(truth_path, cv2.IMREAD_GRAYSCALE).astype(np.float32)
        disparities = 128
        with tempfile.TemporaryDirectory() as folder:
            if args.size:
                size = tuple(int(v) for v in args.size.split("x"))
                disparities = 16 * round(128 * size[0] / truth.shape[1] / 16)
                left, right, truth = scaled_pair(left, right, truth, size, folder)
                name = f"{name} {args.size}"
            runs = [run_node(build, left, right, folder) for _ in range(args.runs)]
            sgbm_runs = [run_sgbm(left, right, disparities) for _ in range(args.runs)]
        node_bad, node_mean = score(runs[0][0], truth)
        node_time = statistics.median(seconds for _, seconds in runs)
        sgbm_bad, sgbm_mean = score(sgbm_runs[0][0], truth)
        sgbm_time = statistics.median(seconds for _, seconds in sgbm_runs)
        print(f"| {name} | B_DisparityGenerator (Fast) | {node_bad:.1f} % | {node_mean:.2f} | {node_time:.2f} |")
        print(f"| {name} | StereoSGBM 3-way | {sgbm_bad:.1f} % | {sgbm_mean:.2f} | {sgbm_time:.2f} |")
        print(f"| {name} | ratio node / SGBM | {node_bad / max(sgbm_bad, 1e-9):.2f} | "
              f"{node_mean / max(sgbm_mean, 1e-9):.2f} | {node_time / max(sgbm_time, 1e-9):.1f} |")


if __name__ == "__main__":
    main()

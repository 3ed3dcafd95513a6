#!/usr/bin/python3
"""B_DisparityGenerator through `tembra` against OpenCV's StereoSGBM (3-way mode) on real stereo pairs with
ground truth, side by side in one run (runs interleaved): the share of pixels off by more than 2 px (over the
pixels with a true disparity), the mean error, and the wall-clock and processor time of each (medians of --runs
runs; the node's times are those of a whole `tembra render`, process start and file input and output included).

    /usr/bin/python3 nodes/disparity_generator/bench/disparity_vs_sgbm.py [--build build] [--runs 3] [--size 1920x1080]

With --size the pairs are scaled to that size first (the true disparities with them, and SGBM's disparity range).

Pairs (stereo_pairs.py): OpenCV's aloe pair (package opencv-doc) and scikit-image's motorcycle pair (package
python3-skimage). OpenCV is used here only, never by the product.
"""

import argparse
import os
import statistics
import tempfile

import stereo_pairs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--size", help="scale the pairs to WIDTHxHEIGHT first")
    parser.add_argument("--pairs", nargs="*", help="only these pairs (aloe, motorcycle)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    print(f"load average before: {os.getloadavg()[0]:.1f}")
    print("| pair | method | bad > 2 px | mean error (px) | time (s, median) | CPU time (s, median) |")
    print("| --- | --- | --- | --- | --- | --- |")
    for name, left, right, truth, disparities in stereo_pairs.available_pairs(args.pairs):
        if args.size:
            size = tuple(int(v) for v in args.size.split("x"))
            disparities = 16 * round(disparities * size[0] / left.shape[1] / 16)
            left, right, truth = stereo_pairs.scaled(left, right, truth, size)
        name = f"{name} {left.shape[1]}x{left.shape[0]}"
        node_runs, sgbm_runs = [], []
        with tempfile.TemporaryDirectory() as folder:
            for _ in range(args.runs):
                node_runs.append(stereo_pairs.run_node(build, left, right, folder))
                sgbm_runs.append(stereo_pairs.run_sgbm(left, right, disparities))
        node_bad, node_mean = stereo_pairs.score(node_runs[0][0], truth)
        node_time = statistics.median(run[2] for run in node_runs)
        node_cpu = statistics.median(run[3] for run in node_runs)
        sgbm_bad, sgbm_mean = stereo_pairs.score(sgbm_runs[0][0], truth)
        sgbm_time = statistics.median(run[1] for run in sgbm_runs)
        sgbm_cpu = statistics.median(run[2] for run in sgbm_runs)
        print(f"| {name} | B_DisparityGenerator (Fast) | {node_bad:.1f} % | {node_mean:.2f} | {node_time:.2f} | "
              f"{node_cpu:.2f} |")
        print(f"| {name} | StereoSGBM 3-way, {disparities} disparities | {sgbm_bad:.1f} % | {sgbm_mean:.2f} | "
              f"{sgbm_time:.2f} | {sgbm_cpu:.2f} |")
        print(f"| {name} | ratio node / SGBM | {node_bad / max(sgbm_bad, 1e-9):.2f} | "
              f"{node_mean / max(sgbm_mean, 1e-9):.2f} | {node_time / max(sgbm_time, 1e-9):.1f} | "
              f"{node_cpu / max(sgbm_cpu, 1e-9):.1f} |")
    print(f"load average after: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()

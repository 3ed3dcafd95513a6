#!/usr/bin/python3
"""B_DisparityGenerator through `tembra` against OpenCV's StereoSGBM (3-way mode) on real stereo pairs with
ground truth, side by side in one run (runs interleaved): the share of pixels off by more than 2 px (over the
pixels with a true disparity), the mean error, and the wall-clock and processor time of each (medians of --runs
runs). The node's own time is that of its whole `tembra render` minus a render of the same round that reads the
pair and writes two channels with no node between (host start, PNG decode and EXR encode); the whole render's
times are shown beside it.

    /usr/bin/python3 nodes/disparity_generator/bench/disparity_vs_sgbm.py [--build build] [--runs 3] [--size 1920x1080] \\
        [--vector-detail 1 0.75 0.5]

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
    parser.add_argument("--vector-detail", nargs="*", type=float, default=[1.0],
                        help="the node's \"Vector Detail\" settings to run (each a row)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    print(f"load average before: {os.getloadavg()[0]:.1f}")
    print("| pair | method | bad > 2 px | mean error (px) | node wall (s) | node CPU (s) | whole wall (s) | "
          "whole CPU (s) |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- |")
    for name, left, right, truth, disparities in stereo_pairs.available_pairs(args.pairs):
        if args.size:
            size = tuple(int(v) for v in args.size.split("x"))
            disparities = 16 * round(disparities * size[0] / left.shape[1] / 16)
            left, right, truth = stereo_pairs.scaled(left, right, truth, size)
        name = f"{name} {left.shape[1]}x{left.shape[0]}"
        node_runs = {detail: [] for detail in args.vector_detail}
        pass_runs, sgbm_runs = [], []
        with tempfile.TemporaryDirectory() as folder:
            for _ in range(args.runs):
                pass_runs.append(stereo_pairs.run_pass_through(build, left, right, folder))
                for detail in args.vector_detail:
                    node_runs[detail].append(stereo_pairs.run_node(build, left, right, folder,
                                                                   {"vectorDetail": detail}))
                sgbm_runs.append(stereo_pairs.run_sgbm(left, right, disparities))
        # The node's own time: each render minus the pass-through of the same round.
        sgbm_bad, sgbm_mean = stereo_pairs.score(sgbm_runs[0][0], truth)
        sgbm_time = statistics.median(run[1] for run in sgbm_runs)
        sgbm_cpu = statistics.median(run[2] for run in sgbm_runs)
        for detail, runs in node_runs.items():
            node_bad, node_mean = stereo_pairs.score(runs[0][0], truth)
            whole_time = statistics.median(run[2] for run in runs)
            whole_cpu = statistics.median(run[3] for run in runs)
            node_time = statistics.median(run[2] - p[0] for run, p in zip(runs, pass_runs))
            node_cpu = statistics.median(run[3] - p[1] for run, p in zip(runs, pass_runs))
            method = f"B_DisparityGenerator (Fast, Vector Detail {detail:g})"
            print(f"| {name} | {method} | {node_bad:.1f} % | {node_mean:.2f} | {node_time:.2f} | {node_cpu:.2f} | "
                  f"{whole_time:.2f} | {whole_cpu:.2f} |")
            print(f"| {name} | ratio to SGBM | {node_bad / max(sgbm_bad, 1e-9):.2f} | "
                  f"{node_mean / max(sgbm_mean, 1e-9):.2f} | {node_time / max(sgbm_time, 1e-9):.1f} | "
                  f"{node_cpu / max(sgbm_cpu, 1e-9):.1f} | | |")
        print(f"| {name} | StereoSGBM 3-way, {disparities} disparities | {sgbm_bad:.1f} % | {sgbm_mean:.2f} | "
              f"{sgbm_time:.2f} | {sgbm_cpu:.2f} | | |")
    print(f"load average after: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Where B_DisparityGenerator's bad pixels are: the error of the left view's disparity split by kind of pixel,
beside OpenCV's StereoSGBM (3-way) on the same pixels.

    /usr/bin/python3 nodes/disparity_generator/bench/disparity_error_categories.py [--build build] [--size 1920x1080]
        [--solver-width 1024]

Kinds, each pixel with a true disparity in the first that applies:
  out of view   its match lies left of the right view's edge (x - d < 0): nothing to match
  occluded      its match is hidden in the right view by a nearer surface (z-buffer of the true disparities)
  depth edge    within 3 px of a jump of the true disparity by more than 2 px
  flat          luma standard deviation under 2 % over the 7 x 7 window around it
  far           true disparity beyond a quarter of the solver width (the coarsest level's search range)
  rest          textured, visible, away from depth edges
With --solver-width the node also runs on the pair already reduced to the solver's width (no reduction, no
upsampling), scored against the reduced truth with the threshold scaled alike (2 px of the full size).
"""

import argparse
import os
import tempfile

import cv2
import numpy as np

import stereo_pairs

KINDS = ["out of view", "occluded", "depth edge", "flat", "far", "rest"]


def kinds_of(left, truth, solver_width):
    height, width = truth.shape
    known = np.isfinite(truth)
    d = np.where(known, truth, 0.0)
    x = np.arange(width)[None, :].repeat(height, 0)
    target = x - d
    out_of_view = known & (target < 0)
    # Forward z-buffer: the nearest (largest) disparity landing on each right pixel.
    nearest = np.full((height, width), -np.inf, np.float32)
    columns = np.clip(np.round(target).astype(int), 0, width - 1)
    rows = np.arange(height)[:, None].repeat(width, 1)
    np.maximum.at(nearest, (rows[known], columns[known]), d[known])
    occluded = known & ~out_of_view & (nearest[rows, columns] > d + 1.0)
    jump = np.zeros_like(known)
    jump[:, 1:] |= np.abs(np.diff(d, axis=1)) > 2.0
    jump[1:, :] |= np.abs(np.diff(d, axis=0)) > 2.0
    edge = cv2.dilate(jump.astype(np.uint8), np.ones((7, 7), np.uint8)) > 0
    luma = cv2.cvtColor(left, cv2.COLOR_BGR2GRAY).astype(np.float32) / 255.0
    mean = cv2.blur(luma, (7, 7))
    deviation = np.sqrt(np.maximum(cv2.blur(luma * luma, (7, 7)) - mean * mean, 0.0))
    far = d > 0.25 * solver_width * width / max(width, solver_width)
    labels = np.full((height, width), -1, np.int8)
    for index, mask in reversed(list(enumerate([out_of_view, occluded, edge, deviation < 0.02, far, known]))):
        labels[mask & known] = index
    return labels


def table(title, results, labels, truth, threshold):
    known = np.isfinite(truth)
    total = int(known.sum())
    print(f"\n{title} (bad: off by more than {threshold:.2f} px; share of all known pixels in brackets)")
    print("| kind | pixels | " + " | ".join(f"{method} bad | {method} mean" for method in results) + " |")
    print("| --- | --- | " + " | ".join("--- | ---" for _ in results) + " |")
    for index, kind in enumerate(KINDS + ["all"]):
        mask = known if kind == "all" else labels == index
        count = int(mask.sum())
        if count == 0:
            continue
        cells = []
        for found in results.values():
            error = np.abs(np.where(np.isfinite(found), found, 1e9) - truth)[mask]
            bad = error > threshold
            cells.append(f"{100 * bad.mean():.1f} % ({100 * bad.sum() / total:.1f} %) | "
                         f"{np.minimum(error, 1e3).mean():.2f}")
        print(f"| {kind} | {100 * count / total:.1f} % | " + " | ".join(cells) + " |")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--size", help="scale the pairs to WIDTHxHEIGHT first")
    parser.add_argument("--solver-width", type=int, default=1024)
    parser.add_argument("--pairs", nargs="*", help="only these pairs (aloe, motorcycle)")
    parser.add_argument("--save", help="folder for the found disparities (.npy)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    for name, left, right, truth, disparities in stereo_pairs.available_pairs(args.pairs):
        if args.size:
            size = tuple(int(v) for v in args.size.split("x"))
            disparities = 16 * round(disparities * size[0] / left.shape[1] / 16)
            left, right, truth = stereo_pairs.scaled(left, right, truth, size)
        height, width = truth.shape
        solver_width = min(width, args.solver_width)
        with tempfile.TemporaryDirectory() as folder:
            node, _, seconds, _ = stereo_pairs.run_node(build, left, right, folder)
            sgbm, _, _ = stereo_pairs.run_sgbm(left, right, disparities)
            table(f"{name} {width}x{height} (node {seconds:.1f} s)", {"node": node, "SGBM": sgbm},
                  kinds_of(left, truth, solver_width), truth, 2.0)
            if args.save:
                np.save(os.path.join(args.save, f"{name}_{width}_node.npy"), node)
            if solver_width < width:
                size = (solver_width, int(np.ceil(height * solver_width / width)))
                small_left, small_right, small_truth = stereo_pairs.scaled(left, right, truth, size)
                small, _, seconds, _ = stereo_pairs.run_node(build, small_left, small_right, folder)
                table(f"{name} reduced to {size[0]}x{size[1]}, the solver's own size (node {seconds:.1f} s)",
                      {"node": small}, kinds_of(small_left, small_truth, solver_width), small_truth,
                      2.0 * solver_width / width)
                if args.save:
                    np.save(os.path.join(args.save, f"{name}_{solver_width}_node.npy"), small)


if __name__ == "__main__":
    main()

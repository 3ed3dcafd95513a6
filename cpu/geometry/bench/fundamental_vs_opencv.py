#!/usr/bin/python3
"""Robust fundamental-matrix estimation side by side with OpenCV's findFundamentalMat.

Synthetic: a 1920 x 1080 stereo pair (focal 1500 px, baseline 0.5, 3 degrees of vergence, 1 degree of
tilt), 500 matches with Gaussian noise of 0.5 px and 0 to 40 % outliers (the second position anywhere in
the frame), SEEDS seeds (the median distance over a few seeds swings by a hundredth of a pixel and more
from one set of seeds to the next). Real: ORB matches of the aloe pair, whose ground-truth disparity tells the
true correspondences (the pair is rectified: the true F makes epipolar lines horizontal).

Measured per estimator: mean symmetric epipolar distance (px) of the true correspondences to the
estimated F, inlier recall (true matches found) and precision, and the median CPU and elapsed times (ms). Ours runs in
build/bench/geometry_fundamental_tool (time measured inside it) with one worker thread, as OpenCV's call
runs on one thread, and with a worker on every processor the process may use; OpenCV's time is measured
around the call. With --baseline TOOL, a second build of the tool (an earlier version of the estimator)
runs in turn with the others, one worker, and the script reports whether both gave the same estimates.
Usage: fundamental_vs_opencv.py [build folder] [--baseline TOOL]
"""

import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

import cv2
import numpy as np

ARGS = sys.argv[1:]
BASELINE = None
if "--baseline" in ARGS:
    at = ARGS.index("--baseline")
    BASELINE = Path(ARGS[at + 1])
    del ARGS[at:at + 2]
BUILD = Path(ARGS[0] if ARGS else Path(__file__).resolve().parents[3] / "build")
TOOL = BUILD / "bench" / "geometry_fundamental_tool"
DATA = Path("/usr/share/doc/opencv-doc/examples/data")
REPEATS = 15
SEEDS = 20
THRESHOLD_PX = 2.5  # OpenCV's distance threshold; ours is its default, 3 / (720 x 576) conditioned (about 2.6 px here)


def projection(yaw_deg, pitch_deg, centre, width=1920, height=1080, focal=1500.0):
    yaw, pitch = np.radians(yaw_deg), np.radians(pitch_deg)
    ry = np.array([[np.cos(yaw), 0, np.sin(yaw)], [0, 1, 0], [-np.sin(yaw), 0, np.cos(yaw)]])
    rx = np.array([[1, 0, 0], [0, np.cos(pitch), -np.sin(pitch)], [0, np.sin(pitch), np.cos(pitch)]])
    r = rx @ ry
    k = np.array([[focal, 0, width / 2], [0, focal, height / 2], [0, 0, 1]])
    return k @ np.hstack([r, -r @ np.asarray(centre, float).reshape(3, 1)])


def fundamental_from(p1, p2):
    centre = np.linalg.svd(p1)[2][-1]
    e2 = p2 @ centre
    ex = np.array([[0, -e2[2], e2[1]], [e2[2], 0, -e2[0]], [-e2[1], e2[0], 0]])
    f = ex @ p2 @ np.linalg.pinv(p1)
    return f / np.linalg.norm(f)


def synthetic(seed, outlier_fraction, count=500, noise=0.5):
    rng = np.random.default_rng(seed)
    p1, p2 = projection(0, 0, (0, 0, 0)), projection(-3, 1, (0.5, 0, 0))
    depth = rng.uniform(6, 15, count)
    points = np.stack([rng.uniform(-3, 3, count) * depth / 10, rng.uniform(-1.8, 1.8, count) * depth / 10, depth,
                       np.ones(count)], axis=1)
    x1 = points @ p1.T
    x2 = points @ p2.T
    exact1, exact2 = x1[:, :2] / x1[:, 2:], x2[:, :2] / x2[:, 2:]
    noisy1 = exact1 + rng.normal(0, noise, exact1.shape)
    noisy2 = exact2 + rng.normal(0, noise, exact2.shape)
    outlier = rng.uniform(0, 1, count) < outlier_fraction
    noisy2[outlier] = np.stack([rng.uniform(0, 1920, outlier.sum()), rng.uniform(0, 1080, outlier.sum())], axis=1)
    return (1920, 1080), noisy1, noisy2, ~outlier, exact1, exact2


def aloe_matches():
    left = cv2.imread(str(DATA / "aloeL.jpg"), cv2.IMREAD_GRAYSCALE)
    right = cv2.imread(str(DATA / "aloeR.jpg"), cv2.IMREAD_GRAYSCALE)
    truth = cv2.imread(str(DATA / "aloeGT.png"), cv2.IMREAD_GRAYSCALE).astype(float)
    orb = cv2.ORB_create(3000)
    k1, d1 = orb.detectAndCompute(left, None)
    k2, d2 = orb.detectAndCompute(right, None)
    matches = cv2.BFMatcher(cv2.NORM_HAMMING, crossCheck=True).match(d1, d2)
    x1 = np.array([k1[m.queryIdx].pt for m in matches])
    x2 = np.array([k2[m.trainIdx].pt for m in matches])
    # Ground truth: x2 = x1 - disparity on the same row (0 = unknown).
    d = truth[np.clip(x1[:, 1].round().astype(int), 0, truth.shape[0] - 1),
              np.clip(x1[:, 0].round().astype(int), 0, truth.shape[1] - 1)]
    known = d > 0
    x1, x2, d = x1[known], x2[known], d[known]
    correct = (np.abs(x2[:, 0] - (x1[:, 0] - d)) < 2.0) & (np.abs(x2[:, 1] - x1[:, 1]) < 2.0)
    exact1 = x1[correct]
    exact2 = np.stack([exact1[:, 0] - d[correct], exact1[:, 1]], axis=1)
    return (left.shape[1], left.shape[0]), x1, x2, correct, exact1, exact2


def epipolar_distance(f, a, b):
    a_h = np.hstack([a, np.ones((len(a), 1))])
    b_h = np.hstack([b, np.ones((len(b), 1))])
    l2 = a_h @ f.T  # lines in the second image
    l1 = b_h @ f  # lines in the first image
    d2 = np.abs(np.sum(l2 * b_h, axis=1)) / np.hypot(l2[:, 0], l2[:, 1])
    d1 = np.abs(np.sum(l1 * a_h, axis=1)) / np.hypot(l1[:, 0], l1[:, 1])
    return float(np.mean((d1 + d2) / 2))


def ours(size, x1, x2, workers, tool=TOOL):
    lines = [f"{size[0]} {size[1]} {len(x1)} {workers} {REPEATS}"]
    lines += [f"{a[0]:.4f} {a[1]:.4f} {b[0]:.4f} {b[1]:.4f}" for a, b in zip(x1, x2)]
    out = subprocess.run([str(tool)], input="\n".join(lines), capture_output=True, text=True, check=True).stdout.split()
    f = np.array([float(v) for v in out[:9]]).reshape(3, 3)
    return f, (float(out[9]), float(out[10])), np.array([v == "1" for v in out[11:]])


def opencv(x1, x2, method):
    elapsed, cpu = [], []
    for _ in range(REPEATS):
        start, start_cpu = time.perf_counter(), time.thread_time()
        f, mask = cv2.findFundamentalMat(x1, x2, method, THRESHOLD_PX, 0.999, 2000)
        elapsed.append((time.perf_counter() - start) * 1000)
        cpu.append((time.thread_time() - start_cpu) * 1000)
    times = (statistics.median(elapsed), statistics.median(cpu))
    if f is None or f.shape != (3, 3):
        return None, times, np.zeros(len(x1), bool)
    return f, times, mask.ravel().astype(bool)


def evaluate(f, times, inliers, truth, exact1, exact2):
    if f is None:
        return float("nan"), 0.0, 0.0, times, None
    distance = epipolar_distance(f, exact1, exact2)
    recall = (inliers & truth).sum() / max(1, truth.sum())
    precision = (inliers & truth).sum() / max(1, inliers.sum())
    return distance, recall, precision, times, (f.tobytes(), inliers.tobytes())


def main():
    if not TOOL.exists():
        sys.exit(f"{TOOL} missing: build the target geometry_fundamental_tool first")
    cv2.setNumThreads(1)
    workers = len(os.sched_getaffinity(0))
    estimators = [("ours, 1 worker", lambda s, a, b: ours(s, a, b, 1)),
                  (f"ours, {workers} workers", lambda s, a, b: ours(s, a, b, workers)),
                  *([("baseline, 1 worker", lambda s, a, b: ours(s, a, b, 1, BASELINE))] if BASELINE else []),
                  ("OpenCV RANSAC", lambda s, a, b: opencv(a, b, cv2.FM_RANSAC)),
                  ("OpenCV USAC_MAGSAC", lambda s, a, b: opencv(a, b, cv2.USAC_MAGSAC))]
    cases = [(f"synthetic {pct} % outliers", [synthetic(seed, pct / 100) for seed in range(SEEDS)]) for pct in (0, 20, 40)]
    cases.append(("aloe (real, ORB)", [aloe_matches()]))
    loads = [os.getloadavg()[0]]
    same, compared = 0, 0
    # CPU time: that of the calling thread for OpenCV's single-threaded call, that of the whole process for
    # ours (all workers); with one worker both are the estimate's own time, little changed by other load.
    print("| case | estimator | epipolar distance px (median) | inlier recall | inlier precision | CPU ms (median) "
          "| elapsed ms (median) | CPU / USAC_MAGSAC | elapsed / USAC_MAGSAC |")
    print("|---|---|---|---|---|---|---|---|---|")
    for title, scenes in cases:
        # Scene by scene, every estimator in turn, so that a change of load touches all of them.
        rows = {name: [] for name, _ in estimators}
        for size, a, b, truth, e1, e2 in scenes:
            for name, run in estimators:
                rows[name].append(evaluate(*run(size, a, b), truth, e1, e2))
            if BASELINE:
                compared += 1
                same += rows["ours, 1 worker"][-1][4] == rows["baseline, 1 worker"][-1][4]
        loads.append(os.getloadavg()[0])
        magsac = [statistics.median(r[3][i] for r in rows["OpenCV USAC_MAGSAC"]) for i in (0, 1)]
        for name, _ in estimators:
            r = rows[name]
            elapsed, cpu = (statistics.median(x[3][i] for x in r) for i in (0, 1))
            print(f"| {title} | {name} | {statistics.median(x[0] for x in r):.3f} | "
                  f"{statistics.median(x[1] for x in r):.3f} | {statistics.median(x[2] for x in r):.3f} | "
                  f"{cpu:.2f} | {elapsed:.2f} | {cpu / magsac[1]:.1f} | {elapsed / magsac[0]:.1f} |")
    print(f"\nLoad average {min(loads):.0f} to {max(loads):.0f} on {os.cpu_count()} processors, {workers} usable.")
    if BASELINE:
        print(f"Estimates (F bit for bit and the inliers) the same as the baseline's in {same} of {compared} scenes.")


if __name__ == "__main__":
    main()

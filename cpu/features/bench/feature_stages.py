#!/usr/bin/python3
"""Where the keypoint pipeline loses its matches: stage by stage, beside OpenCV's SIFT.

Usage: /usr/bin/python3 feature_stages.py BUILD_DIR [KEYPOINTS]

KEYPOINTS is a number of keypoint locations (4000 by default) or response:R, every candidate whose corner
response reaches R (at the detector's separation of 2).

On the cases of features_vs_opencv.py (a real image and its warp by a known homography or stereo shift)
it prints, for ours (build/bench/features_stages_tool) and for SIFT:
- the time of each stage for the pair (medians of five runs) and the keypoint counts;
- repeatability: of the distinct keypoint locations of the left image that the motion keeps inside the
  right image, the share with a right keypoint within 0.5, 1, 2 and 3 pixels of the mapped position;
- distinctiveness: of the left keypoints that have a right keypoint within 1 pixel, the share whose
  exact nearest descriptor (brute force) lies within 1 pixel, and the share that also passes the
  ratio test at 0.8 (the second distance skipping keypoints at the nearest one's location);
- for ours, the mutual ratio-test matches of the k-d tree search (leaf limit 200) beside those of an
  exact search: how many, how many correct.
"""
import os
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from features_vs_opencv import cases, write_raw  # noqa: E402

SIZE = (1920, 1080)


def mapped(points, h):
    p = np.hstack([points, np.ones((len(points), 1))]) @ h.T
    return p[:, :2] / p[:, 2:3]


def nearest_distances(a, b):
    """Distance from every point of a to the nearest point of b (brute force)."""
    found = cv2.BFMatcher(cv2.NORM_L2).match(a.astype(np.float32), b.astype(np.float32))
    return np.array([m.distance for m in sorted(found, key=lambda m: m.queryIdx)])


def repeatability(left, right, h):
    """Shares of distinct left locations inside the right image with a right location within 0.5..3 px."""
    a = np.unique(left, axis=0)
    b = np.unique(right, axis=0)
    m = mapped(a, h)
    inside = (m[:, 0] >= 0) & (m[:, 1] >= 0) & (m[:, 0] < SIZE[0]) & (m[:, 1] < SIZE[1])
    d = nearest_distances(m[inside], b)
    return len(a), [float((d <= t).mean()) for t in (0.5, 1.0, 2.0, 3.0)]


def exact_matches(dl, dr, pl, pr, ratio=0.8):
    """Nearest right descriptor of every left one, the ratio test's verdict (second neighbour at another
    location), by brute force."""
    nearest = np.empty(len(dl), dtype=int)
    passed = np.zeros(len(dl), dtype=bool)
    for row in cv2.BFMatcher(cv2.NORM_L2).knnMatch(dl, dr, k=6):
        first = row[0]
        nearest[first.queryIdx] = first.trainIdx
        for other in row[1:]:
            if np.any(pr[other.trainIdx] != pr[first.trainIdx]):
                passed[first.queryIdx] = ratio * other.distance > first.distance
                break
    return nearest, passed


def distinctiveness(pl, pr, dl, dr, h):
    """Of the left keypoints with a right keypoint within 1 px: the share whose exact nearest descriptor
    is correct, and whose ratio test passes too; then the exact matches themselves."""
    m = mapped(pl, h)
    repeatable = nearest_distances(m, pr) <= 1.0
    nearest, passed = exact_matches(dl, dr, pl, pr)
    correct = np.linalg.norm(pr[nearest] - m, axis=1) <= 1.0
    r = repeatable
    return float(correct[r].mean()), float((correct & passed)[r].mean()), nearest, passed, correct


def ours(tool, left, right, folder, count):
    paths = write_raw(folder, left, right)
    prefix = os.path.join(folder, "stages")
    text = subprocess.run([tool, *paths, prefix, str(count)], check=True, capture_output=True, text=True).stdout
    stages, counts = {}, []
    for line in text.splitlines():
        key, value = line.split()
        if key in ("candidates", "keypoints"):
            counts.append((key, int(value)))
        else:
            stages[key] = float(value)
    sides = []
    for side in ("left", "right"):
        kp = np.loadtxt(prefix + f"_{side}.txt", ndmin=2)
        desc = np.fromfile(prefix + f"_{side}.desc", dtype=np.float32).reshape(len(kp), -1)
        sides.append((kp[:, :2] - 0.5, desc, kp[:, 2]))
    pairs = np.loadtxt(prefix + "_matches.txt", ndmin=2, dtype=int).reshape(-1, 2)
    return stages, counts, sides, pairs


def sift(left, right):
    detector = cv2.SIFT_create()
    times = {"detect": [], "describe": [], "match": []}
    for _ in range(5):
        t0 = time.perf_counter()
        kl = detector.detect(left, None)
        kr = detector.detect(right, None)
        t1 = time.perf_counter()
        kl, dl = detector.compute(left, kl)
        kr, dr = detector.compute(right, kr)
        t2 = time.perf_counter()
        cv2.BFMatcher(cv2.NORM_L2).knnMatch(dl, dr, k=2)
        t3 = time.perf_counter()
        for key, value in zip(times, (t1 - t0, t2 - t1, t3 - t2)):
            times[key].append(1000.0 * value)
    stages = {key: float(np.median(v)) for key, v in times.items()}
    sides = [(np.array([k.pt for k in kps]), d.astype(np.float32) / 512.0) for kps, d in ((kl, dl), (kr, dr))]
    return stages, sides


def main():
    tool = os.path.join(sys.argv[1], "bench", "features_stages_tool")
    count = sys.argv[2] if len(sys.argv) > 2 else "4000"
    cv2.setNumThreads(os.cpu_count())
    with tempfile.TemporaryDirectory() as folder:
        for name, image, h, _ in cases():
            right = cv2.warpPerspective(image, h, SIZE, flags=cv2.INTER_LINEAR)
            print(f"\n## {name}")
            stages, counts, (l, r), pairs = ours(tool, image, right, folder, count)
            whole = sum(v for k, v in stages.items() if k not in ("maps", "search") and not k.endswith("_cpu"))
            print("ours, ms per pair: " + ", ".join(f"{k} {stages[k]:.0f}" for k in
                  ("pyramid", "detector", "maps", "search", "descriptors", "trees", "matching")) +
                  f", total {whole:.0f} (maps and search are parts of the detector)")
            print("ours, counts: " + ", ".join(f"{k} {v}" for k, v in counts))
            n, rep = repeatability(l[0], r[0], h)
            print(f"ours, repeatability of {n} locations within 0.5/1/2/3 px: " + " / ".join(f"{x:.3f}" for x in rep))
            for level in sorted(set(l[2].astype(int))):
                at = l[2] == level
                n_level, rep_level = repeatability(l[0][at], r[0], h)
                print(f"  level {level}: {n_level} locations, " + " / ".join(f"{x:.3f}" for x in rep_level))
            nn, nn_ratio, nearest, passed, correct = distinctiveness(l[0], r[0], l[1], r[1], h)
            print(f"ours, of repeatable keypoints: exact nearest correct {nn:.3f}, and passes ratio {nn_ratio:.3f}")
            back_nearest, back_pass = exact_matches(r[1], l[1], r[0], l[0], ratio=1.0)
            mutual = passed & back_pass[nearest] & (back_nearest[nearest] == np.arange(len(nearest)))
            m = mapped(l[0], h)
            tree_correct = np.linalg.norm(r[0][pairs[:, 1]] - m[pairs[:, 0]], axis=1) <= 1.0
            print(f"ours, mutual ratio matches: exact search {int(mutual.sum())} ({int((mutual & correct).sum())} correct), "
                  f"k-d tree {len(pairs)} ({int(tree_correct.sum())} correct)")

            stages, (sl, sr) = sift(image, right)
            print("SIFT, ms per pair: " + ", ".join(f"{k} {v:.0f}" for k, v in stages.items()) +
                  f", total {sum(stages.values()):.0f}")
            n, rep = repeatability(sl[0], sr[0], h)
            print(f"SIFT, {len(sl[0])} keypoints; repeatability of {n} locations within 0.5/1/2/3 px: " +
                  " / ".join(f"{x:.3f}" for x in rep))
            nn, nn_ratio, _, _, _ = distinctiveness(sl[0], sr[0], sl[1], sr[1], h)
            print(f"SIFT, of repeatable keypoints: exact nearest correct {nn:.3f}, and passes ratio {nn_ratio:.3f}")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Keypoint matching beside OpenCV's SIFT and ORB on real images with a known motion.

Usage: /usr/bin/python3 features_vs_opencv.py BUILD_DIR

Each case warps a real image (1920 x 1080 grey) by a known homography or stereo shift. OpenCV's SIFT and
ORB match the pair by descriptor with the ratio test at 0.8 (brute force). Ours runs the solver's road:
each image a camera, multi-scale Harris keypoints with their descriptors, and the camera matcher
(mutual ratio test at 0.8, then uniqueness; "+ model" adds the robust model check before uniqueness,
a homography for the homography cases and a fundamental matrix for the stereo shift). A match is
correct when the right position lies within 1 pixel of the true position of the left one. Times are
medians of five runs of detection, description and matching of the pair.

Usage: /usr/bin/python3 features_vs_opencv.py BUILD_DIR [KEYPOINTS]
"""
import os
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np

DATA = "/usr/share/doc/opencv-doc/examples/data"


def load(name):
    image = cv2.imread(os.path.join(DATA, name), cv2.IMREAD_GRAYSCALE)
    return cv2.resize(image, (1920, 1080), interpolation=cv2.INTER_AREA)


def cases():
    aloe = load("aloeL.jpg")
    angle, scale = np.deg2rad(12.0), 0.85
    c, s = scale * np.cos(angle), scale * np.sin(angle)
    h = np.array([[c, -s, 260.0], [s, c, -90.0], [2e-5, 1e-5, 1.0]])
    yield "homography (rotation 12 deg, scale 0.85, perspective)", aloe, h, "homography"
    shift = np.array([[1.0, 0.0, -23.4], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]])
    yield "stereo shift (23.4 px)", aloe, shift, "fundamental"
    box = load("graf1.png")
    h2 = np.array([[0.9, 0.05, 40.0], [-0.04, 0.95, 30.0], [1e-5, -2e-5, 1.0]])
    yield "second image, mild homography", box, h2, "homography"


def score(matches, h):
    """Correct matches and the share of wrong ones; positions in OpenCV's convention."""
    if len(matches) == 0:
        return 0, 0.0
    left = np.hstack([matches[:, :2], np.ones((len(matches), 1))])
    mapped = left @ h.T
    mapped = mapped[:, :2] / mapped[:, 2:3]
    error = np.linalg.norm(mapped - matches[:, 2:4], axis=1)
    correct = int((error <= 1.0).sum())
    return correct, 1.0 - correct / len(matches)


def opencv(detector, norm, left, right):
    times = []
    for _ in range(5):
        start = time.perf_counter()
        kl, dl = detector.detectAndCompute(left, None)
        kr, dr = detector.detectAndCompute(right, None)
        pairs = cv2.BFMatcher(norm).knnMatch(dl, dr, k=2)
        good = [p[0] for p in pairs if len(p) == 2 and p[0].distance < 0.8 * p[1].distance]
        times.append(time.perf_counter() - start)
    matches = np.array([[*kl[m.queryIdx].pt, *kr[m.trainIdx].pt] for m in good]).reshape(-1, 4)
    return matches, 1000.0 * float(np.median(times)), len(kl)


def write_raw(folder, left, right):
    """The pair as the tools read it (int32 width and height, then float32 values in [0, 1]); the paths."""
    paths = []
    for name, image in (("left", left), ("right", right)):
        path = os.path.join(folder, name + ".raw")
        with open(path, "wb") as out:
            out.write(np.array(image.shape[::-1], dtype=np.int32).tobytes())
            out.write((image.astype(np.float32) / 255.0).tobytes())
        paths.append(path)
    return paths


def ours(tool, left, right, folder, count, model):
    paths = write_raw(folder, left, right)
    result = os.path.join(folder, "matches.txt")
    subprocess.run([tool, *paths, result, str(count), model], check=True)
    with open(result) as lines:
        milliseconds, count, _ = lines.readline().split()
        matches = np.loadtxt(lines, ndmin=2).reshape(-1, 4) - 0.5  # pixel centres at integers
    return matches, float(milliseconds), int(count)


def main():
    tool = os.path.join(sys.argv[1], "bench", "features_match_tool")
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 4000
    cv2.setNumThreads(os.cpu_count())
    print("| case | method | keypoints (left) | matches | correct | wrong share | time per pair (ms) |")
    print("|---|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as folder:
        for name, image, h, model in cases():
            right = cv2.warpPerspective(image, h, (1920, 1080), flags=cv2.INTER_LINEAR)
            runs = [
                ("ours", ours(tool, image, right, folder, count, "none")),
                ("ours + model", ours(tool, image, right, folder, count, model)),
                ("SIFT", opencv(cv2.SIFT_create(), cv2.NORM_L2, image, right)),
                ("ORB", opencv(cv2.ORB_create(nfeatures=4000), cv2.NORM_HAMMING, image, right)),
            ]
            for method, (matches, ms, keypoints) in runs:
                correct, wrong = score(matches, h)
                print(f"| {name} | {method} | {keypoints} | {len(matches)} | {correct} | {wrong:.3f} | {ms:.0f} |")


if __name__ == "__main__":
    main()

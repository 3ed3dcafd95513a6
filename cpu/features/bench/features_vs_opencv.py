#!/usr/bin/python3
"""Keypoint matching beside OpenCV's SIFT and ORB on real images with a known motion.

Usage: /usr/bin/python3 features_vs_opencv.py BUILD_DIR [--keypoints response|response:R|sift|N|all] [--separation S]
                                              [--rounds R] [--before TOOL] [--before-keypoints K]
                                              [--before-separation S]

Each case warps a real image (1920 x 1080 grey) by a known homography or stereo shift. OpenCV's SIFT and
ORB match the pair by descriptor with the ratio test at 0.8 (brute force). Ours runs the solver's road:
each image a camera, multi-scale Harris keypoints with their descriptors, and the camera matcher
(mutual ratio test at 0.8, then uniqueness, then the right keypoints placed by window tracking of the
left ones; "+ model" adds the robust model check before uniqueness, a homography for the homography
cases and a fundamental matrix for the stereo shift; "untracked" leaves out the placement). A match is
correct when the right position lies within 1 pixel of the true position of the left one; the wrong
ones are split into those within 3 pixels (misplaced) and the rest (gross). The methods run in turn,
round after round (R rounds, 5 by default), so the machine's load falls on all of them alike; times are
medians over the rounds of detection, description and matching of the pair. --before adds the rows of
another build of the match tool (the same road before a change), run in the same rounds.

How many keypoints ours detects is the caller's choice (the solver asks for 1000 locations a view); SIFT's
count follows from its contrast threshold and the picture (2812 to 21410 on these pairs). By default
(--keypoints response) ours takes every candidate whose corner response reaches the detector's
faint-corner response (MultiScaleHarrisParameters::FAINT_RESPONSE), at no separation (--separation 0:
the keypoints one structure gives at neighbouring levels all kept): like SIFT's contrast threshold, one rule
for every picture, so a flat or enlarged picture gets fewer keypoints than a detailed one. response:R sets
another response; "sift" asks, on each pair, for as many locations as SIFT finds in the left image; N asks
for N locations on every pair; "all" takes every candidate that keeps the separation. --before runs another
build of the match tool with its own budget and separation (by default SIFT's count at the solver's
separation of 2, the benchmark's setting before the response rule).
"""
import os
import argparse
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
    """Correct matches, the share of wrong ones, and the share of the wrong ones beyond 3 pixels."""
    if len(matches) == 0:
        return 0, 0.0, 0.0
    left = np.hstack([matches[:, :2], np.ones((len(matches), 1))])
    mapped = left @ h.T
    mapped = mapped[:, :2] / mapped[:, 2:3]
    error = np.linalg.norm(mapped - matches[:, 2:4], axis=1)
    correct = int((error <= 1.0).sum())
    wrong = len(matches) - correct
    gross = int((error > 3.0).sum())
    return correct, wrong / len(matches), gross / wrong if wrong else 0.0


def opencv(detector, norm, left, right):
    """One run: the ratio-test matches in OpenCV's convention, milliseconds, left keypoints."""
    start = time.perf_counter()
    kl, dl = detector.detectAndCompute(left, None)
    kr, dr = detector.detectAndCompute(right, None)
    pairs = cv2.BFMatcher(norm).knnMatch(dl, dr, k=2)
    good = [p[0] for p in pairs if len(p) == 2 and p[0].distance < 0.8 * p[1].distance]
    milliseconds = 1000.0 * (time.perf_counter() - start)
    matches = np.array([[*kl[m.queryIdx].pt, *kr[m.trainIdx].pt] for m in good]).reshape(-1, 4)
    return matches, milliseconds, len(kl)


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


def ours(tool, paths, folder, keypoints, model, separation, untracked=False):
    """One run of the match tool: its matches (pixel centres at integers), milliseconds, left keypoints."""
    result = os.path.join(folder, "matches.txt")
    subprocess.run([tool, *paths, result, str(keypoints), model, str(separation)] + (["untracked"] if untracked else []),
                   check=True)
    with open(result) as lines:
        milliseconds, count, _ = lines.readline().split()
        matches = np.loadtxt(lines, ndmin=2).reshape(-1, 4) - 0.5
    return matches, float(milliseconds), int(count)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--keypoints", default="response")
    parser.add_argument("--separation", type=int, default=0)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--before")
    parser.add_argument("--before-keypoints", default="sift")
    parser.add_argument("--before-separation", type=int, default=2)
    args = parser.parse_args()
    tool = os.path.join(args.build, "bench", "features_match_tool")
    cv2.setNumThreads(os.cpu_count())
    before = f" (before: {args.before_keypoints}, separation {args.before_separation})" if args.before else ""
    print(f"keypoints {args.keypoints}, separation {args.separation}{before}, {args.rounds} rounds, "
          f"load average {os.getloadavg()[0]:.1f} at the start")
    print("| case | method | keypoints (left) | matches | correct | wrong share | gross share of wrong | time per pair (ms) |")
    print("|---|---|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as folder:
        for name, image, h, model in cases():
            right = cv2.warpPerspective(image, h, (1920, 1080), flags=cv2.INTER_LINEAR)
            paths = write_raw(folder, image, right)
            sift_count = len(cv2.SIFT_create().detect(image, None))
            count = sift_count if args.keypoints == "sift" else args.keypoints
            before_count = sift_count if args.before_keypoints == "sift" else args.before_keypoints
            methods = [("ours", lambda: ours(tool, paths, folder, count, "none", args.separation)),
                       ("ours + model", lambda: ours(tool, paths, folder, count, model, args.separation)),
                       ("ours + model, untracked",
                        lambda: ours(tool, paths, folder, count, model, args.separation, True))]
            if args.before:
                methods.append(("before + model",
                                lambda: ours(args.before, paths, folder, before_count, model, args.before_separation)))
            methods += [("SIFT", lambda: opencv(cv2.SIFT_create(), cv2.NORM_L2, image, right)),
                        ("ORB", lambda: opencv(cv2.ORB_create(nfeatures=4000), cv2.NORM_HAMMING, image, right))]
            results = {method: [] for method, _ in methods}
            for _ in range(args.rounds):
                for method, run in methods:
                    results[method].append(run())
            for method, _ in methods:
                matches, _, keypoints = results[method][-1]
                milliseconds = float(np.median([r[1] for r in results[method]]))
                correct, wrong, gross = score(matches, h)
                print(f"| {name} | {method} | {keypoints} | {len(matches)} | {correct} | {wrong:.3f} | {gross:.2f} "
                      f"| {milliseconds:.0f} |")
    print(f"load average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    main()

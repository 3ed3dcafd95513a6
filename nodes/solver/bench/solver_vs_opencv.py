#!/usr/bin/python3
"""The analysis of one B_Solver key at 1920 x 1080 beside OpenCV's SIFT with findFundamentalMat.

Run with /usr/bin/python3 (OpenCV 4.6 from Debian):  solver_vs_opencv.py BUILD_DIR [RUNS] [EARLIER_BUILD_DIR]

The aloe pair (rectified: a match's two positions share a row) is resized to 1920 x 1080 and its right
view turned by 0.3 degrees about the centre and moved down by 3 pixels. Ours: `tembra execute` of a script
Read -> B_Solver at frame 1 (a fresh analysis each run), the matches read back from the saved script by
the test node ZkSolverReader. The time is the execution (the image read included): the wall time of
`tembra execute` less that of executing the reader on the script before analysis (start-up and
plug-in loading). OpenCV: SIFT keypoints and descriptors of both views, brute-force matching with the ratio test at
0.8, then the RANSAC fundamental matrix (1 pixel, 0.99) keeps the inliers; timed from the loaded grey
images. For both, the vertical residual of a match is the row difference once the known turn and shift
are undone; a match is correct within 1 pixel. Medians over RUNS runs (default 3), each run analysing with the
earlier build (when one is given), then this one, then OpenCV.
"""
import json
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np

WIDTH, HEIGHT = 1920, 1080
TURN_DEGREES, SHIFT = 0.3, 3.0
ALOE = "/usr/share/doc/opencv-doc/examples/data"


def turned(points, sign):
    """Image positions (x right, y down) of the right view carried by the turn and shift (sign 1) or back."""
    a = math.radians(sign * TURN_DEGREES)
    c = np.array([WIDTH / 2.0, HEIGHT / 2.0])
    rotation = np.array([[math.cos(a), -math.sin(a)], [math.sin(a), math.cos(a)]])
    shift = np.array([0.0, SHIFT])
    if sign > 0:
        return (points - c) @ rotation.T + c + shift
    return (points - shift - c) @ rotation.T + c


def make_pair(folder):
    left = cv2.resize(cv2.imread(os.path.join(ALOE, "aloeL.jpg")), (WIDTH, HEIGHT), interpolation=cv2.INTER_AREA)
    right = cv2.resize(cv2.imread(os.path.join(ALOE, "aloeR.jpg")), (WIDTH, HEIGHT), interpolation=cv2.INTER_AREA)
    # warpAffine maps pixel centres at integers: the turn about the centre c in those coordinates.
    a = math.radians(TURN_DEGREES)
    c = np.array([WIDTH / 2.0 - 0.5, HEIGHT / 2.0 - 0.5])
    rotation = np.array([[math.cos(a), -math.sin(a)], [math.sin(a), math.cos(a)]])
    offset = c - rotation @ c + np.array([0.0, SHIFT])
    moved = cv2.warpAffine(right, np.hstack([rotation, offset[:, None]]), (WIDTH, HEIGHT), flags=cv2.INTER_CUBIC,
                           borderMode=cv2.BORDER_REFLECT)
    cv2.imwrite(os.path.join(folder, "pair_left.png"), left)
    cv2.imwrite(os.path.join(folder, "pair_right.png"), moved)
    return cv2.cvtColor(left, cv2.COLOR_BGR2GRAY), cv2.cvtColor(moved, cv2.COLOR_BGR2GRAY)


def residuals(left, right):
    """Row differences of matches (image positions, pixel centres at +0.5) once the turn and shift are undone."""
    if len(left) == 0:
        return np.zeros(0)
    return np.abs(turned(np.asarray(right), -1.0)[:, 1] - np.asarray(left)[:, 1])


def write_script(folder):
    solver = {"class": "B_Solver4_0", "name": "Solver", "inputs": ["Pair"]}
    script = {"views": ["left", "right"], "first_frame": 1, "last_frame": 1, "format": [WIDTH, HEIGHT, 1.0],
              "nodes": [{"class": "Read", "name": "Pair", "inputs": [], "knobs": {"file": "pair_%V.png"}}, solver,
                        {"class": "ZkSolverReader", "name": "Reader", "inputs": ["Solver"],
                         "knobs": {"file": "report.txt"}}]}
    with open(os.path.join(folder, "script.json"), "w") as out:
        json.dump(script, out)


def tembra(build, folder, *arguments):
    env = dict(os.environ, TEMBRA_PLUGIN_PATH=os.path.join(build, "test-plugins"))
    start = time.perf_counter()
    done = subprocess.run([os.path.join(build, "bin", "tembra"), *arguments], cwd=folder, env=env,
                          capture_output=True, text=True)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("tembra %s failed:\n%s%s" % (" ".join(arguments), done.stdout, done.stderr))
    return elapsed


def ours_once(build, folder):
    """One fresh analysis: (execution time, tembra start-up time)."""
    write_script(folder)
    baseline = tembra(build, folder, "execute", "script.json", "Reader")
    return tembra(build, folder, "execute", "script.json", "Solver"), baseline


def ours_matches(build, folder):
    """The matches of the last analysis in folder, as image positions (left, right)."""
    tembra(build, folder, "execute", "script.json", "Reader")
    left, right = [], []
    with open(os.path.join(folder, "report.txt")) as report:
        for line in report:
            word = line.split()
            if word and word[0] == "match":
                # Host positions have y up: image row position = HEIGHT - y.
                left.append((float(word[1]), HEIGHT - float(word[2])))
                right.append((float(word[3]), HEIGHT - float(word[4])))
    return left, right


def sift_once(grey_left, grey_right):
    start = time.perf_counter()
    detector = cv2.SIFT_create()
    kl, dl = detector.detectAndCompute(grey_left, None)
    kr, dr = detector.detectAndCompute(grey_right, None)
    pairs = cv2.BFMatcher(cv2.NORM_L2).knnMatch(dl, dr, k=2)
    good = [p[0] for p in pairs if len(p) == 2 and p[0].distance < 0.8 * p[1].distance]
    left = np.float32([kl[m.queryIdx].pt for m in good])
    right = np.float32([kr[m.trainIdx].pt for m in good])
    _, inliers = cv2.findFundamentalMat(left, right, cv2.FM_RANSAC, 1.0, 0.99)
    keep = inliers.ravel().astype(bool)
    # OpenCV positions put pixel centres at integers.
    return time.perf_counter() - start, left[keep] + 0.5, right[keep] + 0.5


def row(name, seconds, left, right):
    r = residuals(left, right)
    within = int(np.sum(r < 1.0))
    print("| %s | %.2f s | %d | %d | %.3f | %.3f px | %.3f px |" % (
        name, seconds, len(r), within, 1.0 - within / max(len(r), 1), float(np.median(r)) if len(r) else float("nan"),
        float(np.percentile(r, 90)) if len(r) else float("nan")))
    return within


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    earlier = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None
    builds = ([("B_Solver, earlier build", earlier)] if earlier else []) + [("B_Solver", build)]
    folder = tempfile.mkdtemp(prefix="solver_bench_")
    try:
        grey_left, grey_right = make_pair(folder)
        times = {name: [] for name, _ in builds}
        startups, sift_times = [], []
        matches = {}
        for _ in range(runs):
            for name, path in builds:
                seconds, startup = ours_once(path, folder)
                times[name].append(seconds)
                startups.append(startup)
                matches[name] = ours_matches(path, folder)
            seconds, sift_left, sift_right = sift_once(grey_left, grey_right)
            sift_times.append(seconds)
        startup = statistics.median(startups)
        print("aloe at %dx%d, right view turned %.1f degrees and moved %.0f px; medians of %d interleaved runs "
              "(load %.0f); tembra start-up %.2f s, not counted" % (
                  WIDTH, HEIGHT, TURN_DEGREES, SHIFT, runs, os.getloadavg()[0], startup))
        print("| method | time per key | matches | within 1 px | wrong share | median row residual | 90th percentile |")
        print("|---|---|---|---|---|---|---|")
        sift_seconds = statistics.median(sift_times)
        within = {}
        for name, _ in builds:
            within[name] = row(name, statistics.median(times[name]) - startup, *matches[name])
        sift_within = row("SIFT + findFundamentalMat", sift_seconds, sift_left, sift_right)
        for name, _ in builds:
            print("ratios %s / SIFT: time %.2f, correct matches %.2f" % (
                name, (statistics.median(times[name]) - startup) / sift_seconds, within[name] / max(sift_within, 1)))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()

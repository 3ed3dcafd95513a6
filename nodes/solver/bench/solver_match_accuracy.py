#!/usr/bin/python3
"""How right B_Solver's automatic matches are, against the true disparity of real rectified pairs.

Run with /usr/bin/python3 (OpenCV from Debian reads the images):
    solver_match_accuracy.py BUILD_DIR [EARLIER_BUILD_DIR]

Pairs: aloe at its full 1282 x 1110 (opencv-doc) and motorcycle doubled to 1482 x 1000 (python3-skimage), each
with its right view turned by 0.4 degrees about the centre and moved up by 3 px by a host CornerPin2D, as
the aligner's aloe test does. `tembra execute` analyses one key with B_Solver (no user matches) and a test
reader writes the matches out. Per match, once the known turn and shift are undone: its row error (the pair is
rectified: a true match lies on its left position's row), its column error against the true disparity at
its left position, and whether it sits at a depth edge (the true disparity spans more than 4 px over the
13 x 13 pixels around it). With an earlier build, the matches it made that this build does not are split
into wrong ones (over 0.3 px off the row, over 3 px off the column, or at a depth edge) and good ones.
"""
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

import cv2
import numpy as np

TURN_DEGREES, SHIFT = 0.4, 3.0
OPENCV_DATA = "/usr/share/doc/opencv-doc/examples/data"
SKIMAGE_DATA = "/usr/lib/python3/dist-packages/skimage/data"


def aloe():
    truth = cv2.imread(f"{OPENCV_DATA}/aloeGT.png", cv2.IMREAD_GRAYSCALE).astype(np.float64)
    truth[truth <= 0] = np.nan
    return cv2.imread(f"{OPENCV_DATA}/aloeL.jpg"), cv2.imread(f"{OPENCV_DATA}/aloeR.jpg"), truth


def motorcycle():
    size = (1482, 1000)
    views = [cv2.resize(cv2.imread(f"{SKIMAGE_DATA}/motorcycle_{v}.png"), size, interpolation=cv2.INTER_CUBIC)
             for v in ("left", "right")]
    truth = np.load(f"{SKIMAGE_DATA}/motorcycle_disp.npz")["arr_0"].astype(np.float64)
    truth[~np.isfinite(truth)] = np.nan
    return views[0], views[1], cv2.resize(truth, size, interpolation=cv2.INTER_NEAREST) * 2.0


class Turn:
    """The turn about the format centre and the shift up, in host positions (y up)."""

    def __init__(self, width, height):
        self.centre = (width / 2.0, height / 2.0)

    def apply(self, x, y, sign):
        a = math.radians(sign * TURN_DEGREES)
        cx, cy = self.centre
        if sign < 0:
            y -= SHIFT
        qx = cx + math.cos(a) * (x - cx) - math.sin(a) * (y - cy)
        qy = cy + math.sin(a) * (x - cx) + math.cos(a) * (y - cy)
        return qx, qy + (SHIFT if sign > 0 else 0.0)


def write_script(folder, width, height, turn):
    pin = {}
    for i, corner in enumerate([(0, 0), (width, 0), (width, height), (0, height)]):
        pin[f"from{i + 1}"] = list(corner)
        pin[f"to{i + 1}"] = list(turn.apply(*corner, 1.0))
    script = {"views": ["left", "right"], "first_frame": 1, "last_frame": 1, "format": [width, height, 1.0],
              "nodes": [{"class": "Read", "name": "Pair", "inputs": [], "knobs": {"file": "pair_%V.png"}},
                        {"class": "CornerPin2D", "name": "Turned", "inputs": ["Pair"], "knobs": pin},
                        {"class": "JoinViews", "name": "Misaligned", "inputs": ["Pair", "Turned"]},
                        {"class": "B_Solver4_0", "name": "Solver", "inputs": ["Misaligned"]},
                        {"class": "ZkSolverReader", "name": "Reader", "inputs": ["Solver"],
                         "knobs": {"file": "report.txt"}}]}
    with open(os.path.join(folder, "script.json"), "w") as out:
        json.dump(script, out)


def analyse(build, folder, width, height, turn):
    """The matches of a fresh analysis: (left x, left y, right x, right y) host positions."""
    write_script(folder, width, height, turn)
    env = dict(os.environ, TEMBRA_PLUGIN_PATH=os.path.join(build, "test-plugins"))
    for node in ("Solver", "Reader"):
        done = subprocess.run([os.path.join(build, "bin", "tembra"), "execute", "script.json", node, "--frames", "1"],
                              cwd=folder, env=env, capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"tembra execute {node} failed:\n{done.stdout}{done.stderr}")
    with open(os.path.join(folder, "report.txt")) as report:
        return [tuple(float(w) for w in line.split()[1:5]) for line in report if line.startswith("match")]


def errors(match, truth, turn):
    """(row error, column error, at a depth edge) of a match; the column error is NaN where the truth is unknown."""
    lx, ly, rx, ry = match
    ux, uy = turn.apply(rx, ry, -1.0)
    height, width = truth.shape
    i, j = int(height - ly), int(lx)  # host y is up
    if not (0 <= i < height and 0 <= j < width):
        return abs(uy - ly), float("nan"), False
    around = truth[max(0, i - 6):i + 7, max(0, j - 6):j + 7]
    known = around[np.isfinite(around)]
    edge = known.size > 0 and float(known.max() - known.min()) > 4.0
    return abs(uy - ly), ux - (lx - truth[i, j]), edge


def wrong(e):
    return e[0] > 0.3 or abs(e[1]) > 3.0 or e[2]


def row(name, matches, truth, turn):
    e = [errors(m, truth, turn) for m in matches]
    rows = np.array([x[0] for x in e])
    columns = np.array([abs(x[1]) for x in e])
    edges = np.array([x[2] for x in e])
    print("| %s | %d | %.3f px | %.3f px | %d | %d | %d, %.2f px |" % (
        name, len(matches), rows.mean(), np.median(rows), np.sum(rows > 0.5), np.nansum(columns > 3.0),
        edges.sum(), rows[edges].mean() if edges.any() else 0.0))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    builds = [("this build", os.path.abspath(sys.argv[1]))]
    if len(sys.argv) > 2:
        builds.insert(0, ("earlier build", os.path.abspath(sys.argv[2])))
    print("| pair, build | matches | row error, mean | median | over 0.5 px off the row | over 3 px off the column "
          "| at depth edges, their mean row error |")
    print("|---|---|---|---|---|---|---|")
    notes = []
    for name, make in (("aloe 1282x1110", aloe), ("motorcycle 1482x1000", motorcycle)):
        left, right, truth = make()
        height, width = left.shape[:2]
        turn = Turn(width, height)
        folder = tempfile.mkdtemp(prefix="solver_accuracy_")
        try:
            cv2.imwrite(os.path.join(folder, "pair_left.png"), left)
            cv2.imwrite(os.path.join(folder, "pair_right.png"), right)
            found = {}
            for build_name, build in builds:
                found[build_name] = analyse(build, folder, width, height, turn)
                row(f"{name}, {build_name}", found[build_name], truth, turn)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        if len(builds) > 1:
            kept = {(round(m[0], 2), round(m[1], 2)) for m in found["this build"]}
            dropped = [m for m in found["earlier build"] if (round(m[0], 2), round(m[1], 2)) not in kept]
            bad = sum(1 for m in dropped if wrong(errors(m, truth, turn)))
            notes.append(f"{name}: of the earlier build's matches, {len(dropped)} are no longer made: {bad} wrong, "
                         f"{len(dropped) - bad} good")
    for note in notes:
        print(note)


if __name__ == "__main__":
    main()

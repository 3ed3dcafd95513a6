#!/usr/bin/python3
"""B_VerticalAligner through `tembra` against OpenCV's stereoRectifyUncalibrated, side by side in one run, on
the aloe pair brought to 1920 x 1080 with its right view turned by 0.5 degrees and moved up by 4 pixels.

Both are given the same matches (a random subset of the pair's true correspondences, from its ground-truth
disparity); B_Solver keeps them as user matches and is analysed with `tembra execute`. Accuracy is the mean
vertical offset left between the two views at held-out true correspondences (ours: each point followed
through its view's warp coordinates "vaSTMap.u" and "vaSTMap.v"; OpenCV: through its two rectifying
homographies). Time (median of --runs runs): ours, the render of both aligned views with their warp
coordinates, less the render of the plate alone (reading and writing the same files, uncompressed, so
that the host's file compression does not count); OpenCV, the
fundamental matrix, the rectification and the warp of both views. With --baseline-lib DIR the aligner is
also timed with the shared libraries of DIR loaded ahead of the build's own (for instance the host library
libQvImage.so of an earlier commit): the runs of the two and of OpenCV are interleaved, one of each in turn.

    /usr/bin/python3 nodes/vertical_aligner/bench/aligner_vs_opencv.py [--build build] [--runs 3] [--matches 100]
        [--baseline-lib DIR]

OpenCV is used here only, never by the product.
"""

import argparse
import json
import os
import resource
import statistics
import subprocess
import tempfile
import time

import cv2
import numpy as np

DATA = "/usr/share/doc/opencv-doc/examples/data"
WIDTH, HEIGHT = 1920, 1080
TURN_DEGREES, SHIFT_UP = 0.5, 4.0


def load_pair():
    """The aloe pair at 1920 x 1080, the right view misaligned, and the true correspondences (OpenCV pixel
    coordinates: centres at whole numbers, rows down) with the misalignment (2 x 3) applied to the right."""
    left = cv2.resize(cv2.imread(f"{DATA}/aloeL.jpg"), (WIDTH, HEIGHT), interpolation=cv2.INTER_AREA)
    right = cv2.resize(cv2.imread(f"{DATA}/aloeR.jpg"), (WIDTH, HEIGHT), interpolation=cv2.INTER_AREA)
    truth = cv2.imread(f"{DATA}/aloeGT.png", cv2.IMREAD_GRAYSCALE)
    scale_x = WIDTH / truth.shape[1]
    truth = cv2.resize(truth, (WIDTH, HEIGHT), interpolation=cv2.INTER_NEAREST).astype(np.float64) * scale_x
    turn = cv2.getRotationMatrix2D(((WIDTH - 1) / 2, (HEIGHT - 1) / 2), -TURN_DEGREES, 1.0)
    turn[1, 2] -= SHIFT_UP
    misaligned = cv2.warpAffine(right, turn, (WIDTH, HEIGHT), flags=cv2.INTER_LINEAR)
    rows, cols = np.mgrid[40:HEIGHT - 40:8, 40:WIDTH - 40:8]
    rows, cols = rows.ravel(), cols.ravel()
    d = truth[rows, cols]
    keep = d > 0
    pl = np.stack([cols[keep], rows[keep]], axis=1).astype(np.float64)
    pr = np.stack([cols[keep] - d[keep], rows[keep]], axis=1)
    pr = pr @ turn[:, :2].T + turn[:, 2]
    return left, misaligned, pl, pr


def to_host(p):
    """OpenCV pixel coordinates to the host's (y up, centres at whole numbers + 0.5)."""
    return np.stack([p[:, 0] + 0.5, HEIGHT - p[:, 1] - 0.5], axis=1)


def bilinear(image, x, y):
    """image[row, col] in host orientation read at host positions (x, y); 0 outside."""
    fx, fy = x - 0.5, y - 0.5
    x0, y0 = np.floor(fx).astype(int), np.floor(fy).astype(int)
    tx, ty = fx - x0, fy - y0

    def at(xi, yi):
        inside = (xi >= 0) & (xi < image.shape[1]) & (yi >= 0) & (yi < image.shape[0])
        return np.where(inside, image[np.clip(yi, 0, image.shape[0] - 1), np.clip(xi, 0, image.shape[1] - 1)], 0.0)

    return ((1 - ty) * ((1 - tx) * at(x0, y0) + tx * at(x0 + 1, y0)) +
            ty * ((1 - tx) * at(x0, y0 + 1) + tx * at(x0 + 1, y0 + 1)))


def outputs_of(u, v, source):
    """Output positions (host) whose warp coordinates lead to the source positions (Newton's method); NaN
    where it does not settle."""
    q = source.copy()

    def warp(p):
        return np.stack([bilinear(u, p[:, 0], p[:, 1]) * WIDTH, bilinear(v, p[:, 0], p[:, 1]) * HEIGHT], axis=1)

    for _ in range(20):
        f = warp(q)
        fx = warp(q + [1.0, 0.0]) - f
        fy = warp(q + [0.0, 1.0]) - f
        e = source - f
        det = fx[:, 0] * fy[:, 1] - fy[:, 0] * fx[:, 1]
        det = np.where(np.abs(det) < 1e-9, np.nan, det)
        q = q + np.stack([(fy[:, 1] * e[:, 0] - fy[:, 0] * e[:, 1]) / det,
                          (fx[:, 0] * e[:, 1] - fx[:, 1] * e[:, 0]) / det], axis=1)
    settled = np.hypot(*(source - warp(q)).T) < 1e-3
    q[~settled] = np.nan
    return q


def read_channel(folder, exr, channel):
    """One channel of an EXR in host orientation (rows up)."""
    subprocess.run(["oiiotool", exr, "--ch", channel, "-d", "float", "-o", "channel.tif"], cwd=folder, check=True)
    return cv2.imread(os.path.join(folder, "channel.tif"), cv2.IMREAD_UNCHANGED)[::-1].astype(np.float64)


def tembra(build, folder, *arguments, libs=None):
    env = dict(os.environ)
    if libs:
        env["LD_LIBRARY_PATH"] = libs + (":" + env["LD_LIBRARY_PATH"] if env.get("LD_LIBRARY_PATH") else "")
    subprocess.run([os.path.join(build, "bin", "tembra"), *arguments], cwd=folder, check=True, env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def timed(work, who=resource.RUSAGE_CHILDREN):
    """Wall time of work, and its processor time (all threads) in the processes it ran (who: RUSAGE_CHILDREN)
    or in this one (RUSAGE_SELF)."""
    start, before = time.perf_counter(), resource.getrusage(who)
    work()
    after = resource.getrusage(who)
    return time.perf_counter() - start, (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)


def prepare_aligner(build, folder, left, right, fit_l, fit_r):
    """Writes the pair and the scripts, gives the solver the matches and analyses it."""
    cv2.imwrite(os.path.join(folder, "pair_left.png"), left)
    cv2.imwrite(os.path.join(folder, "pair_right.png"), right)
    plate = {"class": "Read", "name": "Plate", "inputs": [], "knobs": {"file": "pair_%V.png"}}
    header = {"views": ["left", "right"], "first_frame": 1, "last_frame": 1, "format": [WIDTH, HEIGHT, 1.0]}
    with open(os.path.join(folder, "aligned.json"), "w") as f:
        json.dump({**header, "nodes": [
            plate,
            {"class": "B_Solver4_0", "name": "Solver", "inputs": ["Plate"]},
            {"class": "B_VerticalAligner4_0", "name": "Aligner", "inputs": ["Solver"], "knobs": {"outputSTMap": True}},
            {"class": "Write", "name": "Out", "inputs": ["Aligner"],
             "knobs": {"file": "aligned_%V.exr", "channels": "all", "compression": "none"}}]}, f)
    with open(os.path.join(folder, "plate.json"), "w") as f:
        json.dump({**header, "nodes": [
            plate, {"class": "Write", "name": "Out", "inputs": ["Plate"],
                    "knobs": {"file": "plate_%V.exr", "channels": "all", "compression": "none"}}]}, f)
    with open(os.path.join(folder, "matches.py"), "w") as f:
        f.write("import tembra\nnode = tembra.toNode('Solver')\n")
        for (lx, ly), (rx, ry) in zip(to_host(fit_l), to_host(fit_r)):
            f.write(f"node['leftFeature'].setValue({lx}, 0)\nnode['leftFeature'].setValue({ly}, 1)\n"
                    f"node['rightFeature'].setValue({rx}, 0)\nnode['rightFeature'].setValue({ry}, 1)\n"
                    "node['addFeatureMatch'].press()\n")
        f.write("node['resetFrame'].press()\n")
    tembra(build, folder, "python", "matches.py", "aligned.json")
    tembra(build, folder, "execute", "aligned.json", "Solver", "--frames", "1")


def aligner_offsets(folder, eval_l, eval_r):
    """Vertical offsets between the aligned positions of the held-out correspondences."""
    positions = []
    for view, points in (("left", eval_l), ("right", eval_r)):
        exr = f"aligned_{view}.exr"
        u, v = read_channel(folder, exr, "vaSTMap.u"), read_channel(folder, exr, "vaSTMap.v")
        positions.append(outputs_of(u, v, to_host(points)))
    return positions[0][:, 1] - positions[1][:, 1]


def rectify_opencv(left, right, fit_l, fit_r):
    f, _ = cv2.findFundamentalMat(fit_l, fit_r, cv2.FM_RANSAC, 1.0, 0.999)
    ok, h1, h2 = cv2.stereoRectifyUncalibrated(fit_l, fit_r, f, (WIDTH, HEIGHT))
    cv2.warpPerspective(left, h1, (WIDTH, HEIGHT))
    cv2.warpPerspective(right, h2, (WIDTH, HEIGHT))
    return h1, h2


def opencv_offsets(h1, h2, eval_l, eval_r):
    yl = cv2.perspectiveTransform(eval_l.reshape(-1, 1, 2), h1)[:, 0, 1]
    yr = cv2.perspectiveTransform(eval_r.reshape(-1, 1, 2), h2)[:, 0, 1]
    return yl - yr


def summary(offsets):
    known = np.abs(offsets[np.isfinite(offsets)])
    return f"{known.mean():.3f} | {np.median(known):.3f} | {np.percentile(known, 95):.3f} | {known.size}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--matches", type=int, default=100)
    parser.add_argument("--baseline-lib", default=None)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    left, right, pl, pr = load_pair()
    rng = np.random.default_rng(7)
    order = rng.permutation(len(pl))
    fit, held = order[:args.matches], order[args.matches:]
    fit_l32, fit_r32 = pl[fit].astype(np.float32), pr[fit].astype(np.float32)
    times = {"ours": [], "plate": [], "baseline": [], "baseline plate": [], "opencv": []}
    with tempfile.TemporaryDirectory() as folder:
        prepare_aligner(build, folder, left, right, pl[fit], pr[fit])
        for _ in range(args.runs):
            times["ours"].append(timed(lambda: tembra(build, folder, "render", "aligned.json")))
            times["plate"].append(timed(lambda: tembra(build, folder, "render", "plate.json")))
            if args.baseline_lib:
                times["baseline"].append(timed(lambda: tembra(build, folder, "render", "aligned.json",
                                                               libs=args.baseline_lib)))
                times["baseline plate"].append(timed(lambda: tembra(build, folder, "render", "plate.json",
                                                                     libs=args.baseline_lib)))
            times["opencv"].append(timed(lambda: rectify_opencv(left, right, fit_l32, fit_r32), resource.RUSAGE_SELF))
        ours = aligner_offsets(folder, pl[held], pr[held])
    h1, h2 = rectify_opencv(left, right, fit_l32, fit_r32)
    theirs = opencv_offsets(h1, h2, pl[held].astype(np.float32), pr[held].astype(np.float32))
    median = {name: statistics.median(t for t, _ in values) for name, values in times.items() if values}
    cpu = {name: statistics.median(c for _, c in values) for name, values in times.items() if values}
    aligner_seconds = median["ours"] - median["plate"]
    aligner_cpu = cpu["ours"] - cpu["plate"]
    print(f"aloe 1920 x 1080, right view turned {TURN_DEGREES} deg and moved up {SHIFT_UP} px; "
          f"{args.matches} matches given, {len(held)} held-out correspondences measured; medians of {args.runs} "
          f"interleaved runs; load average {' '.join(f'{v:.1f}' for v in os.getloadavg())}")
    print("| method | mean vertical offset (px) | median | 95th percentile | points | time (s, median) "
          "| processor time (s, median) |")
    print("| --- | --- | --- | --- | --- | --- | --- |")
    print(f"| before alignment | {summary(pl[held][:, 1] - pr[held][:, 1])} | | |")
    if args.baseline_lib:
        baseline_seconds = median["baseline"] - median["baseline plate"]
        baseline_cpu = cpu["baseline"] - cpu["baseline plate"]
        print(f"| B_VerticalAligner (Full), baseline libraries | | | | | {baseline_seconds:.2f} | {baseline_cpu:.2f} |")
    print(f"| B_VerticalAligner (Full) | {summary(ours)} | {aligner_seconds:.2f} | {aligner_cpu:.2f} |")
    print(f"| OpenCV stereoRectifyUncalibrated | {summary(theirs)} | {median['opencv']:.3f} | {cpu['opencv']:.3f} |")
    print("(the aligner's times: the render of both aligned views with their warp coordinates less the render of the "
          f"plate alone; renders {median['ours']:.2f} s and {median['plate']:.2f} s)")
    print(f"time ratio ours / OpenCV: {aligner_seconds / median['opencv']:.1f}")
    if args.baseline_lib:
        print(f"time ratio baseline / ours: {baseline_seconds / aligner_seconds:.2f} (processor time "
              f"{baseline_cpu / aligner_cpu:.2f}); baseline / OpenCV: {baseline_seconds / median['opencv']:.1f}")


if __name__ == "__main__":
    main()

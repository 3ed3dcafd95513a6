#!/usr/bin/python3
"""B_VectorGenerator through `tembra` against OpenCV's DIS optical flow (medium preset) and Farneback, side by
side in one run, on frame pairs with known motion made from a real picture: the mean end-point error against
the true flow (over every pixel, and over the pixels that stay visible) and the wall-clock time of each
(median of --runs runs). OpenCV's time is its call on grey frames in memory. The node's is given twice: its own
render time as `tembra render --profile` reports it, less the time of the Read it fetches the frames from inside
its render (PNG decode), and the whole `tembra render` (process start, plug-in loading, PNG reading and EXR
writing included). Ratios to DIS are taken on the node's own time.

    /usr/bin/python3 nodes/vector_generator/bench/motion_vs_opencv.py [--build build] [--runs 3]
        [--baseline other_build] [--variant 'name={"vectorDetail": 0.5}' ...] [--no-retime]

A variant is the node of --build with other knobs (a JSON object of knob names and values), run in every round
too; --no-retime leaves out the retiming renders.

Pairs: the left picture of OpenCV's aloe pair (package opencv-doc), scaled to the pair's size, is frame A;
frame B is A moved by a smooth flow (a slow zoom and turn plus two broad waves, up to about 12 px), and two
objects cut from the right picture cross it with motions of their own, occluding and uncovering the
background. The true flow is the forward motion of every pixel of A. OpenCV is used here only, never by the
product.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np

DATA = "/usr/share/doc/opencv-doc/examples/data"
TEXTURE = f"{DATA}/aloeL.jpg"
OBJECTS = f"{DATA}/aloeR.jpg"
SIZES = [(1024, 436), (1920, 1080)]


def background_flow(width, height):
    """A smooth flow (x right, y down, pixels) over the frame: zoom, turn and two waves."""
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    cx, cy, s = width / 2.0, height / 2.0, width / 1024.0
    zoom, turn = 0.006, 0.004
    u = zoom * (x - cx) - turn * (y - cy) + 3.0 * s * np.sin(2 * np.pi * y / height)
    v = zoom * (y - cy) + turn * (x - cx) + 2.0 * s * np.cos(2 * np.pi * x / width)
    return u, v


def forward_flow_of(u_back, v_back):
    """The forward flow f of A from the backward map g (B(p) = A(p - g(p))): f(x) = g(x + f(x)), by fixed-point
    iteration."""
    height, width = u_back.shape
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    fu, fv = u_back.copy(), v_back.copy()
    for _ in range(8):
        mx, my = x + fu, y + fv
        fu = cv2.remap(u_back, mx, my, cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
        fv = cv2.remap(v_back, mx, my, cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
    return fu, fv


def make_pair(width, height):
    """Frames A and B (8-bit BGR), the true forward flow of A (u, v, x right and y down) and the mask of A's
    pixels still visible in B."""
    texture = cv2.resize(cv2.imread(TEXTURE), (width, int(round(1110 * width / 1282))), interpolation=cv2.INTER_AREA)
    top = (texture.shape[0] - height) // 2
    if top < 0:
        texture = cv2.resize(cv2.imread(TEXTURE), (int(round(1282 * height / 1110)), height),
                             interpolation=cv2.INTER_AREA)
        left = (texture.shape[1] - width) // 2
        a = texture[:, left:left + width]
    else:
        a = texture[top:top + height]
    a = np.ascontiguousarray(a).astype(np.float32)
    bu, bv = background_flow(width, height)
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    b = cv2.remap(a, x - bu, y - bv, cv2.INTER_CUBIC, borderMode=cv2.BORDER_REFLECT)
    fu, fv = forward_flow_of(bu, bv)

    # Two objects with their own motion: discs cut from the other picture.
    objects = cv2.imread(OBJECTS).astype(np.float32)
    s = width / 1024.0
    visible = np.ones((height, width), bool)
    for (ox, oy, radius, du, dv) in ((0.3, 0.45, 70, 9.0, -4.0), (0.7, 0.6, 55, -7.0, 5.0)):
        r = radius * s
        cxa, cya = ox * width, oy * height
        inside_a = (x - cxa) ** 2 + (y - cya) ** 2 < r * r
        inside_b = (x - cxa - du * s) ** 2 + (y - cya - dv * s) ** 2 < r * r
        patch = cv2.resize(objects, (width, height), interpolation=cv2.INTER_AREA)
        a[inside_a] = patch[inside_a]
        moved = cv2.remap(patch, x - du * s, y - dv * s, cv2.INTER_CUBIC, borderMode=cv2.BORDER_REFLECT)
        visible &= ~(inside_b & ~inside_a)  # background of A covered in B
        b[inside_b] = moved[inside_b]
        fu[inside_a] = du * s
        fv[inside_a] = dv * s
    # Pixels of A that leave the frame are not visible either.
    visible &= (x + fu >= 0) & (x + fu <= width - 1) & (y + fv >= 0) & (y + fv <= height - 1)
    return np.clip(a, 0, 255).astype(np.uint8), np.clip(b, 0, 255).astype(np.uint8), fu, fv, visible


def end_point_errors(u, v, fu, fv, visible):
    error = np.hypot(np.where(np.isfinite(u), u, 1e3) - fu, np.where(np.isfinite(v), v, 1e3) - fv)
    return float(np.mean(error)), float(np.mean(error[visible]))


def write_sequence(folder, a, b):
    """Frames 1 to 3 are A and 4 to 12 B: the pair is frames 3 and 4 (the others are only validated, by the motion
    node's neighbouring frames and the retimer's own output frame)."""
    for frame in range(1, 13):
        cv2.imwrite(os.path.join(folder, f"seq.{frame:04d}.png"), a if frame <= 3 else b)


def write_script(folder, name, width, height, knobs, nodes):
    with open(os.path.join(folder, name), "w") as f:
        json.dump({"views": ["left", "right"], "first_frame": 1, "last_frame": 12, "format": [width, height, 1.0],
                   "nodes": [{"class": "Read", "name": "In", "inputs": [], "knobs": {"file": "seq.####.png"}},
                             {"class": "B_VectorGenerator4_0", "name": "Vectors", "inputs": ["In"], "knobs": knobs}]
                   + nodes}, f)


def write_scripts(folder, width, height, knobs):
    write_script(folder, "motion.json", width, height, knobs, [
        {"class": "Write", "name": "Out", "inputs": ["Vectors"],
         "knobs": {"file": "motion.####.exr", "channels": "forward.u forward.v"}}])
    # Speed 0.25: output frames 10 and 11 show source times 3.25 and 3.5 (plus the fixed offset).
    write_script(folder, "retime.json", width, height, knobs, [
        {"class": "B_Retimer4_0", "name": "Retime", "inputs": ["Vectors", None], "knobs": {"speed": 0.25}},
        {"class": "Write", "name": "Out", "inputs": ["Retime"], "knobs": {"file": "retimed.####.exr", "channels": "rgba"}}])


def run_tembra(build, folder, script, frames, node):
    """The whole render's wall time and the node's own render time: its wall time in the render's profile less
    the Read's (which runs inside the node's render, fetching the frames)."""
    start = time.perf_counter()
    done = subprocess.run([os.path.join(build, "bin", "tembra"), "render", script, "--views", "left", "--frames",
                           frames, "--profile"], cwd=folder, check=True, stdout=subprocess.PIPE, text=True)
    whole = time.perf_counter() - start
    lines = done.stdout.splitlines()
    profile = {}
    for line in lines[lines.index("tembra: profile (node, render calls, wall s, CPU s)") + 1:]:
        name, _calls, wall, _cpu = line.split()
        profile[name] = float(wall)
    return profile[node] - profile.get("In", 0.0), whole


def run_node(build, folder):
    """The forward motion of frame 3 (A) towards frame 4 (B)."""
    seconds = run_tembra(build, folder, "motion.json", "3", "Vectors")
    # OpenCV reads no EXR here: the channels go through a three-channel float TIFF, which it gives in reverse
    # order (as BGR). The host's y runs up, the picture's down.
    subprocess.run(["oiiotool", "motion.0003.exr", "--ch", "forward.u,forward.v,0", "-d", "float", "-o",
                    "motion.tif"], cwd=folder, check=True)
    image = cv2.imread(os.path.join(folder, "motion.tif"), cv2.IMREAD_UNCHANGED)
    u, v = image[:, :, 2], image[:, :, 1]
    return u.astype(np.float32), -v.astype(np.float32), seconds


def run_opencv(method, a, b):
    ga, gb = cv2.cvtColor(a, cv2.COLOR_BGR2GRAY), cv2.cvtColor(b, cv2.COLOR_BGR2GRAY)
    start = time.perf_counter()
    if method == "dis":
        flow = cv2.DISOpticalFlow_create(cv2.DISOPTICAL_FLOW_PRESET_MEDIUM).calc(ga, gb, None)
    else:
        flow = cv2.calcOpticalFlowFarneback(ga, gb, None, 0.5, 3, 15, 3, 5, 1.2, 0)
    seconds = time.perf_counter() - start
    return flow[:, :, 0], flow[:, :, 1], (seconds, seconds)


def load_average():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--baseline", help="another build whose node runs in every round too")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--variant", action="append", default=[],
                        help="NAME=KNOBS: the node of --build with these knobs (JSON) too")
    parser.add_argument("--no-retime", action="store_true", help="leave out the retiming renders")
    args = parser.parse_args()
    builds = [("B_VectorGenerator (defaults)", os.path.abspath(args.build), {})]
    if args.baseline:
        builds.append(("B_VectorGenerator, baseline", os.path.abspath(args.baseline), {}))
    for variant in args.variant:
        name, knobs = variant.split("=", 1)
        builds.append((f"B_VectorGenerator, {name}", os.path.abspath(args.build), json.loads(knobs)))
    if not all(os.path.exists(p) for p in (TEXTURE, OBJECTS)):
        print(f"missing {TEXTURE}; install opencv-doc", file=sys.stderr)
        return 1
    print("| size | method | mean EPE (px) | EPE where visible (px) | node time (s) | whole render (s) | EPE / DIS | "
          "node time / DIS | whole / DIS |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- | --- |")
    retimes = []
    for width, height in SIZES:
        a, b, fu, fv, visible = make_pair(width, height)
        loads = [load_average()]
        with tempfile.TemporaryDirectory() as folder:
            folders = {}
            for name, _build, knobs in builds:
                folders[name] = os.path.join(folder, str(len(folders)))
                os.mkdir(folders[name])
                write_sequence(folders[name], a, b)
                write_scripts(folders[name], width, height, knobs)
            runs = {name: [] for name, _, _ in builds}
            runs.update({"DIS, medium": [], "Farneback": []})
            retime_runs = {} if args.no_retime else {name: [] for name, _, _ in builds}
            for _ in range(args.runs):
                for name, build, _knobs in builds:
                    runs[name].append(run_node(build, folders[name]))
                runs["DIS, medium"].append(run_opencv("dis", a, b))
                runs["Farneback"].append(run_opencv("farneback", a, b))
                for name in retime_runs:
                    build = next(b for n, b, _ in builds if n == name)
                    retime_runs[name].append(run_tembra(build, folders[name], "retime.json", "10-11", "Retime"))
                loads.append(load_average())
        scored = []
        for name, results in runs.items():
            epe, epe_visible = end_point_errors(results[0][0], results[0][1], fu, fv, visible)
            scored.append((name, epe, epe_visible, statistics.median(r[2][0] for r in results),
                           statistics.median(r[2][1] for r in results)))
        dis = next(entry for entry in scored if entry[0] == "DIS, medium")
        for name, epe, epe_visible, own, whole in scored:
            print(f"| {width} x {height} | {name} | {epe:.3f} | {epe_visible:.3f} | {own:.3f} | {whole:.3f} | "
                  f"{epe / dis[1]:.2f} | {own / dis[3]:.1f} | {whole / dis[3]:.1f} |")
        for name, seconds in retime_runs.items():
            retimes.append((f"{width} x {height}", name.replace("B_VectorGenerator", "B_Retimer"),
                            statistics.median(r[0] for r in seconds), statistics.median(r[1] for r in seconds),
                            dis[3], " ".join(loads)))
        if args.no_retime:
            print(f"| {width} x {height} | load averages | {' '.join(loads)} | | | | | | |")
    if args.no_retime:
        return 0
    print()
    print("| size | retiming, two output frames | node time (s) | whole render (s) | node time / DIS | load averages |")
    print("| --- | --- | --- | --- | --- | --- |")
    for size, name, own, whole, dis_seconds, loads in retimes:
        print(f"| {size} | {name} | {own:.2f} | {whole:.2f} | {own / dis_seconds:.0f} | {loads} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())

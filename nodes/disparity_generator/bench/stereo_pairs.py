"""Real rectified stereo pairs with true disparity, and the two ways the benchmarks compute disparity on them:
B_DisparityGenerator through `tembra`, and OpenCV's StereoSGBM (3-way mode; OpenCV is used by the benchmarks
only, never by the product).

Disparity d is that of the left view: left pixel x matches right pixel x - d; NaN where the truth is unknown.
"""

import json
import os
import resource
import subprocess
import time

import cv2
import numpy as np

OPENCV_DATA = "/usr/share/doc/opencv-doc/examples/data"
SKIMAGE_DATA = "/usr/lib/python3/dist-packages/skimage/data"


def _aloe_truth(path):
    truth = cv2.imread(path, cv2.IMREAD_GRAYSCALE).astype(np.float32)
    truth[truth <= 0] = np.nan
    return truth


def _motorcycle_truth(path):
    truth = np.load(path)["arr_0"].astype(np.float32)
    truth[~np.isfinite(truth)] = np.nan
    return truth


# name, left view, right view, true disparity file, its reader, package, SGBM's disparity range at the pair's size
# (aloe: 128 as before, 256 only widens SGBM's invalid left band; motorcycle: the calibration's range, 70, to 80).
PAIRS = [
    ("aloe", f"{OPENCV_DATA}/aloeL.jpg", f"{OPENCV_DATA}/aloeR.jpg", f"{OPENCV_DATA}/aloeGT.png", _aloe_truth,
     "opencv-doc", 128),
    ("motorcycle", f"{SKIMAGE_DATA}/motorcycle_left.png", f"{SKIMAGE_DATA}/motorcycle_right.png",
     f"{SKIMAGE_DATA}/motorcycle_disp.npz", _motorcycle_truth, "python3-skimage", 80),
]


def available_pairs(names=None):
    """(name, left, right, truth, SGBM's range) of every installed pair (of those named), views 8-bit BGR."""
    for name, left, right, truth, reader, package, disparities in PAIRS:
        if names and name not in names:
            continue
        if not all(os.path.exists(p) for p in (left, right, truth)):
            print(f"{name}: missing ({left}); install {package}")
            continue
        yield name, cv2.imread(left), cv2.imread(right), reader(truth), disparities


def scaled(left, right, truth, size):
    """The pair and its true disparity scaled to size (width, height)."""
    factor = size[0] / left.shape[1]
    views = [cv2.resize(v, size, interpolation=cv2.INTER_AREA) for v in (left, right)]
    return views[0], views[1], cv2.resize(truth, size, interpolation=cv2.INTER_NEAREST) * factor


def score(found, truth):
    """Share of pixels with a true disparity that are off by more than 2 px (%), and their mean error (px)."""
    known = np.isfinite(truth)
    error = np.abs(np.where(np.isfinite(found), found, 1e9) - truth)[known]
    return 100.0 * float(np.mean(error > 2.0)), float(np.mean(np.minimum(error, 1e3)))


def _write_pair(left, right, folder):
    for view, image in (("left", left), ("right", right)):
        cv2.imwrite(os.path.join(folder, f"pair_{view}.png"), image)


def _render(build, folder, name, nodes, width, height):
    """Renders the left view of a one-frame script of the given nodes through `tembra`: wall-clock time and
    processor time (user and system, all threads)."""
    script = os.path.join(folder, f"{name}.json")
    with open(script, "w") as f:
        json.dump({"views": ["left", "right"], "first_frame": 1, "last_frame": 1, "format": [width, height, 1.0],
                   "nodes": nodes}, f)
    start = time.perf_counter()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run([os.path.join(build, "bin", "tembra"), "render", script, "--views", "left"], cwd=folder,
                   check=True, stdout=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return time.perf_counter() - start, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def run_pass_through(build, left, right, folder):
    """The wall-clock and processor time of a render that reads the pair and writes two float channels of the
    left view without any node between: the host's start, the PNG reads and the EXR write that a render of the
    node pays as well."""
    height, width = left.shape[:2]
    _write_pair(left, right, folder)
    return _render(build, folder, "pass_through", [
        {"class": "Read", "name": "In", "inputs": [], "knobs": {"file": "pair_%V.png"}},
        {"class": "Write", "name": "Out", "inputs": ["In"],
         "knobs": {"file": "pass_through_%V.exr", "channels": "red green"}}], width, height)


def run_node(build, left, right, folder, knobs=None):
    """Left-view disparity from B_DisparityGenerator (preset Fast, one frame) through `tembra`, the right view's
    disparity of the same solve, the render's wall-clock time and its processor time (user and system, all
    threads)."""
    height, width = left.shape[:2]
    _write_pair(left, right, folder)
    seconds, cpu = _render(build, folder, "pair", [
        {"class": "Read", "name": "In", "inputs": [], "knobs": {"file": "pair_%V.png"}},
        {"class": "B_DisparityGenerator4_0", "name": "Disparity", "inputs": ["In"],
         "knobs": {"disparityType": "Fast", "stabilisation": 0, **(knobs or {})}},
        {"class": "Write", "name": "Out", "inputs": ["Disparity"],
         "knobs": {"file": "disparity_%V.exr", "channels": "disparityR.x disparityL.x"}}], width, height)
    # OpenCV reads no EXR here: the channels go through float TIFFs.
    fields = []
    for channel in ("disparityR.x", "disparityL.x"):
        subprocess.run(["oiiotool", "disparity_left.exr", "--ch", channel, "-d", "float", "-o", "field.tif"],
                       cwd=folder, check=True)
        image = cv2.imread(os.path.join(folder, "field.tif"), cv2.IMREAD_UNCHANGED)
        fields.append(image[:, :, 0] if image.ndim == 3 else image)
    # disparityR.x on the left view is -d; disparityL.x on the right view is +d of the right view.
    return -fields[0].astype(np.float32), fields[1].astype(np.float32), seconds, cpu


def run_sgbm(left, right, disparities):
    """SGBM's left-view disparity, its wall-clock time and its processor time (all threads)."""
    start = time.perf_counter()
    start_cpu = time.process_time()
    block = 5
    sgbm = cv2.StereoSGBM_create(minDisparity=0, numDisparities=disparities, blockSize=block, P1=8 * 3 * block * block,
                                 P2=32 * 3 * block * block, disp12MaxDiff=1, uniquenessRatio=10,
                                 speckleWindowSize=100, speckleRange=32, mode=cv2.STEREO_SGBM_MODE_SGBM_3WAY)
    found = sgbm.compute(left, right).astype(np.float32) / 16.0
    return found, time.perf_counter() - start, time.process_time() - start_cpu

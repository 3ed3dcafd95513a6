#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Idempotent: prints nothing and touches nothing when all packages are present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost-thread-dev libboost-system-dev libboost-serialization-dev libboost-math-dev
  libeigen3-dev
  libfftw3-dev
  libopenimageio-dev libopenexr-dev openimageio-tools
  nlohmann-json3-dev
  libtbb-dev
  libclfft-dev ocl-icd-opencl-dev opencl-headers pocl-opencl-icd
  libosmesa6-dev libgl-dev
  python3-dev pybind11-dev
  # Real stereo pairs with ground-truth disparity for the main job and the benchmarks (aloeL/aloeR/aloeGT in
  # opencv-doc, the motorcycle pair in python3-skimage's data), and the peer the benchmarks measure against
  # (bench/ only, never linked).
  opencv-doc python3-opencv python3-skimage
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
else
  sudo=
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

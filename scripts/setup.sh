#!/usr/bin/env bash
# Sets up everything Korvel needs on Debian 12 or 13: system packages (as root), a virtual
# environment in .venv, and the package built and installed into it. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

# libegl1 and libegl-mesa0 let hidden windows render without any display (EGL is opened at
# run time; libegl-dev gives its headers to the build). Xvfb, xauth and xdotool serve the
# tests of visible windows, and `korvel view` or `korvel record` on machines without EGL.
# clang-format checks the C++ layout (make lint). Gmsh, Netgen and TetGen make real meshes for the
# tests and the benchmark; Debian's VTK is the yardstick of the quality measures and writes VTU
# files the way ParaView does. Chromium and its driver are the real browser, headless, in which the
# tests open `korvel serve`'s page. OpenFOAM runs its cavity tutorial and writes it with foamToVTK
# (multiblocks, a .series index) for the tests of solvers' output; dolfinx writes XDMF time series
# as FEniCS users do.
PACKAGES=(
  build-essential cmake pkg-config python3 python3-dev python3-venv
  libglfw3-dev libglm-dev libstb-dev zlib1g-dev libdeflate-dev libgtest-dev
  libgl1-mesa-dri libegl1 libegl-mesa0 libegl-dev
  xvfb xauth xdotool tetgen gmsh netgen python3-vtk9 clang-format
  chromium chromium-driver openfoam openfoam-examples python3-dolfinx
)

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Korvel needs these system packages. Install them, then run this again:"
    echo "  sudo apt-get install -y ${missing[*]}"
    exit 1
  fi
  echo "Installing system packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi

# VENV and KORVEL_SANITIZE=1 select the sanitizer build's own environment.
PYTHON=${PYTHON:-python3}
VENV=${VENV:-.venv}
# The build stays in the tree here, so that a second set-up rebuilds only what changed; a plain
# `pip install .` builds in a temporary directory instead.
build_args=(-C "build-dir=build/{wheel_tag}")
if [ "${KORVEL_SANITIZE:-0}" = 1 ]; then
  # Optimised with line numbers for the reports, without link-time optimisation: a sanitized
  # link-time-optimised link takes longer than the whole build otherwise does.
  build_args=(-C cmake.define.KORVEL_SANITIZE=ON -C cmake.build-type=RelWithDebInfo
    -C "build-dir=build/sanitize/{wheel_tag}")
fi
if [ ! -x "$VENV/bin/python" ]; then
  "$PYTHON" -m venv "$VENV"
fi
"$VENV/bin/python" -m pip install -q --upgrade pip
# Build requirements in the venv too: the C++ test build generates its GL loader with glad.
"$VENV/bin/python" -m pip install -q "glad==0.1.36" "pybind11==2.10.4"
"$VENV/bin/python" -m pip install -q ".[test]" "${build_args[@]}"
echo "Korvel is installed in $VENV"

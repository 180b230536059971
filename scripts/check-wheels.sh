#!/usr/bin/env bash
# Installs each wheel in dist/ (or those named) into a fresh venv of its own Python, in a
# folder outside the clone, from the package index for its dependencies but binaries only,
# with no compiler on the path; then, from that folder, scripts/check_wheel.py draws a picture
# through EGL, records an orbit and (under a display) opens a window on the wheel's GLFW.
# Prints one line per wheel: Python, tag, size, install time.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
wheels=("$@")
[ ${#wheels[@]} -gt 0 ] || wheels=(dist/*.whl)
work=$(mktemp -d /tmp/korvel-wheels.XXXXXX)
trap 'rm -rf "$work"' EXIT
# A path with what pip and the checks run, and no compiler: a wheel that tried to build
# anything would fail here.
mkdir "$work/bin"
for tool in sh bash env uname ldconfig; do
  found=$(command -v "$tool" || true)
  [ -n "$found" ] && ln -s "$found" "$work/bin/$tool"
done
for wheel in "${wheels[@]}"; do
  wheel=$(realpath "$wheel")
  tag=$(basename "$wheel" .whl | cut -d- -f3-)
  minor=$(echo "$tag" | sed -E 's/^cp3([0-9]+)-.*/\1/')
  python=""
  for version in $(ls "${PYENV_ROOT:-$HOME/.pyenv}/versions" 2>/dev/null | sort -V -r); do
    case $version in 3."$minor".*) python="${PYENV_ROOT:-$HOME/.pyenv}/versions/$version/bin/python"; break;; esac
  done
  [ -n "$python" ] || python=$(command -v "python3.$minor")
  venv="$work/venv-3.$minor"
  "$python" -m venv "$venv"
  start=$EPOCHREALTIME
  env -i HOME="$HOME" PATH="$venv/bin:$work/bin" "$venv/bin/python" -m pip install -q --disable-pip-version-check \
    --only-binary=:all: "$wheel" 2> >(grep -v "^WARNING: Location" >&2)
  seconds=$(awk "BEGIN { print $EPOCHREALTIME - $start }")
  run="$work/run-3.$minor"
  mkdir "$run"
  window=()
  [ -n "${DISPLAY:-}" ] && window=(--window)
  (cd "$run" && env -i HOME="$HOME" PATH="$venv/bin:$work/bin" ${DISPLAY:+DISPLAY="$DISPLAY"} \
    ${XAUTHORITY:+XAUTHORITY="$XAUTHORITY"} "$venv/bin/python" "$repo/scripts/check_wheel.py" "${window[@]}")
  printf 'Python 3.%s  %s  %s kB  installed in %.0f s\n' "$minor" "$tag" "$(du -k "$wheel" | cut -f1)" "$seconds"
done

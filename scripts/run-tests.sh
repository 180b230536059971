#!/usr/bin/env bash
# Every test: the C++ unit and GL tests through CTest, then the Python tests, all under one
# display.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=build/cpp-tests
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_BUILD_MODULE=OFF \
  -DKORVEL_BUILD_TESTS=ON -DPython_EXECUTABLE="$PWD/.venv/bin/python" ${KORVEL_CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
status=0
(cd "$BUILD" && ctest --output-on-failure) || status=$?
.venv/bin/python -m pytest "$@" || status=$?
exit $status

#!/usr/bin/env bash
# Every test: the C++ unit and GL tests through CTest, then the Python tests. Hidden windows
# need no display, so everything runs with DISPLAY unset except the tests labelled or marked
# `display` (visible windows, GLFW windows beside EGL ones), which run under one display: the
# one already set, or a private Xvfb started for this run. With KORVEL_SANITIZE=1 the same
# suite runs against AddressSanitizer and UndefinedBehaviorSanitizer builds of the C++ tests
# and of the extension.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ] && [ -z "${KORVEL_TEST_DISPLAY_STARTED:-}" ]; then
  KORVEL_TEST_DISPLAY_STARTED=1 exec scripts/with-display.sh "$0" "$@"
fi
VENV=${VENV:-.venv}
BUILD=build/cpp-tests
cmake_args=()
if [ "${KORVEL_SANITIZE:-0}" = 1 ]; then
  BUILD=build/cpp-tests-sanitize
  cmake_args=(-DKORVEL_SANITIZE=ON)
  # The interpreter is not built with the sanitizers, so their runtimes are preloaded into it
  # (and into every Python subprocess a test starts). Reports abort the process, which the
  # tests see as a crash.
  # Leak checking is off: the only reports at exit come from CPython's own allocations and
  # from Mesa's driver, which is unloaded before LeakSanitizer runs, so its frames cannot even
  # be named for a suppression. Memory errors and undefined behaviour are all reported.
  export LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
  export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
fi
env -u LD_PRELOAD cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_BUILD_MODULE=OFF \
  -DKORVEL_BUILD_TESTS=ON -DPython_EXECUTABLE="$PWD/$VENV/bin/python" "${cmake_args[@]}" >/dev/null
env -u LD_PRELOAD cmake --build "$BUILD" -j "$(nproc)"
no_display=(env -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY)
status=0
(cd "$BUILD" && "${no_display[@]}" env -u LD_PRELOAD ctest --output-on-failure -LE display) || status=$?
(cd "$BUILD" && env -u LD_PRELOAD ctest --output-on-failure -L display) || status=$?
"${no_display[@]}" "$VENV/bin/python" -m pytest -m "not display" "$@" || status=$?
"$VENV/bin/python" -m pytest -m display "$@" || status=$?
exit $status

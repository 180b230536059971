#!/usr/bin/env bash
# Lint is part of the build: ruff and mypy on the Python, clang-format on the C++ (checked,
# never rewritten here), and the one layer rule no include path can enforce: GLFW's and EGL's
# headers are system headers, so only src/platform may name them.
set -euo pipefail
cd "$(dirname "$0")/.."
VENV=${VENV:-.venv}
status=0
"$VENV/bin/ruff" check python tests/python bench || status=1
"$VENV/bin/mypy" || status=1
# The Python packages import downwards only (import-linter's layers contract in pyproject.toml).
"$VENV/bin/lint-imports" || status=1
mapfile -t sources < <(find src tests/cpp bench -name '*.cpp' -o -name '*.h' | sort)
clang-format --dry-run --Werror "${sources[@]}" || status=1
if grep -rnE '#include <(GLFW|EGL)/' src --include='*.cpp' --include='*.h' | grep -v '^src/platform/'; then
  echo "GLFW and EGL belong to src/platform alone" >&2
  status=1
fi
exit $status

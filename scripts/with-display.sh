#!/usr/bin/env bash
# Runs a command with an X display: the one already set, or a private Xvfb started for the
# command and stopped afterwards.
set -euo pipefail
if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi
exec xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24 -nolisten tcp" "$@"

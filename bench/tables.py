"""What every benchmark reports: each figure printed as it is measured (with its goal, when it
has one) and kept in `rows` for the table the benchmark prints at the end, the median time of a
few calls, and a script run in a fresh process pinned to cores."""
from __future__ import annotations

import json
import statistics
import subprocess
import sys
import textwrap
import time

rows: list[tuple[str, str, str]] = []


def report(what, figure, goal=""):
    rows.append((what, figure, goal))
    print(f"  {what}: {figure}" + (f"   [goal: {goal}]" if goal else ""), flush=True)


def median_time(function, repeats=3):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def run_pinned(script, cores, *arguments):
    """Run `script` in a fresh interpreter held to `cores` ("0,1"), with nothing of this
    environment but a plain PATH: (the JSON its last line prints, None), or (None, the last
    line of its errors) when it fails."""
    command = ["taskset", "-c", cores, sys.executable, "-c", textwrap.dedent(script), *map(str, arguments)]
    done = subprocess.run(command, capture_output=True, text=True, env={"PATH": "/usr/bin:/bin"})
    if done.returncode != 0:
        return None, (done.stderr.strip().splitlines() or ["failed"])[-1]
    return json.loads(done.stdout.strip().splitlines()[-1]), None

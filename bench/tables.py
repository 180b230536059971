"""What every benchmark reports: each figure printed as it is measured (with its goal, when it
has one) and kept in `rows` for the table the benchmark prints at the end, and the median time
of a few calls."""
from __future__ import annotations

import statistics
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

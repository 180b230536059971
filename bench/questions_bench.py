"""The questions a user asks of a result, file to picture, against PyVista: the worst 1 % of the
cells by quality in a faint hull, a slice coloured by a point field, three level surfaces, 10^4
arrows of a vector field, and the mesh warped by it. Each run is a fresh process, both sides
pinned to the same two cores (taskset -c: KORVEL_BENCH_CORES, or the first two cores), medians of
--runs taken in turns (korvel, PyVista, korvel, ...), with each side's peak resident memory
(VmHWM). korvel's side is the command line a user types (`korvel snapshot FILE --slice ...`),
or for the arrows, whose count the command line leaves at its default, the Python call; PyVista's
side imports pyvista alone and draws the same layers. Then korvel's stages, one by one in one
fresh process per question: start-up (the interpreter and `import korvel`), the file's reader,
the question's filter, the surfaces found and uploaded with the first frame drawn, and the PNG.

    python bench/questions_bench.py --cells 1e6 1e7
    python bench/questions_bench.py --cells 1e6 --only slice warp --no-pyvista

The files (jittered blocks of 6 n^3 tetrahedra, VTU as VTK writes it: appended raw data, zlib
blocks, float64 points, a point field "f" and a vector field "v") are made once into
--directory and kept there. Run by `make bench` at 10^6 (`make bench-scale` adds 10^7).
"""
from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import numpy as np

from scale_bench import side_for, write_appended_vtu

SIZE = "800x600"
# Both sides on the same two cores: KORVEL_BENCH_CORES (such as 2,3), or the first two this
# process may run on.
CORES = os.environ.get("KORVEL_BENCH_CORES") or ",".join(str(c) for c in sorted(os.sched_getaffinity(0))[:2])
ARROWS = 10_000


def make_file(directory: Path, side: int) -> tuple:
    """The jittered block of side `side` with its fields, and the scaled Jacobian below which
    lie its worst 1 % of cells (kept beside the file)."""
    directory.mkdir(parents=True, exist_ok=True)
    path = directory / f"questions-{side}.vtu"
    facts = path.with_suffix(".json")
    if path.exists() and facts.exists():
        return path, json.loads(facts.read_text())["worst"]
    import korvel

    points, tets = korvel.block(side)
    rng = np.random.default_rng(21)
    spacing = 1.0 / side
    points = points.astype(np.float64)
    inner = np.all((points > spacing / 2) & (points < 1 - spacing / 2), axis=1)
    points[inner] += rng.uniform(-spacing / 3, spacing / 3, size=(int(inner.sum()), 3))
    centred = points - 0.5
    scalar = np.linalg.norm(centred, axis=1) + 0.3 * centred[:, 0]
    vectors = np.stack([-centred[:, 1], centred[:, 0], 0.3 * centred[:, 2]], axis=1) * 0.2
    worst = float(np.quantile(korvel.quality.measure(points.astype(np.float32), tets, "scaled_jacobian"), 0.01))
    write_appended_vtu(Path(str(path) + ".part"), points, tets, point_data=[("f", scalar), ("v", vectors)])
    os.replace(str(path) + ".part", path)
    facts.write_text(json.dumps({"worst": worst}))
    return path, worst


def korvel_command(question: str, path: Path, output: Path, worst: float):
    """What a korvel user runs for the question: the command line, or a Python call."""
    options = {
        "threshold": ["--where", f"quality:scaled_jacobian < {worst!r}"],
        "slice": ["--slice", "x=0.5", "--color", "f"],
        "contour": ["--contour", "f=0.2,0.35,0.5"],
        "warp": ["--warp", "v", "--color", "f"],
    }
    if question == "arrows":
        script = textwrap.dedent(f"""
            import sys, korvel
            mesh = korvel.read(sys.argv[1])
            scene = korvel.Scene(({SIZE.replace('x', ', ')}))
            scene.add(mesh, opacity=0.15)
            scene.add(mesh, glyphs="v", glyph_count={ARROWS})
            scene.snapshot(sys.argv[2])
            """)
        return [sys.executable, "-c", script, str(path), str(output)]
    return [str(Path(sys.executable).with_name("korvel")), "snapshot", str(path), "-o", str(output),
            "--size", SIZE, *options[question]]


# PyVista's user reads the file and draws the same layers: the whole mesh as a faint hull and
# the question's answer, from the same side, at the same size.
PYVISTA = """
import sys
import numpy as np
import pyvista as pv
question, path, output, worst = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
grid = pv.read(path)
plotter = pv.Plotter(off_screen=True, window_size=(800, 600))
plotter.add_mesh(grid, color="lightgrey", opacity=0.15)
if question == "threshold":
    quality = grid.cell_quality("scaled_jacobian")
    plotter.add_mesh(quality.threshold(worst, scalars="scaled_jacobian", invert=True), color="orange",
                     show_edges=True)
elif question == "slice":
    plotter.add_mesh(grid.slice(normal="x", origin=grid.center), scalars="f")
elif question == "contour":
    plotter.add_mesh(grid.contour([0.2, 0.35, 0.5], scalars="f"), scalars="f")
elif question == "arrows":
    every = max(1, grid.n_points // 10000)
    seeds = pv.PolyData(grid.points[::every])
    seeds["v"] = grid.point_data["v"][::every]
    plotter.add_mesh(seeds.glyph(orient="v", scale="v", factor=0.25), scalars="GlyphScale")
elif question == "warp":
    plotter.add_mesh(grid.warp_by_vector("v"), scalars="f")
plotter.view_isometric()
plotter.screenshot(output)
"""

QUESTIONS = ("threshold", "slice", "contour", "arrows", "warp")
LABELS = {"threshold": "worst 1 % in a faint hull", "slice": "slice, point field on it",
          "contour": "three level surfaces", "arrows": f"{ARROWS:,} arrows", "warp": "warp by a vector field"}


def pinned(command):
    return ["taskset", "-c", CORES, *command] if CORES else command


def timed(command, env=None):
    """Wall seconds of a fresh process and its peak resident memory in MB (VmHWM, as the
    kernel counts it for the child), or (None, why)."""
    wrapper = ("import resource, subprocess, sys, time; start = time.perf_counter(); "
               "done = subprocess.run(sys.argv[1:], capture_output=True, text=True); "
               "seconds = time.perf_counter() - start; "
               "sys.stderr.write(done.stderr[-2000:]) if done.returncode else None; "
               "print(seconds, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024, done.returncode)")
    done = subprocess.run(pinned([sys.executable, "-c", wrapper, *command]), capture_output=True, text=True,
                          env=env)
    if done.returncode != 0 or not done.stdout.split() or done.stdout.split()[-1] != "0":
        return None, (done.stderr.strip().splitlines() or ["failed"])[-1]
    seconds, memory, _ = done.stdout.split()[-3:]
    return float(seconds), float(memory)


STAGES = """
import sys, time
clock = time.perf_counter()
import numpy as np
import korvel
from korvel import _native
stages = {"start-up (import)": time.perf_counter() - clock}

def stage(name):
    global clock
    now = time.perf_counter()
    stages[name] = stages.get(name, 0.0) + now - clock
    clock = now

question, path, output, worst = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
clock = time.perf_counter()
mesh = korvel.read(path)
stage("read")
scene = korvel.Scene((800, 600))
if question != "threshold":  # the cells chosen bring their own hull
    scene.add(mesh, opacity=0.15)
stage("hull layer")
if question == "threshold":
    scene.add(mesh, where=f"quality:scaled_jacobian < {worst!r}")
elif question == "slice":
    scene.add(mesh, slice="x=0.5", color="f")
elif question == "contour":
    scene.add(mesh, contour="f=0.2,0.35,0.5")
elif question == "arrows":
    scene.add(mesh, glyphs="v", glyph_count=10000)
elif question == "warp":
    scene.add(mesh, warp="v", color="f")
stage("filter (the layer added)")
scene.look("iso")
stage("surfaces found and uploaded")
image = scene.render()
stage("first frame")
_native.write_png(output, image)
stage("PNG")
print(";".join(f"{name}={seconds:.4f}" for name, seconds in stages.items()))
"""


def stage_rows(question, path, output, worst):
    done = subprocess.run(pinned([sys.executable, "-c", STAGES, question, str(path), str(output), repr(worst)]),
                          capture_output=True, text=True)
    if done.returncode != 0:
        return (done.stderr.strip().splitlines() or ["failed"])[-1]
    parts = [item.rpartition("=") for item in done.stdout.strip().splitlines()[-1].split(";")]
    return ", ".join(f"{name} {float(seconds):.3f}" for name, _, seconds in parts)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cells", nargs="+", type=float, default=[1e6])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--only", nargs="+", choices=QUESTIONS, default=list(QUESTIONS))
    parser.add_argument("--directory", type=Path, default=Path("/tmp/korvel-questions"))
    parser.add_argument("--no-pyvista", action="store_true")
    parser.add_argument("--no-stages", action="store_true")
    args = parser.parse_args(argv)
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    print(f"The questions, file to picture ({SIZE}), fresh processes pinned to cores {CORES or 'all'}, "
          f"medians of {args.runs} in turns; load {os.getloadavg()[0]:.1f} at the start", flush=True)
    table = []
    for cells in args.cells:
        side = side_for(cells)
        path, worst = make_file(args.directory, side)
        count = 6 * side ** 3
        for question in args.only:
            ours, theirs = [], []
            ours_memory, theirs_memory = [], []
            why = None
            for _ in range(args.runs):
                seconds, memory = timed(korvel_command(question, path, args.directory / "korvel.png", worst), env)
                if seconds is None:
                    why = memory
                    break
                ours.append(seconds)
                ours_memory.append(memory)
                if not args.no_pyvista:
                    seconds, memory = timed([sys.executable, "-c", PYVISTA, question, str(path),
                                             str(args.directory / "pyvista.png"), repr(worst)])
                    if seconds is not None:
                        theirs.append(seconds)
                        theirs_memory.append(memory)
            if why:
                row = f"| {count:,} | {LABELS[question]} | korvel failed: {why} | | |"
            else:
                k, km = statistics.median(ours), statistics.median(ours_memory)
                if theirs:
                    p, pm = statistics.median(theirs), statistics.median(theirs_memory)
                    row = (f"| {count:,} | {LABELS[question]} | {k:.2f} s, {km:.0f} MB | {p:.2f} s, {pm:.0f} MB | "
                           f"{p / k:.1f}x the speed, {km / pm:.2f}x the memory |")
                else:
                    row = f"| {count:,} | {LABELS[question]} | {k:.2f} s, {km:.0f} MB | | |"
            table.append(row)
            print(row, flush=True)
            if not args.no_stages:
                stages = stage_rows(question, path, args.directory / "stages.png", worst)
                table.append(f"|   | korvel's stages | {stages} | | |")
                print(table[-1], flush=True)
    print(f"\nload {os.getloadavg()[0]:.1f} at the end, {time.strftime('%H:%M')}")
    print("\n| tetrahedra | question | korvel | PyVista | ratio |\n|---|---|---|---|---|")
    print("\n".join(table))
    return 0


if __name__ == "__main__":
    sys.exit(main())

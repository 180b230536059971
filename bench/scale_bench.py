"""Korvel against PyVista from 10^5 to 5 x 10^7 tetrahedra: reading a file, the way from a file
to its PNG (plain and coloured by quality) with the cost of each stage, and the peak memory of
each, every measurement in a fresh process.

    python bench/scale_bench.py read --cells 1e6 1e7            # reading alone, korvel and PyVista
    python bench/scale_bench.py picture --cells 1e5 1e6 1e7     # file to PNG, plain and quality
    python bench/scale_bench.py stages --cells 1e7              # korvel's cost per stage
    python bench/scale_bench.py picture --cells 5e7 --formats vtk --no-pyvista
    python bench/scale_bench.py read --plot picture.json quality.json   # (after runs with --json)

The files (blocks of 6 n^3 tetrahedra with float64 points, as solvers and meshers write them:
VTU as VTK writes it, appended raw zlib; VTU as meshio writes it, inline base64 zlib; Gmsh MSH 4.1
ASCII) are made once into --directory and kept there. The machine is shared, so every figure is
a median of runs taken in turns (korvel, PyVista, korvel, ...), and the load average is printed
with them. Peak memory is VmHWM less the resident size just before the measured work (the
interpreter, NumPy and the imports the work needs are loaded first in both programs).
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

HERE = Path(__file__).resolve().parent
FORMATS = {"vtk": "VTU (VTK: appended raw, zlib)", "meshio": "VTU (meshio: base64, zlib)", "msh": "MSH 4.1 ASCII"}


def side_for(cells: float) -> int:
    """The block side n whose 6 n^3 tetrahedra come nearest to `cells`."""
    return max(1, round((cells / 6) ** (1 / 3)))


def environment():
    return {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def write_appended_vtu(path: Path, points, tets, block: int = 1 << 15) -> None:
    """A VTU laid out as VTK writes it (appended raw data, zlib blocks of 32 KiB, 64-bit
    headers), written a block at a time: for meshes too big to go through meshio and VTK here."""
    import zlib

    import numpy as np

    arrays = [("Float64", "Points", 3, np.ascontiguousarray(points, dtype=np.float64)),
              ("Int64", "connectivity", None, np.ascontiguousarray(tets, dtype=np.int64)),
              ("Int64", "offsets", None, 4 * np.arange(1, len(tets) + 1, dtype=np.int64)),
              ("UInt8", "types", None, np.full(len(tets), 10, dtype=np.uint8))]
    data = path.with_suffix(".data")
    offsets = []
    with open(data, "wb") as out:
        for _, _, _, array in arrays:
            raw = memoryview(array.reshape(-1).view(np.uint8))
            blocks = [zlib.compress(raw[at:at + block], 1) for at in range(0, len(raw), block)]
            last = len(raw) - block * (len(blocks) - 1) if blocks else 0
            offsets.append(out.tell())
            header = np.array([len(blocks), block, last, *(len(b) for b in blocks)], dtype="<u8")
            out.write(header.tobytes())
            for b in blocks:
                out.write(b)
    pieces = "".join(
        f'<DataArray type="{kind}" Name="{name}" '
        + (f'NumberOfComponents="{components}" ' if components else "")
        + f'format="appended" offset="{offset}"/>' + ("</Points><Cells>" if name == "Points" else "")
        for (kind, name, components, _), offset in zip(arrays, offsets))
    head = (f'<?xml version="1.0"?>\n<VTKFile type="UnstructuredGrid" version="1.0" byte_order="LittleEndian" '
            f'header_type="UInt64" compressor="vtkZLibDataCompressor">\n<UnstructuredGrid>\n'
            f'<Piece NumberOfPoints="{len(points)}" NumberOfCells="{len(tets)}">\n<Points>{pieces}</Cells>\n'
            f'</Piece>\n</UnstructuredGrid>\n<AppendedData encoding="raw">\n_').encode()
    with open(path, "wb") as out, open(data, "rb") as appended:
        out.write(head)
        while chunk := appended.read(1 << 24):
            out.write(chunk)
        out.write(b"\n</AppendedData>\n</VTKFile>\n")
    data.unlink()


def make_file(directory: Path, side: int, kind: str) -> Path:
    directory.mkdir(parents=True, exist_ok=True)
    path = directory / f"block-{side}-{kind}.{'msh' if kind == 'msh' else 'vtu'}"
    if path.exists():
        return path
    import meshio
    import numpy as np

    import korvel

    if kind == "vtk" and side > 150:
        points, tets = korvel.block(side)
        write_appended_vtu(Path(str(path) + ".part"), points, tets)
    elif kind == "vtk":
        source = make_file(directory, side, "meshio")
        from mesh_files import VTK_REWRITE

        subprocess.run(["/usr/bin/python3", "-c", VTK_REWRITE, str(source), str(path) + ".part"],
                       env=environment(), check=True)
    else:
        points, tets = korvel.block(side)
        mesh = meshio.Mesh(points.astype(np.float64), [("tetra", tets.astype(np.int64))])
        del points, tets
        target = str(path) + ".part"
        if kind == "msh":
            meshio.write(target, mesh, file_format="gmsh", binary=False)
        else:
            meshio.write(target, mesh, file_format="vtu", binary=True, compression="zlib")
    os.replace(str(path) + ".part", path)
    return path


# Each probe runs alone in a fresh process and prints one JSON line: its stages' seconds and
# the peak memory above the size before the measured work. Korvel's stages are those of
# korvel.snapshot, taken one by one: the file's reader, the conversion to the tetrahedra kept,
# the colouring (the measure and the colour bar), the surface found and uploaded, the first
# frame, and the PNG.
PROBE = """
    import json, os, sys, time
    import numpy as np
    what, program, path, output = sys.argv[1:5]

    def megabytes(key):
        with open("/proc/self/status") as status:
            return next(int(line.split()[1]) for line in status if line.startswith(key + ":")) / 1024

    stages = {}
    started = time.perf_counter()

    def stage(name):
        global started
        now = time.perf_counter()
        stages[name] = stages.get(name, 0.0) + now - started
        started = now

    if program == "korvel":
        import korvel, korvel.meshfile, korvel.formats, korvel.quality, korvel.coloring, korvel.render, meshio
        import meshio.vtu, meshio.gmsh
        from korvel import _native
    else:
        import pyvista as pv, vtk
    stage("import")
    before = megabytes("VmRSS")
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    clock = time.perf_counter()
    started = clock
    color = "quality:scaled_jacobian" if what == "quality" else None
    if program == "korvel":
        meshfile = korvel.meshfile
        read = meshfile._meshio_read

        def timed_read(file):
            mesh = read(file)
            stage("read")
            return mesh

        meshfile._meshio_read = timed_read
        mesh = meshfile.read(path)
        stage("convert")
        cells = len(mesh.tets)
        if what == "stages":
            for color in (None, "quality:scaled_jacobian"):
                scene_start = time.perf_counter()
                coloring = korvel.core.coloring.resolve(mesh, color)
                bar = korvel.core.coloring.colorbar(coloring, 600) if coloring else None
                stage("colour" if color else "nothing")
                renderer = _native.Scene(800 - (bar.shape[1] if bar is not None else 0), 600)
                layer = renderer.add_layer()
                renderer.set_mesh(layer, mesh.points, mesh.tets, values=coloring.values if coloring else None,
                                  per_cell=bool(coloring))
                if coloring:
                    renderer.set_style(layer, table=coloring.table, range=coloring.range)
                stage("surface and upload" + (" (coloured)" if color else ""))
                renderer.look_named("iso")
                image = renderer.render()
                stage("first frame" + (" (coloured)" if color else ""))
                if bar is not None:
                    _native.write_png(output, np.concatenate([image, bar], axis=1))
                else:
                    renderer.write_png(output)
                stage("PNG" + (" (coloured)" if color else ""))
                del renderer
        elif what != "read":
            korvel.snapshot(mesh, output, size=(800, 600), color=color)
            stage("picture")
    else:
        mesh = pv.read(path)
        stage("read")
        cells = mesh.n_cells
        if what != "read":
            plotter = pv.Plotter(off_screen=True, window_size=(800, 600))
            if what == "quality":
                mesh = mesh.cell_quality("scaled_jacobian")
                stage("colour")
                plotter.add_mesh(mesh, scalars="scaled_jacobian", cmap="viridis")
            else:
                plotter.add_mesh(mesh, color="lightgrey")
            plotter.view_isometric()
            plotter.screenshot(output)
            stage("picture")
    total = time.perf_counter() - clock
    print(json.dumps({"seconds": total, "stages": stages, "peak_mb": megabytes("VmHWM") - before,
                      "before_mb": before, "cells": cells}))
"""


def probe(what: str, program: str, path: Path, output: Path):
    """One fresh process: its JSON line, with `wall` (the whole process, interpreter start and
    imports included, as a user waits for it) and `peak_total_mb` (its whole peak, VmHWM)."""
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M", sys.executable, "-c", textwrap.dedent(PROBE), what, program,
                           str(path), str(output)], capture_output=True, text=True, timeout=7200)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        return {"error": (done.stderr.strip().splitlines() or ["?"])[-2 if done.stderr.strip() else -1]}
    result = json.loads(done.stdout.strip().splitlines()[-1])
    result["wall"] = wall
    result["peak_total_mb"] = int(done.stderr.strip().splitlines()[-1]) / 1024
    return result


def medians(results):
    good = [r for r in results if "error" not in r]
    if not good:
        return results[0]
    out = {key: statistics.median(r[key] for r in good) for key in ("wall", "seconds", "peak_mb", "peak_total_mb")}
    out["stages"] = {name: statistics.median(r["stages"].get(name, 0.0) for r in good) for name in good[0]["stages"]}
    out.update(cells=good[0]["cells"], runs=len(good))
    return out


def compare(what: str, args):
    rows = []
    for cells in args.cells:
        side = side_for(cells)
        for kind in args.formats:
            path = make_file(args.directory, side, kind)
            programs = ["korvel"] + ([] if args.no_pyvista or what == "stages" else ["pyvista"])
            runs = {p: [] for p in programs}
            for _ in range(args.repeats):
                for program in programs:
                    runs[program].append(probe(what, program, path, args.directory / f"{program}.png"))
            result = {p: medians(r) for p, r in runs.items()}
            load = os.getloadavg()[0]
            line = f"{what:>8} {6 * side ** 3:>11,} tets {FORMATS[kind]:<30}"
            for program, r in result.items():
                if "error" in r:
                    line += f"  {program}: failed ({r['error']})"
                else:
                    line += f"  {program}: {r['wall']:7.2f} s {r['peak_total_mb']:7.0f} MB"
            if len(result) == 2 and all("error" not in r for r in result.values()):
                k, p = result["korvel"], result["pyvista"]
                line += f"  time {k['wall'] / p['wall']:.2f}x, memory {k['peak_total_mb'] / p['peak_total_mb']:.2f}x"
            print(line + f"  (load {load:.1f})", flush=True)
            if what == "stages" and "error" not in result["korvel"]:
                stages = result["korvel"]["stages"]
                millions = 6 * side ** 3 / 1e6
                print("    " + ", ".join(f"{name} {seconds:.2f} s ({seconds / millions:.3f} s/M)"
                                         for name, seconds in stages.items()), flush=True)
            rows.append({"what": what, "cells": 6 * side ** 3, "format": kind, **result})
    return rows


def plot(rows, path: Path):
    """Time and peak memory against cells, korvel and PyVista, for each format and look."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, (time_axes, memory_axes) = plt.subplots(1, 2, figsize=(11, 4.2), dpi=100)
    styles = {"vtk": "o", "meshio": "s", "msh": "^"}
    for kind in FORMATS:
        for what, dash in (("picture", "-"), ("quality", ":")):
            chosen = sorted((r for r in rows if r["format"] == kind and r["what"] == what), key=lambda r: r["cells"])
            for program, colour in (("korvel", "#2a7ab9"), ("pyvista", "#999999")):
                points = [(r["cells"], r[program]) for r in chosen if "error" not in r.get(program, {"error": 1})]
                if not points:
                    continue
                label = f"{program}, {FORMATS[kind]}" + (", coloured by quality" if what == "quality" else "")
                cells = [c for c, _ in points]
                time_axes.loglog(cells, [r["wall"] for _, r in points], dash + styles[kind], color=colour, label=label)
                memory_axes.loglog(cells, [r["peak_total_mb"] for _, r in points], dash + styles[kind], color=colour)
    time_axes.set_ylabel("seconds, file to PNG (fresh process)")
    memory_axes.set_ylabel("peak memory of the process, MB")
    for axes in (time_axes, memory_axes):
        axes.set_xlabel("tetrahedra")
        axes.grid(True, which="both", alpha=0.3)
    time_axes.legend(fontsize=6, loc="upper left")
    figure.suptitle("korvel against PyVista, file to 800x600 PNG", fontsize=10)
    figure.tight_layout()
    figure.savefig(path)
    plt.close(figure)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("what", choices=["read", "picture", "quality", "stages"])
    parser.add_argument("--cells", type=float, nargs="+", default=[1e6])
    parser.add_argument("--formats", nargs="+", choices=list(FORMATS), default=list(FORMATS))
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--directory", type=Path, default=Path("/tmp/korvel-scale"))
    parser.add_argument("--no-pyvista", action="store_true")
    parser.add_argument("--json", type=Path)
    parser.add_argument("--plot", type=Path, nargs="*", metavar="JSON",
                        help="instead of measuring, plot the --json files of earlier runs into bench/scale.png")
    args = parser.parse_args()
    if args.plot is not None:
        plot([row for path in args.plot for row in json.loads(path.read_text())], HERE / "scale.png")
        return
    print(f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}", flush=True)
    rows = compare(args.what, args)
    if args.json:
        args.json.write_text(json.dumps(rows, indent=1))


if __name__ == "__main__":
    main()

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
FORMATS = {"vtk": "VTU (VTK: appended raw, zlib)", "meshio": "VTU (meshio: base64, zlib)", "msh": "MSH 4.1 ASCII",
           "hex": "VTU hexahedra (VTK layout)", "mixed": "VTU hex+wedge+pyramid (VTK layout)"}
# Blocks of cells other than tetrahedra: the file's cells per cube of the block's n^3 (hexahedra;
# mixed: a third of the block each as hexahedra, wedges (two a cube) and pyramids (six a cube).
CELLS_PER_CUBE = {"hex": 1, "mixed": 3}


def side_for(cells: float, kind: str = "vtk") -> int:
    """The block side n whose 6 n^3 tetrahedra (or the cells of CELLS_PER_CUBE) come nearest to `cells`."""
    return max(1, round((cells / CELLS_PER_CUBE.get(kind, 6)) ** (1 / 3)))


def cells_in(side: int, kind: str) -> int:
    return CELLS_PER_CUBE.get(kind, 6) * side ** 3


def environment():
    return {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def write_appended_vtu(path: Path, points, tets, block: int = 1 << 15, point_data=()) -> None:
    """A VTU laid out as VTK writes it (appended raw data, zlib blocks of 32 KiB, 64-bit
    headers), written a block at a time: for meshes too big to go through meshio and VTK here.
    point_data: (name, float64 array of one or more components per point) pairs."""
    write_cells_vtu(path, points, [(10, tets)], block, point_data=point_data)


def write_cells_vtu(path: Path, points, blocks, block: int = 1 << 15, point_data=()) -> None:
    """write_appended_vtu for cell blocks [(VTK cell type, corner ids (K, corners))]."""
    import zlib

    import numpy as np

    connectivity = np.concatenate([np.asarray(ids, dtype=np.int64).reshape(-1) for _, ids in blocks])
    sizes = np.concatenate([np.full(len(ids), np.shape(ids)[1], dtype=np.int64) for _, ids in blocks])
    types = np.concatenate([np.full(len(ids), kind, dtype=np.uint8) for kind, ids in blocks])
    arrays = [("Float64", "Points", 3, np.ascontiguousarray(points, dtype=np.float64)),
              ("Int64", "connectivity", None, connectivity),
              ("Int64", "offsets", None, np.cumsum(sizes)),
              ("UInt8", "types", None, types)]
    fields = [("Float64", name, (values.shape[1] if values.ndim == 2 else None),
               np.ascontiguousarray(values, dtype=np.float64)) for name, values in point_data]
    arrays = fields + arrays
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
        + ("</PointData><Points>" if index == len(fields) - 1 else "")
        for index, ((kind, name, components, _), offset) in enumerate(zip(arrays, offsets)))
    pieces = ("<PointData>" if fields else "<Points>") + pieces
    head = (f'<?xml version="1.0"?>\n<VTKFile type="UnstructuredGrid" version="1.0" byte_order="LittleEndian" '
            f'header_type="UInt64" compressor="vtkZLibDataCompressor">\n<UnstructuredGrid>\n'
            f'<Piece NumberOfPoints="{len(points)}" NumberOfCells="{len(types)}">\n{pieces}</Cells>\n'
            f'</Piece>\n</UnstructuredGrid>\n<AppendedData encoding="raw">\n_').encode()
    with open(path, "wb") as out, open(data, "rb") as appended:
        out.write(head)
        while chunk := appended.read(1 << 24):
            out.write(chunk)
        out.write(b"\n</AppendedData>\n</VTKFile>\n")
    data.unlink()


def cell_block(side: int, kind: str):
    """A block of side n (points on the unit cube) as cell blocks [(VTK type, corner ids)]:
    n^3 hexahedra, or (mixed) its first third along x as hexahedra, the second as wedges, the
    last as pyramids around each cube's centre; every face between two cells is whole."""
    import numpy as np

    n = side
    axis = np.arange(n + 1)
    x, y, z = np.meshgrid(axis, axis, axis, indexing="ij")
    points = np.stack([x.ravel(), y.ravel(), z.ravel()], 1).astype(np.float64) / n

    def at(a, b, c):
        return (a * (n + 1) + b) * (n + 1) + c

    a, b, c = (v.ravel() for v in np.meshgrid(axis[:-1], axis[:-1], axis[:-1], indexing="ij"))
    cubes = np.stack([at(a, b, c), at(a + 1, b, c), at(a + 1, b + 1, c), at(a, b + 1, c),
                      at(a, b, c + 1), at(a + 1, b, c + 1), at(a + 1, b + 1, c + 1), at(a, b + 1, c + 1)], 1)
    if kind == "hex":
        return points, [(12, cubes)]
    third = np.searchsorted(np.array([n // 3, 2 * n // 3]), a, side="right")
    hexahedra, wedged, pyramided = (cubes[third == k] for k in range(3))
    wedges = np.concatenate([wedged[:, [0, 1, 3, 4, 5, 7]], wedged[:, [1, 2, 3, 5, 6, 7]]])
    centres = points[pyramided].mean(axis=1)
    apex = len(points) + np.arange(len(pyramided))
    faces = [(0, 1, 2, 3), (4, 7, 6, 5), (0, 4, 5, 1), (1, 5, 6, 2), (2, 6, 7, 3), (3, 7, 4, 0)]
    pyramids = np.concatenate([np.column_stack([pyramided[:, list(f)], apex]) for f in faces])
    return np.concatenate([points, centres]), [(12, hexahedra), (13, wedges), (14, pyramids)]


def make_file(directory: Path, side: int, kind: str) -> Path:
    directory.mkdir(parents=True, exist_ok=True)
    path = directory / f"block-{side}-{kind}.{'msh' if kind == 'msh' else 'vtu'}"
    if path.exists():
        return path
    if kind in CELLS_PER_CUBE:
        points, blocks = cell_block(side, kind)
        write_cells_vtu(Path(str(path) + ".part"), points, blocks)
        os.replace(str(path) + ".part", path)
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

    # Each side imports what its user would: korvel alone for a picture (the stage table's own
    # instruments need korvel's modules), PyVista alone.
    if program == "korvel":
        import korvel
        if what in ("stages", "read"):
            import korvel.io.meshfile, korvel.core.coloring
            from korvel import _native
    else:
        import pyvista as pv
    stage("import")
    before = megabytes("VmRSS")
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    clock = time.perf_counter()
    started = clock
    color = "quality:scaled_jacobian" if what == "quality" else None
    if program == "korvel" and what in ("picture", "quality"):
        korvel.snapshot(path, output, size=(800, 600), color=color)
        stage("picture")
        cells = None
    elif program == "korvel":
        meshfile = korvel.io.meshfile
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
                # The frame already drawn, encoded and written (Scene.write_png would draw it again).
                _native.write_png(output, image if bar is None else np.concatenate([image, bar], axis=1))
                stage("PNG" + (" (coloured)" if color else ""))
                del renderer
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


# The machine's floor for the same file and picture, each part measured here, in a fresh
# process pinned like the others: the file's bytes read, its zlib blocks inflated on two threads
# (VTU as VTK writes it: appended raw data; libdeflate, as korvel's reader uses), the arrays converted to what
# is drawn (float32 points, int32 corners), a frame of the surface drawn again and read back
# (what a draw costs once the surface is on the GPU), and its PNG written. Start-up, the
# interpreter with NumPy and nothing else, is timed as a process of its own.
FLOOR_PROBE = """
    import ctypes, json, re, sys, time
    from concurrent.futures import ThreadPoolExecutor
    import numpy as np
    path, output, kind = sys.argv[1:4]
    floor = {}
    clock = time.perf_counter()
    with open(path, "rb") as file:
        data = file.read()
    floor["read"] = time.perf_counter() - clock
    arrays = []
    if kind == "vtk":
        clock = time.perf_counter()
        base = data.index(b'<AppendedData encoding="raw">')
        base = data.index(b"_", base) + 1
        head = data[:base].decode()
        word = "<u8" if 'header_type="UInt64"' in head else "<u4"
        width = np.dtype(word).itemsize
        jobs = []
        for match in re.finditer(r'<DataArray type="(\\w+)" Name="(\\w+)"[^>]*offset="(\\d+)"', head):
            at = base + int(match.group(3))
            count = int(np.frombuffer(data, word, 1, at)[0])
            sizes = np.frombuffer(data, word, count, at + 3 * width)
            block_size, last_size = (int(x) for x in np.frombuffer(data, word, 2, at + width))
            start = at + (3 + count) * width
            blocks = []
            for size in sizes.tolist():
                blocks.append(start)
                start += size
            jobs.append((match.group(1), match.group(2), blocks, sizes.tolist(), block_size, last_size or block_size))
        # libdeflate, the fastest zlib decoder here, each thread a half of every array's blocks
        # into their places in the array (ctypes lets go of the interpreter's lock in a call).
        library = ctypes.CDLL("libdeflate.so.0")
        library.libdeflate_alloc_decompressor.restype = ctypes.c_void_p
        library.libdeflate_zlib_decompress.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t,
                                                       ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p]
        types = {"Float64": "<f8", "Int64": "<i8", "UInt8": "u1"}
        source = ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value
        outputs = []
        for kind_name, name, blocks, sizes, block_size, last_size in jobs:
            out = np.empty(block_size * (len(sizes) - 1) + last_size, dtype=np.uint8)
            outputs.append((name, out.view(types[kind_name]), blocks, sizes, block_size, out))

        def inflate(part):
            decompressor = library.libdeflate_alloc_decompressor()
            for _, _, blocks, sizes, block_size, out in outputs:
                base_out = out.ctypes.data
                for k in range(part, len(blocks), 2):
                    room = block_size if k + 1 < len(blocks) else len(out) - block_size * k
                    library.libdeflate_zlib_decompress(decompressor, source + blocks[k], sizes[k],
                                                       base_out + block_size * k, room, None)
            library.libdeflate_free_decompressor(ctypes.c_void_p(decompressor))

        with ThreadPoolExecutor(2) as pool:
            list(pool.map(inflate, (0, 1)))
        arrays = [(name, view) for name, view, *_ in outputs]
        floor["inflate"] = time.perf_counter() - clock
        named = dict(arrays)
        clock = time.perf_counter()
        # On both threads, a half of each array each.
        points = np.empty(named["Points"].shape, np.float32)
        tets = np.empty(named["connectivity"].shape, np.int32)

        def convert(part):
            for source, target in ((named["Points"], points), (named["connectivity"], tets)):
                middle = len(source) // 2
                chosen = slice(0, middle) if part == 0 else slice(middle, None)
                np.copyto(target[chosen], source[chosen], casting="unsafe")

        with ThreadPoolExecutor(2) as pool:
            list(pool.map(convert, (0, 1)))
        points, tets = points.reshape(-1, 3), tets.reshape(-1, 4)
        floor["conversion"] = time.perf_counter() - clock
        from korvel import _native
        scene = _native.Scene(800, 600)
        layer = scene.add_layer()
        scene.set_mesh(layer, points, tets)
        scene.look_named("iso")
        scene.render()
        clock = time.perf_counter()
        image = scene.render()
        floor["draw"] = time.perf_counter() - clock
        clock = time.perf_counter()
        _native.write_png(output, image)
        floor["PNG"] = time.perf_counter() - clock
    print(json.dumps(floor))
"""


def floor_for(path: Path, kind: str, output: Path, repeats: int):
    """The floor's parts for `path` (medians of `repeats` fresh processes), start-up included."""
    runs = []
    for _ in range(repeats):
        start = time.perf_counter()
        subprocess.run([sys.executable, "-c", "import numpy"], check=True)
        startup = time.perf_counter() - start
        done = subprocess.run([sys.executable, "-c", textwrap.dedent(FLOOR_PROBE), str(path), str(output), kind],
                              capture_output=True, text=True, timeout=3600, check=True)
        runs.append({"start-up": startup, **json.loads(done.stdout.strip().splitlines()[-1])})
    return {name: statistics.median(run[name] for run in runs) for name in runs[0]}


def print_floor(floor, stages, wall):
    """The floor beside korvel's own stages (its plain picture's), and the distance between."""
    ours = {"start-up": wall - sum(stages.values()) + stages.get("import", 0.0),
            "read": stages.get("read", 0.0), "inflate": None, "conversion": stages.get("convert", 0.0),
            "surface": stages.get("surface and upload", 0.0), "draw": stages.get("first frame", 0.0),
            "PNG": stages.get("PNG", 0.0)}
    print("    floor of this machine beside korvel's stages (plain picture; korvel reads and inflates in one stage):")
    for name, seconds in ours.items():
        measured = floor.get(name)
        left = f"{measured:6.3f} s" if measured is not None else "     - "
        right = f"{seconds:6.3f} s" if seconds is not None else "(in read)"
        print(f"      {name:<11} floor {left}   korvel {right}")
    total = sum(floor.values())
    korvel_total = sum(v for v in ours.values() if v is not None)
    print(f"      {'total':<11} floor {total:6.3f} s   korvel {korvel_total:6.3f} s ({korvel_total / total:.2f}x the floor)",
          flush=True)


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
        for kind in args.formats:
            side = side_for(cells, kind)
            path = make_file(args.directory, side, kind)
            programs = ["korvel"] + ([] if args.no_pyvista or what == "stages" else ["pyvista"])
            runs = {p: [] for p in programs}
            for _ in range(args.repeats):
                for program in programs:
                    runs[program].append(probe(what, program, path, args.directory / f"{program}.png"))
            result = {p: medians(r) for p, r in runs.items()}
            load = os.getloadavg()[0]
            line = f"{what:>8} {cells_in(side, kind):>11,} {'cells' if kind in CELLS_PER_CUBE else 'tets '} {FORMATS[kind]:<30}"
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
                millions = cells_in(side, kind) / 1e6
                print("    " + ", ".join(f"{name} {seconds:.2f} s ({seconds / millions:.3f} s/M)"
                                         for name, seconds in stages.items()), flush=True)
                if kind == "vtk":
                    print_floor(floor_for(path, kind, args.directory / "floor.png", args.repeats), stages,
                                result["korvel"]["wall"])
            rows.append({"what": what, "cells": cells_in(side, kind), "format": kind, **result})
    return rows


def plot(rows, path: Path):
    """Time and peak memory against cells, korvel and PyVista, for each format and look."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, (time_axes, memory_axes) = plt.subplots(1, 2, figsize=(11, 4.2), dpi=100)
    styles = {"vtk": "o", "meshio": "s", "msh": "^", "hex": "D", "mixed": "v"}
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

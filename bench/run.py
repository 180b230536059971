"""Korvel's benchmark: ingestion, memory, frame stages and PNG capture, real mesh files,
recording rate at 800x600 and 1920x1080, and big-mesh frames.

Run it with `make bench` (or `python bench/run.py` under a display). It prints one table and
writes bench/ingestion.png. Every ratio is measured side by side in this one run, since the
machines it runs on are shared and their absolute speeds vary from minute to minute.
"""
from __future__ import annotations

import json
import os
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
import _pykorvel
import korvel
from korvel import _native
from korvel.core.shapes import block
from tables import median_time, report, rows

FACES = np.array([[0, 1, 2], [0, 3, 1], [0, 2, 3], [1, 3, 2]])
SIZES = {6: "10^3", 12: "10^4", 26: "10^5", 55: "10^6"}  # block side -> about how many tetrahedra


def reference_records(points, tets):
    """What bufferCells computes, the NumPy way: 12 records (position, normal) per tetrahedron."""
    corners = points[tets[:, FACES]]  # (M, 4, 3, 3)
    normals = np.cross(corners[:, :, 1] - corners[:, :, 0], corners[:, :, 2] - corners[:, :, 0])
    records = np.empty(corners.shape[:3] + (6,), dtype=np.float32)
    records[..., :3] = corners
    records[..., 3:] = normals[:, :, None, :]
    return records.reshape(-1, 6)


class Plain(np.ndarray):
    """An ndarray subclass: bufferCells reads it item by item, the standard conversion."""


def conversion_time(buffer, points, tets, repeats):
    """bufferCells up to its index check: a first cell pointing past the points is refused
    right after the conversion and one pass over the indices, before any other work."""
    bad = tets.copy()
    bad[0, 0] = len(points)

    def attempt():
        try:
            buffer.bufferCells(points, bad)
        except ValueError:
            pass

    return median_time(attempt, repeats)


def ingestion(window):
    print("Ingestion: bufferCells against a NumPy reference and the standard conversion", flush=True)
    buffer = _pykorvel.TetMeshBuffer()
    window.setData(buffer)
    curve = {"tets": [], "ours": [], "ours64": [], "reference": [], "standard": []}
    for n, _label in SIZES.items():
        points, tets = block(n)
        points64, tets64 = points.astype(np.float64), tets.astype(np.int64)
        repeats = 3 if n < 55 else 2
        # One untimed round of each first, so that none of them pays alone for the allocator
        # growing its heap and the pages being mapped for the first time.
        buffer.bufferCells(points, tets)
        buffer.bufferCells(points64, tets64)
        reference_records(points, tets)
        ours = median_time(lambda: buffer.bufferCells(points, tets), repeats)
        ours64 = median_time(lambda: buffer.bufferCells(points64, tets64), repeats)
        reference = median_time(lambda: reference_records(points, tets), repeats)
        standard = median_time(lambda: buffer.bufferCells(points.view(Plain), tets.view(Plain)), 1)
        direct_conversion = conversion_time(buffer, points, tets, repeats)
        direct64_conversion = conversion_time(buffer, points64, tets64, repeats)
        standard_conversion = conversion_time(buffer, points.view(Plain), tets.view(Plain), 1)
        for key, value in [("tets", len(tets)), ("ours", ours), ("ours64", ours64), ("reference", reference),
                           ("standard", standard)]:
            curve[key].append(value)
        print(f"  {len(tets):>9,} tets: ours {ours:.4f} s (float64/int64 {ours64:.4f} s), NumPy reference "
              f"{reference:.4f} s, standard conversion path {standard:.4f} s; conversion alone: "
              f"direct {direct_conversion * 1e3:.2f} ms, float64/int64 {direct64_conversion * 1e3:.2f} ms, "
              f"standard {standard_conversion * 1e3:.1f} ms", flush=True)
        if n == 55:
            report(f"bufferCells, {len(tets):,} tets (float32/int32)", f"{ours:.3f} s = {ours / reference:.2f}x "
                   f"the NumPy reference ({reference:.3f} s)", "<= 0.4x")
            report(f"bufferCells, {len(tets):,} tets (float64/int64)", f"{ours64:.3f} s = {ours64 / reference:.2f}x "
                   f"the NumPy reference", "<= 0.4x")
            report("conversion, direct vs standard, 10^6 (float32/int32)",
                   f"{standard_conversion / direct_conversion:,.0f}x faster "
                   f"({direct_conversion * 1e3:.2f} ms vs {standard_conversion:.2f} s)", ">= 50x")
            report("conversion, direct vs standard, 10^6 (float64/int64)",
                   f"{standard_conversion / direct64_conversion:,.0f}x faster "
                   f"({direct64_conversion * 1e3:.1f} ms)", ">= 50x")
            report("whole bufferCells, direct vs standard path, 10^6", f"{standard / ours:.1f}x faster")
    window.setData(_pykorvel.TetMeshBuffer())
    del buffer
    plot(curve)


def plot(curve):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, axes = plt.subplots(figsize=(7, 4.5), dpi=110)
    for key, label, style in [("ours", "bufferCells, float32/int32 arrays", "o-"),
                              ("ours64", "bufferCells, float64/int64 arrays", "s-"),
                              ("reference", "NumPy reference (fancy indexing, np.cross)", "^--"),
                              ("standard", "bufferCells through the standard conversion", "v:")]:
        axes.loglog(curve["tets"], curve[key], style, label=label)
    axes.set_xlabel("tetrahedra")
    axes.set_ylabel("seconds (median)")
    axes.set_title("Loading a mesh: triangulation, bounds and upload")
    axes.grid(True, which="both", alpha=0.3)
    axes.legend(fontsize=8)
    figure.tight_layout()
    figure.savefig(HERE / "ingestion.png")
    print(f"  plot written to {HERE / 'ingestion.png'}", flush=True)


MEMORY_PROBE = textwrap.dedent("""
    import numpy as np, _pykorvel
    from korvel.core.shapes import block

    def status(key):
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1]) * 1024

    window = _pykorvel.Window(800, 600, False)
    points, tets = block({n})
    if {wide}:
        points, tets = points.astype(np.float64), tets.astype(np.int64)
    buffer = _pykorvel.TetMeshBuffer()
    before = status("VmRSS")
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # restart the peak count from here
    buffer.bufferCells(points, tets)
    peak = status("VmHWM")
    print(peak - before, points.nbytes + tets.nbytes, len(tets))
""")


def memory():
    print("Peak memory of bufferCells, 10^6 tetrahedra, in a fresh process", flush=True)
    for wide in (False, True):
        code = MEMORY_PROBE.format(n=55, wide=wide)
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
        extra, inputs, tets = (int(v) for v in out.split())
        budget = 1.10 * (inputs + 2 * 288 * tets) - inputs  # the inputs are resident already
        kind = "float64/int64" if wide else "float32/int32"
        report(f"peak memory above the inputs, 10^6 ({kind})",
               f"{extra / 1e6:.0f} MB = {extra / (2 * 288 * tets):.3f}x of 2 x 288 B/tet "
               f"(inputs {inputs / 1e6:.0f} MB, allowance {budget / 1e6:.0f} MB)", "<= allowance")


def frames():
    print("Frame stages and PNG capture at 800x600 and 1920x1080 (C++, hidden window)", flush=True)
    build = ROOT / "build" / "bench"
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                    "-DKORVEL_BUILD_MODULE=OFF", "-DKORVEL_BUILD_BENCH=ON", f"-DPython_EXECUTABLE={sys.executable}"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build), "--target", "korvel_frame_bench", "-j", str(min(2, os.cpu_count()))],
                   check=True, stdout=subprocess.DEVNULL)
    from PIL import Image

    def decoded(path):
        with Image.open(path) as image:
            return np.asarray(image.convert("RGBA"))

    with tempfile.TemporaryDirectory() as output:
        points, tets = korvel.sample()
        np.ascontiguousarray(points, dtype=np.float32).tofile(Path(output) / "sample.points")
        np.ascontiguousarray(tets, dtype=np.int32).tofile(Path(output) / "sample.cells")
        out = subprocess.run([str(build / "korvel_frame_bench"), output], capture_output=True, text=True, check=True)
        for line in out.stdout.splitlines():
            r = json.loads(line)
            frame = np.fromfile(r["stem"] + ".rgba", dtype=np.uint8).reshape(r["height"], r["width"], 4)
            identical = np.array_equal(decoded(r["stem"] + ".png"), frame)
            size = f"{r['width']}x{r['height']}"
            what = f"{r['mesh']}, {size}"
            print(f"  {what}: frame {r['render_ms']:.1f} ms"
                  + (f" (whole mesh drawn: {r['render_whole_mesh_ms']:.1f} ms)" if r["render_whole_mesh_ms"] > 0 else "")
                  + f"; stages: clear {r['clear_ms']:.1f}, draw {r['draw_ms']:.1f}, resolve {r['resolve_ms']:.1f} "
                  f"(over the whole frame: {r['whole_frame_clear_ms']:.1f}, {r['whole_frame_draw_ms']:.1f}, "
                  f"{r['whole_frame_resolve_ms']:.1f}), read-back {r['read_ms']:.1f} (mapped {r['read_mapped_ms']:.1f}), "
                  f"encode {r['encode_ms']:.1f}, write {r['write_ms']:.1f} ms; {r['png_bytes']:,} B, "
                  f"{'decodes to the frame' if identical else 'DOES NOT decode to the frame'}", flush=True)
            if r["width"] == 1920:
                main_thread = r["render_ms"] + r["read_mapped_ms"]
                report(f"HD frame, {r['mesh']}: where the ms go",
                       f"clear {r['clear_ms']:.1f} + draw {r['draw_ms']:.1f} + resolve {r['resolve_ms']:.1f} "
                       f"+ read-back {r['read_mapped_ms']:.1f} on the main thread (frame as drawn: {main_thread:.1f}); "
                       f"encode {r['encode_ms']:.1f} + write {r['write_ms']:.1f} on the worker")
                report(f"HD frame, {r['mesh']}: region vs whole frame",
                       f"clear {r['clear_ms']:.1f} vs {r['whole_frame_clear_ms']:.1f} ms, resolve "
                       f"{r['resolve_ms']:.1f} vs {r['whole_frame_resolve_ms']:.1f} ms")
            else:
                stb = decoded(r["stem"] + "-stb.png")
                report(f"PNG encode+write, {what}",
                       f"{r['encode_ms'] + r['write_ms']:.2f} ms ({r['png_bytes']:,} B) vs stb defaults "
                       f"{r['stb_default_encode_ms']:.1f} ms encode alone ({r['stb_default_png_bytes']:,} B); pixels "
                       f"{'identical' if identical and np.array_equal(stb, frame) else 'DIFFER'}", "identical")
                if r["render_whole_mesh_ms"] > 0:
                    report(f"frame drawing, {r['mesh']}, boundary vs whole mesh",
                           f"{r['render_ms']:.1f} ms vs {r['render_whole_mesh_ms']:.0f} ms "
                           f"({r['render_whole_mesh_ms'] / r['render_ms']:.0f}x)")
            if r["key"] == "sample":
                png_reference(r, frame, points, tets)


PYVISTA_VIEW = textwrap.dedent("""
    import sys, numpy as np, pyvista as pv
    points = np.fromfile(sys.argv[1], dtype=np.float32).reshape(-1, 3).astype(np.float64)
    tets = np.fromfile(sys.argv[2], dtype=np.int32).reshape(-1, 4).astype(np.int64)
    width, height, fov, out = int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]), sys.argv[6]
    low, high = points.min(0), points.max(0)
    points = (points - (low + high) / 2) * (2 / (high - low).max())   # the viewer's fit
    grid = pv.UnstructuredGrid({pv.CellType.TETRA: tets}, points)
    plotter = pv.Plotter(off_screen=True, window_size=(width, height))
    plotter.set_background((0.1, 0.1, 0.1))
    plotter.add_mesh(grid, color=(0.8, 0.8, 0.8))
    plotter.camera.position, plotter.camera.focal_point, plotter.camera.up = (2.4, 1.6, 2.8), (0, 0, 0), (0, 1, 0)
    plotter.camera.view_angle = fov
    plotter.screenshot(out)
""")


def png_reference(r, frame, points, tets):
    """Our PNG's size against Pillow's smallest (optimize=True) for the same pixels, and against
    PyVista's screenshot of the same view (its own rendering, so other pixels), when it runs."""
    import io

    from PIL import Image

    buffer = io.BytesIO()
    Image.fromarray(frame).save(buffer, "PNG", optimize=True)
    pillow = len(buffer.getvalue())
    size = f"{r['width']}x{r['height']}"
    figure = f"{r['png_bytes']:,} B = {r['png_bytes'] / pillow:.2f}x Pillow's optimize=True ({pillow:,} B)"
    with tempfile.TemporaryDirectory() as scratch:
        scratch = Path(scratch)
        np.ascontiguousarray(points, dtype=np.float32).tofile(scratch / "p")
        np.ascontiguousarray(tets, dtype=np.int32).tofile(scratch / "c")
        fov = float(np.degrees(2 * np.arctan(abs(np.tan(22.5)))))  # the viewer's field of view
        shot = scratch / "pyvista.png"
        run = subprocess.run([sys.executable, "-c", PYVISTA_VIEW, str(scratch / "p"), str(scratch / "c"),
                              str(r["width"]), str(r["height"]), str(fov), str(shot)], capture_output=True, text=True)
        if run.returncode == 0 and shot.exists():
            pyvista = shot.stat().st_size
            figure += f"; PyVista's own picture of the view: {pyvista:,} B (ours {r['png_bytes'] / pyvista:.2f}x)"
        else:
            last = (run.stderr.strip().splitlines() or ["no output"])[-1]
            figure += f"; PyVista could not render here ({last})"
    report(f"PNG bytes per frame, sample, {size}", figure, "<= 1.5x the reference")


def frame_time(window, points, tets, count=20):
    buffer = _pykorvel.TetMeshBuffer()
    buffer.bufferCells(points, tets)
    window.setData(buffer)
    window.run(2)
    seconds = median_time(lambda: window.run(count), 3) / count
    window.setData(_pykorvel.TetMeshBuffer())
    return seconds


def real_files():
    print("Real mesh files: frame time against a block of the same size (800x600, run(n))", flush=True)
    sys.path.insert(0, str(HERE))
    import mesh_files

    window = _pykorvel.Window(800, 600, False)
    with tempfile.TemporaryDirectory() as directory:
        for label, path in mesh_files.make_all(Path(directory)):
            points, tets = korvel.read(path)
            side = max(1, round((len(tets) / 6) ** (1 / 3)))
            block_points, block_tets = block(side)
            # So many unused points that the boundary search is skipped: every triangle drawn.
            padded = np.concatenate([points, np.repeat(points[:1], 8 * len(tets) + 1025, axis=0)])
            ours = frame_time(window, points, tets)
            same_size = frame_time(window, block_points, block_tets)
            whole = frame_time(window, padded, tets)
            report(f"frame time, {label}, {len(tets):,} tets",
                   f"{ours * 1e3:.2f} ms vs block of {len(block_tets):,}: {same_size * 1e3:.2f} ms = "
                   f"{ours / same_size:.2f}x (every triangle drawn: {whole * 1e3:.2f} ms)", "<= 2x")
    del window


# A recording keeps a frame every 1/30 s of the orbit's clock up to and including its last
# moment, and the first frame too when it is drawn late enough: one more than the orbit's
# intervals at most.
POSSIBLE_FRAMES = _native.ORBIT_FRAMES + 1


def recording_rate():
    print("Default highlight() in a hidden window (about 18 s each)", flush=True)
    sample = korvel.sample()
    cases = [((800, 600), "default tetrahedron", None), ((800, 600), "100k tetrahedra", 26),
             ((1920, 1080), "sample", "sample"), ((1920, 1080), "100k tetrahedra", 26),
             ((1920, 1080), "1M tetrahedra", 55)]
    for (width, height), label, mesh in cases:
        window = _pykorvel.Window(width, height, False)
        keep = None
        if mesh is not None:
            keep = _pykorvel.TetMeshBuffer()
            keep.bufferCells(*(sample if mesh == "sample" else block(mesh)))
            window.setData(keep)
        with tempfile.TemporaryDirectory() as output:
            start = time.perf_counter()
            window.highlight(prefixPath=output)
            seconds = time.perf_counter() - start
            names = os.listdir(output)
            size = sum(os.path.getsize(os.path.join(output, name)) for name in names)
        load = os.getloadavg()[0]
        report(f"frames recorded, {label}, {width}x{height}",
               f"{len(names)} of {POSSIBLE_FRAMES} in {seconds:.1f} s, {size / max(1, len(names)) / 1e3:.0f} kB a frame "
               f"(load average {load:.1f} on {os.cpu_count()} cores)", ">= 507" if mesh != 55 else "")
        del window, keep


FIRST_FRAME_PROBE = textwrap.dedent("""
    import time
    from korvel.core.shapes import block
    points, tets = block({n})
    start = time.perf_counter()
    import _pykorvel
    window = _pykorvel.Window(800, 600, False)
    buffer = _pykorvel.TetMeshBuffer()
    buffer.bufferCells(points, tets)
    window.setData(buffer)
    window.run(1)
    print(time.perf_counter() - start)
""")


def big_meshes():
    print("Big meshes: run(n) at 800x600, default camera, and import to first frame", flush=True)
    window = _pykorvel.Window(800, 600, False)
    for n in (26, 55):
        points, tets = block(n)
        buffer = _pykorvel.TetMeshBuffer()
        buffer.bufferCells(points, tets)
        window.setData(buffer)
        window.run(2)
        count = 30
        per_frame = median_time(lambda: window.run(count), 3) / count
        report(f"run(n) frame time, {len(tets):,} tets", f"{per_frame * 1e3:.1f} ms")
        code = FIRST_FRAME_PROBE.format(n=n)
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
        report(f"import to first frame, {len(tets):,} tets", f"{float(out):.2f} s")
        del buffer
    del window


HIDDEN_WINDOW_PROBE = textwrap.dedent("""
    # One measurement of hidden windows, in a fresh process: argv = n, what, window systems.
    import json, os, statistics, sys, tempfile, time
    from korvel.core.shapes import block, sample
    n, what, systems = int(sys.argv[1]), sys.argv[2], sys.argv[3].split(",")
    points, tets = block(n) if n else sample()
    start = time.perf_counter()
    import _pykorvel
    windows = {}
    for system in systems:
        os.environ["KORVEL_HIDDEN_WINDOWS"] = system  # read by each new window
        window = _pykorvel.Window(800, 600, False)
        buffer = _pykorvel.TetMeshBuffer()
        buffer.bufferCells(points, tets)
        window.setData(buffer)
        window.run(1)
        windows[system] = (window, buffer)
    result = {"first": time.perf_counter() - start}
    from korvel import _native
    result["display"] = _native.display_connected()
    if what == "frame":
        # Bursts taken in turn from each window, so that both see the same load on the machine.
        times = {system: [] for system in systems}
        for _ in range(20):
            for system, (window, _) in windows.items():
                begin = time.perf_counter()
                window.run(10)
                times[system].append((time.perf_counter() - begin) / 10)
        result["frame"] = {system: statistics.median(t) for system, t in times.items()}
    elif what == "orbit":
        with tempfile.TemporaryDirectory() as output:
            windows[systems[0]][0].highlight(prefixPath=output)
            result["frames"] = len(os.listdir(output))
    print(json.dumps(result))
""")


def probe_command(n, what, system, display=True):
    env = dict(os.environ)
    if not display:
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
    return [sys.executable, "-c", HIDDEN_WINDOW_PROBE, str(n), what, system], env


def hidden_window_probe(n, what, system, display=True):
    command, env = probe_command(n, what, system, display)
    return json.loads(subprocess.run(command, env=env, capture_output=True, text=True, check=True).stdout)


def hidden_window_systems():
    """The two ways a hidden window renders, side by side: EGL, which needs no display, and a
    hidden GLFW window on the display this benchmark runs under (Xvfb)."""
    print("Hidden windows at 800x600: EGL vs hidden GLFW on Xvfb", flush=True)
    for n, label in [(0, "sample"), (26, "100k tets"), (55, "1M tets")]:
        # Frame time: both windows in one process, measured in turns.
        frame = hidden_window_probe(n, "frame", "egl,glfw")["frame"]
        # Frames per default orbit: both recordings at the same time, so that both meet the same
        # load on a shared machine (each has about half of it, so both record fewer than alone).
        running = {}
        for system in ("egl", "glfw"):
            command, env = probe_command(n, "orbit", system, display=system == "glfw")
            running[system] = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, text=True)
        orbits = {system: json.loads(process.communicate()[0])["frames"] for system, process in running.items()}
        # Import to first frame: EGL without a display, GLFW on the running one; median of three each.
        first = {"egl": [], "glfw": []}
        for _ in range(3):
            for system in first:
                probe = hidden_window_probe(n, "first", system, display=system == "glfw")
                assert probe["display"] == (system == "glfw"), probe
                first[system].append(probe["first"])
        first = {system: statistics.median(times) for system, times in first.items()}
        print(f"  {label}: EGL {frame['egl'] * 1e3:.1f} ms/frame, {orbits['egl']} frames/orbit, first frame "
              f"{first['egl']:.2f} s; GLFW {frame['glfw'] * 1e3:.1f} ms/frame, {orbits['glfw']} frames/orbit, "
              f"first frame {first['glfw']:.2f} s (orbits recorded at the same time)", flush=True)
        report(f"hidden window, {label}: ms per frame, EGL vs GLFW",
               f"{frame['egl'] * 1e3:.1f} vs {frame['glfw'] * 1e3:.1f}", "EGL no slower")
        report(f"hidden window, {label}: frames per default orbit, EGL vs GLFW, both at once",
               f"{orbits['egl']} vs {orbits['glfw']} of {POSSIBLE_FRAMES}", "EGL no fewer")
        report(f"hidden window, {label}: import to first frame, EGL vs GLFW",
               f"{first['egl']:.2f} s vs {first['glfw']:.2f} s", "EGL sooner")
    from korvel.render.headless import PrivateServer

    start = time.perf_counter()
    server = PrivateServer()
    report("starting a private Xvfb, which GLFW needs first where there is no display",
           f"{time.perf_counter() - start:.2f} s")
    server.stop()


def main():
    started = time.perf_counter()
    if "--hidden-windows" in sys.argv[1:]:
        hidden_window_systems()
    else:
        window = _pykorvel.Window(800, 600, False)
        ingestion(window)
        del window
        memory()
        frames()
        real_files()
        recording_rate()
        big_meshes()
        hidden_window_systems()
    print()
    print(f"Korvel benchmark ({time.perf_counter() - started:.0f} s, {os.cpu_count()} cores)")
    width = max(len(r[0]) for r in rows)
    figure_width = max(len(r[1]) for r in rows)
    print(f"{'what':<{width}}  {'measured':<{figure_width}}  goal")
    for what, figure, goal in rows:
        print(f"{what:<{width}}  {figure:<{figure_width}}  {goal}")


if __name__ == "__main__":
    main()

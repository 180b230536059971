"""Benchmark of `korvel serve`: a continuous drag from a page, with edges and a cut, for about
100k and 1M tetrahedra at 800x600 and 1920x1080, side by side in one run. A client sends a turn
every 1/60 s (as a browser does, once per animation frame) over a real WebSocket on this
machine and reads every frame; the server notes when each frame leaves.

- frames per second that reach the page while the drag goes on;
- latency from an input arriving at the server to the first frame showing it leaving the server
  (median and 90th percentile);
- when the drag stops, the time from the last input to the still (PNG) frame leaving;
- where a frame's time goes: drawing (at half size while moving, beyond 640 pixels wide) and
  JPEG for a moving one, drawing and PNG for the still one.

PyVista's own remote view needs a trame server and a browser; where PyVista is installed the
yardstick here is what such a view does per frame on the server: render the same mesh, cut and
with edges, off screen, read it back and encode it as JPEG.

    .venv/bin/python bench/serve_bench.py            # 6 s drags
    .venv/bin/python bench/serve_bench.py --short    # 2 s drags
"""
from __future__ import annotations

import argparse
import asyncio
import io
import json
import os
import statistics
import time

import numpy as np

import korvel
from korvel.serve import Look, ServedMesh
from korvel.serve.server import Server
from korvel.serve.session import ViewSession, encode

SIDES = {26: "100k", 55: "1M", 119: "10M"}  # block side -> about how many tetrahedra (6 n^3)
SIZES = [(800, 600), (1920, 1080)]
INPUT_INTERVAL = 1 / 60


def percentile(values, q):
    return float(np.percentile(values, q)) if values else float("nan")


async def drag(scene: ServedMesh, size, seconds: float):
    """Drags for `seconds`, then stops; returns the figures of one configuration."""
    server = Server(scene, size=size)
    leaving = []  # (seq, still, monotonic time the frame left, seconds since its first input arrived)
    server.on_frame = lambda page, header: leaving.append(
        (header["seq"], header["still"], time.monotonic(), header.get("input_age")))
    import aiohttp

    await server.start()
    try:
        async with aiohttp.ClientSession() as session:
            url = f"http://127.0.0.1:{server.port}/ws?token={server.token}&width={size[0]}&height={size[1]}"
            async with session.ws_connect(url, max_msg_size=0) as ws:
                received = []

                async def read():
                    async for message in ws:
                        if message.type == aiohttp.WSMsgType.BINARY:
                            received.append(time.monotonic())

                reader = asyncio.ensure_future(read())
                while not leaving:  # the first frame: the renderer is made and the mesh loaded
                    await asyncio.sleep(0.05)
                seq = 0
                for _ in range(20):  # a short drag first, as a hand starts one
                    seq += 1
                    await ws.send_str(json.dumps({"type": "rotate", "dx": 3.0, "dy": 0.5, "seq": seq}))
                    await asyncio.sleep(INPUT_INTERVAL)
                await asyncio.sleep(0.5)
                leaving.clear()
                start = time.monotonic()
                while time.monotonic() - start < seconds:
                    seq += 1
                    await ws.send_str(json.dumps({"type": "rotate", "dx": 3.0, "dy": 0.5, "seq": seq}))
                    await asyncio.sleep(INPUT_INTERVAL)
                last_input = time.monotonic()
                while not any(still and s == seq for s, still, _, _ in leaving):
                    await asyncio.sleep(0.005)
                    if time.monotonic() - last_input > 30:
                        break
                reader.cancel()
    finally:
        await server.stop()
    moving = [entry for entry in leaving if not entry[1] and entry[2] <= last_input]
    still = [entry for entry in leaving if entry[1] and entry[0] == seq]
    fps = len(moving) / (last_input - start)
    latencies = [entry[3] for entry in moving if entry[3] is not None]
    return {
        "fps": fps,
        "latency_median": statistics.median(latencies) if latencies else float("nan"),
        "latency_p90": percentile(latencies, 90),
        "still_after": (still[0][2] - last_input) if still else float("nan"),
        "inputs": seq,
    }


def stages(scene: ServedMesh, size, repeats=8):
    """Seconds one moving frame spends drawing and encoding as JPEG, and the PNG of a still one."""
    session = ViewSession(scene, size)
    session.open()
    session.frame()
    moving, draw, jpeg, png = [], [], [], []
    for _i in range(repeats):
        session.apply({"type": "rotate", "dx": 3.0, "dy": 0.0})
        t0 = time.perf_counter()
        preview = session.frame(preview=True)
        t1 = time.perf_counter()
        encode(preview.image, False)
        t2 = time.perf_counter()
        frame = session.frame()
        t3 = time.perf_counter()
        encode(frame.image, True)
        t4 = time.perf_counter()
        moving.append(t1 - t0)
        jpeg.append(t2 - t1)
        draw.append(t3 - t2)
        png.append(t4 - t3)
    session.close()
    return tuple(statistics.median(v) for v in (moving, jpeg, draw, png))


# Changes a page makes to the look, each between two states, so that every change is a real one.
CHANGES = {
    "move the cut": ({"type": "cut", "on": True, "axis": 0, "fraction": 0.4, "below": True},
                     {"type": "cut", "on": True, "axis": 0, "fraction": 0.6, "below": True}),
    "change the colour": ({"type": "color", "name": "quality:scaled_jacobian"}, {"type": "color", "name": "plain"}),
    "go back to a condition": ({"type": "where", "text": "quality:scaled_jacobian < 0.3"},
                               {"type": "where", "text": "quality:scaled_jacobian < 0.5"}),
    "edges on and off": ({"type": "edges", "on": False}, {"type": "edges", "on": True}),
    "move the slice": ({"type": "slice", "on": True, "axis": 1, "fraction": 0.4},
                       {"type": "slice", "on": True, "axis": 1, "fraction": 0.6}),
    "move the level surface": ({"type": "level", "on": True, "field": "r", "fraction": 0.3},
                               {"type": "level", "on": True, "field": "r", "fraction": 0.5}),
}


def changes(scene: ServedMesh, size, repeats=6):
    """Seconds from a change of the look arriving to its whole (still) frame drawn, median of
    `repeats` after each state was seen once (measures and conditions are kept once found)."""
    session = ViewSession(scene, size)
    session.open()
    session.frame()
    figures = {}
    for name, states in CHANGES.items():
        for state in states:
            session.apply(dict(state))
            session.frame()
        times = []
        for i in range(repeats):
            start = time.perf_counter()
            session.apply(dict(states[i % 2]))
            session.frame()
            times.append(time.perf_counter() - start)
        figures[name] = statistics.median(times)
        session.apply(dict(states[1]))
        if states[1]["type"] in ("slice", "level"):
            session.apply(dict(states[1], on=False))
    # A condition never asked before (its measure was, above): its cells are found anew.
    times = []
    for i in range(repeats):
        start = time.perf_counter()
        session.apply({"type": "where", "text": f"quality:scaled_jacobian < {0.31 + 0.01 * i:.2f}"})
        session.frame()
        times.append(time.perf_counter() - start)
    figures["a new condition"] = statistics.median(times)
    session.close()
    return figures


def pyvista_frame(points, tets, size, repeats=8):
    """Seconds PyVista takes to render the cut mesh with edges off screen, read it back and
    encode it as JPEG (what its remote view does for each frame), or None without PyVista."""
    try:
        import pyvista
    except ImportError:
        return None
    from PIL import Image

    cells = np.hstack([np.full((len(tets), 1), 4), tets]).ravel()
    grid = pyvista.UnstructuredGrid(cells, np.full(len(tets), 10, dtype=np.uint8), points.astype(np.float64))
    low, high = points.min(axis=0), points.max(axis=0)
    cut = grid.extract_cells(np.flatnonzero((points[tets][:, :, 0] < (low[0] + high[0]) / 2).any(axis=1)))
    plotter = pyvista.Plotter(off_screen=True, window_size=list(size))
    plotter.add_mesh(cut.extract_surface(), show_edges=True)
    plotter.view_isometric()
    plotter.show(auto_close=False)
    times = []
    for _i in range(repeats):
        plotter.camera.Azimuth(1.2)
        start = time.perf_counter()
        plotter.render()
        image = plotter.screenshot(return_img=True)
        Image.fromarray(image).save(io.BytesIO(), format="JPEG", quality=70)
        times.append(time.perf_counter() - start)
    plotter.close()
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--short", action="store_true", help="2 s drags instead of 6 s")
    parser.add_argument("--sides", type=int, nargs="*", default=list(SIDES), help="block sides (26: 100k, 55: 1M, 119: 10M)")
    args = parser.parse_args()
    seconds = 2.0 if args.short else 6.0
    rows = []
    looks = []
    for side in args.sides:
        points, tets = korvel.block(side)
        # A field for the level surfaces: the distance from the block's centre.
        mesh = korvel.Mesh(points, tets, point_data={"r": np.linalg.norm(points - points.mean(axis=0), axis=1)})
        scene = ServedMesh(mesh, Look(edges=True, clip="x<0.5"), name=f"block({side})")
        for size in SIZES:
            label = f"{SIDES.get(side, len(tets))} tets ({len(tets):,}), {size[0]}x{size[1]}"
            print(f"{label}: dragging for {seconds:g} s ...", flush=True)
            figures = asyncio.run(drag(scene, size, seconds))
            times = stages(scene, size)
            yardstick = pyvista_frame(points, tets, size)
            rows.append((label, figures, times, yardstick))
            print(f"  {figures['fps']:.1f} frames/s, latency median {figures['latency_median'] * 1e3:.0f} ms "
                  f"(p90 {figures['latency_p90'] * 1e3:.0f} ms), still {figures['still_after'] * 1e3:.0f} ms after "
                  f"the last input; moving draw + JPEG, still draw + PNG: "
                  + " / ".join(f"{t * 1e3:.0f}" for t in times) + " ms"
                  + (f"; PyVista render+read+JPEG {yardstick * 1e3:.0f} ms" if yardstick else ""), flush=True)
        if side == max(args.sides):
            looks.append((f"{SIDES.get(side, len(tets))} tets ({len(tets):,}), 800x600", changes(scene, (800, 600))))
    print()
    print(f"load average while measured: {' '.join(f'{v:.1f}' for v in os.getloadavg())} "
          f"({os.cpu_count()} cores)")
    print("| mesh, frame | frames/s while dragging | input to frame out (median / p90) | still frame after the "
          "last input | moving: draw / JPEG | still: draw / PNG | PyVista per frame (render, read, JPEG) |")
    print("|---|---|---|---|---|---|---|")
    for label, f, (moving, jpeg, draw, png), yardstick in rows:
        print(f"| {label} | {f['fps']:.1f} | {f['latency_median'] * 1e3:.0f} / {f['latency_p90'] * 1e3:.0f} ms | "
              f"{f['still_after'] * 1e3:.0f} ms | {moving * 1e3:.0f} / {jpeg * 1e3:.0f} ms | "
              f"{draw * 1e3:.0f} / {png * 1e3:.0f} ms | "
              + (f"{yardstick * 1e3:.0f} ms |" if yardstick else "not installed |"))

    for label, figures in looks:
        print()
        print(f"| a change of the look, {label}: arrival to the whole frame drawn | " + " | ".join(figures) + " |")
        print("|---|" + "---|" * len(figures))
        print("| median | " + " | ".join(f"{t * 1e3:.0f} ms" for t in figures.values()) + " |")


if __name__ == "__main__":
    main()

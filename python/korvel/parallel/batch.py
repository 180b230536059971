"""Many pictures at once: one picture per mesh file, or the frames of one recording, drawn in
parallel by local worker processes or by the workers of a Dask cluster.

    korvel.snapshot_many(["a.msh", "b.vtu", "c.mesh"], "figs", edges=True)   # figs/a.png, ...
    korvel.snapshot_many(paths, "figs", client=Client("tcp://scheduler:8786"))
    korvel.record(mesh, "frames", jobs=2)                                    # ranges of frames

Local work goes to `jobs` worker processes (by default one per core the process may use), each
drawing one file after another with its own renderer, so that Python, the package and the GL
driver start once per worker rather than once per file. A worker that dies takes only its
file down: the file is reported, a new worker takes the rest.

On a cluster each task reads one mesh file (or draws one range of a recording's frames) and
draws it headless on its worker (EGL: no display needed). By default the worker returns the
PNG's bytes and this process writes the file (`write_on="client"`: only the mesh files need
to be where the workers can read them); `write_on="workers"` has the workers write into the
output directory themselves, which must then be one every worker sees. Dask runs the task of a
worker that dies again on another. Every picture is written under a temporary name beside its
own and renamed into place, so no file under a final name is ever partial.
"""
from __future__ import annotations

import glob
import os
import sys
import threading
from dataclasses import dataclass, field
from pathlib import Path
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Optional, Protocol, Sequence, Tuple

from .. import _native
from ..core.coloring import colormap_table
from ..io.series import Series
from ..render import series_video, single
from ..render.annotate import Annotations
from ..render.camera import as_camera, check_projection
from ..render.headless import headless
from ..render.outputs import frame_name, write_atomically
from ..render.series_video import series_frames
from ..render.single import check_orbit_options, orbit_for, record_frames, snapshot
from .workers import default_jobs, frame_ranges, range_tally, reason, remove_partials, run_locally

if TYPE_CHECKING:
    import asyncio

    import distributed.client
    import numpy as np

    from ..io.meshfile import Mesh
    from ..render.outputs import Picture, Progress

WRITE_ON = ("client", "workers")
PICTURE_SUFFIX = ".png"
# On a cluster a recording is cut into about this many ranges per worker: enough for the
# ranges to even out, few enough that each draws many frames from one upload of the mesh.
RANGES_PER_WORKER = 4
# How long to wait for a scheduler to answer.
CONNECT_TIMEOUT = "10s"

# One picture at a time per process: a worker's threads share one GL driver state.
_drawing = threading.Lock()


@dataclass
class BatchResult:
    """What snapshot_many did: the pictures written, and the files that failed with one line
    saying why, each in the order given."""

    written: List[Path] = field(default_factory=list)
    failed: Dict[str, str] = field(default_factory=dict)

    @property
    def ok(self) -> bool:
        return not self.failed


def expand(patterns: Sequence[str | os.PathLike[str]]) -> List[str]:
    """The files the arguments name: each as given, or, when it names no file and holds a
    wildcard (* ? [), the files it matches, sorted. A pattern that matches nothing is refused."""
    paths = []
    for pattern in patterns:
        pattern = os.fspath(pattern)
        if not os.path.lexists(pattern) and glob.has_magic(pattern):
            matched = sorted(glob.glob(pattern))
            if not matched:
                raise ValueError(f"{pattern}: matches no file")
            paths.extend(matched)
        else:
            paths.append(pattern)
    return paths


def output_names(paths: Sequence[str], outdir: str | os.PathLike[str]) -> List[Path]:
    """The picture of each file: its name with the last suffix replaced (a.msh -> outdir/a.png).
    Refused when two files would give the same picture."""
    outputs = [Path(outdir) / (Path(path).stem + PICTURE_SUFFIX) for path in paths]
    seen: Dict[Path, str] = {}
    for path, output in zip(paths, outputs):
        if output in seen:
            raise ValueError(f"{seen[output]} and {path} would both be drawn into {output}: "
                             f"draw them into different directories")
        seen[output] = path
    return outputs


# ---------------------------------------------------------------------------------------------
# What one task does, wherever it runs


def _draw(path: str, options: dict) -> Picture:
    with _drawing, headless():
        return snapshot(path, **options)


def draw_to_file(path: str, output: str, options: dict) -> None:
    """Draws the mesh file into the PNG file `output`, whole or not at all."""
    _draw(path, options).save(output)


def draw_to_bytes(path: str, options: dict) -> bytes:
    """The PNG file's bytes of the mesh file's picture."""
    return _draw(path, options).png()


def frames_to_files(mesh: Mesh | tuple[np.ndarray, np.ndarray], directory: str, numbers: Sequence[int],
                    options: dict) -> None:
    with _drawing, headless():
        record_frames(mesh, directory, numbers, **options)


def frames_to_bytes(mesh: tuple[np.ndarray, np.ndarray], numbers: Sequence[int], options: dict) -> List[bytes]:
    with _drawing, headless():
        orbit = orbit_for(mesh, options)
        return [orbit.png(int(number)) for number in numbers]


def series_to_files(path: str, directory: str, numbers: Sequence[int], options: dict) -> None:
    with _drawing, headless():
        series_frames(path, directory, numbers, options)


def run_task(task: Tuple[Any, ...]) -> object:
    """A local worker's task: ("file", path, output, options), ("frames", mesh, directory,
    numbers, options), ("series", path, directory, numbers, options) or ("piece", name, arguments):
    korvel.parallel.pieces's function of that name, whose result goes back."""
    kind, *arguments = task
    if kind == "file":
        draw_to_file(*arguments)
        return None
    if kind == "frames":
        frames_to_files(*arguments)
        return None
    if kind == "series":
        series_to_files(*arguments)
        return None
    if kind == "piece":
        from . import pieces  # the pieces' module imports this one

        name, piece_arguments = arguments
        return getattr(pieces, name)(*piece_arguments)
    raise ValueError(f"unknown task {kind!r}")


# ---------------------------------------------------------------------------------------------
# Many files


class _Bar(Protocol):
    """What counts the files drawn: a tqdm bar, or calls of a progress function."""

    def update(self, count: int = 1) -> object: ...

    def close(self) -> None: ...


def _progress_bar(total: int, progress: bool | Callable[[int, int], Any], unit: str) -> _Bar:
    if callable(progress):
        report = progress

        class Calls:
            def __init__(self) -> None:
                self.n = 0

            def update(self, count: int = 1) -> None:
                self.n += count
                report(self.n, total)

            def close(self) -> None:
                pass

        return Calls()
    from tqdm.auto import tqdm

    # tqdm.auto: a widget in a notebook, else a bar on a terminal and nothing in a log (disable=None).
    return tqdm(total=total, unit=unit, disable=None if progress else True, file=sys.stderr, dynamic_ncols=True)


def check_options(options: dict) -> None:
    """Refuses options that cannot draw any file, before any work starts."""
    if not isinstance(options.get("color"), (str, type(None))):
        raise ValueError("color= for many files is a field name, 'region' or 'quality:<measure>', not an array")
    unknown = set(options) - {"size", "view", "azimuth", "elevation", "camera", "projection", "zoom", "edges",
                              "edge_width", "edge_color", "clip", "color", "cmap", "range", "colorbar",
                              "transparent", "background", "title", "label", "axes", "scale_bar", "text_color",
                              "where", "context", "context_opacity", "shrink"}
    if unknown:
        raise TypeError(f"snapshot_many() got unexpected options: {', '.join(sorted(unknown))}")
    width, height = options.get("size", _native.DEFAULT_SIZE)
    _native.check_window_size(int(width), int(height))
    if not options.get("edge_width", 1.0) > 0:
        raise ValueError(f"the edge width must be a positive number of pixels, not {options['edge_width']}")
    if isinstance(options.get("clip"), str):
        _native.parse_cut(options["clip"])
    if options.get("cmap"):
        colormap_table(options["cmap"], entries=2)
    check_projection(options.get("projection"))
    options["camera"] = as_camera(options.get("camera"))
    Annotations(title=options.get("title"), label=options.get("label"), axes=options.get("axes", False),
                scale_bar=options.get("scale_bar"), text_color=options.get("text_color"))


def snapshot_many(paths: Sequence[str | os.PathLike[str]], outdir: str | os.PathLike[str], *,
                  jobs: Optional[int] = None,
                  client: distributed.client.Client | None = None, write_on: str = "client",
                  progress: bool | Callable[..., Any] = True, **options: Any) -> BatchResult:
    """Draws one picture of each mesh file into `outdir` (created if missing), named after the
    file (a.msh -> outdir/a.png), with the options of korvel.snapshot (color by a field's name,
    not an array). Paths may hold wildcards (``"runs/*.vtu"``).

    The files are drawn in parallel by `jobs` local worker processes (default: one per core),
    or by the workers of the dask.distributed Client `client`, which read the files themselves
    (each must be able to read them) and, with write_on="client" (the default), send the PNG
    bytes back to be written here, or with write_on="workers" write them into outdir, which
    must then be one every worker sees. A file that fails does not stop the others: the result
    names it with the reason. progress: a bar (True, the default: in a notebook a widget, else
    on standard error, shown on a terminal only), False, or a function called as
    progress(done, total).
    """
    if write_on not in WRITE_ON:
        raise ValueError(f"write_on is 'client' or 'workers', not {write_on!r}")
    check_options(options)
    paths = expand(paths)
    outputs = output_names(paths, outdir)
    if jobs is not None and jobs < 1:
        raise ValueError(f"jobs is a positive number of processes, not {jobs}")
    Path(outdir).mkdir(parents=True, exist_ok=True)
    result = BatchResult()
    outcome: Dict[int, Optional[str]] = {}
    bar = _progress_bar(len(paths), progress, "file")

    def done(index: int, failure: Optional[str]) -> None:
        if failure is not None:
            # Workers were given absolute paths; the report names each file as it was given.
            failure = failure.replace(os.path.abspath(paths[index]), paths[index])
            if not failure.startswith(paths[index]):
                failure = f"{paths[index]}: {failure}"
        outcome[index] = failure
        bar.update(1)

    try:
        if client is not None:
            _on_cluster(client, paths, outputs, options, write_on, done)
        else:
            tasks = [("file", os.path.abspath(p), os.path.abspath(o), options) for p, o in zip(paths, outputs)]
            run_locally(tasks, jobs or default_jobs(), done, [os.fspath(o) for o in outputs])
    finally:
        bar.close()
    for index, output in enumerate(outputs):
        if index in outcome and outcome[index] is None:
            result.written.append(output)
        else:
            result.failed[paths[index]] = outcome.get(index) or f"{paths[index]}: not drawn"
    return result


def _on_cluster(client: distributed.client.Client, paths: Sequence[str], outputs: Sequence[Path],
                options: Dict[str, Any], write_on: str, done: Callable[[int, Optional[str]], None]) -> None:
    from dask.distributed import as_completed

    absolute = [os.path.abspath(p) for p in paths]
    futures: List[distributed.client.Future[Any]]  # a PNG's bytes each, or None where the workers write
    if write_on == "client":
        futures = [client.submit(draw_to_bytes, path, options, pure=False) for path in absolute]
    else:
        futures = [client.submit(draw_to_file, path, os.path.abspath(output), options, pure=False)
                   for path, output in zip(absolute, outputs)]
    index_of = {future.key: index for index, future in enumerate(futures)}
    try:
        for future in as_completed(futures):
            index = index_of[future.key]
            try:
                data = future.result()
                if write_on == "client":
                    write_atomically(outputs[index], data)
            except Exception as error:  # the task's own error, raised again here
                done(index, reason(error))
            else:
                done(index, None)
            future.release()
    finally:
        for future in futures:
            future.cancel()
        if write_on == "workers":
            # A worker killed mid-write leaves its temporary file; the task ran again elsewhere.
            remove_partials([os.fspath(o) for o in outputs])


# ---------------------------------------------------------------------------------------------
# One recording, in ranges of frames


def record_split(mesh: Mesh | tuple[np.ndarray, np.ndarray], directory: Path, options: Dict[str, Any], *,
                 jobs: Optional[int] = None, client: distributed.client.Client | None = None,
                 progress: Progress | None = None, write_on: str = "client") -> List[Path]:
    """korvel.record's frames, drawn in ranges by local worker processes or a Dask cluster's
    workers; the frames list, in order. Raises RuntimeError naming the ranges that failed."""
    check_orbit_options(mesh, options)  # refused here, before any worker starts
    total = _native.ORBIT_FRAMES
    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    frames = [directory / frame_name(n) for n in range(total)]
    done, failures = range_tally(total, progress)
    absolute = os.path.abspath(directory)
    if client is None:
        ranges = frame_ranges(total, jobs or default_jobs())
        tasks = [("frames", mesh, absolute, list(numbers), options) for numbers in ranges]
        run_locally(tasks, len(tasks), lambda index, failure: done(ranges[index], failure),
                    [os.fspath(f) for f in frames])
    else:
        _record_on_cluster(client, mesh, absolute, frames, options, write_on, done)
    if failures:
        raise RuntimeError("the recording is incomplete: " + "; ".join(failures))
    return frames


def _record_on_cluster(client: distributed.client.Client, mesh: Mesh | tuple[np.ndarray, np.ndarray], directory: str,
                       frames: List[Path], options: Dict[str, Any], write_on: str,
                       done: Callable[[range, Optional[str]], None]) -> None:
    from dask.distributed import as_completed

    workers = max(1, len(client.scheduler_info().get("workers", {})))
    ranges = frame_ranges(len(frames), RANGES_PER_WORKER * workers)
    [shared] = client.scatter([mesh], broadcast=False)
    futures: List[distributed.client.Future[Any]]  # each range's PNGs' bytes, or None where the workers write
    if write_on == "client":
        futures = [client.submit(frames_to_bytes, shared, list(numbers), options, pure=False) for numbers in ranges]
    else:
        futures = [client.submit(frames_to_files, shared, directory, list(numbers), options, pure=False)
                   for numbers in ranges]
    range_of = {future.key: numbers for future, numbers in zip(futures, ranges)}
    try:
        for future in as_completed(futures):
            numbers = range_of[future.key]
            try:
                result = future.result()
                if write_on == "client":
                    for number, data in zip(numbers, result):
                        write_atomically(frames[number], data)
            except Exception as error:
                done(numbers, reason(error))
            else:
                done(numbers, None)
            future.release()
    finally:
        for future in futures:
            future.cancel()
        if write_on == "workers":
            remove_partials([os.fspath(f) for f in frames])


# The schemes of the addresses a scheduler is reached at.
SCHEDULER_SCHEMES = ("tcp", "tls")
# Seconds a scheduler has to take the connection, shake hands and say who it is.
ANSWER_SECONDS = 10.0


def connect(scheduler: str) -> distributed.client.Client:
    """A dask.distributed Client of the scheduler at this address; ImportError saying what to
    install when Dask is missing; ValueError for an address that is none, or for what answers
    there (or fails to, within ANSWER_SECONDS) when it is not a Dask scheduler."""
    try:
        from dask.distributed import Client
    except ImportError:
        raise ImportError("working on a Dask cluster needs dask.distributed: pip install 'korvel[dask]'") from None
    check_scheduler(scheduler)
    return Client(scheduler, timeout=CONNECT_TIMEOUT)


def check_scheduler(scheduler: str) -> None:
    """Asks the address who it is before a Client is made of it: a Client waits without end
    on a listener that never shakes hands, and reads an HTTP server's reply as the length of
    a message of exabytes."""
    import asyncio

    from distributed.comm import connect as open_comm
    from distributed.comm.addressing import parse_address

    if not isinstance(scheduler, str) or not scheduler.strip():
        raise ValueError("a scheduler's address is needed, such as tcp://host:8786")
    try:
        scheme, _ = parse_address(scheduler, strict=False)
    except (ValueError, TypeError) as error:
        raise ValueError(f"{scheduler!r} is not a scheduler's address: {error}") from None
    if scheme not in SCHEDULER_SCHEMES:
        raise ValueError(f"korvel reaches a scheduler over {' or '.join(s + '://' for s in SCHEDULER_SCHEMES)}, "
                         f"not {scheme}://")

    async def identity() -> asyncio.Future[Any] | dict[str, str] | None:
        comm = await open_comm(scheduler, timeout=ANSWER_SECONDS)
        try:
            await comm.write({"op": "identity", "reply": True})
            return await comm.read()
        finally:
            comm.abort()

    try:
        reply = asyncio.run(asyncio.wait_for(identity(), ANSWER_SECONDS))
    except (asyncio.TimeoutError, TimeoutError):
        raise TimeoutError(f"no Dask scheduler answered within {ANSWER_SECONDS:g} s") from None
    except MemoryError:  # the first bytes read as a length no message has
        raise ValueError("what answers there does not speak Dask's protocol") from None
    except OSError:
        raise  # refused, unreachable, or closed during the handshake: its own words say so
    except Exception as error:  # whatever else the handshake meets on a stranger's port
        raise ValueError(f"what answers there is not a Dask scheduler ({type(error).__name__}: {error})") from None
    if not isinstance(reply, dict) or reply.get("type") != "Scheduler":
        raise ValueError("what answers there is not a Dask scheduler")


__all__ = ["snapshot_many", "BatchResult", "expand", "output_names", "frame_ranges", "connect"]


def split_series(series: Series, directory: Path, total: int, options: dict, jobs: int,
                 progress: Progress) -> List[Path]:
    """The frames drawn in ranges by local worker processes, each reading the series itself."""
    ranges = frame_ranges(total, jobs)
    tasks = [("series", series.path, os.path.abspath(directory), list(numbers), options) for numbers in ranges]
    done, failures = range_tally(total, progress)
    frames = [directory / frame_name(n) for n in range(total)]
    run_locally(tasks, len(tasks), lambda index, failure: done(ranges[index], failure), [os.fspath(f) for f in frames])
    if failures:
        remove_partials([os.fspath(f) for f in frames])
        raise RuntimeError("the recording is incomplete: " + "; ".join(failures))
    return frames


# korvel.record(jobs=) and korvel.record_series(jobs=) hand their ranges of frames to this layer.
single.split_recording = record_split
series_video.split_series = split_series

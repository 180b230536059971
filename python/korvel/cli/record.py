"""korvel record: an orbit around a mesh as numbered PNG frames, frame-exact, drawn offscreen.

The orbit is recorded by a child process, so that this process stays free to show progress
and to answer signals, and a driver that fails takes only the child down. The child
writes into a hidden work directory inside the output directory, and only a recording that
went through replaces the frames of an earlier one; whatever stops it (an error, a signal, a
full disk) leaves the earlier frames as they were and removes the work directory.
"""
from __future__ import annotations

import contextlib
import functools
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import TYPE_CHECKING, Any, Callable, Dict, Iterator, List, NoReturn, Optional, Sequence, Tuple

import numpy as np

from .. import _native
from ..io.pieces import is_partitioned, pieces
from ..io.series import read_series
from ..parallel._record_worker import REFUSED, WRITE_FAILED
from ..parallel.pieces_series import PiecesSeries, is_partitioned_series
from ..render.headless import NoDisplayError, headless
from ..render.outputs import animation_targets
from .common import (
    DEFAULT_SIZE,
    CommandError,
    Stopped,
    UserError,
    add_figure_options,
    add_look_options,
    add_parallel_options,
    check_look,
    chosen,
    connect,
    count,
    figure_options,
    files_read,
    load,
    look_options,
    progress_bar,
    reading,
    user_errors,
    window_size,
)

if TYPE_CHECKING:
    import argparse
    from types import FrameType

    from ..io.series import Series

FRAME = re.compile("^" + re.escape(_native.FRAME_PREFIX) + r"(\d+)" + re.escape(_native.FRAME_SUFFIX) + "$")
# Every recording holds the orbit's frames, one for each 1/30 s of it.
ORBIT_FRAMES = _native.ORBIT_FRAMES
# --frames asks for at most an hour of video.
MOST_FRAMES = 3600 * int(_native.CAPTURE_FPS)
WORK_PREFIX = ".korvel-recording-"
STOP_SIGNALS = (signal.SIGTERM, signal.SIGHUP, signal.SIGINT)


EXAMPLES = """\
examples:
  korvel record -o frames                       the built-in sample's orbit, into frames/
  korvel record part.vtu -o frames --gif frames/orbit.gif --edges --clip "y>0.4"
  korvel record part.msh -o frames --size 1280x720 --axis 0 1 1 --color quality:scaled_jacobian
  korvel record part.msh -o frames --jobs 4 --mp4 orbit.mp4     four processes; a video (the mp4 extra)
  korvel record 'run_*.vtu' -o frames --time --color temperature  a time series, one step a frame
"""

def add_parser(commands: argparse._SubParsersAction[argparse.ArgumentParser], mesh_help: str) -> None:
    record = commands.add_parser(
        "record", help="record an orbit as PNG frames (offscreen, headless by default)", epilog=EXAMPLES,
        description=f"Record the camera's orbit around a mesh as {ORBIT_FRAMES} numbered PNG frames, frame-exact: "
                    f"frame i shows the orbit at i/{_native.CAPTURE_FPS} s, however long a frame takes. The camera "
                    "circles the mesh's centre and keeps all of it in the frame.")
    record.add_argument("mesh", nargs="?", metavar="MESH", help=mesh_help)
    record.add_argument("-o", "--output", required=True, metavar="DIR",
                        help=f"directory for {_native.FRAME_PREFIX}N{_native.FRAME_SUFFIX} (created if missing; "
                             "the frames of an earlier recording in it are replaced once the new one is complete)")
    record.add_argument("--axis", nargs=3, type=float, default=[0.0, 0.0, 1.0], metavar=("X", "Y", "Z"),
                        help="orbit axis (0 0 1)")
    record.add_argument("--size", default=DEFAULT_SIZE, type=window_size, metavar="WxH",
                        help=f"frame size ({DEFAULT_SIZE})")
    record.add_argument("--gif", metavar="FILE", help="also write an animated GIF of the orbit")
    record.add_argument("--mp4", metavar="FILE", help="also write an MP4 video (needs the 'mp4' extra: imageio-ffmpeg)")
    record.add_argument("--time", action="store_true",
                        help="MESH is a time series (a .pvd, an XDMF file with time steps, a pattern of numbered "
                             "files such as 'out_*.vtu', a Gmsh file with data steps): one frame per step, the camera "
                             "held, --color's range the whole series' unless --range is given")
    record.add_argument("--frames", type=int, metavar="N",
                        help="with --time: N frames, the steps spread over them by their times (a video of a "
                             "chosen length) instead of one frame per step")
    record.add_argument("--orbit", action="store_true",
                        help="with --time: the camera circles --axis while time runs, as an orbit recording's "
                             "does (--frames defaults to the whole orbit's)")
    add_look_options(record, transparent=True, volume=True)
    add_figure_options(record)
    add_parallel_options(record, "ranges of frames")
    record.set_defaults(run=run)


def frame_files(directory: Path) -> list[Path]:
    """The frames in a directory, in order; none if it is gone."""
    try:
        names = os.listdir(directory)
    except OSError:
        return []
    found = sorted((int(match.group(1)), name) for name in names if (match := FRAME.match(name)))
    return [Path(directory) / name for _, name in found]


def reason(error: Any) -> str:
    return error.strerror if isinstance(error, OSError) and error.strerror else str(error) or type(error).__name__


# ---------------------------------------------------------------------------------------------
# Before anything is made: the arguments and the places the results go.


def check_arguments(args: argparse.Namespace) -> Path:
    with user_errors():
        _native.check_orbit(args.axis, 1.0)
    for given, flag in ((args.frames is not None, "--frames"), (args.orbit, "--orbit")):
        if given and not args.time:
            raise UserError(f"{flag} goes with --time: an orbit recording has {ORBIT_FRAMES} frames")
    if args.frames is not None and not 1 <= args.frames <= MOST_FRAMES:
        raise UserError(f"--frames must lie between 1 and {MOST_FRAMES}, not {args.frames}")
    if args.mp4:
        try:
            import imageio_ffmpeg  # noqa: F401
        except ImportError:
            raise UserError("--mp4 needs imageio-ffmpeg: pip install 'korvel[mp4]'") from None
    output = Path(args.output)
    if output.is_symlink() and not output.exists():
        raise UserError(f"{output}: is a symbolic link to {os.readlink(output)}, which does not exist")
    if output.exists() and not output.is_dir():
        raise UserError(f"{output}: exists and is not a directory")
    if output.is_dir():
        try:
            names = os.listdir(output)
        except OSError as error:
            raise UserError(f"{output}: cannot read this directory: {reason(error)}") from None
        for name in names:
            if not FRAME.match(name):
                continue
            if (output / name).is_dir() and not (output / name).is_symlink():
                raise UserError(f"{output / name}: a directory has a frame's name; move it out of the way")
            # New frames are renamed into place, which would replace a device or a named pipe.
            kind = special_kind(output / name)
            if kind:
                raise UserError(f"{output / name}: {kind} has a frame's name; move it out of the way")

    for target in (args.gif, args.mp4):
        if target and os.path.isdir(target):
            raise UserError(f"{target}: is a directory")
    with user_errors():
        # Each against every file read (the steps of a series too) and the frames themselves.
        animation_targets(args.gif or None, args.mp4 or None, output, files_read(args))
    for target in (args.gif, args.mp4):
        if not target:
            continue
        parent = Path(target).resolve().parent
        if not (parent.is_dir() or parent == output.resolve()):  # the output directory is made later
            raise UserError(f"{target}: its directory does not exist")
    return output


def special_kind(path: Path) -> str | None:
    """What the path names when that is neither a regular file, nor a directory, nor nothing."""
    try:
        mode = os.lstat(path).st_mode
    except OSError:
        return None
    if stat.S_ISLNK(mode):
        return None  # a rename replaces the link, not what it points to
    for test, kind in ((stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
                       (stat.S_ISFIFO, "a named pipe"), (stat.S_ISSOCK, "a socket")):
        if test(mode):
            return kind
    return None


def remove_stale_work(output: Path) -> None:
    """Work directories of recordings whose korvel was killed outright (nothing could clean up)."""
    for name in os.listdir(output):
        if not name.startswith(WORK_PREFIX):
            continue
        try:
            os.kill(int(name[len(WORK_PREFIX):].split("-")[0]), 0)
        except ProcessLookupError:
            shutil.rmtree(output / name, ignore_errors=True)
        except (ValueError, OSError):
            pass  # not ours, or its korvel still runs


@contextlib.contextmanager
def work_directory(output: Path) -> Iterator[Path]:
    """A fresh hidden directory inside output (made if missing) for one recording; removed on
    leaving, and output with it if it was made here and is still empty."""
    made = not output.is_dir()
    try:
        output.mkdir(parents=True, exist_ok=True)
    except OSError as error:
        raise UserError(f"{output}: cannot make this directory: {reason(error)}") from None
    try:
        remove_stale_work(output)
        work = Path(tempfile.mkdtemp(prefix=f"{WORK_PREFIX}{os.getpid()}-", dir=output))
    except OSError as error:
        if made:
            with contextlib.suppress(OSError):
                output.rmdir()
        raise UserError(f"{output}: cannot write in this directory: {reason(error)}") from None
    try:
        yield work
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if made:
            with contextlib.suppress(OSError):
                output.rmdir()


@contextlib.contextmanager
def stop_on_signals() -> Iterator[None]:
    """SIGTERM, SIGHUP and SIGINT raise Stopped, so the child and the temporary files are
    cleaned up on the way out. Further ones are ignored until then: the clean-up is short and
    must not itself be cut short."""

    def stop(signum: int, frame: FrameType | None) -> NoReturn:
        for number in STOP_SIGNALS:
            signal.signal(number, signal.SIG_IGN)
        raise Stopped(signum)

    previous = {number: signal.signal(number, stop) for number in STOP_SIGNALS}
    try:
        yield
    finally:
        for number, handler in previous.items():
            signal.signal(number, handler)


# ---------------------------------------------------------------------------------------------
# The recording


def record_in_child(job_file: Path, work: Path, total: int = ORBIT_FRAMES) -> tuple[int, str, float]:
    """Runs the recording child on the job and returns (status, its output, seconds)."""
    progress = progress_bar(total, "frame")
    start = time.monotonic()
    child = None
    try:
        # The child's output comes through a pipe: a file beside the frames would be cut short
        # by the very full disk it has to report.
        child = subprocess.Popen([sys.executable, "-m", "korvel.parallel._record_worker", str(job_file)],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                 errors="replace")
        while True:
            progress.update(min(len(frame_files(work)), total) - progress.n)
            try:
                messages, _ = child.communicate(timeout=0.25)  # a retry loses nothing already read
                break
            except subprocess.TimeoutExpired:
                pass
        progress.update(min(len(frame_files(work)), total) - progress.n)
    finally:
        progress.close()
        if child is not None and child.poll() is None:
            child.kill()
            child.communicate()
    return child.returncode, messages.strip(), time.monotonic() - start


def check_outcome(output: Path, work: Path, status: int, messages: str, total: int = ORBIT_FRAMES) -> list[Path]:
    """Raises CommandError unless the child recorded a whole orbit (or every step); returns its frames."""
    frames = frame_files(work)
    if not work.is_dir():
        raise CommandError(f"{output}: the directory was removed during the recording")
    if status < 0:
        raise CommandError(f"the recorder was killed by {signal.Signals(-status).name} after "
                           f"{count(len(frames), 'frame')}; the earlier frames in {output}/ are kept")
    if status == WRITE_FAILED:
        raise CommandError(f"the recording stopped after {count(len(frames), 'frame')}: a frame could not be "
                           f"written into {output}/ (is the disk full?); the earlier frames there are kept")
    detail = messages.splitlines()[-1] if messages else f"the recorder exited with status {status}"
    if status == REFUSED:
        raise UserError(detail)
    if status != 0:
        raise CommandError(f"recording failed: {detail}")
    if len(frames) != total:
        raise CommandError(f"the recording is incomplete: {count(len(frames), 'frame')} of the "
                           f"{'orbit' if total == ORBIT_FRAMES else 'series'}'s {total:,}; the earlier frames in "
                           f"{output}/ are kept")
    return frames


def replace_frames(output: Path, frames: Sequence[Path]) -> int:
    """Moves the new frames into output in place of the earlier ones; returns how many went."""
    stale = frame_files(output)
    try:
        for path in stale:
            path.unlink()
        for path in frames:
            os.replace(path, output / path.name)
    except OSError as error:
        raise CommandError(f"{output}: cannot move the new frames into place: {reason(error)}") from None
    return len(stale)


def write_animation(target: str, write: Callable[[Sequence[Path], str], None], frames: Sequence[Path]) -> None:
    """Writes a GIF or video (whole or not at all: korvel.video writes beside and renames)."""
    try:
        write(frames, target)
    except Exception as error:  # a full disk, an unwritable file, an encoder that gives up
        raise CommandError(f"could not write {target}: {reason(error)}") from None


def load_series(args: argparse.Namespace, look: dict[str, Any]) -> Series:
    """The time series MESH names, checked against the look; UserError for what cannot be drawn."""
    if args.mesh is None:
        raise UserError("--time needs a time series to record (a .pvd, .xdmf, 'out_*.vtu' or .msh)")
    if look.get("color") in ("region",) or str(look.get("color")).startswith("quality:"):
        raise UserError(f"--time shows a field of the series, not {look['color']}")
    with reading(args.mesh):
        series = read_series(args.mesh)
        if (args.scheduler is not None or args.jobs is not None) and is_partitioned_series(series):
            # Each step's pieces are the workers' to read: none is read whole here.
            series = PiecesSeries(series)
            first = None
        else:
            first = series.mesh
    if not look.get("color"):
        fields = series.fields
        if len(fields) != 1:
            listed = f" (its fields: {', '.join(fields)})" if fields else " (this series has none)"
            raise UserError(f"--time needs --color: the field whose steps the frames show{listed}")
        look["color"] = fields[0]  # the series' only field
        print(f"Colouring by {fields[0]!r}, the series' only field", flush=True)
    if first is not None:
        check_look(first, look, size=args.size)
    return series


def run(args: argparse.Namespace) -> int:
    output = check_arguments(args)
    look = look_options(args)
    series = load_series(args, look) if args.time else None
    # A partitioned mesh with workers to draw it is never read here: its pieces are the workers'.
    parts = None
    mesh: Any
    if series is None and is_partitioned(args.mesh) and (args.scheduler is not None or args.jobs is not None):
        try:
            parts = pieces(args.mesh)
        except (OSError, ValueError) as error:
            raise UserError(error) from None
    if parts is not None:
        mesh, name = None, args.mesh
    elif series is None:
        mesh, name = load(args.mesh)
        keep = check_look(mesh, look, size=args.size)
        if keep is not None:
            print(chosen(mesh, keep, look["where"]), flush=True)
    elif isinstance(series, PiecesSeries):
        parts, mesh, name = series.mesh, None, args.mesh
    else:
        mesh, name = series.mesh, args.mesh
    if series is None:
        total = ORBIT_FRAMES
    else:
        total = args.frames or (ORBIT_FRAMES if args.orbit else len(series))
    figure = figure_options(args)
    if figure.get("camera") is not None:
        figure["camera"] = figure["camera"].to_dict()
    if args.scheduler is not None:
        if series is not None and not isinstance(series, PiecesSeries):
            raise UserError("--scheduler records an orbit, or a time series whose steps are partitioned meshes "
                            "(.pvtu); this time series (--time) is recorded here")
        connect(args.scheduler).close()  # a scheduler that does not answer is the user's mistake, said here
    points: Any
    tets: Any
    points, tets = mesh if mesh is not None else (None, None)
    with stop_on_signals():
        with contextlib.ExitStack() as recording:
            try:
                recording.enter_context(headless())
            except NoDisplayError as error:
                raise UserError(error) from None
            work = recording.enter_context(work_directory(output))
            if series is None:
                what = f"{ORBIT_FRAMES} frames of an orbit around"
            elif total == len(series) and args.frames is None:
                what = f"{count(total, 'step')} of the time series"
            else:
                what = f"{count(total, 'frame')} of the {count(len(series), 'step')} of the time series"
                if args.orbit:
                    what += ", orbiting,"
            size = count(len(parts), "piece") if parts is not None else count(len(tets), "tetrahedron", "tetrahedra")
            print(f"Recording {what} {name} ({size}) at "
                  f"{args.size[0]}x{args.size[1]} into {output}/", flush=True)
            look.update(size=list(args.size), axis=list(args.axis))
            job: Dict[str, Any] = {
                "parent": os.getpid(), "mesh": str(work / "mesh.npz"), "frames": str(work), "look": look,
                "region_names": {str(tag): label for tag, label in getattr(mesh, "region_names", {}).items()}}
            if parts is not None and series is None:
                job["pieces"] = os.path.abspath(args.mesh)
            if series is None:
                look.update(figure, jobs=args.jobs)
                job.update(scheduler=args.scheduler, write_on=args.write_on)
            if series is not None:
                job["series"] = os.path.abspath(args.mesh)
                if args.frames is not None:
                    job["look"]["frames"] = args.frames
                if args.orbit:
                    job["look"]["orbit"] = list(args.axis)
                if args.jobs is not None:
                    job["look"]["jobs"] = args.jobs
                if parts is not None:
                    job["scheduler"] = args.scheduler
                else:
                    mesh = type(mesh)(points=points, tets=tets)  # the steps' fields are the series' to read
            fields = {f"{kind}/{key}": value for kind in ("point_data", "cell_data")
                      for key, value in getattr(mesh, kind, {}).items()}
            try:
                if parts is None:
                    np.savez(work / "mesh.npz", points=points, tets=tets, **fields)
                (work / "job.json").write_text(json.dumps(job))
            except OSError as error:
                raise CommandError(f"{output}: cannot write the mesh for the recorder: {reason(error)}") from None
            status, messages, seconds = record_in_child(work / "job.json", work, total)
            names = [path.name for path in check_outcome(output, work, status, messages, total)]
            removed = replace_frames(output, [work / name for name in names])
        if removed:
            print(f"Removed {count(removed, 'frame')} of an earlier recording from {output}/")
        if messages:
            print(messages)
        print(f"Wrote {count(len(names), 'frame')} in {seconds:.1f} s: {output / names[0]} ... {names[-1]}")
        frames = [output / name for name in names]
        from ..render.video import step_duration, write_gif, write_mp4

        if series is not None and args.frames is None and not args.orbit:
            # A frame per step: every one of them goes into the GIF, each shown long enough to read.
            write_gif = functools.partial(write_gif, every=1, duration=step_duration(len(frames)))
        writers: List[Tuple[Optional[str], Callable[[Sequence[Path], str], None], str]] = [
            (args.gif, write_gif, "the animated GIF"), (args.mp4, write_mp4, "the video")]
        for target, write, what in writers:
            if target:
                write_animation(target, write, frames)
                print(f"Wrote {what} {target} ({Path(target).stat().st_size / 1e6:.1f} MB)")
    return 0

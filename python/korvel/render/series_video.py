"""Series to video: one frame per step of a korvel.Series, with the colour range and the camera
held over the whole series (korvel.record_series, korvel record --time)."""
from __future__ import annotations

import builtins
from pathlib import Path
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Optional, Sequence

import numpy as np

from .. import _native
from ..io.meshfile import Mesh
from ..io.series import Series, read_series
from .outputs import Progress, Recording, animation_targets, frame_name
from .scene import BACKGROUND, DEFAULT_SIZE, Scene
from .video import GIF_EVERY, GifFrames, step_duration, write_gif, write_mp4

if TYPE_CHECKING:
    import os
    from concurrent.futures import Future

    import PIL.ImageFont

# Series drawn in ranges of frames by several processes (jobs=) belong to korvel.parallel, which
# registers its splitter here when korvel is imported: this layer never imports the one above it.
split_series: Optional[Callable[..., List[Path]]] = None
# A series whose steps are partitioned meshes is drawn from their pieces by korvel.parallel,
# which registers this too: the series of korvel.Pieces, or None for steps that are not.
pieces_series: Optional[Callable[..., Optional[Series]]] = None

def step_of_frames(times: Sequence[float] | np.ndarray, frames: int) -> np.ndarray:
    """Which step each of `frames` frames shows when the steps are spread over them: frame k
    stands at the time a fraction k / (frames - 1) of the way from the first step's time to the
    last's and shows the latest step reached by then, so steps hold the screen in proportion
    to the time they cover. Where the times do not increase (steps numbered but not timed),
    each step gets an equal share."""
    moments = np.asarray(times, dtype=np.float64)
    count = len(moments)
    if frames < 1:
        raise ValueError(f"a recording has at least one frame, not {frames}")
    if count == 1 or frames == 1:
        return np.zeros(frames, dtype=np.int64)
    fraction = np.arange(frames) / (frames - 1)
    if np.all(np.isfinite(moments)) and np.all(np.diff(moments) > 0):
        at = moments[0] + fraction * (moments[-1] - moments[0])
        steps = np.searchsorted(moments, at, side="right") - 1
    else:
        steps = np.floor(fraction * count).astype(np.int64)
    return np.clip(steps, 0, count - 1)


def record_series(series: Series | str | os.PathLike[str], directory: str | os.PathLike[str], *, color: str,
                  size: tuple[int, int] | None = None, view: str = "iso", azimuth: float | None = None,
                  elevation: float | None = None,
                  range: Sequence[float] | None = None, cmap: str | None = None, colorbar: bool = True,  # noqa: A002
                  transparent: bool = False,
                  background: Sequence[float] | None = None, gif: str | os.PathLike[str] | None = None,
                  mp4: str | os.PathLike[str] | None = None, progress: bool | Callable[[int, int], None] | None = None,
                  frames: Optional[int] = None,
                  orbit: Optional[Sequence[float]] = None, jobs: Optional[int] = None, client: Any = None,
                  **layer: Any) -> Recording:
    """Records a time series as `directory`/output-frame-N.png, the field `color` on the layer
    that `layer` describes (Scene.add's options: clip=, slice=, contour=, edges=, ...). One
    frame per step, or with `frames`, that many frames with the steps spread over them by their
    times (a video of a chosen length). With `orbit`, an axis, the camera circles it as korvel.record's does
    while time runs (frame k where the orbit is at k / 30 s; `frames` defaults to the whole
    orbit's); otherwise it is fitted to the first step and held. The colour range is the whole
    series' (read a step at a time) unless `range` is given, so a colour means one value in
    every frame; the colour bar says each step's time. Steps load as they come, each once.
    With `jobs`, that many worker processes draw ranges of the frames at once (each loads the
    steps of its range), into the same frames as one process draws. Returns a korvel.Recording.

    A series whose steps are partitioned meshes (.pvtu files), with `client` (a
    dask.distributed Client) or `jobs`, is drawn from its pieces: every step's pieces by the
    client's workers or by `jobs` local processes, each frame joined and written here as it
    comes, the colour range found first from all the pieces' ranges (see
    korvel.parallel.pieces_series).

        record_series(korvel.read_series("run.pvd"), "frames", color="temperature", gif="run.gif")
        record_series("run.pvd", "frames", color="temperature", orbit=(0, 0, 1), mp4="run.mp4")
    """
    if frames is not None and (isinstance(frames, bool) or int(frames) != frames or frames < 1):
        raise ValueError(f"frames is a whole number of at least 1, not {frames!r}")
    if jobs is not None and (isinstance(jobs, bool) or int(jobs) != jobs or jobs < 1):
        raise ValueError(f"jobs is a whole number of at least 1, not {jobs!r}")
    if orbit is not None:
        _native.check_orbit(tuple(float(v) for v in orbit), 1.0)
        if frames is None:
            frames = _native.ORBIT_FRAMES
    if not isinstance(series, Series):
        series = read_series(series)
    assert pieces_series is not None, "korvel.parallel registers the pieces' series on import"
    partitioned = pieces_series(series, client, jobs)
    if partitioned is not None:
        series, jobs = partitioned, None  # the pieces are the workers'; the frames are drawn here
    elif client is not None:
        raise ValueError(f"{series.path}: client= draws a series whose steps are partitioned meshes "
                         f"(.pvtu); draw this one with jobs=")
    gif, mp4 = animation_targets(gif, mp4, directory, series.files)
    fixed = tuple(float(v) for v in range) if range is not None else series.range(color)
    options = dict(color=color, size=size, view=view, azimuth=azimuth, elevation=elevation, range=fixed, cmap=cmap,
                   colorbar=colorbar, transparent=transparent, background=background, frames=frames, orbit=orbit,
                   **layer)
    total = len(series) if frames is None else int(frames)
    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    # A frame per step plays at one step per frame; frames spread over a chosen length keep the
    # orbit's own rate, as korvel.record's do.
    every = 1 if frames is None else GIF_EVERY
    duration = step_duration(total) if frames is None else None
    ready = None
    report = Progress(progress, total)
    try:
        if jobs is not None and jobs > 1 and total > 1:
            assert split_series is not None, "korvel.parallel registers the splitter on import"
            written = split_series(series, directory, total, options, jobs, report)
        else:
            # The GIF's frames are made ready from the pixels drawn, while the next are drawn.
            ready = GifFrames(every) if gif is not None else None
            written = series_frames(series, directory, builtins.range(total), options, report, gif_frames=ready)
        if gif is not None:
            write_gif(written, gif, every=every, ready=ready, duration=duration)
    finally:
        report.close()
        if ready is not None:
            ready.close()
    if mp4 is not None:
        write_mp4(written, mp4)
    return Recording(written, Path(gif) if gif else None, Path(mp4) if mp4 else None)


class _StepsAhead:
    """The steps a recording shows, in order, each read on a worker while the frame before it is
    drawn (the reading and the drawing leave the interpreter's lock to each other for most of
    their time). Only this reader asks the series for steps, one at a time, so that no more are
    held than the one shown and the one being read."""

    def __init__(self, series: Series, steps: Sequence[int]) -> None:
        from concurrent.futures import ThreadPoolExecutor

        self._series = series
        self._steps = iter(steps)
        self._pool = ThreadPoolExecutor(1, thread_name_prefix="korvel-steps")
        self._coming: Optional["Future[Mesh]"] = None
        self.read_next()

    def read_next(self) -> None:
        """Starts reading the next step; call it once the one taken is shown."""
        step = next(self._steps, None)
        self._coming = None if step is None else self._pool.submit(self._series.__getitem__, step)

    def take(self) -> Mesh:
        assert self._coming is not None
        coming, self._coming = self._coming, None
        return coming.result()

    def close(self) -> None:
        self._pool.shutdown(wait=True, cancel_futures=True)


def series_frames(series: Series | str | os.PathLike[str], directory: str | os.PathLike[str], numbers: Sequence[int],
                  options: Dict[str, Any], progress: Optional[Callable[[int, int], None]] = None,
                  gif_frames: Optional[GifFrames] = None) -> List[Path]:
    """Frames `numbers` (ascending) of record_series' recording with these options (its
    keyword arguments, the colour range fixed), written into `directory`. The camera is always
    the one fitted to the recording's first step, so ranges drawn apart make one recording.
    Each frame written is handed to `gif_frames` (a korvel.video.GifFrames) when given."""
    look = dict(options)
    color, size, view, fixed = look.pop("color"), look.pop("size"), look.pop("view"), look.pop("range")
    azimuth, elevation, cmap = look.pop("azimuth"), look.pop("elevation"), look.pop("cmap")
    frames, orbit, background = look.pop("frames"), look.pop("orbit"), look.pop("background")
    colorbar, transparent, layer = look.pop("colorbar"), look.pop("transparent"), look
    if not isinstance(series, Series):
        series = read_series(series)
    axis = None if orbit is None else tuple(float(v) for v in orbit)
    steps = np.arange(len(series)) if frames is None else step_of_frames(series.times, int(frames))
    scene = Scene(DEFAULT_SIZE if size is None else size, background=BACKGROUND if background is None else background,
                  transparent=transparent, colorbar=colorbar)
    directory = Path(directory)
    written = []
    native = None
    bars = None
    shown_step = -1
    camera = None
    # The first step shown is the recording's first, whose framing every frame keeps.
    order = [(None, int(steps[0]))] if len(numbers) and steps[numbers[0]] != steps[0] else []
    sequence = order + [(int(n), int(steps[n])) for n in numbers]
    ahead = _StepsAhead(series, [step for k, (_, step) in enumerate(sequence) if k == 0 or step != sequence[k - 1][1]])
    shown: List = []  # the layers of the step shown (the layer, after its context if it has one)
    try:
        for number, step in sequence:
            if step != shown_step:
                before = len(scene.layers)
                scene.add(ahead.take(), color=color, cmap=cmap, range=fixed, **layer)
                added = scene.layers[before:]
                if native is None:
                    scene.look(view, azimuth=azimuth, elevation=elevation)
                    camera = scene.camera
                    native = scene._native
                    bars = scene._bars
                else:
                    # The scene drawn so far takes the new step in place of the last: same camera,
                    # same GL context. Where the step has the last one's points and cells (only the
                    # field changed), only the values go to the GPU.
                    del scene.layers[before:]
                    for new, old in zip(added, shown):
                        new.upload_over(native, old)
                    scene.layers[before - len(shown):before] = added
                    scene._native = native
                shown = added
                ahead.read_next()
                if bars:
                    # The colour bar is drawn once; each step's copy says its time.
                    scene._bars = [_stamped(bars[0], f"t = {series.times[step]:g}", scene.background)] + bars[1:]
                shown_step = int(step)
            if number is None:
                continue
            assert native is not None
            if axis is not None:
                native.orbit(axis, float(number) / _native.CAPTURE_FPS)
            else:
                assert camera is not None
                native.set_view(*camera._native())
            path = directory / frame_name(number)
            pixels = scene.write_frame(str(path), in_background=True)
            written.append(path)
            if gif_frames is not None:
                gif_frames.add(path, pixels)
            if progress is not None:
                progress(len(written), len(numbers))
    finally:
        ahead.close()
    scene.finish()
    return written


def label_font(size: int) -> PIL.ImageFont.ImageFont | PIL.ImageFont.FreeTypeFont:
    """Pillow's own font at this size in pixels; Pillow before 10.1 has it at one size only."""
    from PIL import ImageFont

    try:
        return ImageFont.load_default(size=size)
    except TypeError:
        return ImageFont.load_default()


def _stamped(bar: np.ndarray, text: str, background: Sequence[float]) -> np.ndarray:
    """A copy of a colour bar with `text` in the margin above it."""
    from PIL import Image, ImageDraw

    height, width = bar.shape[:2]
    image = Image.fromarray(np.ascontiguousarray(bar))
    draw = ImageDraw.Draw(image)
    size = max(8, min(14, height // 40))
    font = label_font(size)
    colour = (255, 255, 255, 255) if sum(background[:3]) < 1.5 or background[3] == 0 else (0, 0, 0, 255)
    left, top, right, bottom = draw.textbbox((0, 0), text, font=font)
    draw.text(((width - (right - left)) / 2 - left, max(1, 0.04 * height - (bottom - top) / 2) - top), text,
              font=font, fill=colour)
    return np.asarray(image).copy()

"""Animations of recorded frames: a looping GIF (Pillow) and an MP4 (imageio-ffmpeg). Each is
written under a temporary name beside its target and renamed into place, so a failure never
leaves a truncated file."""
from __future__ import annotations

import os
import tempfile
from pathlib import Path
from typing import TYPE_CHECKING, Any, Callable, List, Optional, Sequence

import numpy as np

from .. import _native
from .outputs import check_target, temporary_prefix

if TYPE_CHECKING:
    import PIL.Image
    import PIL.PngImagePlugin
    from PIL import Image

GIF_EVERY = 3  # every third frame: 10 images a second
GIF_WIDEST = 480
GIF_COLOURS = 128
GIF_THREADS = 8  # at most this many frames are made ready at once
# A GIF of a series' steps, one frame each, plays for about this long, each step shown for
# at least the shortest and at most the longest time here, so that a few steps read one by one
# and many still play through in a few seconds.
SERIES_GIF_SECONDS = 4.0
STEP_SHORTEST, STEP_LONGEST = 0.1, 0.5


def step_duration(steps: int) -> int:
    """Milliseconds each step of a series shows for in its GIF of one frame per step."""
    return round(1000 * min(STEP_LONGEST, max(STEP_SHORTEST, SERIES_GIF_SECONDS / max(steps, 1))))


def _replace_atomically(target: str | os.PathLike[str], write: Callable[..., Any]) -> None:
    """Runs write(partial) on a fresh file beside target, then renames it into place: a file
    that cannot be finished leaves nothing behind, and an earlier one as it was."""
    target = Path(check_target(target))
    suffix = ".partial"
    # mkstemp adds 8 characters of its own.
    descriptor, partial = tempfile.mkstemp(prefix=temporary_prefix(target.name, len(suffix) + 8), suffix=suffix,
                                           dir=target.parent)
    os.close(descriptor)
    try:
        write(partial)
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(partial, 0o666 & ~umask)  # as a file created the ordinary way
        os.replace(partial, target)
    except BaseException:
        Path(partial).unlink(missing_ok=True)
        raise


def _gif_threads() -> int:
    try:
        cores = len(os.sched_getaffinity(0))
    except AttributeError:  # not on every system
        cores = os.cpu_count() or 1
    return max(1, min(GIF_THREADS, cores))


def _gif_image(image: PIL.Image.Image | PIL.PngImagePlugin.PngImageFile, widest: int) -> PIL.Image.Image:
    """A frame as the GIF shows it: scaled to at most `widest` pixels across, with a palette of
    its own."""
    from PIL import Image

    image = image.convert("RGB")
    if image.width > widest:
        image = image.resize((widest, round(image.height * widest / image.width)), Image.Resampling.LANCZOS)
    return image.quantize(colors=GIF_COLOURS, method=Image.Quantize.MEDIANCUT)


def _gif_file_image(path: str | os.PathLike[str], widest: int) -> PIL.Image.Image:
    from PIL import Image

    with Image.open(path) as image:
        return _gif_image(image, widest)


def _gif_pixels_image(pixels: np.ndarray, widest: int) -> PIL.Image.Image:
    from PIL import Image

    return _gif_image(Image.fromarray(pixels), widest)


class GifFrames:
    """A GIF's frames made ready while a recording is drawn: each frame handed over with its
    pixels (those its PNG holds) is scaled and given its palette on a worker thread at once, so
    that write_gif need not decode the PNG again. Frames are counted in the order they are
    written, and every `every`-th is kept; at most a few wait for a worker."""

    def __init__(self, every: int = GIF_EVERY, widest: int = GIF_WIDEST) -> None:
        from concurrent.futures import ThreadPoolExecutor

        self.every, self.widest = every, widest
        self._threads = _gif_threads()
        self._pool = ThreadPoolExecutor(self._threads, thread_name_prefix="korvel-gif")
        self._ready: dict = {}
        self._waiting: list = []
        self._count = 0

    def add(self, path: Path, pixels: np.ndarray | None) -> None:
        """The next frame written: its file, and its pixels ((height, width, 4) uint8, not to be
        changed afterwards) or None when only its file has them."""
        kept = self._count % self.every == 0
        self._count += 1
        if not kept or pixels is None:
            return
        while len(self._waiting) >= 2 * self._threads:
            self._waiting.pop(0).result()
        future = self._pool.submit(_gif_pixels_image, pixels, self.widest)
        self._ready[os.fspath(path)] = future
        self._waiting.append(future)

    def image(self, path: Path) -> Optional[Image.Image]:
        """The frame of this file made ready, or None when it was not handed over."""
        future = self._ready.pop(os.fspath(path), None)
        return None if future is None else future.result()

    def close(self) -> None:
        self._pool.shutdown(wait=True, cancel_futures=True)
        self._ready.clear()
        self._waiting.clear()


def write_gif(frames: Sequence[Path], target: str | os.PathLike[str], every: int = GIF_EVERY, widest: int = GIF_WIDEST,
              ready: Optional[GifFrames] = None, duration: Optional[int] = None) -> None:
    """The looping GIF of every `every`-th frame, scaled to at most `widest` pixels across; the
    frames `ready` made ready as they were drawn are taken from it. Each shows for `duration`
    milliseconds (by default the time the frames it stands for cover: `every` / 30 s)."""
    from concurrent.futures import ThreadPoolExecutor

    chosen = list(frames)[::every]
    # Each frame is decoded, scaled and given its palette on its own, which Pillow does without
    # holding the interpreter: on several threads at once, the same images in the same order.
    with ThreadPoolExecutor(_gif_threads()) as pool:
        made = [None if ready is None else ready.image(path) for path in chosen]
        futures = [None if image is not None else pool.submit(_gif_file_image, path, widest)
                   for path, image in zip(chosen, made)]
        images: List[Any] = [image if future is None else future.result() for image, future in zip(made, futures)]
    if duration is None:
        duration = round(1000 * every / _native.CAPTURE_FPS)
    _replace_atomically(target, lambda partial: images[0].save(
        partial, format="GIF", save_all=True, append_images=images[1:], duration=duration, loop=0, optimize=False))


def write_mp4(frames: Sequence[Path], target: str | os.PathLike[str], quality: int = 7) -> None:
    """The MP4 (H.264) of the frames at the orbit's own rate; quality from 0 to 10
    (imageio-ffmpeg's scale: 7 is near the frames, 5 a fifth of that size for a page)."""
    try:
        import imageio_ffmpeg
    except ImportError:
        raise ImportError("an MP4 needs imageio-ffmpeg: pip install 'korvel[mp4]'") from None
    from PIL import Image

    def write(partial: str) -> None:
        with Image.open(frames[0]) as first:
            size = first.size
        # H.264 needs even sides; an odd one is scaled up by a pixel.
        writer = imageio_ffmpeg.write_frames(partial, size, fps=_native.CAPTURE_FPS, macro_block_size=2,
                                             quality=quality,
                                             output_params=["-f", "mp4"])
        writer.send(None)
        for path in frames:
            with Image.open(path) as image:
                writer.send(np.ascontiguousarray(np.asarray(image.convert("RGB"))))
        writer.close()

    _replace_atomically(target, write)

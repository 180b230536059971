"""What korvel writes, and where it may go: a Picture (one image), a Recording (its frames and
animation) and the frames' file names. Pictures, frames and animations are written under a
temporary name beside their target and renamed into place, which replaces whatever the target
names: so a target must be a regular file or nothing yet, never a device, a named pipe or a
directory (as root, `-o /dev/null` would otherwise replace the system's /dev/null), and never
the mesh file the picture is made of."""
from __future__ import annotations

import base64
import html
import os
import stat
from pathlib import Path
from typing import Iterable, List, Optional, Sequence, Tuple

import numpy as np

from .. import _native

_KINDS = [(stat.S_ISDIR, "a directory"), (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
          (stat.S_ISFIFO, "a named pipe"), (stat.S_ISSOCK, "a socket")]


def check_path(path) -> str:
    """The path as a string; ValueError for one with a NUL in it, as open() refuses it."""
    path = os.fspath(path)
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    if "\0" in path:
        raise ValueError(f"a path must not hold a NUL character: {path!r}")
    return path


def same_file(a, b) -> bool:
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def check_target(path, inputs: Iterable = ()) -> str:
    """The path of a file about to be written as a string, after refusing (ValueError, naming
    it) a NUL in it, a target that exists and is not a regular file (links are followed), and
    a target that is one of `inputs` (the files being read)."""
    path = check_path(path)
    try:
        mode = os.stat(path).st_mode
    except (FileNotFoundError, NotADirectoryError):
        return path
    except OSError:
        return path  # the write says what is wrong
    for test, kind in _KINDS:
        if test(mode):
            link = f" (a link to {os.path.realpath(path)})" if os.path.islink(path) else ""
            raise ValueError(f"{path}: is {kind}{link}, not a file a picture can replace")
    for source in inputs:
        if source is not None and same_file(path, source):
            raise ValueError(f"{path}: is the mesh file being read; choose another name for the output")
    return path


def temporary_prefix(target_name: str, room: int) -> str:
    """A hidden name beside the target for its partial file, short enough that `room` more
    characters still make a legal file name (255 bytes) however long the target's is."""
    prefix = f".{target_name}."
    longest = 255 - room
    encoded = prefix.encode(errors="surrogateescape")
    if len(encoded) <= longest:
        return prefix
    return encoded[:longest - 1].decode(errors="ignore") + "."


class Picture:
    """One rendered image: `array` is (height, width, 4) uint8, top row first; `camera` the
    korvel.Camera it was seen through (pass it back as camera= to see the same again). Shown
    inline by Jupyter; `save(path)` writes it as a PNG, and `png()` gives the file's bytes, both
    carrying korvel's version, the camera and the options as PNG text."""

    def __init__(self, array: np.ndarray, camera=None, text: Sequence[Tuple[str, str]] = ()):
        self.array = array
        self.camera = camera
        self.text = list(text)

    def save(self, path) -> None:
        """Writes the picture as a PNG file, whole or not at all (written beside, then renamed
        into place). ValueError for a path with a NUL in it or one that names a device, a named
        pipe or a directory, which a rename would replace; OSError when it cannot be written."""
        _native.write_png(check_target(path), self.array, text=self.text)

    def png(self) -> bytes:
        return _native.encode_png(self.array, text=self.text)

    def _repr_png_(self) -> bytes:
        import io

        from PIL import Image

        buffer = io.BytesIO()
        Image.fromarray(self.array, "RGBA").save(buffer, format="PNG")
        return buffer.getvalue()


# An orbit shown inline is a few tens of kilobytes at this quality (of imageio-ffmpeg's 0 to 10).
INLINE_QUALITY = 5


class Recording:
    """The frames of a recording, and the animation when one was written. Jupyter shows it
    inline as a video: its MP4, or one made from its frames (H.264 through imageio-ffmpeg, a
    tenth of a GIF's size or less), or, without imageio-ffmpeg, its GIF when that is within
    INLINE_GIF_BYTES; otherwise its first frame and where the frames are."""

    # A notebook holds what it shows in its own file, as base64: an animation larger than this
    # is linked to rather than held.
    INLINE_GIF_BYTES = 2 * 2 ** 20
    INLINE_VIDEO_BYTES = 8 * 2 ** 20

    def __init__(self, frames: List[Path], gif: Optional[Path] = None, mp4: Optional[Path] = None):
        self.frames = frames
        self.gif = gif
        self.mp4 = mp4
        self._inline_mp4: Optional[bytes] = None

    def __len__(self) -> int:
        return len(self.frames)

    def _video(self) -> Optional[bytes]:
        """The MP4 to show inline: the one written, or one made now from the frames (once)."""
        if self.mp4 is not None and Path(self.mp4).is_file():
            return Path(self.mp4).read_bytes()
        if self._inline_mp4 is None and self.frames:
            try:
                import imageio_ffmpeg  # noqa: F401
            except ImportError:
                return None
            import tempfile

            from .video import write_mp4

            with tempfile.TemporaryDirectory(prefix="korvel-inline-") as folder:
                target = Path(folder) / "orbit.mp4"
                write_mp4(self.frames, target, quality=INLINE_QUALITY)
                self._inline_mp4 = target.read_bytes()
        return self._inline_mp4

    def _repr_html_(self) -> str:
        where = html.escape(str(self.frames[0].parent if self.frames else "?"))
        video = self._video()
        if video is not None and len(video) <= self.INLINE_VIDEO_BYTES:
            data = base64.b64encode(video).decode("ascii")
            return (f'<video controls autoplay loop muted playsinline src="data:video/mp4;base64,{data}">'
                    f"{len(self.frames)} frames in {where}</video>")
        if self.gif is not None and Path(self.gif).stat().st_size <= self.INLINE_GIF_BYTES:
            data = base64.b64encode(Path(self.gif).read_bytes()).decode("ascii")
            return f'<img src="data:image/gif;base64,{data}" alt="orbit"/>'
        if not self.frames:
            return "<p>no frames</p>"
        data = base64.b64encode(Path(self.frames[0]).read_bytes()).decode("ascii")
        return (f'<figure><img src="data:image/png;base64,{data}" alt="the first frame"/><figcaption>'
                f"{len(self.frames)} frames in {where} (pip install 'korvel[mp4]' to see the orbit here)"
                f"</figcaption></figure>")


def frame_name(number: int) -> str:
    return f"{_native.FRAME_PREFIX}{number}{_native.FRAME_SUFFIX}"


class Progress:
    """What a recording reports its frames to: `progress` as given (a function called as
    progress(done, total)), a tqdm.auto bar for progress=True (a widget in Jupyter, text on a
    terminal), or nothing. Call it as progress(done, total); close() ends the bar."""

    def __init__(self, progress, total: int, unit: str = "frame"):
        self._call = progress if callable(progress) else None
        self._bar = None
        self._done = 0
        if progress is True:
            from tqdm.auto import tqdm

            self._bar = tqdm(total=total, unit=unit, dynamic_ncols=True)
        elif progress not in (None, False) and self._call is None:
            raise TypeError(f"progress is True, False, None or a function of (done, total), not {progress!r}")

    def __call__(self, done: int, total: int) -> None:
        if self._call is not None:
            self._call(done, total)
        if self._bar is not None:
            self._bar.update(done - self._done)
        self._done = done

    def close(self) -> None:
        if self._bar is not None:
            self._bar.close()


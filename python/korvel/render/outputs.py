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
import re
import secrets
import stat
import tempfile
from pathlib import Path
from typing import TYPE_CHECKING, Any, Callable, Dict, Iterable, List, Optional, Sequence, Tuple

import numpy as np

from .. import _native

if TYPE_CHECKING:
    import PIL.Image
    from numpy.typing import DTypeLike

_KINDS = [(stat.S_ISDIR, "a directory"), (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
          (stat.S_ISFIFO, "a named pipe"), (stat.S_ISSOCK, "a socket")]


def check_path(path: str | os.PathLike[str]) -> str:
    """The path as a string; ValueError for one with a NUL in it, as open() refuses it."""
    path = os.fspath(path)
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    if "\0" in path:
        raise ValueError(f"a path must not hold a NUL character: {path!r}")
    return path


def same_file(a: str, b: str) -> bool:
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def check_target(path: str | os.PathLike[str], inputs: Iterable = (), others: Iterable = ()) -> str:
    """The path a file about to be written goes to, as a string, after refusing (ValueError,
    naming it) a NUL in it, a target that exists and is not a regular file, a target that is
    one of `inputs` (every file the output is made from: the mesh, its data files, the steps of
    a series, the camera) and one that is one of `others` (the other outputs of the same call).

    A symbolic link is written through, as a shell's redirection writes: the path returned is
    the file it points to (which may not exist yet), so the rename into place replaces that
    file and leaves the link a link."""
    path = check_path(path)
    target = os.path.realpath(path) if os.path.islink(path) else path
    try:
        mode = os.stat(target).st_mode
    except OSError:
        mode = None  # nothing there yet, or the write says what is wrong
    if mode is not None:
        for test, kind in _KINDS:
            if test(mode):
                link = f" (a link to {target})" if target != path else ""
                raise ValueError(f"{path}: is {kind}{link}, not a file a picture can replace")
    for source in inputs:
        if source is not None and (same_file(target, source) or _same_name(target, source)):
            shown = "" if _same_name(source, path) else f" ({os.fspath(source)})"
            raise ValueError(f"{path}: is a file being read{shown}; choose another name for the output")
    for other in others:
        if other is not None and (same_file(target, other) or _same_name(target, other)):
            raise ValueError(f"{path}: is also where another output of this call goes ({os.fspath(other)})")
    return target


def _same_name(a: str, b: str | os.PathLike[str]) -> bool:
    """Whether two paths name the same place, neither of which need exist yet."""
    try:
        return os.path.realpath(check_path(a)) == os.path.realpath(check_path(b))
    except ValueError:
        return False


def check_outputs(targets: Sequence, inputs: Iterable = ()) -> List[Optional[str]]:
    """check_target for each of the outputs of one call (None for one not asked for), each
    against the inputs and against every other: the paths to write, in the same order."""
    inputs = [source for source in inputs if source is not None]
    checked: List[Optional[str]] = []
    for index, target in enumerate(targets):
        others = [t for i, t in enumerate(targets) if i != index and t is not None]
        checked.append(None if target is None else check_target(target, inputs, others))
    return checked


def check_animation(target: str | os.PathLike[str], directory: str | os.PathLike[str], inputs: Iterable = (),
                    others: Iterable = ()) -> str:
    """check_target for an animation of the frames written into `directory`: it must not take
    a frame's name there either, as the frames it is made of are renamed into place first."""
    checked = check_target(target, inputs, others)
    name = os.path.basename(checked)
    if FRAME_NAME.match(name) and _same_name(os.path.dirname(checked) or ".", directory):
        raise ValueError(f"{target}: is a frame of this very recording; choose another name for the animation")
    return checked


def animation_targets(gif: str | os.PathLike[str] | None, mp4: str | os.PathLike[str] | None,
                      directory: str | os.PathLike[str], inputs: Iterable = ()) -> Tuple[Optional[str], Optional[str]]:
    """The paths a recording's GIF and video go to (None for one not asked for), each checked
    against the files read, the other, and the frames of `directory`."""
    inputs = [source for source in inputs if source is not None]
    return tuple(None if target is None else check_animation(target, directory, inputs, [other])  # type: ignore
                 for target, other in ((gif, mp4), (mp4, gif)))


def check_directory(path: str | os.PathLike[str]) -> str:
    """The directory many outputs are written into, made (with its parents) if missing:
    ValueError saying why it cannot be (a link to nothing, a file, a file in the way, a file
    system that refuses to write)."""
    path = check_path(path)
    if os.path.islink(path) and not os.path.exists(path):
        raise ValueError(f"{path}: is a symbolic link to {os.readlink(path)}, which does not exist")
    if os.path.exists(path) and not os.path.isdir(path):
        raise ValueError(f"{path}: exists and is not a directory")
    try:
        os.makedirs(path, exist_ok=True)
    except OSError as error:
        raise ValueError(f"{path}: cannot make this directory: {error.strerror or error}") from None
    if not os.access(path, os.W_OK | os.X_OK):
        raise ValueError(f"{path}: cannot write into this directory")
    try:  # read-only file systems pass the access check for root
        probe = tempfile.TemporaryFile(dir=path)
    except OSError as error:
        raise ValueError(f"{path}: cannot write into this directory: {error.strerror or error}") from None
    probe.close()
    return path


# A name for the partial file of a target, beside it: this process's id and a random part.
PARTIAL_MARK = ".part-"


def partial_name(path: str, pid: Optional[int] = None, tag: str = "") -> str:
    """The name a target's partial file is written under until it is renamed into place: the
    target's own, shortened where needed so that the name stays a legal file name (255 bytes)
    however long the target's is, with `.part-PID-TAG` after it."""
    path = os.fspath(path)
    directory, name = os.path.split(path)
    suffix = f"{PARTIAL_MARK}{os.getpid() if pid is None else pid}-{tag}"
    encoded = name.encode(errors="surrogateescape")[:255 - len(suffix.encode())]
    return os.path.join(directory, encoded.decode(errors="ignore") + suffix)


def write_atomically(path: str | os.PathLike[str], data: bytes) -> None:
    """Writes the bytes under a fresh name beside `path`, created exclusively and never through
    a link, and renames the file into place: it appears whole or not at all."""
    path = os.fspath(path)
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC
    while True:
        partial = partial_name(path, tag=secrets.token_hex(4))
        try:
            descriptor = os.open(partial, flags, 0o666)  # the umask applies, as for any new file
            break
        except FileExistsError:
            continue
    try:
        with os.fdopen(descriptor, "wb") as file:
            file.write(data)
        os.replace(partial, path)
    except BaseException:
        try:
            os.unlink(partial)
        except OSError:
            pass
        raise


def temporary_prefix(target_name: str, room: int) -> str:
    """A hidden name beside the target for its partial file, short enough that `room` more
    characters still make a legal file name (255 bytes) however long the target's is."""
    prefix = f".{target_name}."
    longest = 255 - room
    encoded = prefix.encode(errors="surrogateescape")
    if len(encoded) <= longest:
        return prefix
    return encoded[:longest - 1].decode(errors="ignore") + "."


# The formats a picture is written in, by the suffix of its file name (any case): PNG by korvel's
# own writer, which carries the picture's text; the others through Pillow. A name without a
# suffix is a PNG.
IMAGE_FORMATS = {".png": "PNG", ".jpg": "JPEG", ".jpeg": "JPEG", ".webp": "WEBP", ".tif": "TIFF", ".tiff": "TIFF"}
# JPEG has no alpha; WebP is written without loss, like PNG and TIFF.
_PILLOW_OPTIONS: Dict[str, Dict[str, Any]] = {"JPEG": dict(quality=95), "WEBP": dict(lossless=True),
                                               "TIFF": dict(compression="tiff_deflate")}


def image_format(path: str | os.PathLike[str]) -> str:
    """The format a picture written to `path` takes from its suffix; ValueError, naming the
    suffixes korvel writes, for any other suffix."""
    suffix = Path(os.fspath(path)).suffix.lower()
    if not suffix:
        return "PNG"
    if suffix not in IMAGE_FORMATS:
        known = ", ".join(IMAGE_FORMATS)
        raise ValueError(f"{os.fspath(path)}: korvel writes pictures as {known}, not {suffix}")
    return IMAGE_FORMATS[suffix]


class Picture:
    """One rendered image: `array` is (height, width, 4) uint8, top row first; `camera` the
    korvel.Camera it was seen through (pass it back as camera= to see the same again). Shown
    inline by Jupyter; `np.asarray(picture)` is its array and `to_pil()` a Pillow image;
    `save(path)` writes it in the format of the path's suffix (PNG, JPEG, WebP or TIFF), and
    `png()` gives a PNG file's bytes; the PNGs carry korvel's version, the camera and the options
    as PNG text."""

    def __init__(self, array: np.ndarray, camera: Any = None, text: Sequence[Tuple[str, str]] = ()) -> None:
        self.array = array
        self.camera = camera
        self.text = list(text)

    def __array__(self, dtype: DTypeLike | None = None, copy: bool | None = None) -> np.ndarray:
        if copy:
            return np.array(self.array, dtype=dtype)
        return self.array if dtype is None else self.array.astype(dtype, copy=False)

    def to_pil(self) -> PIL.Image.Image:
        """The picture as a Pillow image of mode RGBA."""
        from PIL import Image

        return Image.fromarray(np.ascontiguousarray(self.array), "RGBA")

    def save(self, path: str | os.PathLike[str]) -> None:
        """Writes the picture in the format its suffix names (see image_format), whole or not at
        all (written beside, then renamed into place). ValueError for an unknown suffix, a path
        with a NUL in it or one that names a device, a named pipe or a directory, which a rename
        would replace; OSError when it cannot be written."""
        path = check_target(path)
        kind = image_format(path)
        if kind == "PNG":
            _native.write_png(path, self.array, text=self.text)
            return
        image = self.to_pil()
        if kind == "JPEG":
            image = image.convert("RGB")
        target = Path(path)
        partial = target.with_name(temporary_prefix(target.name, 16) + f"{os.getpid()}.part")
        try:
            image.save(partial, format=kind, **_PILLOW_OPTIONS[kind])
            os.replace(partial, target)
        finally:
            partial.unlink(missing_ok=True)

    def encode(self, kind: str = "PNG") -> bytes:
        """The bytes of the picture's file in this format (PNG, JPEG, WEBP or TIFF)."""
        if kind == "PNG":
            return self.png()
        import io

        buffer = io.BytesIO()
        image = self.to_pil()
        image = image.convert("RGB") if kind == "JPEG" else image
        image.save(buffer, format=kind, **_PILLOW_OPTIONS[kind])
        return buffer.getvalue()

    def png(self) -> bytes:
        return _native.encode_png(self.array, text=self.text)

    def _repr_png_(self) -> bytes:
        import io

        from PIL import Image

        buffer = io.BytesIO()
        Image.fromarray(self.array).save(buffer, format="PNG")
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

    def __init__(self, frames: List[Path], gif: Optional[Path] = None, mp4: Optional[Path] = None) -> None:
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


FRAME_NAME = re.compile("^" + re.escape(_native.FRAME_PREFIX) + r"(\d+)" + re.escape(_native.FRAME_SUFFIX) + "$")


def frame_name(number: int) -> str:
    return f"{_native.FRAME_PREFIX}{number}{_native.FRAME_SUFFIX}"


class Progress:
    """What a recording reports its frames to: `progress` as given (a function called as
    progress(done, total)), a tqdm.auto bar for progress=True (a widget in Jupyter, text on a
    terminal), or nothing. Call it as progress(done, total); close() ends the bar."""

    def __init__(self, progress: bool | Callable[..., Any] | None, total: int, unit: str = "frame") -> None:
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


"""The camera of a picture: where it stands, what it looks at and its lens, as a korvel.Camera
that every picture returns and every picture and recording accepts back; saved and loaded as a
small JSON file, and read back from the text of any PNG korvel wrote, so that a figure can be
made again exactly.

    picture = korvel.snapshot(mesh, "part.png", view="iso", projection="ortho")
    picture.camera.save("part-camera.json")
    korvel.snapshot(other_mesh, "other.png", camera=korvel.Camera.load("part-camera.json"))
    korvel.Camera.load("part.png")        # the camera the picture was taken with
"""
from __future__ import annotations

import json
import math
import os
from dataclasses import dataclass
from typing import Any, Dict, Mapping, Optional, Tuple, Union, overload

import numpy as np

from .. import _native
from .._version import __version__
from ..io.meshfile import refuse_special_file
from .outputs import check_target, write_atomically

__all__ = ["Camera", "as_camera", "check_projection", "png_text", "picture_text", "write_atomically"]

PERSPECTIVE = "perspective"
ORTHO = "ortho"
PROJECTIONS = (PERSPECTIVE, ORTHO)
# The keys of the text a PNG of korvel's carries.
SOFTWARE_KEY = "Software"
CAMERA_KEY = "korvel:camera"
OPTIONS_KEY = "korvel:options"

Triple = Tuple[float, float, float]
_FIELDS = ("projection", "position", "focal_point", "up", "view_angle", "parallel_scale")


def _number(value: Any, name: str) -> float:
    """A number of a camera's: an int or a float (NumPy's too), never a bool, text or a list."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise ValueError(f"a camera's {name} is a number, not {_shown(value)}")
    return float(value)


def _triple(value: object, name: str) -> Triple:
    if not isinstance(value, (list, tuple, np.ndarray)):
        raise ValueError(f"a camera's {name} is three numbers, not {_shown(value)}")
    if len(value) != 3:
        raise ValueError(f"a camera's {name} is three numbers, not {len(value)}")
    return tuple(_number(v, name) for v in value)  # type: ignore[return-value]


def _shown(value: object) -> str:
    text = repr(value)
    return text if len(text) <= 40 else text[:37] + "..."


@dataclass(frozen=True)
class Camera:
    """Where a picture is seen from: `position` (the eye), `focal_point` (the point it looks at,
    in the middle of the picture) and `up` (the direction shown upwards), in mesh units; and
    its lens: a perspective of `view_angle` degrees from the bottom of the picture to its top,
    or, when `parallel_scale` is given, an orthographic projection ("ortho": parallel rays, no
    perspective shrink) in which the picture's middle lies `parallel_scale` mesh units below
    its top edge, so that one mesh unit spans height / (2 * parallel_scale) pixels at any depth.

    Parameters
    ----------
    position, focal_point, up : (float, float, float)
        The eye, the point it looks at and the direction shown upwards.
    view_angle : float, optional
        The perspective's vertical angle in degrees.
    parallel_scale : float, optional
        Given, an orthographic projection of this half height in mesh units.

    Examples
    --------
    >>> import korvel
    >>> camera = korvel.Camera((3, 0.5, 0.5), (0.5, 0.5, 0.5), (0, 0, 1))
    >>> picture = korvel.snapshot(korvel.block(2), camera=camera, size=(160, 120))
    >>> picture.camera.position
    (3.0, 0.5, 0.5)
    """

    position: Triple
    focal_point: Triple
    up: Triple = (0.0, 0.0, 1.0)
    view_angle: float = _native.DEFAULT_VIEW_ANGLE
    parallel_scale: Optional[float] = None

    def __post_init__(self) -> None:
        object.__setattr__(self, "position", _triple(self.position, "position"))
        object.__setattr__(self, "focal_point", _triple(self.focal_point, "focal point"))
        object.__setattr__(self, "up", _triple(self.up, "up direction"))
        object.__setattr__(self, "view_angle", _number(self.view_angle, "view_angle"))
        if self.parallel_scale is not None:
            object.__setattr__(self, "parallel_scale", _number(self.parallel_scale, "parallel_scale"))
        _native.check_view(*self._native())

    @property
    def projection(self) -> str:
        """"ortho" with a parallel scale, "perspective" without."""
        return PERSPECTIVE if self.parallel_scale is None else ORTHO

    @property
    def distance(self) -> float:
        """From the position to the focal point, in mesh units."""
        return math.dist(self.position, self.focal_point)

    def pixels_per_unit(self, height: int) -> float:
        """How many pixels one mesh unit spans in a picture `height` pixels high: everywhere
        under a parallel projection, at the focal point's depth under a perspective."""
        if self.parallel_scale is not None:
            return height / (2.0 * self.parallel_scale)
        return height / (2.0 * self.distance * math.tan(math.radians(self.view_angle) / 2.0))

    def _native(self) -> Any:
        return self.position, self.focal_point, self.up, self.view_angle, self.parallel_scale

    @classmethod
    def _from_native(cls, view: Any) -> "Camera":
        position, focal_point, up, view_angle, parallel_scale = view
        return cls(position, focal_point, up, view_angle, parallel_scale)

    def to_dict(self) -> dict:
        return {"projection": self.projection, "position": list(self.position),
                "focal_point": list(self.focal_point), "up": list(self.up), "view_angle": self.view_angle,
                "parallel_scale": self.parallel_scale}

    def to_json(self) -> str:
        # Floats print as the shortest text that reads back to the same number: a camera saved
        # and loaded again gives the same picture to the byte.
        return json.dumps(self.to_dict(), indent=2)

    @classmethod
    def from_dict(cls, data: Mapping[str, Any]) -> "Camera":
        if not isinstance(data, dict):
            raise ValueError("a camera is a JSON object with position, focal_point, up and view_angle or "
                             "parallel_scale")
        unknown = sorted(set(data) - set(_FIELDS))
        if unknown:
            raise ValueError(f"a camera has no {', '.join(map(repr, unknown))}: its fields are {', '.join(_FIELDS)}")
        missing = [key for key in ("position", "focal_point") if key not in data]
        if missing:
            raise ValueError(f"a camera needs {' and '.join(missing)}")
        projection = data.get("projection", ORTHO if data.get("parallel_scale") is not None else PERSPECTIVE)
        if projection not in PROJECTIONS:
            raise ValueError(f"a camera's projection is 'perspective' or 'ortho', not {projection!r}")
        scale = data.get("parallel_scale")
        if scale is not None:
            _number(scale, "parallel_scale")
        if projection == ORTHO and scale is None:
            raise ValueError("an 'ortho' camera needs its parallel_scale")
        return cls(data["position"], data["focal_point"], data.get("up", (0.0, 0.0, 1.0)),
                   data.get("view_angle", _native.DEFAULT_VIEW_ANGLE), scale if projection == ORTHO else None)

    @classmethod
    def from_json(cls, text: str) -> "Camera":
        try:
            data = json.loads(text)
        except json.JSONDecodeError as error:
            raise ValueError(f"a camera file is JSON: {error}") from None
        except RecursionError:
            raise ValueError("a camera file is a JSON object of a few fields, not one nested this deep") from None
        return cls.from_dict(data)

    def save(self, path: str | os.PathLike[str]) -> None:
        """Writes the camera as JSON (whole or not at all), through a link to the file it names;
        ValueError for a path that names a device, a named pipe or a directory.

        Parameters
        ----------
        path : str or os.PathLike
            The file to write.

        Examples
        --------
        >>> import korvel, os, tempfile
        >>> path = os.path.join(tempfile.mkdtemp(), "view.json")
        >>> camera = korvel.Camera((3, 0, 0), (0, 0, 0))
        >>> camera.save(path)
        >>> korvel.Camera.load(path) == camera
        True
        """
        write_atomically(check_target(path), (self.to_json() + "\n").encode())

    @classmethod
    def load(cls, path: str | os.PathLike[str]) -> "Camera":
        """The camera of a JSON file written by save() (or by hand), or of a PNG korvel wrote.
        FileNotFoundError for a missing file; ValueError naming the file for anything else (a
        named pipe or a device too, which would never end or be read for ever)."""
        refuse_special_file(path, "a camera file")
        with open(path, "rb") as file:
            head = file.read(8)
            rest = file.read()
        try:
            if head == b"\x89PNG\r\n\x1a\n":
                text = png_text(head + rest)
                if CAMERA_KEY not in text:
                    raise ValueError("this PNG carries no korvel camera")
                return cls.from_json(text[CAMERA_KEY])
            return cls.from_json((head + rest).decode("utf-8", errors="replace"))
        except ValueError as error:
            raise ValueError(f"{os.fspath(path)}: {error}") from None


def check_projection(projection: Optional[str]) -> Optional[str]:
    if projection is not None and projection not in PROJECTIONS:
        raise ValueError(f"projection is 'perspective' or 'ortho', not {projection!r}")
    return projection


# A camera as given: a Camera, a dict of its fields (Camera.to_dict's), or a JSON or PNG file's path.
CameraSpec = Union[Camera, Dict[str, Any], str, "os.PathLike[str]"]


@overload
def as_camera(camera: None) -> None: ...
@overload
def as_camera(camera: CameraSpec) -> Camera: ...
@overload
def as_camera(camera: Optional[CameraSpec]) -> Optional[Camera]: ...
def as_camera(camera: Optional[CameraSpec]) -> Optional[Camera]:
    """A Camera from a Camera, a dict of its fields, or the path of a JSON or PNG file."""
    if camera is None or isinstance(camera, Camera):
        return camera
    if isinstance(camera, dict):
        return Camera.from_dict(camera)
    if isinstance(camera, (str, os.PathLike)):
        return Camera.load(camera)
    raise TypeError("camera= takes a korvel.Camera, a dict of its fields or the path of a camera file")


def png_text(png: bytes) -> dict:
    """{keyword: text} of a PNG file's text chunks before its pixels (tEXt, and the compressed
    zTXt and international iTXt that other programs may rewrite them as), as Pillow reads them
    without decoding the pixels."""
    import io

    from PIL import Image

    try:
        with Image.open(io.BytesIO(png), formats=["PNG"]) as image:
            return {str(key): str(value) for key, value in image.info.items() if isinstance(value, str)}
    except (OSError, SyntaxError) as error:  # Pillow's word for a damaged file
        raise ValueError(f"not a PNG file that can be read ({error})") from None


def picture_text(camera: Optional[Camera], options: dict) -> list:
    """The text a PNG of korvel's carries: its version, the camera and the options, as
    (keyword, value) pairs of ASCII (JSON escapes anything else)."""
    text = [(SOFTWARE_KEY, f"korvel {__version__}")]
    if camera is not None:
        text.append((CAMERA_KEY, json.dumps(camera.to_dict())))
    text.append((OPTIONS_KEY, json.dumps(_plain(options), sort_keys=True)))
    return text


def _plain(value: Any) -> Any:
    """Options as JSON holds them: arrays are named by their shape, planes by their numbers."""
    if isinstance(value, dict):
        return {str(k): _plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_plain(v) for v in value]
    if isinstance(value, np.ndarray):
        return f"<array of shape {value.shape}>"
    if isinstance(value, (np.integer, np.floating, np.bool_)):
        return value.item()
    if isinstance(value, Camera):
        return value.to_dict()
    if hasattr(value, "origin") and hasattr(value, "normal"):
        return {"origin": _plain(value.origin), "normal": _plain(value.normal)}
    if isinstance(value, os.PathLike):
        return os.fspath(value)
    if value is None or isinstance(value, (bool, int, float, str)):
        return value
    return repr(value)

"""Type stubs for korvel._native: the viewer's facts and argument rules, and the renderer."""
from typing import Optional, Sequence, Tuple

import numpy as np

CAPTURE_FPS: int
ORBIT_SECONDS: float
ORBIT_FRAMES: int
FRAME_PREFIX: str
FRAME_SUFFIX: str
LONGEST_WINDOW_SIDE: int
DEFAULT_SIZE: Tuple[int, int]
VIEW_KEYS: str

def check_window_size(width: int, height: int) -> None: ...
def check_orbit(axis: Sequence[float], radius: float) -> None: ...
def check_frame_prefix(prefix: str) -> None: ...
def display_connected() -> bool: ...
def parse_numbers(data: bytes, start: int, end: int, integer: bool) -> np.ndarray: ...
def decode_binary_array(data: bytes, start: int, end: int, base64: bool, zlib: bool, header_bytes: int) -> np.ndarray: ...
def write_png(path: str, image: np.ndarray) -> None: ...
def view(
    points: np.ndarray,
    tets: np.ndarray,
    *,
    values: Optional[np.ndarray] = None,
    per_cell: bool = False,
    width: int = 800,
    height: int = 600,
    view: str = "iso",
    cut: bool = False,
    cut_axis: int = 0,
    cut_fraction: float = 0.5,
    keep_below: bool = True,
    edges: bool = False,
    edge_width: float = 1.0,
    table: Optional[np.ndarray] = None,
    nearest: bool = False,
    range: Sequence[float] = [0.0, 1.0],
) -> None: ...

class Renderer:
    def __init__(self, width: int, height: int) -> None: ...
    def set_mesh(
        self,
        points: np.ndarray,
        tets: np.ndarray,
        *,
        values: Optional[np.ndarray] = None,
        per_cell: bool = False,
    ) -> None: ...
    def set_cut(
        self, origin: Optional[Sequence[float]] = None, normal: Optional[Sequence[float]] = None, *, frame_kept: bool = True
    ) -> None: ...
    def set_style(
        self,
        *,
        edges: bool = False,
        edge_width: float = 1.0,
        edge_color: Sequence[float] = [0.08, 0.08, 0.1],
        surface_color: Sequence[float] = [0.78, 0.8, 0.84],
        background: Sequence[float] = [0.1, 0.1, 0.1, 1.0],
        table: Optional[np.ndarray] = None,
        nearest: bool = False,
        range: Sequence[float] = [0.0, 1.0],
        nan_color: Sequence[float] = [0.55, 0.55, 0.55],
    ) -> None: ...
    def look(self, direction: Sequence[float], up: Sequence[float]) -> None: ...
    def look_named(self, name: str) -> None: ...
    def orbit(self, axis: Sequence[float], t: float) -> None: ...
    def render(self) -> np.ndarray: ...
    def write_png(self, path: str) -> None: ...
    def write_png_in_background(self, path: str) -> None: ...
    def finish(self) -> None: ...
    @property
    def triangles(self) -> int: ...

"""Type stubs for korvel._native: the viewer's facts, look defaults and argument rules, and the scene renderer."""
from typing import Any, Callable, List, Optional, Sequence, Tuple, TypedDict, overload

import numpy as np
from numpy.typing import NDArray
from typing_extensions import Buffer

CAPTURE_FPS: int
ORBIT_SECONDS: float
ORBIT_FRAMES: int
FRAME_PREFIX: str
FRAME_SUFFIX: str
LONGEST_WINDOW_SIDE: int
DEFAULT_SIZE: Tuple[int, int]
VIEW_KEYS: str
VIEW_NAMES: List[str]
BACKGROUND: List[float]
SURFACE_COLOR: List[float]
EDGE_COLOR: List[float]
EDGE_WIDTH: float
NAN_COLOR: List[float]
CUT_STEP: float
DEFAULT_VIEW_ANGLE: float

_View = Tuple[List[float], List[float], List[float], float, Optional[float]]
QUALITY_MEASURES: Tuple[str, ...]

def check_window_size(width: int, height: int) -> None: ...
def check_orbit(axis: Sequence[float], radius: float) -> None: ...
def check_frame_prefix(prefix: str) -> None: ...
def check_cells(tets: np.ndarray, point_count: int) -> None: ...
def display_connected() -> bool: ...
def headless_rendering_available() -> bool: ...
def parse_numbers(data: Buffer, start: int, end: int, integer: bool) -> np.ndarray: ...
def decode_binary_array(data: Buffer, start: int, end: int, base64: bool, zlib: bool,
                        header_bytes: int) -> NDArray[np.uint8]: ...
def write_png(path: str, image: np.ndarray, *, text: Sequence[Tuple[str, str]] = []) -> None: ...
def encode_png(image: np.ndarray, *, text: Sequence[Tuple[str, str]] = []) -> bytes: ...
def check_view(
    eye: Sequence[float],
    target: Sequence[float],
    up: Sequence[float],
    fov_y_degrees: Optional[float] = None,
    parallel_scale: Optional[float] = None,
) -> None: ...
def read_vtk_array(path: str, start: int, end: int, base64: bool, zlib: bool, header_bytes: int, stored: str,
                   kept: str) -> np.ndarray: ...
class _LegacyArray(TypedDict):
    name: str
    keyword: str  # SCALARS, VECTORS, NORMALS, TENSORS, TEXTURE_COORDINATES, COLOR_SCALARS or FIELD
    per_cell: bool
    components: int
    values: np.ndarray  # the tuples one after the other, of the type the file stores

class _LegacyGrid(TypedDict):
    title: str
    binary: bool
    points: np.ndarray  # x, y, z of each point, of the type the file stores
    offsets: NDArray[np.int64]  # one more than the cells, from 0
    connectivity: NDArray[np.int32] | NDArray[np.int64]  # int32 where every id fits
    types: NDArray[np.uint8]
    arrays: List[_LegacyArray]

def read_legacy_vtk(path: str) -> _LegacyGrid: ...
def quality(points: np.ndarray, tets: np.ndarray, measure: str) -> NDArray[np.float64]: ...
def quality_shown(points: np.ndarray, tets: np.ndarray, measure: str) -> Tuple[NDArray[np.float32], float, float, int]: ...
def coincident_points(points: np.ndarray) -> Optional[np.ndarray]: ...
def used_points(tets: np.ndarray, point_count: int) -> NDArray[np.bool_]: ...
def renumber_points(tets: np.ndarray, new_index: np.ndarray) -> None: ...
def split_cells(kind: str, points: np.ndarray, point_count: int, corners: np.ndarray, first_apex: int,
                place: Optional[np.ndarray] = None, base_choice: Optional[np.ndarray] = None, *,
                tets: np.ndarray, edge_masks: np.ndarray) -> None: ...
def hexahedron_quality(points: np.ndarray, hexahedra: np.ndarray) -> Tuple[np.ndarray, np.ndarray]: ...
HIGHLIGHT_COLOR: Sequence[float]
EDGE_PAIRS: Tuple[Tuple[int, int], ...]
CONTEXT_OPACITY: float
FOCUS_SHRINK: float
FOCUS_OPACITY: float

def shrink_cells(
    points: np.ndarray,
    tets: np.ndarray,
    keep: Optional[np.ndarray],
    factor: float,
    *,
    values: Optional[np.ndarray] = None,
    per_cell: bool = False,
) -> Tuple[np.ndarray, Optional[np.ndarray], np.ndarray]: ...
def curved_boundary(
    points: np.ndarray,
    blocks: List[Tuple[str, np.ndarray]],
    level: int,
    *,
    values: Optional[np.ndarray] = None,
) -> Tuple[np.ndarray, Optional[np.ndarray], np.ndarray, np.ndarray]: ...
def check_shrink_factor(factor: float) -> None: ...
def cells_below_plane(
    points: np.ndarray, tets: np.ndarray, origin: Sequence[float], normal: Sequence[float]
) -> NDArray[np.uint8]: ...
def surface_faces(
    points: np.ndarray, tets: np.ndarray, keep: Optional[np.ndarray] = None
) -> Tuple[np.ndarray, np.ndarray, bool]: ...
def split_surface_faces(
    points: np.ndarray, tets: np.ndarray, split_blocks: Sequence[Tuple[str, int, int]],
    keep: Optional[np.ndarray] = None,
) -> Optional[Tuple[np.ndarray, np.ndarray, bool]]: ...
def parse_cut(text: str) -> Tuple[int, bool, float]: ...
def cut_plane(
    axis: int, keep_below: bool, fraction: float, low: Sequence[float], high: Sequence[float]
) -> Tuple[Tuple[float, float, float], Tuple[float, float, float]]: ...

# Each returns a triangle soup: positions (3T, 3) float32, values (3T,) float32 or None, cells (T,)
# uint32 or None.
def slice_mesh(
    points: np.ndarray,
    tets: np.ndarray,
    origin: Sequence[float],
    normal: Sequence[float],
    *,
    values: Optional[np.ndarray] = None,
    per_cell: bool = False,
) -> Tuple[np.ndarray, Optional[np.ndarray], Optional[np.ndarray]]: ...
def clip_mesh(
    points: np.ndarray,
    tets: np.ndarray,
    origin: Sequence[float],
    normal: Sequence[float],
    *,
    values: Optional[np.ndarray] = None,
    per_cell: bool = False,
) -> Tuple[np.ndarray, Optional[np.ndarray], Optional[np.ndarray]]: ...
def isosurface(
    points: np.ndarray,
    tets: np.ndarray,
    field: np.ndarray,
    levels: Sequence[float],
    *,
    values: Optional[np.ndarray] = None,
    per_cell: bool = False,
) -> Tuple[np.ndarray, Optional[np.ndarray], Optional[np.ndarray]]: ...
def glyphs(
    points: np.ndarray,
    tets: np.ndarray,
    vectors: np.ndarray,
    *,
    per_cell: bool = False,
    max_count: int = 2000,
    scale: Optional[float] = None,
) -> Tuple[np.ndarray, Optional[np.ndarray], Optional[np.ndarray]]: ...
def view(
    layers: Sequence[SceneLayer],
    *,
    width: int = 800,
    height: int = 600,
    view: str = "iso",
    cut: bool = False,
    cut_axis: int = 0,
    cut_fraction: float = 0.5,
    keep_below: bool = True,
    on_pick: Optional[Callable[[int, int, List[float], bool], None]] = None,
    on_camera: Optional[Callable[[_View], object]] = None,
    worst: Sequence[Tuple[int, int, Tuple[float, float, float], float]] = [],
    colorbar: Optional[np.ndarray] = None,
    on_status: Optional[Callable[[str], Optional[np.ndarray]]] = None,
    on_line: Optional[Callable[[int, int, Tuple[float, float, float], int], Optional[SceneLayer]]] = None,
) -> None: ...

class FileNumbers:
    def __init__(self, path: str, start: int, end: int, integer: bool) -> None: ...
    def take(self, count: int) -> np.ndarray: ...
    def take_ids(self, out: np.ndarray, limit: int) -> Tuple[int, bool]: ...
    @property
    def done(self) -> bool: ...

def locate_points(
    points: np.ndarray, tets: np.ndarray, queries: np.ndarray, *, tolerance: float = 1e-09
) -> Tuple[np.ndarray, np.ndarray]: ...
def integrate_groups(
    points: np.ndarray,
    tets: np.ndarray,
    values: np.ndarray,
    *,
    group: Optional[np.ndarray] = None,
    group_count: int = 1,
) -> Tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray, np.ndarray]: ...

class PointLocator:
    def __init__(self, points: np.ndarray, tets: np.ndarray) -> None: ...
    def locate(self, points: np.ndarray, *, tolerance: float = 1e-09) -> Tuple[np.ndarray, np.ndarray]: ...
    def crossings(
        self, a: Sequence[float], b: Sequence[float]
    ) -> Tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray, np.ndarray]: ...
    def streamlines(
        self,
        vectors: np.ndarray,
        seeds: np.ndarray,
        *,
        direction: int = 1,
        max_length: float,
        max_steps: int,
        tolerance: float,
        max_step: float,
        min_speed: float = 0.0,
        locate_tolerance: float = 1e-09,
    ) -> Tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray, np.ndarray, np.ndarray, np.ndarray, np.ndarray]: ...
    @property
    def cell_count(self) -> int: ...
    @property
    def point_count(self) -> int: ...
    @property
    def grid_size(self) -> Tuple[int, int, int]: ...
    @property
    def entry_count(self) -> int: ...

class LayerSource:
    # Not made directly (TypeError): cells(), triangles(), slices() and volume() make one.
    def __init__(self, *args: Any, **kwargs: Any) -> None: ...
    @staticmethod
    def cells(
        points: np.ndarray,
        tets: np.ndarray,
        *,
        values: Optional[np.ndarray] = None,
        per_cell: bool = False,
        keep: Optional[np.ndarray] = None,
        edge_mask: Optional[np.ndarray] = None,
        split_blocks: Sequence[Tuple[str, int, int]] = (),
    ) -> LayerSource: ...
    @staticmethod
    def triangles(
        positions: np.ndarray,
        values: Optional[np.ndarray] = None,
        cells: Optional[np.ndarray] = None,
        edge_flags: Optional[np.ndarray] = None,
        outward: bool = False,
    ) -> LayerSource: ...
    @staticmethod
    def volume(
        points: np.ndarray,
        tets: object,
        *,
        values: Optional[np.ndarray] = None,
        per_cell: bool = False,
        keep: Optional[np.ndarray] = None,
        table: np.ndarray,
        range: Sequence[float],
        opacity: np.ndarray,
        unit_length: float,
    ) -> LayerSource: ...
    @staticmethod
    def slices(
        shown: LayerSource,
        points: np.ndarray,
        tets: np.ndarray,
        planes: Sequence[Tuple[Sequence[float], Sequence[float]]],
        *,
        values: Optional[np.ndarray] = None,
        per_cell: bool = False,
    ) -> LayerSource: ...
    @property
    def kind(self) -> str: ...

class LayerStyle:
    def __init__(
        self,
        *,
        edges: bool = False,
        edge_width: float = 1.0,
        edge_color: Sequence[float] = [0.08, 0.08, 0.1],
        surface_color: Sequence[float] = [0.78, 0.8, 0.84],
        table: Optional[np.ndarray] = None,
        nearest: bool = False,
        range: Sequence[float] = [0.0, 1.0],
        nan_color: Sequence[float] = [0.55, 0.55, 0.55],
        opacity: float = 1.0,
        visible: bool = True,
    ) -> None: ...
    @property
    def opacity(self) -> float: ...
    @property
    def visible(self) -> bool: ...

class SceneLayer:
    def __init__(self, source: LayerSource, style: LayerStyle) -> None: ...
    @property
    def source(self) -> LayerSource: ...
    @property
    def style(self) -> LayerStyle: ...

class SurfaceSearch:
    @overload
    def __init__(self, points: np.ndarray, tets: np.ndarray, *, keep: Optional[np.ndarray] = None) -> None: ...
    @overload
    def __init__(self, source: LayerSource) -> None: ...
    @property
    def points(self) -> np.ndarray: ...
    @property
    def tets(self) -> np.ndarray: ...
    @property
    def keep(self) -> Optional[np.ndarray]: ...

class Scene:
    def __init__(self, width: int, height: int) -> None: ...
    def add_layer(self) -> int: ...
    def set_source(
        self,
        layer: int,
        source: LayerSource,
        *,
        frame_kept: bool = True,
        search: Optional[SurfaceSearch] = None,
    ) -> None: ...
    def set_mesh(
        self,
        layer: int,
        points: np.ndarray,
        tets: np.ndarray,
        *,
        values: Optional[np.ndarray] = None,
        per_cell: bool = False,
        edge_mask: Optional[np.ndarray] = None,
        keep: Optional[np.ndarray] = None,
        frame_kept: bool = True,
        search: Optional[SurfaceSearch] = None,
    ) -> None: ...
    def set_values(self, layer: int, values: Optional[np.ndarray] = None, *, per_cell: bool = False) -> None: ...
    def warm_up(self, *, see_through: bool = False) -> None: ...
    def set_keep(self, layer: int, keep: Optional[np.ndarray], *, frame_kept: bool = True) -> None: ...
    def set_cut(
        self,
        layer: int,
        origin: Optional[Sequence[float]] = None,
        normal: Optional[Sequence[float]] = None,
        *,
        frame_kept: bool = True,
    ) -> None: ...
    def set_triangles(
        self,
        layer: int,
        positions: np.ndarray,
        values: Optional[np.ndarray] = None,
        cells: Optional[np.ndarray] = None,
    ) -> None: ...
    def layer_surface(self, layer: int) -> Optional[Tuple[np.ndarray, np.ndarray, Optional[np.ndarray]]]: ...
    def set_style(
        self,
        layer: int,
        *,
        edges: bool = False,
        edge_width: float = 1.0,
        edge_color: Sequence[float] = [0.08, 0.08, 0.1],
        surface_color: Sequence[float] = [0.78, 0.8, 0.84],
        table: Optional[np.ndarray] = None,
        nearest: bool = False,
        range: Sequence[float] = [0.0, 1.0],
        nan_color: Sequence[float] = [0.55, 0.55, 0.55],
        opacity: float = 1.0,
        visible: bool = True,
    ) -> None: ...
    def set_background(self, rgba: Sequence[float]) -> None: ...
    def look(self, direction: Sequence[float], up: Sequence[float], *, parallel: bool = False) -> None: ...
    def look_named(self, name: str, *, parallel: bool = False) -> None: ...
    def look_from(self, azimuth: float, elevation: float, *, parallel: bool = False) -> None: ...
    def orbit(self, axis: Sequence[float], t: float, *, parallel: bool = False) -> None: ...
    def orbit_from(
        self,
        t: float,
        eye: Sequence[float],
        target: Sequence[float],
        up: Sequence[float],
        fov_y_degrees: Optional[float] = None,
        parallel_scale: Optional[float] = None,
    ) -> None: ...
    def set_view(
        self,
        eye: Sequence[float],
        target: Sequence[float],
        up: Sequence[float],
        fov_y_degrees: Optional[float] = None,
        parallel_scale: Optional[float] = None,
    ) -> None: ...
    @property
    def view(self) -> _View: ...
    def zoom(self, factor: float) -> None: ...
    @property
    def framing(self) -> Tuple[List[float], float]: ...
    def pick(self, x: int, y: int) -> Optional[Tuple[int, int, List[float], int]]: ...
    def render(self) -> NDArray[np.uint8]: ...
    def render_depth(self) -> Tuple[np.ndarray, np.ndarray]: ...
    def write_png(self, path: str, *, text: Sequence[Tuple[str, str]] = []) -> None: ...
    def write_png_in_background(self, path: str, *, text: Sequence[Tuple[str, str]] = []) -> None: ...
    def finish(self) -> None: ...
    @property
    def layers(self) -> int: ...
    @property
    def triangles(self) -> int: ...

class Turntable:
    DEGREES_PER_PIXEL: float
    ZOOM_STEP: float
    MOST_ELEVATION: float
    def __init__(self, eye: Sequence[float], target: Sequence[float], up: Sequence[float], fov_y_degrees: float) -> None: ...
    def copy(self) -> Turntable: ...
    def reset(self) -> None: ...
    def rotate(self, dx: float, dy: float) -> None: ...
    def zoom(self, steps: float) -> None: ...
    def pan(self, dx: float, dy: float, frame_height: int) -> None: ...
    @property
    def view(self) -> Tuple[Tuple[float, float, float], Tuple[float, float, float], Tuple[float, float, float], float]: ...
    @property
    def azimuth(self) -> float: ...
    @property
    def elevation(self) -> float: ...
    @property
    def distance(self) -> float: ...

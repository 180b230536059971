"""Type stubs for korvel._native: the viewer's facts and argument rules."""
from typing import Sequence, Tuple

CAPTURE_FPS: int
ORBIT_SECONDS: float
FRAME_PREFIX: str
FRAME_SUFFIX: str
LONGEST_WINDOW_SIDE: int
DEFAULT_SIZE: Tuple[int, int]

def check_window_size(width: int, height: int) -> None: ...
def check_orbit(axis: Sequence[float], radius: float) -> None: ...
def check_frame_prefix(prefix: str) -> None: ...
def display_connected() -> bool: ...

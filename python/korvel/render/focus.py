"""A close look at one cell: the camera framed on it and its neighbours (the cells sharing a
corner with it), the cell solid and highlighted, its neighbours shrunk and see-through so that
the cell shows between them, the rest of the mesh a faint hull."""
from __future__ import annotations

from typing import TYPE_CHECKING, Any, Dict, List, Optional, Sequence, Tuple

import numpy as np

from .. import _native
from ..core.conditions import neighbours
from .scene import CONTEXT_OPACITY, SURFACE_COLOR, Color, Layer, Scene, Size

if TYPE_CHECKING:
    from ..core.coloring import ColorSpec
    from ..core.conditions import MeshArrays

# The neighbours stand apart from the cell and from each other, and let it show through.
NEIGHBOUR_SHRINK = float(_native.FOCUS_SHRINK)
NEIGHBOUR_OPACITY = float(_native.FOCUS_OPACITY)


def focus_scene(mesh: MeshArrays, cell: int, size: Size, *, edge_width: float, edge_color: Color,
                color: ColorSpec = None, cmap: Optional[str] = None, value_range: Optional[Sequence[float]] = None,
                colorbar: bool = True, transparent: bool = False, background: Optional[Color] = None,
                context_opacity: float = CONTEXT_OPACITY) -> Tuple[Scene, List[Layer]]:
    """The scene of a focus on `cell`, and the layers the view is to be fitted to."""
    around = neighbours(mesh, cell)
    only = np.zeros(len(mesh[1]), dtype=np.uint8)
    only[cell] = 1
    options = {} if background is None else {"background": background}
    scene = Scene(size, transparent=transparent, colorbar=colorbar, **options)
    look: Dict[str, Any] = dict(color=color, cmap=cmap, range=value_range, edges=True, edge_width=edge_width,
                                edge_color=edge_color)
    chosen = scene.add(mesh, where=only, context="ghost", context_opacity=context_opacity, **look)
    ring = scene.add(mesh, where=around, context="none", shrink=NEIGHBOUR_SHRINK, opacity=NEIGHBOUR_OPACITY,
                     surface_color=SURFACE_COLOR, **look)
    return scene, [chosen, ring]

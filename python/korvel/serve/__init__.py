"""Live views of a mesh drawn on the machine that holds it: `serve` opens it to web pages (the
command `korvel serve`), `widget` shows it inline in Jupyter. Both render offscreen (EGL, no
display), one renderer and camera per page, and stream the frames.

    korvel.serve("part.msh", edges=True)          # prints the address to open, with its token
    korvel.widget("part.msh", color="region")     # in a notebook: turn, cut and pick inline
"""
from __future__ import annotations

import dataclasses
from typing import TYPE_CHECKING, Any, Optional, Sequence, Tuple

from ..render.scene import DEFAULT_SIZE, EDGE_WIDTH, Scene
from .served import Look, ServedMesh, ServedScene

if TYPE_CHECKING:
    from ..core.coloring import ColorSpec
    from ..io.interop import MeshLike
    from .widget import Widget


def _served(mesh: MeshLike | Scene | ServedMesh, view: str, edges: bool, edge_width: float, clip: Optional[str],
            color: ColorSpec, cmap: Optional[str], range_: Optional[Sequence[float]],
            name: Optional[str] = None) -> ServedScene:
    if isinstance(mesh, ServedMesh):
        return ServedScene.of(mesh)
    if isinstance(mesh, Scene):
        if edges or clip is not None or color is not None or cmap is not None or range_ is not None:
            raise ValueError("a scene brings its layers' looks: give edges, clip, color, cmap and range to "
                             "Scene.add, not to serve or widget")
        served = ServedScene(mesh, name=name)
        served.look = dataclasses.replace(served.look, view=view)
        return served
    look = Look(view=view, edges=edges, edge_width=edge_width, clip=clip, color=color, cmap=cmap,
                range=tuple(range_) if range_ is not None else None)
    return ServedScene.of(ServedMesh(mesh, look, name=name))


def serve(mesh: MeshLike | Scene, *, host: str = "127.0.0.1", port: int = 0, token: Optional[str] = None,
          size: Tuple[int, int] = DEFAULT_SIZE, view: str = "iso", edges: bool = False, edge_width: float = EDGE_WIDTH,
          clip: Optional[str] = None, color: ColorSpec = None, cmap: Optional[str] = None,
          range: Optional[Sequence[float]] = None, allow_origin: str | Sequence[str] = ()) -> None:  # noqa: A002
    """Serves a live view of `mesh` (a path, a korvel.Mesh, (points, tets), or a korvel.Scene of
    any layers, whose first layer of cells the page's controls act on) to web pages until
    Ctrl-C or SIGTERM. Prints the address to open, with a random token (or `token`: letters,
    digits and - _ . ~) that every request needs. Listens on 127.0.0.1 unless `host` says
    otherwise (and then warns); `port` 0 takes a free one. `size` is the frame size until a page
    says its own. Only the page's own origin may open its WebSocket, unless `allow_origin`
    names others ("https://notebook.example:8888", or several in a list; "*" for any). The look
    options are snapshot's; `clip` takes the short form ("x<0.3"), whose cut the page then moves."""
    # The server's HTTP stack (aiohttp, about 0.15 s and 20 MB to import) is loaded when a page
    # is served, not by every program that imports korvel for a picture.
    from .server import serve_forever

    serve_forever(_served(mesh, view, edges, edge_width, clip, color, cmap, range), host=host, port=port,
                  token=token, size=size, allow_origins=allow_origin)


def widget(mesh: Any, *, size: Tuple[int, int] = (640, 480), view: str = "iso", edges: bool = False,
           edge_width: float = EDGE_WIDTH, clip: Optional[str] = None, color: ColorSpec = None,
           cmap: Optional[str] = None, range: Optional[Sequence[float]] = None) -> Widget:  # noqa: A002
    """A live view of `mesh` (or a korvel.Scene, as serve takes it) inline in Jupyter, drawn by the
    kernel (which needs no display):
    drag to turn, wheel to zoom, right-drag to pan, the window's keys, a panel for edges, the
    cut and the colour, a click to see a cell. Where widgets cannot show, the picture shows.
    Needs anywidget (pip install 'korvel[widget]')."""
    try:
        from .widget import Widget
    except ImportError as error:
        raise ImportError(f"korvel.widget needs anywidget: pip install 'korvel[widget]' ({error})") from None
    return Widget(_served(mesh, view, edges, edge_width, clip, color, cmap, range), size)


__all__ = ["serve", "widget", "Look", "ServedMesh", "ServedScene"]

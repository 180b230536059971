"""Files that share a scene's 3D view with people who have no korvel: a web page of its own
(.html) that opens offline in any browser with WebGL 2 and turns, zooms and cuts the surfaces,
with their colours, edges and colour bars; and glTF 2.0 binary (.glb) of the same surfaces with
their colours per vertex, for Blender, three.js or slides.

    scene = korvel.Scene()
    scene.add("part.msh", color="quality:scaled_jacobian", edges=True, clip="x<0.6")
    scene.export("part.html")        # or "part.glb"

What goes into the file is what the renderer draws: the surface of each visible layer's cells
(all, or those a cut or a condition keeps) as the native scene found it, or a layer's triangles
(slices, level surfaces, arrows, shrunk cells), coloured as the picture colours them. A page
carries its surfaces in its own text and must stay small enough for a browser to open at once:
a scene over the budget is refused, saying how large the page would be.
"""
from __future__ import annotations

import base64
import json
import os
import struct
from dataclasses import dataclass
from pathlib import Path
from typing import TYPE_CHECKING, Any, Dict, List, Optional

import numpy as np

from .. import __version__, _native
from ..core.coloring import text_color_for
from .camera import write_atomically
from .outputs import check_target

if TYPE_CHECKING:
    from ..core.coloring import Coloring
    from .scene import Layer, Scene

# A page larger than this takes browsers seconds to open and holds its surfaces several times
# over while it does (the text, the decoded arrays, the GPU's copy).
MAX_HTML_BYTES = 64 * 2 ** 20
# A .glb's own lengths are 32-bit.
MAX_GLB_BYTES = 2 ** 32 - 1
FORMATS = (".html", ".glb")
PAGE_SCRIPT = Path(__file__).with_name("export_page.js")


class TooBigError(ValueError):
    """A scene too big for the file asked for; the message says how big and what to do."""


@dataclass
class Shape:
    """One layer's surface as drawn: corners, their colours, triangles and its look."""

    positions: np.ndarray  # (V, 3) float32
    colors: np.ndarray  # (V, 4) uint8, RGBA, alpha the layer's opacity
    faces: np.ndarray  # (F, 3) uint32 indices into positions
    edge_flags: Optional[np.ndarray]  # (F,) uint8: bit k for the edge opposite corner k; None: every edge
    edges: bool
    edge_color: tuple
    opacity: float
    closed: bool  # a mesh's surface wound outward, rather than triangles seen from both sides

    @property
    def byte_size(self) -> int:
        flags = 0 if self.edge_flags is None else self.edge_flags.nbytes
        return self.positions.nbytes + self.colors.nbytes + self.faces.nbytes + flags


def colors_of(values: np.ndarray, coloring: Coloring, nan_color: tuple[float, float, float]) -> np.ndarray:
    """(N, 3) uint8: the colours `values` get through the colouring's table, as the renderer's
    shader picks them (a value's own entry for categories, otherwise the table interpolated
    over the range, clamped at its ends; NaN in the NaN colour)."""
    values = np.asarray(values, dtype=np.float64)
    table = np.asarray(coloring.table, dtype=np.float64)
    low, high = (float(v) for v in coloring.range)
    entries = len(table)
    with np.errstate(invalid="ignore"):
        if coloring.nearest:
            index = np.clip(np.floor(values - low + 0.5), 0, entries - 1)
            rgb = table[np.nan_to_num(index).astype(np.int64)]
        else:
            span = high - low
            t = np.clip((values - low) / span, 0.0, 1.0) if span > 0 else np.full(values.shape, 0.5)
            position = np.nan_to_num(t) * (entries - 1)
            below = np.floor(position).astype(np.int64)
            above = np.minimum(below + 1, entries - 1)
            share = (position - below)[:, None]
            rgb = table[below] * (1.0 - share) + table[above] * share
    rgb = np.rint(rgb).astype(np.uint8)
    rgb[np.isnan(values)] = np.rint(np.asarray(nan_color[:3], dtype=np.float64) * 255).astype(np.uint8)
    return rgb


def _rgba(rgb: np.ndarray, opacity: float) -> np.ndarray:
    alpha = np.full((len(rgb), 1), int(round(opacity * 255)), dtype=np.uint8)
    return np.ascontiguousarray(np.concatenate([rgb, alpha], axis=1))


def _plain(count: int, style: Dict[str, Any]) -> np.ndarray:
    color = np.rint(np.asarray(style["surface_color"][:3], dtype=np.float64) * 255).astype(np.uint8)
    return np.tile(color, (count, 1))


def layer_shape(layer: "Layer", native: _native.Scene) -> Optional[Shape]:
    """The surface `native` (the scene's native side) draws for `layer`, or None when it draws
    nothing."""
    style = layer.style
    coloring = layer.coloring
    opacity = float(style["opacity"])
    common: Dict[str, Any] = dict(edges=bool(style["edges"]), opacity=opacity,
                                  edge_color=tuple(float(v) for v in style["edge_color"][:3]))
    surface = native.layer_surface(layer.index)
    if surface is None:
        if layer.soup is not None:
            positions, values = layer.soup.positions, layer.soup.values
        else:
            positions, values, _ = layer.triangles()
        positions = np.ascontiguousarray(positions, dtype=np.float32).reshape(-1, 3)
        if not len(positions):
            return None
        rgb = (colors_of(values, coloring, style["nan_color"]) if coloring is not None and values is not None
               else _plain(len(positions), style))
        faces = np.arange(len(positions), dtype=np.uint32).reshape(-1, 3)
        return Shape(positions, _rgba(rgb, opacity), faces, None, closed=False, **common)
    faces, cells, flags = surface
    if not len(faces):
        return None
    points = np.asarray(layer.mesh[0], dtype=np.float32)
    if coloring is not None and coloring.per_cell:
        # A colour per cell: every face has corners of its own, in its cell's colour.
        positions = np.ascontiguousarray(points[faces.reshape(-1)])
        rgb = np.repeat(colors_of(coloring.values[cells], coloring, style["nan_color"]), 3, axis=0)
        corners: np.ndarray = np.arange(3 * len(faces), dtype=np.uint32).reshape(-1, 3)
    else:
        # The faces' corners alone, numbered afresh: a cut's surface uses few of the points.
        used, corners = np.unique(faces.reshape(-1), return_inverse=True)
        positions = np.ascontiguousarray(points[used])
        corners = corners.astype(np.uint32).reshape(-1, 3)
        rgb = (colors_of(coloring.values[used], coloring, style["nan_color"]) if coloring is not None
               else _plain(len(used), style))
    return Shape(positions, _rgba(rgb, opacity), corners, flags, closed=True, **common)


def shapes(scene: "Scene") -> List[Shape]:
    """The surfaces of the scene's visible layers, as its renderer draws them."""
    native = scene._build()
    found = []
    for layer in scene.layers:
        if not layer.style.get("visible", True):
            continue
        shape = layer_shape(layer, native)
        if shape is not None:
            found.append(shape)
    if not found:
        raise ValueError("the scene shows nothing to export: every layer is hidden or empty")
    return found


def _megabytes(count: int) -> str:
    if count < 2 ** 20:
        return f"{count / 2 ** 10:,.0f} kB"
    return f"{count / 2 ** 20:,.1f} MB"


def _b64(array: np.ndarray) -> str:
    return base64.b64encode(np.ascontiguousarray(array).astype(array.dtype.newbyteorder("<")).tobytes()).decode()


def page_bytes(found: List[Shape]) -> int:
    """About how many bytes a page of these surfaces takes: their arrays as base64 text."""
    return sum(shape.byte_size for shape in found) * 4 // 3 + len(PAGE_SCRIPT.read_bytes()) + 4096


def html_text(scene: "Scene", found: List[Shape], *, title: str = "korvel") -> str:
    """The page: the surfaces, the camera, the background and colour bars as data, and the
    script that draws them."""
    camera = scene.camera
    width, height = scene.size
    bars = [{"src": "data:image/png;base64," + base64.b64encode(_native.encode_png(bar)).decode(),
             "width": int(bar.shape[1]), "height": int(bar.shape[0])} for bar in scene._bars_for(height)]
    background = scene.background
    data = {
        "version": __version__,
        "size": [scene._mesh_width, height],
        "background": list(background) if background[3] > 0 else [1.0, 1.0, 1.0, 1.0],
        "text": list(text_color_for(background if background[3] > 0 else (1.0, 1.0, 1.0, 1.0), None)),
        "camera": camera.to_dict(),
        "bars": bars,
        "layers": [{
            "positions": _b64(shape.positions), "colors": _b64(shape.colors), "faces": _b64(shape.faces),
            "edge_flags": None if shape.edge_flags is None else _b64(shape.edge_flags),
            "vertices": len(shape.positions), "triangles": len(shape.faces), "edges": shape.edges,
            "edge_color": list(shape.edge_color), "opacity": shape.opacity, "closed": shape.closed,
        } for shape in found],
    }
    # "</" never appears inside the script element's JSON: base64 and numbers hold no "<".
    script = PAGE_SCRIPT.read_text(encoding="utf-8")
    return (
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        f"<meta name=\"generator\" content=\"korvel {__version__}\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        f"<title>{_escape(title)}</title>\n</head><body>\n"
        f"<script type=\"application/json\" id=\"korvel-scene\">{json.dumps(data, separators=(',', ':'))}</script>\n"
        f"<script>\n{script}\n</script>\n</body></html>\n"
    )


def _escape(text: str) -> str:
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def glb_bytes(found: List[Shape]) -> bytes:
    """glTF 2.0 binary of the surfaces: a mesh of one primitive per surface (triangles with a
    colour per vertex, and the edges as lines where the layer shows them), turned so that the
    scene's z points up, as glTF's y does."""
    chunks: List[bytes] = []
    offset = 0
    buffer_views: List[dict] = []
    accessors: List[dict] = []

    def add(array: np.ndarray, target: int, **accessor: Any) -> int:
        nonlocal offset
        data = np.ascontiguousarray(array).tobytes()
        buffer_views.append({"buffer": 0, "byteOffset": offset, "byteLength": len(data), "target": target})
        padded = data + b"\0" * (-len(data) % 4)
        chunks.append(padded)
        offset += len(padded)
        accessors.append(dict(bufferView=len(buffer_views) - 1, **accessor))
        return len(accessors) - 1

    materials = []
    primitives = []
    for shape in found:
        low, high = shape.positions.min(axis=0), shape.positions.max(axis=0)
        position = add(shape.positions.astype("<f4"), 34962, componentType=5126, count=len(shape.positions),
                       type="VEC3", min=[float(v) for v in low], max=[float(v) for v in high])
        color = add(shape.colors, 34962, componentType=5121, normalized=True, count=len(shape.colors), type="VEC4")
        faces = add(shape.faces.astype("<u4").reshape(-1), 34963, componentType=5125, count=shape.faces.size,
                    type="SCALAR")
        material = {"pbrMetallicRoughness": {"baseColorFactor": [1.0, 1.0, 1.0, 1.0], "metallicFactor": 0.0,
                                             "roughnessFactor": 1.0},
                    "doubleSided": not shape.closed}
        if shape.opacity < 1.0:
            material["alphaMode"] = "BLEND"
        materials.append(material)
        primitives.append({"attributes": {"POSITION": position, "COLOR_0": color}, "indices": faces,
                           "material": len(materials) - 1, "mode": 4})
        if shape.edges:
            pairs = edge_pairs(shape)
            lines = add(pairs.astype("<u4").reshape(-1), 34963, componentType=5125, count=pairs.size,
                        type="SCALAR")
            materials.append({"pbrMetallicRoughness": {"baseColorFactor": [*shape.edge_color, 1.0],
                                                       "metallicFactor": 0.0, "roughnessFactor": 1.0}})
            primitives.append({"attributes": {"POSITION": position}, "indices": lines,
                               "material": len(materials) - 1, "mode": 1})
    binary = b"".join(chunks)
    gltf = {
        "asset": {"version": "2.0", "generator": f"korvel {__version__}"},
        "scene": 0,
        "scenes": [{"nodes": [0]}],
        # z up in the mesh, y up in glTF: a quarter turn about x.
        "nodes": [{"mesh": 0, "name": "korvel", "rotation": [-0.7071067811865476, 0.0, 0.0, 0.7071067811865476]}],
        "meshes": [{"primitives": primitives}],
        "materials": materials,
        "buffers": [{"byteLength": len(binary)}],
        "bufferViews": buffer_views,
        "accessors": accessors,
    }
    text = json.dumps(gltf, separators=(",", ":")).encode()
    text += b" " * (-len(text) % 4)
    total = 12 + 8 + len(text) + 8 + len(binary)
    if total > MAX_GLB_BYTES:
        raise TooBigError(f"a .glb of this scene would take {_megabytes(total)}, more than the 4 GB a .glb can "
                          f"hold: cut or choose fewer cells (clip=, where=)")
    return b"".join([struct.pack("<4sII", b"glTF", 2, total), struct.pack("<I4s", len(text), b"JSON"), text,
                     struct.pack("<I4s", len(binary), b"BIN\0"), binary])


def edge_pairs(shape: Shape) -> np.ndarray:
    """(E, 2): the corners of the edges drawn on the surface's faces, each face's own (an edge
    two faces share comes twice, which draws the same line)."""
    faces = shape.faces
    # Edge k of a face lies opposite its corner k.
    pairs = np.stack([faces[:, [1, 2]], faces[:, [2, 0]], faces[:, [0, 1]]], axis=1)
    if shape.edge_flags is not None:
        drawn = (shape.edge_flags[:, None] >> np.arange(3, dtype=np.uint8)) & 1
        return np.ascontiguousarray(pairs[drawn.astype(bool)])
    return np.ascontiguousarray(pairs.reshape(-1, 2))


def export(scene: "Scene", path: str | os.PathLike[str], *, max_bytes: int = MAX_HTML_BYTES,
           title: Optional[str] = None) -> Path:
    """Writes the scene's surfaces as `path`: a web page (.html, at most `max_bytes`) or glTF
    binary (.glb). ValueError for another suffix, TooBigError (a ValueError) for a scene too
    big for the page; nothing is written then. Returns the path."""
    path = Path(check_target(path))
    suffix = path.suffix.lower()
    if suffix not in FORMATS:
        what = repr(suffix) if suffix else "a name without a suffix"
        raise ValueError(f"{path}: korvel exports a scene as {' or '.join(FORMATS)}, not {what}")
    found = shapes(scene)
    if suffix == ".glb":
        data = glb_bytes(found)
    else:
        size = page_bytes(found)
        if size > max_bytes:
            triangles = sum(len(shape.faces) for shape in found)
            raise TooBigError(f"a page of this scene would take about {_megabytes(size)} ({triangles:,} triangles), "
                              f"more than its budget of {_megabytes(max_bytes)}: cut or choose fewer cells (clip=, "
                              f"where=), export a .glb instead, or raise the budget (max_bytes=, --max-mb)")
        data = html_text(scene, found, title=title or path.stem).encode("utf-8")
    write_atomically(os.fspath(path), data)
    return path


__all__ = ["export", "shapes", "Shape", "TooBigError", "glb_bytes", "html_text", "MAX_HTML_BYTES"]

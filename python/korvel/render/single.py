"""Pictures, recordings and an interactive window of a volume mesh: its elements, the inside
behind a cut, and its data, drawn by the native renderer as a scene of one layer (see
korvel.Scene for several).

    mesh = korvel.read("part.msh")
    korvel.snapshot(mesh, "part.png", view="iso", edges=True, clip="x<0.3")
    korvel.record(mesh, "frames", edges=True, clip=korvel.Plane((0, 0, 0), (1, 0, 0)), gif="orbit.gif")
    korvel.view(mesh, edges=True)
    korvel.show(mesh, color="quality:scaled_jacobian")   # in a notebook: the picture inline
"""
from __future__ import annotations

import json
import os
from pathlib import Path
from typing import TYPE_CHECKING, Any, Callable, Dict, Iterable, List, Optional, Sequence, Tuple, Union

import numpy as np

from .. import _native
from ..analysis.probe import line
from ..analysis.summary import DEFAULT_WORST_MEASURE, LABELS, plot_formats, worst_cells
from ..core.coloring import status_panel
from ..core.conditions import wording
from ..core.planes import Plane, finite_box, parse_clip
from ..io.meshfile import data_files
from ..io.pieces import Pieces, is_partitioned, pieces
from .camera import Camera, as_camera
from .outputs import Picture, Progress, Recording, animation_targets, check_path, check_target, frame_name, image_format
from .picking import LINE_COLOR, LINE_SAMPLES, describe_line, describe_pick, line_radius
from .scene import (
    BACKGROUND,
    CONTEXT_OPACITY,
    DEFAULT_SIZE,
    EDGE_COLOR,
    EDGE_WIDTH,
    Orbit,
    Scene,
    check_angles,
    check_look,
    check_room,
    check_size,
    load_mesh,
)
from .video import write_gif, write_mp4

if TYPE_CHECKING:
    import distributed.client

    from ..core.coloring import ColorSpec, TextColor
    from ..core.conditions import WhereSpec
    from ..io.interop import MeshLike
    from ..io.meshfile import Mesh
    from .annotate import ScaleBar
    from .scene import Layer

Size = Tuple[int, int]
Color = Sequence[float]

# Recordings drawn in ranges of frames by several processes (jobs=, client=) belong to
# korvel.parallel, which registers its splitter here when korvel is imported: this layer never
# imports the one above it.
split_recording: Optional[Callable[..., List[Path]]] = None
__all__ = ["Picture", "Recording", "Plane", "snapshot", "show", "record", "view", "frame_name", "parse_clip",
           "check_look", "BACKGROUND"]


def _scene(mesh: Any, size: Size, *, edges: Optional[bool], edge_width: float, edge_color: Color,
           clip: Union[str, Plane, None], color: ColorSpec, cmap: Optional[str], value_range: Optional[Sequence[float]],
           colorbar: bool, transparent: bool, background: Color, where: Optional[WhereSpec] = None,
           context: Optional[str] = None, context_opacity: float = CONTEXT_OPACITY,
           shrink: Optional[float] = None, text_color: Optional[TextColor] = None,
           volume: Union[str, np.ndarray, None] = None, opacity: Any = None,
           opacity_unit: Optional[float] = None, curved: Union[bool, int, None] = None) -> Scene:
    """A scene of one layer showing `mesh` with this look (and its context, for a selection)."""
    scene = Scene(size, background=background, transparent=transparent, colorbar=colorbar, text_color=text_color)
    if volume is not None:
        scene.add(mesh, volume=volume, opacity=opacity, opacity_unit=opacity_unit, clip=clip, cmap=cmap,
                  range=value_range, where=where, shrink=shrink, color=color)
        return scene
    scene.add(mesh, clip=clip, where=where, context=context, context_opacity=context_opacity, shrink=shrink,
              color=color, cmap=cmap, range=value_range, edges=edges, edge_width=edge_width, edge_color=edge_color,
              curved=curved)
    return scene


def _source_name(mesh: object) -> Optional[str]:
    if isinstance(mesh, Pieces):
        return os.path.basename(mesh.source)
    return os.path.basename(os.fspath(mesh)) if isinstance(mesh, (str, os.PathLike)) else None


def _as_pieces(mesh: Any, client: Optional[distributed.client.Client], jobs: Optional[int]) -> Any:
    """The mesh as korvel.Pieces when it is given so, or as a partitioned file with a client or
    jobs to draw its pieces; else as it was given."""
    if isinstance(mesh, Pieces) or ((client is not None or jobs is not None) and is_partitioned(mesh)):
        return pieces(mesh, client=client, jobs=jobs)
    return mesh


def snapshot(mesh: Any, path: Union[str, os.PathLike[str], None] = None, *, size: Size = DEFAULT_SIZE,
             view: Optional[str] = None,
             azimuth: Optional[float] = None, elevation: Optional[float] = None,
             camera: Union[Camera, str, os.PathLike[str], None] = None,
             projection: Optional[str] = None, zoom: Optional[float] = None, edges: Optional[bool] = None,
             edge_width: float = EDGE_WIDTH,
             edge_color: Color = EDGE_COLOR, clip: Union[str, Plane, None] = None,
             where: Optional[WhereSpec] = None,
             context: Optional[str] = None, context_opacity: float = CONTEXT_OPACITY, shrink: Optional[float] = None,
             focus: Optional[int] = None, color: ColorSpec = None,
             cmap: Optional[str] = None, range: Optional[Sequence[float]] = None,  # noqa: A002
             colorbar: bool = True, transparent: bool = False, background: Color = BACKGROUND,
             title: Optional[str] = None, label: Optional[str] = None, axes: bool = False,
             scale_bar: ScaleBar = None, text_color: Optional[TextColor] = None,
             volume: Union[str, np.ndarray, None] = None, opacity: Any = None, opacity_unit: Optional[float] = None,
             curved: Union[bool, int, None] = None, client: Optional[distributed.client.Client] = None,
             jobs: Optional[int] = None) -> Picture:
    """Draws one picture of `mesh` (a path, a korvel.Mesh or (points, tets)) and, when `path` is
    given, writes it there as a PNG carrying korvel's version, the camera and these options as
    PNG text.

    view: "+x", "-x", "+y", "-y", "+z", "-z" or "iso" (looking from that side; the default),
    unless azimuth (degrees about z, 0 from +x) or elevation (degrees above the xy plane) is
    given. The mesh is fitted into the frame with a margin. projection: "perspective" (the
    default) or "ortho" (parallel rays: no perspective shrink). camera: a korvel.Camera (or the
    path of a camera file, or of a PNG korvel wrote) instead of the fitted view; every picture
    returns its own as picture.camera. zoom: magnify the view this many times about its middle.
    clip: a Plane, or "x<0.3"-style short forms whose number is a fraction of the bounding box.
    color: a field name, "region", "quality:<measure>" or an array per point or per cell; cmap a
    matplotlib colour map; range the values at its ends (clamped beyond). transparent: a
    transparent background.

    Annotations: title (centred at the top), label (top left, such as "(a)"), axes (a triad,
    bottom left), scale_bar (bottom right: True for a round length, a length in mesh units, or
    text such as "2 mm" or "mm"). Their fonts, and the colour bar's, grow with the picture.
    text_color: any matplotlib colour; by default dark on a transparent picture (for a white
    page), white on a dark background, black on a light one.

    where: only the cells a condition chooses ("quality:min_dihedral_angle < 10", "region in
    (2, 3)", korvel.cells([12, 40]); see korvel.core.conditions), solid with their edges, the rest of the
    mesh around them as context="ghost" (a faint hull, context_opacity), "outline" or "none".
    shrink: each cell shrunk towards its centre by this factor (0.7). focus: a cell's id; the
    camera frames it and its neighbours (the cells sharing a corner with it), the cell
    highlighted, its neighbours shrunk and see-through, the rest a faint hull.

    volume: a field seen as coloured, see-through matter through the cells (cmap, range, clip as
    for color); opacity: a number, a ramp's name or (value, opacity) points, what opacity_unit
    mesh units of matter stop (see Scene.add and korvel.core.transfer). curved: True or a level:
    quadratic cells' faces drawn curved by their shape functions (see Scene.add).

        korvel.snapshot(korvel.sample(), "torus.png", view="iso", edges=True, clip="x<0.5")
    A partitioned mesh (korvel.pieces(...), or a .pvtu or decomposed Exodus file with client= or
    jobs=) is drawn from its pieces: each read only by a worker of the dask.distributed Client
    `client`, or by one of `jobs` local processes, which sends back its part of the surface
    (see korvel.parallel.pieces).

        korvel.snapshot(mesh, "bad.png", where="quality:min_dihedral_angle < 10", context="ghost")

    Parameters
    ----------
    mesh : korvel.Mesh, path or (points, tets)
        What to draw (a meshio.Mesh, a PyVista dataset or a scikit-fem mesh too).
    path : str or os.PathLike, optional
        Where to write the picture; its suffix names the format (.png, .jpg, .webp, .tif).
    size : (int, int), optional
        Width and height in pixels.
    view, azimuth, elevation, camera, projection, zoom
        Where the picture is seen from, as above.
    edges, edge_width, edge_color, clip, where, context, context_opacity, shrink, focus
        What is drawn, as above.
    color, cmap, range, colorbar, transparent, background, volume, opacity, opacity_unit, curved
        How it is coloured, as above.
    title, label, axes, scale_bar, text_color
        What is written over the picture, as above.

    Returns
    -------
    korvel.Picture
        The image (``np.asarray(picture)`` is its (height, width, 4) uint8 array) and the
        camera it was seen through.

    Raises
    ------
    ValueError
        For an option that cannot be drawn (a field the mesh lacks, a cut that misses it) or a
        path that cannot be written to; nothing is written then.
    korvel.NoDisplayError
        Where no way to render is found.

    Examples
    --------
    >>> import korvel, os, tempfile
    >>> path = os.path.join(tempfile.mkdtemp(), "block.png")
    >>> picture = korvel.snapshot(korvel.block(2), path, size=(320, 240), edges=True)
    >>> picture.array.shape
    (240, 320, 4)
    >>> korvel.Camera.load(path) == picture.camera
    True
    """
    mesh = _as_pieces(mesh, client, jobs)
    options = {key: value for key, value in locals().items()
               if key not in ("mesh", "path", "camera", "client", "jobs")}
    # A picture without a volume or curved cells carries the options it always did.
    for key in ("volume", "opacity", "opacity_unit") if volume is None else ():
        options.pop(key)
    if curved is None:
        options.pop("curved")
    source = _source_name(mesh)
    if source is not None:
        options["mesh"] = source
    shown: Dict[str, Any] = dict(view=view, azimuth=azimuth, elevation=elevation, camera=camera,
                                 projection=projection, zoom=zoom, title=title, label=label, axes=axes,
                                 scale_bar=scale_bar, options=options)
    check_angles(azimuth, elevation)
    if path is not None:
        path = check_target(path, _mesh_file(mesh) + _camera_file(camera))
        image_format(path)  # an unknown suffix is refused before anything is drawn
    mesh = load_mesh(mesh)
    if focus is not None and isinstance(mesh, Pieces):
        raise ValueError("focus= names a cell by its number, and each piece numbers its own: read the mesh whole")
    if focus is not None:
        from .focus import focus_scene

        scene, fit = focus_scene(mesh, focus, check_size(size), edge_width=edge_width, edge_color=edge_color,
                                 color=color, cmap=cmap, value_range=range, colorbar=colorbar,
                                 transparent=transparent, background=background, context_opacity=context_opacity)
        scene.text_color = text_color
        return scene.snapshot(path, fit=fit, **shown)
    scene = _scene(mesh, check_size(size), edges=edges, edge_width=edge_width, edge_color=edge_color,
                   clip=clip, color=color, cmap=cmap, value_range=range, colorbar=colorbar, transparent=transparent,
                   background=background, where=where, context=context, context_opacity=context_opacity,
                   shrink=shrink, text_color=text_color, volume=volume, opacity=opacity, opacity_unit=opacity_unit,
                   curved=curved)
    return scene.snapshot(path, **shown)


def _mesh_file(mesh: Mesh | tuple[np.ndarray, np.ndarray] | str) -> List:
    """The files a mesh given by its path is read from (the file, and those its data come
    from), which no output may replace."""
    if isinstance(mesh, Pieces):
        return list(mesh.paths)
    return [mesh, *data_files(mesh)] if isinstance(mesh, (str, os.PathLike)) else []


def _camera_file(camera: object) -> List:
    return [camera] if isinstance(camera, (str, os.PathLike)) else []


def show(mesh: MeshLike, **options: Any) -> Picture:
    """snapshot() without a file: in Jupyter the returned picture shows inline."""
    options.pop("path", None)
    return snapshot(mesh, **options)


def _orbit_scene(mesh: Any, options: Dict[str, Any]) -> Tuple[Scene, Dict[str, Any]]:
    """The scene of one layer a recording with these options draws, and the options that place
    its camera and annotate its frames (as Orbit takes them)."""
    look = dict(options)
    shown: Dict[str, Any] = {key: look.pop(key) for key in ("axis", "camera", "projection", "zoom", "title", "label",
                                                            "axes", "scale_bar") if key in look}
    size = look.pop("size", DEFAULT_SIZE)
    value_range = look.pop("range", None)
    scene = _scene(mesh, check_size(size), edges=look.pop("edges", None), edge_width=look.pop("edge_width", EDGE_WIDTH),
                   edge_color=look.pop("edge_color", EDGE_COLOR), clip=look.pop("clip", None),
                   color=look.pop("color", None), cmap=look.pop("cmap", None), value_range=value_range,
                   colorbar=look.pop("colorbar", True), transparent=look.pop("transparent", False),
                   background=look.pop("background", BACKGROUND), where=look.pop("where", None),
                   context=look.pop("context", None), context_opacity=look.pop("context_opacity", CONTEXT_OPACITY),
                   shrink=look.pop("shrink", None), text_color=look.pop("text_color", None),
                   volume=look.pop("volume", None), opacity=look.pop("opacity", None),
                   opacity_unit=look.pop("opacity_unit", None), curved=look.pop("curved", None))
    if look:
        raise TypeError(f"record() got unexpected options: {', '.join(sorted(look))}")
    plain = {key: value for key, value in options.items() if key != "camera"}
    return scene, dict(shown, options=plain)


def orbit_for(mesh: MeshLike, options: dict) -> Orbit:
    """The orbit of korvel.record with these options, around `mesh` (a path, a Mesh or a pair)."""
    scene, shown = _orbit_scene(load_mesh(mesh), options)
    return Orbit(scene, **shown)


def check_orbit_options(mesh: Mesh | tuple[np.ndarray, np.ndarray], options: dict) -> None:
    """Refuses what a recording with these options would refuse (ValueError, TypeError), by
    setting up its scene and camera without drawing a frame."""
    orbit_for(mesh, options)


def record_frames(mesh: MeshLike, directory: str | os.PathLike[str], numbers: Sequence[int], *,
                  progress: Optional[Callable[[int, int], None]] = None, **options: Any) -> List[Path]:
    """Writes the frames of these numbers of the recording that korvel.record makes with the
    same options into `directory` (which must exist), each whole or not at all."""
    return _write_frames(orbit_for(mesh, options), directory, numbers, progress)


def _write_frames(orbit: Orbit, directory: str | os.PathLike[str], numbers: Sequence[int],
                  progress: Callable[[int, int], None] | None) -> List[Path]:
    frames = []
    for done, number in enumerate(numbers, 1):
        path = Path(directory) / frame_name(int(number))
        orbit.write(int(number), path)
        frames.append(path)
        if progress is not None:
            progress(done, len(numbers))
    orbit.finish()
    return frames


def record(mesh: Any, directory: Union[str, os.PathLike[str]], *, axis: Sequence[float] = (0.0, 0.0, 1.0),
           size: Size = DEFAULT_SIZE, camera: Union[Camera, str, os.PathLike[str], None] = None,
           projection: Optional[str] = None, zoom: Optional[float] = None,
           edges: Optional[bool] = None, edge_width: float = EDGE_WIDTH, edge_color: Color = EDGE_COLOR,
           clip: Union[str, Plane, None] = None, where: Optional[WhereSpec] = None, context: Optional[str] = None,
           context_opacity: float = CONTEXT_OPACITY, shrink: Optional[float] = None, color: ColorSpec = None,
           cmap: Optional[str] = None,
           range: Optional[Sequence[float]] = None, colorbar: bool = True,  # noqa: A002
           transparent: bool = False, background: Color = BACKGROUND, title: Optional[str] = None,
           label: Optional[str] = None, axes: bool = False, scale_bar: ScaleBar = None,
           text_color: Optional[TextColor] = None, gif: Union[str, os.PathLike[str], None] = None,
           mp4: Union[str, os.PathLike[str], None] = None,
           progress: Union[bool, Callable[[int, int], None], None] = None, jobs: Optional[int] = None,
           client: Optional[distributed.client.Client] = None, write_on: str = "client",
           volume: Union[str, np.ndarray, None] = None,
           opacity: Any = None, opacity_unit: Optional[float] = None,
           curved: Union[bool, int, None] = None) -> Recording:
    """Records the orbit around `mesh` as `directory`/output-frame-N.png, frame-exact: frame i
    shows the orbit at i/30 s, however long a frame takes, so every recording holds the same
    ORBIT_FRAMES frames and its GIF or MP4 lasts as long as the orbit. The camera circles the
    mesh's centre about `axis`, rising as the viewer's orbit does, at a distance that keeps the
    whole mesh in the frame; or, given `camera`, it starts there and circles the camera's focal
    point about its up direction at its distance, rising from its elevation, with its lens.
    `progress(done, total)` is called as frames are done (progress=True: a tqdm bar, a widget in
    a notebook). The directory is created if missing.
    Each frame carries its camera in its PNG text.

    jobs: draw the frames in this many local processes at once, each a range of them; client:
    a dask.distributed Client whose workers draw ranges of frames, sending them back to be
    written here (write_on="client") or writing them into `directory` themselves
    (write_on="workers": a directory every worker sees); see korvel.parallel.batch. Other options as for
    snapshot().

        korvel.record(korvel.sample(), "frames", edges=True, gif="frames/orbit.gif")

    Parameters
    ----------
    mesh : korvel.Mesh, path or (points, tets)
        What to record.
    directory : str or os.PathLike
        Where the frames go.
    axis : sequence of 3 float, optional
        The orbit's axis.
    gif, mp4 : str or os.PathLike, optional
        An animation of the frames to write too.
    progress : bool or callable, optional
        A bar (True), or a function called with (done, total).
    jobs, client, write_on
        Where the frames are drawn, as above.
    size, camera, projection, zoom, edges, clip, where, color, ...
        As snapshot takes them.

    Returns
    -------
    korvel.Recording
        `frames` (the paths, in order), `gif` and `mp4`.

    Raises
    ------
    ValueError
        For an option that cannot be drawn or an output that cannot be written.

    Examples
    --------
    >>> import korvel, os, tempfile
    >>> recording = korvel.record(korvel.block(2), os.path.join(tempfile.mkdtemp(), "frames"), size=(64, 48))
    >>> len(recording.frames), os.path.basename(recording.frames[0])
    (534, 'output-frame-0.png')
    """
    if isinstance(mesh, Pieces) or ((client is not None or jobs is not None) and is_partitioned(mesh)):
        # The pieces are drawn by the workers; the frames here, from the surfaces they send.
        mesh, client, jobs = pieces(mesh, client=client, jobs=jobs), None, None
    directory = check_path(directory)
    gif, mp4 = animation_targets(gif, mp4, directory, _mesh_file(mesh) + _camera_file(camera))

    options: Dict[str, Any] = dict(
        axis=tuple(float(v) for v in axis), size=size, camera=as_camera(camera), projection=projection,
        zoom=zoom, edges=edges, edge_width=edge_width, edge_color=edge_color, clip=clip, where=where,
        context=context, context_opacity=context_opacity, shrink=shrink, color=color, cmap=cmap,
        range=range, colorbar=colorbar, transparent=transparent, background=background, title=title,
        label=label, axes=axes, scale_bar=scale_bar, text_color=text_color)
    if volume is not None:
        options.update(volume=volume, opacity=opacity, opacity_unit=opacity_unit)
    if curved is not None:
        options.update(curved=curved)
    mesh = load_mesh(mesh)
    _native.check_orbit(options["axis"], 1.0)
    directory = Path(directory)
    report = Progress(progress, _native.ORBIT_FRAMES)
    try:
        frames = _record_frames(mesh, directory, options, report, jobs, client, write_on)
    finally:
        report.close()

    if gif is not None:
        write_gif(frames, gif)
    if mp4 is not None:
        write_mp4(frames, mp4)
    return Recording(frames, Path(gif) if gif else None, Path(mp4) if mp4 else None)


def _record_frames(mesh: Mesh | tuple[np.ndarray, np.ndarray], directory: Path, options: dict, progress: Progress,
                   jobs: int | None, client: distributed.client.Client | None, write_on: str) -> List[Path]:
    if (jobs is not None and jobs > 1) or client is not None:
        assert split_recording is not None, "korvel.parallel registers the splitter on import"
        return split_recording(mesh, directory, options, jobs=jobs, client=client, progress=progress,
                               write_on=write_on)
    orbit = orbit_for(mesh, options)  # refuses bad options before the directory is made
    directory.mkdir(parents=True, exist_ok=True)
    return _write_frames(orbit, directory, np.arange(_native.ORBIT_FRAMES).tolist(), progress)


def view(mesh: Any, *, size: Size = DEFAULT_SIZE, view: str = "iso", edges: Optional[bool] = None,
         edge_width: float = EDGE_WIDTH, clip: Optional[str] = None, where: Optional[WhereSpec] = None,
         context: Optional[str] = None,
         context_opacity: float = CONTEXT_OPACITY, shrink: Optional[float] = None, color: ColorSpec = None,
         cmap: Optional[str] = None, range: Optional[Sequence[float]] = None,  # noqa: A002
         save_camera: Union[str, os.PathLike[str], None] = None, worst: Optional[int] = None,
         measure: str = DEFAULT_WORST_MEASURE, colorbar: bool = True,
         slice: Any = None, line_plot: Union[str, os.PathLike[str], None] = None,  # noqa: A002
         volume: Union[str, np.ndarray, None] = None, opacity: Any = None,
         opacity_unit: Optional[float] = None) -> None:
    """Opens a window on `mesh` (or on a korvel.Scene) until it is closed (needs a display).
    Turntable camera: drag to turn, wheel to zoom, right- or shift-drag to pan, R to reset, F for
    the fly camera; the cut: C on and off, X/Y/Z its axis, [ and ] move it, N keeps the other
    side; E edges; V prints the camera as korvel.Camera JSON (and writes it to `save_camera`, when
    given, for camera= or --camera); a click prints the cell under it; Escape closes. `clip` takes
    the short form ("x<0.3") to start with a cut, which then acts on every opaque layer. where,
    context and shrink as for snapshot(). With `worst=N`, Tab steps through the N worst cells by
    `measure` (as korvel info --worst lists them), centring the camera on each and printing it.
    `slice` ("x=0.5", as Scene.add takes it) shows planes through the cells, coloured by `color`,
    inside a faint hull of the mesh; - and = move them (and a Scene's slices) through the mesh.
    Colour by value brings its colour bar, at the right in a strip of its own as in pictures
    (colorbar=False, or a Scene's own, leaves it out); a line at the bottom left says what the cut
    keeps and how many cells each `where` chose.
    L turns line mode on: the next two clicks on the mesh give a line's ends; the line is drawn
    as a tube and its values printed (at its start, half-way and end, their minimum and maximum),
    and, with `line_plot` (a PNG, SVG, PDF... path; needs matplotlib), plotted there against
    distance each time a line is made. A third click starts a new line; L again leaves line mode
    and takes the line away.
    `volume` (a field's name or values), with `opacity` and `opacity_unit` as snapshot() takes
    them, shows the field as coloured, see-through matter through the cells instead; O hides and
    shows it."""
    width, height = check_size(size)
    if line_plot is not None:
        line_plot = check_line_plot(line_plot, _mesh_file(mesh))
    if isinstance(mesh, Scene):
        if not mesh.layers:
            raise ValueError("the scene has no layers: add a mesh first")
    else:
        scene = Scene((width, height), colorbar=colorbar)
        if volume is not None:
            scene.add(mesh, volume=volume, opacity=opacity, opacity_unit=opacity_unit, cmap=cmap, range=range,
                      where=where, shrink=shrink, color=color)
        elif slice is not None:
            scene.add(mesh, opacity=CONTEXT_OPACITY)
            scene.add(mesh, slice=slice, color=color, cmap=cmap, range=range)
        else:
            scene.add(mesh, color=color, cmap=cmap, range=range, edges=edges, edge_width=edge_width, where=where,
                      context=context, context_opacity=context_opacity, shrink=shrink)
        mesh = scene
    # The window shows every layer, whether or not pictures hide it.
    layers = [_native.SceneLayer(layer.source(), _native.LayerStyle(**{**layer.style, "visible": True}))
              for layer in mesh.layers]
    cut, axis, fraction, below = False, 0, 0.5, True
    if clip is not None:
        (axis, below, fraction), cut = _native.parse_cut(str(clip)), True
    stops = [] if worst is None else worst_stops(mesh, worst, measure)

    def picked(layer: int, cell: int, point: Sequence[float], points: bool) -> None:
        cells = mesh.layers[layer].picked_cells
        if cell < 0 or cells is None:
            print(f"layer {layer} at ({', '.join(f'{v:.4g}' for v in point)})", flush=True)
            return
        print(describe_pick(cells, mesh.layers[layer], cell, point, index=layer).line(points=points), flush=True)

    def camera_key(native_view: Any) -> None:
        camera = Camera._from_native(native_view)
        print("camera: " + json.dumps(camera.to_dict()), flush=True)
        if save_camera is not None:
            try:
                camera.save(save_camera)
                print(f"saved the camera to {os.fspath(save_camera)}", flush=True)
            except OSError as error:
                print(f"could not save the camera to {os.fspath(save_camera)}: {error.strerror or error}", flush=True)

    line_end = _line_maker(mesh, line_plot)
    bar, status = window_overlays(mesh, (width, height))
    _native.view(layers, width=width, height=height, view=view, cut=cut, cut_axis=axis, cut_fraction=fraction,
                 keep_below=below, on_pick=picked, on_camera=camera_key, worst=stops,
                 colorbar=bar, on_status=status, on_line=line_end)


def check_line_plot(path: str | os.PathLike[str], inputs: Iterable[str | os.PathLike[str]] = ()) -> str:
    """The path a window's line plots go to (see check_target), refused (ValueError) when
    matplotlib writes no file of its suffix."""
    path = check_target(path, inputs)
    suffix = os.path.splitext(path)[1][1:].lower()
    if suffix and suffix not in plot_formats():
        raise ValueError(f"{path}: cannot plot into a .{suffix} file; the formats are {', '.join(plot_formats())}")
    return path


def _line_maker(scene: Scene, plot_path: str | os.PathLike[str] | None
                ) -> Callable[[int, int, Sequence[float], int], Optional[_native.SceneLayer]]:
    """What the window's line mode calls with each click: the first end is kept (and said); the
    second makes the line through the cells of the layer clicked first, prints its values, plots
    them to `plot_path` when given, and gives the tube to draw."""
    start: list = []
    with_cells = [i for i, layer in enumerate(scene.layers) if layer.picked_cells is not None]

    def line_end(layer: int, cell: int, point: Sequence[float], end: int) -> Optional[_native.SceneLayer]:
        point = tuple(float(v) for v in point)
        shown = ", ".join(f"{v:.6g}" for v in point)
        if end == 0:
            # A click on the last line's tube, or on a layer of no cells, runs through the first cells.
            index = layer if layer in with_cells else with_cells[0] if with_cells else None
            start[:] = [point, index]
            print(f"line from ({shown}): click its other end", flush=True)
            return None
        first, index = start
        if index is None:
            print("no line: the scene has no cells to run it through", flush=True)
            return None
        mesh = scene.layers[index].picked_cells
        try:
            along = line(mesh, first, point, n=LINE_SAMPLES)
        except ValueError as error:  # both ends at one place
            print(f"no line: {error}", flush=True)
            return None
        print(describe_line(along), flush=True)
        if plot_path is not None:
            try:
                along.plot(plot_path)
                print(f"saved the line's plot to {os.fspath(plot_path)}", flush=True)
            except (ImportError, OSError, ValueError) as error:
                print(f"could not save the line's plot to {os.fspath(plot_path)}: {error}", flush=True)
        tube = Scene().add(along.tube(radius=line_radius(*finite_box(np.asarray(mesh[0], dtype=np.float64)))),
                           surface_color=LINE_COLOR)
        return _native.SceneLayer(tube.source(), _native.LayerStyle(**tube.style))

    return line_end


def worst_stops(scene: Scene, count: int, measure_name: str = DEFAULT_WORST_MEASURE) -> list:
    """Where the window's Tab stops: (layer, cell, centre, radius) of the `count` worst cells of
    the scene's first layer of cells, worst first."""
    if measure_name not in LABELS:
        raise ValueError(f"unknown quality measure {measure_name!r}: use one of {', '.join(LABELS)}")
    of_cells = [i for i, layer in enumerate(scene.layers) if layer.soup is None or layer.shrink is not None]
    if not of_cells:
        raise ValueError("worst= needs a layer of cells, not only slices or level surfaces")
    index = of_cells[0]
    layer = scene.layers[index]
    points = np.asarray(layer.mesh[0], dtype=np.float64)
    tets = np.asarray(layer.mesh[1])
    if not len(tets):
        return []
    ids = worst_cells(points, tets, count, measure_name)
    corners = points[tets[ids]]
    centres = corners.mean(axis=1)
    radii = np.linalg.norm(corners - centres[:, None, :], axis=2).max(axis=1)
    return [(index, int(cell), tuple(float(v) for v in centre), float(radius))
            for cell, centre, radius in zip(ids, centres, radii)]


def selection_status(layer: Layer) -> Optional[str]:
    """What a window's status line says of the cells a condition chose on `layer`, or None."""
    if layer.keep is None:
        return None
    text = wording(layer.where) if layer.where is not None else None
    chosen = f"{layer.selected:,} of {len(layer.mesh[1]):,} cells"
    return f"{chosen} where {text}" if text else f"{chosen} chosen"


def window_overlays(scene: Scene, size: Size) -> Tuple[Optional[np.ndarray], Callable[[str], np.ndarray]]:
    """What a window of `size` shows beside and over the mesh: the colour bars of the scene's
    coloured layers side by side, as pictures place them (None without any; ValueError when
    the window is too narrow for them), and the status line's picture for the window's text (a
    line for the cut, and one for the worst cell Tab shows), under the lines that say what each
    selection chose, cut short to the mesh's part of the window."""
    width, height = size
    background = tuple(_native.BACKGROUND)
    bars = scene._bars_for(height, background)
    room = check_room((width, height), [bar.shape[1] for bar in bars], "window")
    bar = np.ascontiguousarray(np.concatenate(bars, axis=1)) if bars else None
    chosen = [line for line in map(selection_status, scene.layers) if line]

    def status(text: str) -> np.ndarray:
        return status_panel([*chosen, *text.split("\n")], height, background, width=room)

    return bar, status

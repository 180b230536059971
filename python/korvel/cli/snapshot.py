"""korvel snapshot: one picture of a mesh as a PNG file, drawn offscreen; or one picture of each
of many mesh files into a directory, drawn in parallel."""
from __future__ import annotations

import contextlib
import os
import sys
import time
from pathlib import Path
from typing import TYPE_CHECKING, Any, BinaryIO, Mapping, Optional, Tuple

from .. import _native
from ..filters.streamlines import DIRECTIONS, MAGNITUDE, SEED_FORMS, streamlines
from ..io.pieces import is_partitioned, pieces
from ..parallel.batch import check_options, expand, output_names, snapshot_many
from ..render.grid import grid
from ..render.headless import headless
from ..render.outputs import IMAGE_FORMATS, check_directory, image_format, write_atomically
from ..render.scene import Scene
from ..render.single import check_angles as check
from ..render.single import snapshot
from . import common
from .common import (
    DEFAULT_SIZE,
    CommandError,
    UserError,
    add_figure_options,
    add_look_options,
    add_parallel_options,
    check_look,
    chosen,
    connect,
    count,
    drawing,
    figure_options,
    files_read,
    load,
    look_options,
    output_targets,
    progress_bar,
    user_errors,
    window_size,
)
from .record import stop_on_signals

if TYPE_CHECKING:
    import argparse

    from ..core.coloring import TextColor
    from ..io.meshfile import Mesh

VIEWS = tuple(_native.VIEW_NAMES)


EXAMPLES = """\
examples:
  korvel snapshot part.msh -o part.png --view iso --edges --color region
  korvel snapshot part.vtu -o part.jpg --clip "x<0.3" --color temperature     JPEG, WebP, TIFF by the suffix
  korvel snapshot part.msh -o - --where "quality:scaled_jacobian < 0.2" | display   to standard output
  korvel snapshot 'runs/*.vtu' -o figures/ --jobs 4           one picture of each file
  korvel snapshot a.msh b.msh -o both.png --grid 2x1          two meshes side by side
"""

def add_parser(commands: argparse._SubParsersAction[argparse.ArgumentParser], mesh_help: str) -> None:
    snapshot = commands.add_parser(
        "snapshot", help="draw one picture of a mesh as a PNG file, or one of each of many files", epilog=EXAMPLES,
        description="Draw one picture of a mesh, fitted into the frame, and write it as a PNG file that carries "
                    "korvel's version, the camera and the options in its text. Given several meshes (or a "
                    "wildcard, or a directory as -o), draw one picture of each into the directory, named after "
                    "it (a.msh -> DIR/a.png), in parallel; several meshes with -o FILE.png (or --grid) make one "
                    "grid of views instead.")
    snapshot.add_argument("mesh", nargs="*", metavar="MESH",
                          help=mesh_help + "; several files or a quoted wildcard ('runs/*.vtu') draw one picture "
                                           "each into -o DIR, or a grid of views into -o FILE.png")
    snapshot.add_argument("-o", "--output", required=True, metavar="FILE|DIR",
                          help="the PNG file to write; for one picture of each of several meshes the directory to "
                               "write into (made if missing)")
    snapshot.add_argument("--view", choices=VIEWS,
                          help="look from this side (iso, the default: from +x +y +z); z is up")
    snapshot.add_argument("--azimuth", type=float, metavar="DEG", help="look from this angle about z (0: from +x)")
    snapshot.add_argument("--elevation", type=float, metavar="DEG", help="look from this angle above the xy plane")
    snapshot.add_argument("--size", default=DEFAULT_SIZE, type=window_size, metavar="WxH",
                          help=f"picture size ({DEFAULT_SIZE})")
    snapshot.add_argument("--grid", metavar="CxR", help="columns x rows of a grid of views, for several meshes (2x1)")
    snapshot.add_argument("--focus", type=int, metavar="CELL",
                          help="frame one cell (its id, as 'korvel info --worst' lists them) and its neighbours: the "
                               "cell highlighted, the cells sharing a corner with it shrunk and see-through")
    snapshot.add_argument("--save-camera", metavar="FILE",
                          help="also write the picture's camera as JSON, for --camera or korvel.Camera.load")
    add_look_options(snapshot, transparent=True, volume=True)
    add_figure_options(snapshot)
    add_parallel_options(snapshot, "the pictures")
    add_results_options(snapshot)
    snapshot.set_defaults(run=run)


def add_results_options(parser: argparse.ArgumentParser) -> None:
    results = parser.add_argument_group("a simulation's results (the mesh shows as a faint hull around them)")
    results.add_argument("--slice", metavar="PLANE",
                         help="planes through the cells with --color interpolated on them: x=0.5 at half the box "
                              "along x (a fraction of the box, as --clip's); several joined by commas")
    results.add_argument("--smooth-clip", action="store_true",
                         help="cut --clip through the cells instead of keeping them whole")
    results.add_argument("--contour", metavar="FIELD=LEVELS",
                         help="level surfaces of a point field: temperature=300,400 (the field alone: five levels)")
    results.add_argument("--glyphs", metavar="FIELD", help="arrows of a 3-component field, coloured by length")
    results.add_argument("--glyph-scale", type=float, metavar="S",
                         help="arrow length per unit of the field (the longest as long as arrows are apart)")
    results.add_argument("--warp", metavar="FIELD", help="move the points by this displacement field")
    results.add_argument("--scale", type=float, default=1.0, metavar="S", help="the warp's factor (1)")
    results.add_argument("--streamlines", metavar="FIELD",
                         help="streamlines of a 3-component point field from --seeds, coloured by its magnitude "
                              "(or --color)")
    results.add_argument("--seeds", metavar="SEEDS",
                         help="where streamlines start: " + ", ".join(SEED_FORMS))
    results.add_argument("--direction", choices=tuple(DIRECTIONS), default="forward",
                         help="streamlines along the field, against it or both ways (forward)")
    results.add_argument("--tube", type=float, metavar="R",
                         help="the streamlines' radius, mesh units (1/300 of the box diagonal)")


def results_options(args: argparse.Namespace) -> dict[str, Any] | None:
    """Scene.add's options for a simulation's results, or None when none was asked for."""
    options = dict(slice=args.slice, contour=args.contour, glyphs=args.glyphs, glyph_scale=args.glyph_scale)
    options = {k: v for k, v in options.items() if v is not None}
    if args.smooth_clip:
        if not args.clip:
            raise UserError("--smooth-clip cuts along --clip, which is missing")
        options["crinkle"] = False
    if args.warp:
        options.update(warp=args.warp, scale=args.scale)
    if args.streamlines:
        if not args.seeds:
            raise UserError(f"--streamlines needs --seeds: {', '.join(SEED_FORMS)}")
        if args.tube is not None and not args.tube > 0:
            raise UserError(f"--tube is a positive radius, not {args.tube}")
        options["streamlines"] = dict(field=args.streamlines, seeds=args.seeds, direction=args.direction,
                                      radius=args.tube)
    elif args.seeds or args.tube is not None:
        raise UserError("--seeds and --tube go with --streamlines FIELD")
    return options or None


# The options that draw a simulation's results, by their argparse names.
_RESULTS_FLAGS = (("slice", "--slice"), ("smooth_clip", "--smooth-clip"), ("contour", "--contour"),
                  ("glyphs", "--glyphs"), ("glyph_scale", "--glyph-scale"), ("warp", "--warp"),
                  ("streamlines", "--streamlines"))


def results_given(args: argparse.Namespace, *others: str) -> str:
    """The options of a simulation's results given (after `others`), as a refusal names them
    ("--slice and --warp")."""
    given = [*others, *(flag for name, flag in _RESULTS_FLAGS if getattr(args, name, None) not in (None, False))]
    return " and ".join(given) if len(given) < 3 else ", ".join(given[:-1]) + " and " + given[-1]


def results_scene(mesh: Mesh, look: Mapping[str, Any], results: Mapping[str, Any], size: Tuple[int, int],
                  text_color: Optional[TextColor] = None) -> Scene:
    """A scene of the results layer, with the mesh as a faint hull around it."""
    look = dict(look)
    results = dict(results)
    lines = results.pop("streamlines", None)
    scene = Scene(size, transparent=look.pop("transparent", False), colorbar=look.pop("colorbar", True),
                  text_color=text_color)
    # The undeformed mesh behind a warped one, the whole mesh around what lies inside it.
    scene.add(mesh, opacity=0.15)
    if results:
        scene.add(mesh, **look, **results)
    if lines is not None:
        traced = streamlines(mesh, lines["field"], lines["seeds"], direction=lines["direction"])
        if not len(traced.points):
            raise ValueError(f"no streamline: every seed of {lines['seeds']!r} lies outside the mesh")
        if traced.note:
            print(f"Note: {traced.note}", file=sys.stderr)
        scene.add(traced.tube(radius=lines["radius"]), color=look.get("color") or MAGNITUDE, cmap=look.get("cmap"),
                  range=look.get("range"))
    return scene


def run_grid(args: argparse.Namespace, target: Path) -> int:
    """Several meshes side by side: one camera, one colour range, a title each."""
    meshes = [load(path)[0] for path in args.mesh]
    look = look_options(args)
    results = results_options(args) or {}
    if "streamlines" in results:
        raise UserError("--streamlines draws one mesh: give one file")
    options = dict(look, **results)
    colorbar_shown = options.pop("colorbar", True)
    with drawing(target):
        with headless():
            grid(meshes, os.fspath(target), shape=args.grid, size=args.size, view=args.view, azimuth=args.azimuth,
                 elevation=args.elevation, titles=[os.path.basename(p) for p in args.mesh],
                 colorbar_shown=colorbar_shown, **options)
    print(f"Wrote {target}: {len(meshes)} views at {args.size[0]}x{args.size[1]}")
    return 0


def picture_options(args: argparse.Namespace) -> dict[str, Any]:
    options = dict(size=args.size, view=args.view, azimuth=args.azimuth, elevation=args.elevation)
    options.update(look_options(args))
    options.update(figure_options(args))
    if options.get("camera") is not None and (args.view or args.azimuth is not None or args.elevation is not None):
        raise UserError("--camera places the camera itself: leave out --view, --azimuth and --elevation")
    return options


def many(args: argparse.Namespace) -> bool:
    """Whether the command draws many files into a directory (rather than one picture, or one
    grid of views into a PNG file)."""
    output = args.output
    if args.grid:
        return False
    if len(args.mesh) > 1:
        return os.path.isdir(output) or Path(output).suffix.lower() not in IMAGE_FORMATS
    return len(args.mesh) == 1 and (os.path.isdir(output) or output.endswith(os.sep))


def run(args: argparse.Namespace) -> int:
    if args.output != "-":
        return _run(args, None)
    # The picture goes to standard output (as it was before --quiet), and everything the command
    # says to standard error.
    stdout = common.output.buffer
    with contextlib.redirect_stdout(sys.stderr):
        return _run(args, stdout)


def _run(args: argparse.Namespace, stdout: BinaryIO | None) -> int:
    to_stdout = stdout is not None
    if to_stdout and (len(args.mesh) > 1 or args.grid):
        raise UserError("-o - writes one picture to standard output: give one mesh, or a file or directory as -o")
    if many(args):
        return run_many(args)
    if len(args.mesh) == 1 and not args.grid and is_partitioned(args.mesh[0]) and (
            args.scheduler is not None or args.jobs is not None):
        return run_pieces(args, stdout)
    if args.scheduler is not None:
        raise UserError("--scheduler draws many files into a directory, or the pieces of one partitioned mesh "
                        "(.pvtu, name.e.N.i): give the meshes and -o DIR/")
    target = Path(args.output)
    if args.save_camera:
        check_writable(args.save_camera)
    if to_stdout:
        _, camera_target = output_targets([None, args.save_camera], files_read(args))
    else:
        if target.is_dir():
            raise UserError(f"{target}: is a directory")
        # The picture and the camera file, each against every file read and the other.
        _, camera_target = output_targets([args.output, args.save_camera], files_read(args))
        if not (target.parent if str(target.parent) else Path(".")).is_dir():
            raise UserError(f"{target}: its directory does not exist")
        with user_errors():
            image_format(target)
    check_angles(args)
    if len(args.mesh) > 1 or args.grid:
        return run_grid(args, target)
    options = picture_options(args)

    with user_errors():
        paths = expand(args.mesh) if args.mesh else [None]
    if len(paths) > 1:  # a wildcard that matched several files
        args.mesh = paths
        return run_many(args)
    mesh, name = load(paths[0])
    look = look_options(args)
    results = results_options(args)
    scene = None
    keep = check_look(mesh, look, size=args.size)
    if results is not None:
        if args.focus is not None:
            raise UserError(f"--focus shows one cell and its neighbours; it does not go with {results_given(args)}")
        # The cells --where chooses, once; the hull around them is the results scene's own.
        chosen_look = look if keep is None else dict(look, where=keep, context=look.get("context") or "none")
        with user_errors():
            scene = results_scene(mesh, chosen_look, results, args.size, text_color=options.get("text_color"))
    if args.focus is not None:
        if any(look[option] is not None for option in ("where", "shrink", "clip")):
            raise UserError("--focus shows one cell and its neighbours; leave out --where, --shrink and --clip")
        if not 0 <= args.focus < len(mesh[1]):
            raise UserError(f"--focus {args.focus}: no such cell; the cells are 0 to {len(mesh[1]) - 1:,}")
        options["focus"] = args.focus
    if keep is not None:
        print(chosen(mesh, keep, look["where"]), flush=True)
        options["where"] = keep  # chosen once

    with drawing(target):
        with headless():
            path = None if to_stdout else os.fspath(target)
            if scene is None:
                picture = snapshot(mesh, path, **options)
            else:
                shown = {key: options[key] for key in ("view", "azimuth", "elevation", "camera", "projection", "zoom",
                                                       "title", "label", "axes", "scale_bar") if key in options}
                picture = scene.snapshot(path, **shown)
            if stdout is not None:
                stdout.write(picture.png())
                stdout.flush()
    print(f"Wrote {'the picture to standard output' if to_stdout else target}: {name} at "
          f"{args.size[0]}x{args.size[1]}")
    if args.save_camera:
        assert camera_target is not None  # checked beside the picture's target
        try:
            write_atomically(camera_target, (picture.camera.to_json() + "\n").encode())
        except OSError as error:
            raise CommandError(f"could not write {args.save_camera}: {error.strerror or error}") from None
        print(f"Wrote the camera {args.save_camera}")
    return 0


def run_pieces(args: argparse.Namespace, stdout: Optional[BinaryIO]) -> int:
    """One picture of a partitioned mesh, its pieces drawn on the cluster's workers or by --jobs
    local processes (see korvel.parallel.pieces)."""
    if args.focus is not None or results_options(args) is not None:
        given = results_given(args, *(["--focus"] if args.focus is not None else []))
        raise UserError(f"a partitioned mesh drawn from its pieces takes the look's options; for {given}, read it "
                        f"whole (leave out --scheduler and --jobs)")
    if args.save_camera:
        raise UserError("--save-camera goes with a mesh read whole; the picture carries its camera in its PNG text")
    target = None if stdout is not None else Path(args.output)
    if target is not None:
        output_targets([args.output], files_read(args))
        if not (target.parent if str(target.parent) else Path(".")).is_dir():
            raise UserError(f"{target}: its directory does not exist")
        with user_errors():
            image_format(target)
    check_angles(args)
    options = picture_options(args)
    client = connect(args.scheduler) if args.scheduler is not None else None
    try:
        try:
            parts = pieces(args.mesh[0], client=client, jobs=args.jobs)
        except (OSError, ValueError) as error:
            raise UserError(error) from None
        where = f"on the cluster at {args.scheduler}" if client is not None else "locally"
        print(f"Drawing {len(parts)} pieces of {args.mesh[0]} {where}", flush=True)
        with drawing(target):
            with headless():
                picture = snapshot(parts, None if target is None else os.fspath(target), **options)
    finally:
        if client is not None:
            client.close()
    if stdout is not None:
        stdout.write(picture.png())
        stdout.flush()
    print(f"Wrote {'the picture to standard output' if target is None else target}: {args.mesh[0]} "
          f"({len(parts)} pieces) at {args.size[0]}x{args.size[1]}")
    return 0


def check_writable(path: str | os.PathLike[str]) -> None:
    if os.path.isdir(path):
        raise UserError(f"{path}: is a directory")
    parent = os.path.dirname(path) or "."
    if not os.path.isdir(parent):
        raise UserError(f"{path}: its directory does not exist")


def run_many(args: argparse.Namespace) -> int:
    if args.save_camera:
        raise UserError("--save-camera takes one mesh; each picture of many carries its camera in its PNG text "
                        "(korvel.Camera.load reads it back)")
    output = Path(args.output)
    if output.suffix.lower() in IMAGE_FORMATS and not output.is_dir():
        raise UserError(f"{output}: several meshes are drawn into a directory, not one picture file")
    if results_options(args) is not None:
        raise UserError(f"{results_given(args)}: drawn in the picture of one mesh, not in the pictures of many "
                        f"files (give one file)")
    options = picture_options(args)
    with user_errors():
        paths = expand(args.mesh)
        output_names(paths, output)
        check_options(dict(options))
    client = connect(args.scheduler) if args.scheduler is not None else None
    try:
        check_directory(output)
    except ValueError as error:
        if client is not None:
            client.close()
        raise UserError(error) from None
    where = f"on the cluster at {args.scheduler}" if client is not None else "locally"
    print(f"Drawing {count(len(paths), 'picture')} into {output}/ {where}", flush=True)
    start = time.monotonic()
    bar = None
    try:
        # A signal unwinds like Ctrl-C: the workers are ended and their temporary files removed.
        with stop_on_signals():
            bar = progress_bar(len(paths), "file")
            result = snapshot_many(paths, output, jobs=args.jobs, client=client, write_on=args.write_on,
                                   progress=lambda done, total: bar.update(done - bar.n), **options)
    except OSError as error:
        raise CommandError(f"{output}: {error.strerror or error}") from None
    finally:
        if bar is not None:
            bar.close()
        if client is not None:
            client.close()
    seconds = time.monotonic() - start
    print(f"Wrote {count(len(result.written), 'picture')} into {output}/ in {seconds:.1f} s")
    for failure in result.failed.values():
        print(f"korvel: failed: {failure}", file=sys.stderr)
    if result.failed:
        raise CommandError(f"{count(len(result.failed), 'file')} of {len(paths)} failed")
    return 0


def check_angles(args: argparse.Namespace) -> None:
    with user_errors():
        check(args.azimuth, args.elevation)

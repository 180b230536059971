"""What the commands share: their errors, the parser that turns argparse's complaints into
one of them, the window size argument, and loading a mesh."""
from __future__ import annotations

import argparse
import contextlib
import logging
import os
import re
import signal
import stat
import sys
import time
from typing import (
    TYPE_CHECKING,
    Any,
    Dict,
    Iterable,
    Iterator,
    List,
    Mapping,
    NoReturn,
    Optional,
    Sequence,
    Tuple,
    TypeVar,
    overload,
)

from .. import _native
from ..core.conditions import ConditionError, mask
from ..core.transfer import RAMPS
from ..io.meshfile import data_files, read
from ..parallel.batch import connect as connect_to
from ..render.headless import NoDisplayError
from ..render.outputs import check_outputs
from ..render.scene import CONTEXT_OPACITY, CONTEXTS
from ..render.single import check_look as check

if TYPE_CHECKING:
    import distributed
    import numpy as np
    import tqdm.std

    from ..io.meshfile import Mesh

log = logging.getLogger("korvel.cli")
_N = TypeVar("_N")


class CommandError(Exception):
    """Ends the command with one line on standard error, "korvel: error: ...", and `status`.

    The message stays on one line however many lines the cause had."""

    status = 1

    def __init__(self, message: object) -> None:
        super().__init__(" ".join(str(message).split()))


class UserError(CommandError):
    """A mistake in what the user asked for (status 2)."""

    status = 2


class Stopped(BaseException):
    """The command was told to stop by a signal; like KeyboardInterrupt, nothing may swallow it."""

    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum

    @property
    def name(self) -> str:
        return signal.Signals(self.signum).name


class HelpFormatter(argparse.HelpFormatter):
    """argparse's own, wrapping descriptions and help to the terminal, except for an epilog of
    examples, whose lines stay as written."""

    def _fill_text(self, text: str, width: int, indent: str) -> str:
        if text.startswith("examples:"):
            return "".join(indent + line for line in text.splitlines(keepends=True))
        return super()._fill_text(text, width, indent)


class Parser(argparse.ArgumentParser):
    def __init__(self, *args: Any, **kwargs: Any) -> None:
        kwargs.setdefault("formatter_class", HelpFormatter)
        super().__init__(*args, **kwargs)

    def error(self, message: str) -> NoReturn:
        # Still one line: the mistake, then where the command's options and examples are.
        raise UserError(f"{message} (see '{self.prog} --help')")

    # argparse's own overloads: the namespace given, or a new one.
    @overload
    def parse_args(self, args: Iterable[str] | None = None, namespace: None = None) -> argparse.Namespace: ...
    @overload
    def parse_args(self, args: Iterable[str] | None, namespace: _N) -> _N: ...
    @overload
    def parse_args(self, *, namespace: _N) -> _N: ...
    def parse_args(self, args: Iterable[str] | None = None, namespace: _N | None = None) -> _N | argparse.Namespace:
        # Arguments left over are found by the top parser; the help to see is the command's.
        known, extras = self.parse_known_args(args, namespace)
        if extras:
            command = getattr(known, "command", None)
            prog = f"{self.prog} {command}" if command else self.prog
            raise UserError(f"unrecognized arguments: {' '.join(extras)} (see '{prog} --help')")
        return known


def shown(value: object) -> str:
    """A default as the help prints it: a float rounded to what it was written as (0.15, not
    the single-precision 0.15000000596046448)."""
    return f"{value:.6g}" if isinstance(value, float) else str(value)


# How much the command says: -1 (--quiet: errors only, no progress bar), 0, 1 (--verbose).
verbosity = 0
# Standard output as it was before --quiet silenced it, for a picture written to it (-o -).
output = sys.stdout


def progress_bar(total: int, unit: str) -> tqdm.std.tqdm:
    """The command's progress bar on standard error (tqdm, on a terminal only), none with --quiet."""
    from tqdm import tqdm

    return tqdm(total=total, unit=unit, disable=True if verbosity < 0 else None, file=sys.stderr,
                dynamic_ncols=True)


def count(number: int, noun: str, plural: str | None = None) -> str:
    """'1 frame', '1,234 frames'."""
    return f"{number:,} {noun if number == 1 else plural or noun + 's'}"


def window_size(text: str) -> tuple[int, int]:
    """WxH as (width, height), within the sides the viewer can make."""
    match = re.fullmatch(r"\s*(\d+)\s*[xX]\s*(\d+)\s*", text)
    if not match:
        raise argparse.ArgumentTypeError(f"size must look like 800x600, not {text!r}")
    width, height = int(match.group(1)), int(match.group(2))
    try:
        _native.check_window_size(width, height)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None
    except TypeError:  # a side beyond what a C int holds never reaches the rule
        raise argparse.ArgumentTypeError(
            f"a window is 1 to {_native.LONGEST_WINDOW_SIDE} pixels a side, not {width}x{height}") from None
    return width, height


DEFAULT_SIZE = "{}x{}".format(*_native.DEFAULT_SIZE)


_KINDS = [(stat.S_ISFIFO, "a named pipe"), (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
          (stat.S_ISSOCK, "a socket")]


def refuse_special_file(path: str) -> None:
    """Reading a named pipe or a device would wait for a writer or never end."""
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return  # the reader names what is wrong
    for test, kind in _KINDS:
        if test(mode):
            raise UserError(f"{path}: is {kind}, not a mesh file")


@contextlib.contextmanager
def reading(path: str) -> Iterator[None]:
    """Turns what the reader raises about a file into a UserError naming it, and the file of
    its own (a step of a series, a data file) that the error is about."""
    refuse_special_file(path)
    try:
        yield
    except OSError as error:
        about = error.filename
        inner = f" {about}:" if about is not None and os.fspath(about) != os.fspath(path) else ""
        raise UserError(f"{path}:{inner} {error.strerror or error}") from None
    except ValueError as error:
        raise UserError(error) from None


@contextlib.contextmanager
def user_errors(prefix: str = "") -> Iterator[None]:
    """Turns a ValueError, a value the library refused, into a UserError with the same words
    (after `prefix`, if given): what the user asked for cannot be done."""
    try:
        yield
    except ValueError as error:
        raise UserError(f"{prefix}{error}" if prefix else error) from None


@contextlib.contextmanager
def drawing(target: object) -> Iterator[None]:
    """The one mapping of what drawing into `target` raises: no display, or a value refused, is
    the user's mistake (status 2); a file that cannot be written, or a driver that cannot make
    the frame, ends the command (status 1)."""
    try:
        yield
    except NoDisplayError as error:
        raise UserError(error) from None
    except ValueError as error:
        raise UserError(error) from None
    except OSError as error:
        raise CommandError(f"could not write {target}: {error.strerror or error}") from None
    except RuntimeError as error:  # the driver cannot make a frame of this size, say
        raise CommandError(error) from None


def load(path: str | None) -> tuple[Mesh, str]:
    """(mesh, name): the mesh of a file, with its fields, or the built-in sample when path is None."""
    if path is None:
        from ..core.shapes import sample
        from ..io.meshfile import Mesh

        return Mesh(*sample()), "the built-in sample"

    start = time.monotonic()
    with reading(path):
        mesh = read(path)
    log.info("read %s in %.2f s: %s points, %s tetrahedra", path, time.monotonic() - start, f"{len(mesh.points):,}",
             f"{len(mesh.tets):,}")
    return mesh, path


def mesh_files(paths: str | Sequence[str] | None) -> list[str]:
    """The files meshes are read from: each path (one, or a list; a pattern's matches), and
    those their data come from (TetGen's other file of the pair, an XDMF file's HDF5 files, a
    collection's steps)."""
    import glob


    if paths is None:
        return []
    files = []
    for given in [paths] if isinstance(paths, (str, os.PathLike)) else paths:
        given = os.fspath(given)
        for path in sorted(glob.glob(given)) if glob.has_magic(given) else [given]:
            files += [path, *data_files(path)]
    return files


def output_targets(targets: Sequence[Optional[str | os.PathLike[str]]],
                   inputs: Iterable[Optional[str | os.PathLike[str]]] = ()) -> List[Optional[str]]:
    """check_outputs for the files one command writes (None for one not asked for), each
    against every file read and every other output: the paths to write; UserError naming a
    target that may not be written."""
    with user_errors():
        return check_outputs(targets, inputs)


def add_look_options(parser: argparse.ArgumentParser, *, colorbar: bool = True, transparent: bool = False,
                     volume: bool = False) -> None:
    """The options that say how a mesh looks, shared by view, record and snapshot."""
    look = parser.add_argument_group("how the mesh looks")
    if volume:
        look.add_argument("--volume", metavar="FIELD",
                          help="see a field through the whole volume as coloured, see-through matter (--cmap, "
                               "--range and --clip as for --color)")
        look.add_argument("--opacity", type=opacity_argument, metavar="OPACITY",
                          help="with --volume: what one unit length of matter stops, a number (0.3), a ramp "
                               "(linear, linear_r, geom, geom_r, sigmoid, sigmoid_r; linear by default) or "
                               "points VALUE:OPACITY,... (300:0,400:0.8)")
        look.add_argument("--curved", nargs="?", type=int, const=4, default=None, metavar="LEVEL",
                          help="draw quadratic cells (tetra10, hexahedron20/27, wedge15/18) curved, each face on a "
                               "grid of LEVEL pieces a side (4)")
        look.add_argument("--opacity-unit", type=float, metavar="LENGTH",
                          help="with --volume: the unit length of --opacity in mesh units (a tenth of the box's "
                               "diagonal)")
    look.add_argument("--edges", action=argparse.BooleanOptionalAction, default=None,
                      help="draw the tetrahedra's edges (on by default for --where and --shrink)")
    look.add_argument("--edge-width", type=float, default=1.0, metavar="PX", help="edge width in pixels (1)")
    look.add_argument("--clip", metavar="CUT",
                      help="cut the mesh, keeping whole cells: x<0.3 keeps the cells with a corner in the lowest 30 %% "
                           "of the box along x (also y, z, and >)")
    look.add_argument("--color", metavar="WHAT",
                      help="colour by a field of the file, 'region' (its region ids) or 'quality:MEASURE' "
                           "(normalized_radius_ratio, min_dihedral_angle, aspect_ratio, scaled_jacobian, volume, "
                           "relative_volume; hexahedron_scaled_jacobian, wedge_scaled_jacobian, "
                           "pyramid_scaled_jacobian for a file's own cells)")
    look.add_argument("--where", metavar="CONDITION",
                      help="show only the cells a condition chooses, solid, in the rest of the mesh as context: "
                           "'quality:scaled_jacobian < 0.2', 'region in (2, 3)', 'temperature > 300' (a point field: "
                           "every corner; any(...) for any corner), 'id in (12, 40)'; combined with & | ~ and "
                           "parentheses")
    look.add_argument("--context", choices=CONTEXTS, default=None,
                      help="around the chosen cells: a faint see-through hull (ghost, the default), the hull's "
                           "edges (outline), or nothing (none)")
    look.add_argument("--context-opacity", type=float, default=CONTEXT_OPACITY, metavar="A",
                      help=f"the hull's opacity, 0 to 1 ({shown(CONTEXT_OPACITY)})")
    look.add_argument("--shrink", type=float, metavar="F",
                      help="draw each cell shrunk towards its centre by F (0 < F <= 1; 0.7 sets cells apart)")
    look.add_argument("--cmap", metavar="NAME", help="a matplotlib colour map (viridis; tab20 for regions)")
    look.add_argument("--range", nargs=2, type=float, metavar=("LOW", "HIGH"),
                      help="the values at the colour map's ends (the data's range); values beyond are clamped")
    if colorbar:
        look.add_argument("--no-colorbar", dest="colorbar", action="store_false",
                          help="leave out the colour bar of a coloured picture")
    if transparent:
        look.add_argument("--transparent", action="store_true", help="a transparent background")


def opacity_argument(text: str) -> str | float | list[tuple[float, ...]]:
    """--opacity: a number, a ramp's name, or VALUE:OPACITY points joined by commas."""
    if text in RAMPS:
        return text
    try:
        if ":" in text:
            return [tuple(float(v) for v in point.split(":")) for point in text.split(",")]
        return float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number, a ramp ({', '.join(RAMPS)}) or points "
                                         "VALUE:OPACITY,...") from None


def look_options(args: argparse.Namespace) -> Dict[str, Any]:
    """The keyword arguments of korvel.snapshot, record and view that add_look_options gathered."""
    options = dict(edges=args.edges, edge_width=args.edge_width, clip=args.clip, color=args.color, cmap=args.cmap,
                   range=tuple(args.range) if args.range else None, where=args.where, context=args.context,
                   context_opacity=args.context_opacity, shrink=args.shrink)
    if getattr(args, "curved", None) is not None:
        options["curved"] = args.curved
    if getattr(args, "volume", None) is not None:
        options.update(volume=args.volume, opacity=args.opacity, opacity_unit=args.opacity_unit)
    elif getattr(args, "opacity", None) is not None or getattr(args, "opacity_unit", None) is not None:
        raise UserError("--opacity and --opacity-unit say how a --volume looks; add --volume FIELD")
    if hasattr(args, "colorbar"):
        options["colorbar"] = args.colorbar
    if getattr(args, "transparent", False):
        options["transparent"] = True
    return options


def check_look(mesh: Mesh, options: Mapping[str, Any], size: Optional[Tuple[int, int]] = None,
               what: str = "picture") -> Optional[np.ndarray]:
    """Refuses a cut, colour, colour map, condition or shrink factor that cannot be drawn, and a
    picture (or a window: `what`) of `size` too narrow for its colour bar, before anything is
    made. Returns the mask of the cells --where chooses (None without one)."""
    try:
        _, coloring = check(mesh, edge_width=options.get("edge_width", 1.0), clip=options.get("clip"),
                            color=options.get("color"), cmap=options.get("cmap"), range=options.get("range"),
                            size=size, colorbar=options.get("colorbar", True), what=what)
        if options.get("context") is not None and options.get("where") is None:
            raise ValueError("--context shows the rest of the mesh around the cells --where chooses; add --where")
        opacity = options.get("context_opacity", CONTEXT_OPACITY)
        if not 0.0 < opacity <= 1.0:
            raise ValueError(f"--context-opacity lies in (0, 1], not {opacity:g}")
        if options.get("shrink") is not None:
            _native.check_shrink_factor(options["shrink"])
        keep = mask(mesh, options["where"]) if options.get("where") is not None else None
    except ValueError as error:
        raise UserError(f"--where: {error}" if isinstance(error, ConditionError) else error) from None
    if coloring is not None and coloring.note:
        print(f"korvel: note: {coloring.note}", file=sys.stderr, flush=True)
    return keep


def chosen(mesh: Mesh, keep: np.ndarray, where: object) -> str:
    """The line that says how many cells a condition chose."""
    return f"{int(keep.sum()):,} of {count(len(mesh[1]), 'cell')} chosen by {where!r}"


def add_figure_options(parser: argparse.ArgumentParser, *, camera_file: bool = True) -> None:
    """The options of a figure: the camera and its lens, and what is written over the picture."""
    figure = parser.add_argument_group("camera and annotations")
    if camera_file:
        figure.add_argument("--camera", metavar="FILE",
                            help="see through this camera: a JSON file written by --save-camera (or by hand), or a "
                                 "PNG korvel wrote (its camera is in its text)")
    projection = figure.add_mutually_exclusive_group()
    projection.add_argument("--projection", choices=("perspective", "ortho"),
                            help="perspective (the default) or ortho: parallel rays, no perspective shrink")
    projection.add_argument("--ortho", dest="projection", action="store_const", const="ortho",
                            help="the same as --projection ortho")
    figure.add_argument("--zoom", type=float, metavar="FACTOR", help="magnify the view about its middle (2: twice)")
    figure.add_argument("--title", metavar="TEXT", help="a title, centred at the top")
    figure.add_argument("--label", metavar="TEXT", help="a label at the top left, such as (a)")
    figure.add_argument("--axes", action="store_true", help="an axes triad at the bottom left")
    figure.add_argument("--scale-bar", nargs="?", const=True, metavar="[LENGTH][UNIT]",
                        help="a scale bar at the bottom right: a round length by default, or this one in mesh units "
                             "(2, '0.5 mm', or a unit alone: mm)")
    figure.add_argument("--text-color", metavar="COLOR",
                        help="colour of all text (a name or #rrggbb); by default dark on a transparent picture, "
                             "white on a dark background")


def add_parallel_options(parser: argparse.ArgumentParser, what: str) -> None:
    parallel = parser.add_argument_group("many at once")
    parallel.add_argument("--jobs", type=positive_int, metavar="N",
                          help=f"draw {what} in N local processes at once (default: one per core)")
    parallel.add_argument("--scheduler", metavar="ADDRESS",
                          help=f"draw {what} on the workers of this Dask cluster (tcp://host:8786; needs the 'dask' "
                               "extra); the workers must be able to read the mesh files")
    parallel.add_argument("--write-on", choices=("client", "workers"), default="client",
                          help="with --scheduler: the workers send the PNG bytes back to be written here (client, "
                               "the default), or write them themselves into the output directory, which every "
                               "worker must then see (workers)")


def positive_int(text: str) -> int:
    try:
        number = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"a whole number is needed, not {text!r}") from None
    if number < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1, not {number}")
    return number


def figure_options(args: argparse.Namespace) -> dict[str, Any]:
    """The keyword arguments of korvel.snapshot and record that add_figure_options gathered,
    the camera loaded (a mistake in its file is the user's)."""
    options = dict(projection=args.projection, zoom=args.zoom, title=args.title, label=args.label, axes=args.axes,
                   scale_bar=args.scale_bar, text_color=args.text_color)
    try:
        from ..render.annotate import Annotations

        Annotations(scale_bar=args.scale_bar, text_color=args.text_color)
        if args.zoom is not None and not args.zoom > 0:
            raise ValueError(f"--zoom is a positive factor, not {args.zoom:g}")
        if getattr(args, "camera", None):
            from ..render.camera import Camera

            options["camera"] = Camera.load(args.camera)
    except OSError as error:
        raise UserError(f"{args.camera}: {error.strerror or error}") from None
    except ValueError as error:
        raise UserError(error) from None
    return options


def files_read(args: argparse.Namespace) -> list[str]:
    """Every file a command reads: the meshes (and the files their data come from), the camera."""
    return mesh_files(args.mesh) + ([args.camera] if getattr(args, "camera", None) else [])


def connect(scheduler: str) -> distributed.Client:
    """A Dask client of this scheduler; a user error when Dask is missing or nothing answers."""
    try:
        return connect_to(scheduler)
    except ImportError as error:
        raise UserError(error) from None
    except (OSError, ValueError, TimeoutError) as error:
        raise UserError(f"cannot reach the Dask scheduler at {scheduler}: {error}") from None

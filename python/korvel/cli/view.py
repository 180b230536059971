"""korvel view: a window on a mesh."""
from __future__ import annotations

import argparse
from typing import TYPE_CHECKING

from .. import _native
from ..analysis.summary import DEFAULT_WORST_MEASURE
from ..core.quality import LABELS
from ..render.headless import display_available
from ..render.single import check_line_plot, view
from .common import (
    DEFAULT_SIZE,
    UserError,
    add_look_options,
    check_look,
    chosen,
    count,
    load,
    look_options,
    positive_int,
    user_errors,
    window_size,
)
from .snapshot import add_results_options, results_options, results_scene

if TYPE_CHECKING:
    from ..io.meshfile import Mesh
    from ..render.scene import Scene

KEYS = "Keys and mouse:\n" + _native.VIEW_KEYS


EXAMPLES = """\
examples:
  korvel view                                   the built-in sample
  korvel view part.msh --edges --clip "x<0.5"   its elements, and its inside
  korvel view part.vtu --color temperature --cmap inferno
  korvel view part.msh --worst 10               the ten worst cells, one key press apart
  korvel view result.vtu --volume T --opacity 0.4   T seen through the volume; O hides it
"""

def add_parser(commands: argparse._SubParsersAction[argparse.ArgumentParser], mesh_help: str) -> None:
    view = commands.add_parser("view", help="open a window on a mesh",
                               description="Open a window on a mesh.\n\n" + KEYS,
                               formatter_class=argparse.RawDescriptionHelpFormatter, epilog=EXAMPLES)
    view.add_argument("mesh", nargs="?", metavar="MESH", help=mesh_help)
    view.add_argument("--size", default=DEFAULT_SIZE, type=window_size, metavar="WxH",
                      help=f"window size ({DEFAULT_SIZE})")
    view.add_argument("--view", choices=tuple(_native.VIEW_NAMES), default="iso",
                      help="the side to look from first")
    view.add_argument("--save-camera", metavar="FILE",
                      help="write the camera to this JSON file whenever V is pressed (for --camera)")
    view.add_argument("--worst", type=positive_int, metavar="N",
                      help="Tab steps through the N worst cells, centring each and printing it")
    view.add_argument("--measure", choices=list(LABELS), metavar="MEASURE",
                      help=f"the measure --worst ranks by ({DEFAULT_WORST_MEASURE}; also {', '.join(LABELS)})")
    view.add_argument("--line-plot", metavar="FILE",
                      help="save the plot of each line drawn in line mode (L, two clicks) to this file "
                           "(PNG, SVG, PDF, ...)")
    add_look_options(view, volume=True)
    add_results_options(view)
    view.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    if args.measure and not args.worst:
        raise UserError("--measure orders the cells of --worst N; add --worst")
    mesh, name = load(args.mesh)
    look = look_options(args)
    results = results_options(args)
    keep = check_look(mesh, look, size=args.size, what="window")
    if args.line_plot:
        from .snapshot import check_writable

        check_writable(args.line_plot)
        try:
            check_line_plot(args.line_plot, [args.mesh] if args.mesh else [])
        except ValueError as error:
            raise UserError(error) from None
    if not display_available():
        raise UserError("'korvel view' needs a display (DISPLAY is not set); use 'korvel snapshot' or "
                        "'korvel record' on a machine without a screen")
    if keep is not None:
        from ..core.conditions import chosen_by

        print(chosen(mesh, keep, look["where"]))
        look["where"] = chosen_by(keep, look["where"])  # chosen once, still named in the status line
    if args.save_camera:
        from .snapshot import check_writable

        check_writable(args.save_camera)
    points, tets = mesh
    shown: Mesh | Scene = mesh
    if results is not None:
        if keep is not None:
            look = dict(look, where=keep, context=look.get("context") or "none")  # the hull is the scene's own
        with user_errors():
            shown = results_scene(mesh, look, results, args.size)
        look = {}
    print(f"Showing {name}: {count(len(points), 'point')}, {count(len(tets), 'tetrahedron', 'tetrahedra')}")
    print(KEYS, flush=True)

    try:
        view(shown, size=args.size, view=args.view, save_camera=args.save_camera, worst=args.worst,
             measure=args.measure or DEFAULT_WORST_MEASURE, line_plot=args.line_plot, **look)
    except RuntimeError as error:
        raise UserError(f"cannot open a window: {error}") from None
    return 0

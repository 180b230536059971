"""korvel export: a mesh's 3D view as a file to share, a web page of its own (.html) or glTF
binary (.glb), with the look of korvel snapshot."""
from __future__ import annotations

import os
from pathlib import Path
from typing import TYPE_CHECKING

from .. import _native
from ..render.export import FORMATS, MAX_HTML_BYTES
from ..render.headless import headless
from ..render.scene import Scene
from .common import (
    DEFAULT_SIZE,
    UserError,
    add_look_options,
    check_look,
    chosen,
    drawing,
    load,
    look_options,
    mesh_files,
    output_targets,
    window_size,
)
from .snapshot import add_results_options, check_angles, results_given, results_options, results_scene

if TYPE_CHECKING:
    import argparse

EXAMPLES = """\
examples:
  korvel export part.msh -o part.html --edges --color quality:scaled_jacobian
  korvel export part.vtu -o part.glb --clip "x<0.5" --color region
  korvel export part.msh -o inside.html --where "quality:min_dihedral_angle < 15"
"""


def _megabytes(text: str) -> float:
    import argparse

    try:
        value = float(text)
    except ValueError:
        value = 0.0
    if not value > 0:
        raise argparse.ArgumentTypeError(f"--max-mb is a positive number of megabytes, not {text!r}")
    return value


def add_parser(commands: argparse._SubParsersAction[argparse.ArgumentParser], mesh_help: str) -> None:
    import argparse

    export = commands.add_parser(
        "export", help="write a mesh's 3D view to share: a web page of its own (.html) or glTF (.glb)",
        description="Write the surfaces korvel draws for a mesh, with their colours, to a file that needs no "
                    "korvel: a web page (.html) that opens offline in any browser with WebGL 2 and turns, zooms "
                    "and cuts the view, with the edges and the colour bar; or glTF 2.0 binary (.glb) with a "
                    "colour per vertex, for Blender, three.js or slides. The look options are snapshot's.",
        epilog=EXAMPLES, formatter_class=argparse.RawDescriptionHelpFormatter)
    export.add_argument("mesh", nargs="?", metavar="MESH", help=mesh_help)
    export.add_argument("-o", "--output", required=True, metavar="FILE", help="the .html or .glb file to write")
    export.add_argument("--view", choices=tuple(_native.VIEW_NAMES),
                        help="the page's first view from this side (iso, the default)")
    export.add_argument("--azimuth", type=float, metavar="DEG", help="the first view from this angle about z")
    export.add_argument("--elevation", type=float, metavar="DEG", help="the first view from this angle above xy")
    export.add_argument("--size", default=DEFAULT_SIZE, type=window_size, metavar="WxH",
                        help=f"the shape of the first view and the height of its colour bar ({DEFAULT_SIZE})")
    export.add_argument("--max-mb", type=_megabytes, metavar="MB",
                        help="the largest page to write, in megabytes (64); a bigger one is refused")
    add_look_options(export)
    add_results_options(export)
    export.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    target = Path(args.output)
    if target.is_dir():
        raise UserError(f"{target}: is a directory")
    if target.suffix.lower() not in FORMATS:
        raise UserError(f"{target}: korvel exports a .html page or a .glb file, not {target.suffix or 'no suffix'!r}")
    output_targets([args.output], mesh_files(args.mesh))
    if not (target.parent if str(target.parent) else Path(".")).is_dir():
        raise UserError(f"{target}: its directory does not exist")
    check_angles(args)
    mesh, name = load(args.mesh)
    look = look_options(args)
    keep = check_look(mesh, look, size=args.size)
    results = results_options(args)
    if keep is not None:
        print(chosen(mesh, keep, look["where"]), flush=True)
        look["where"] = keep
    max_bytes = int(args.max_mb * 2 ** 20) if args.max_mb else MAX_HTML_BYTES
    with drawing(target):
        with headless():
            if results is not None:
                if keep is not None:
                    raise UserError(f"--where does not go with {results_given(args)} yet")
                scene = results_scene(mesh, look, results, args.size)
            else:
                scene = Scene(args.size, colorbar=look.pop("colorbar", True))
                look.pop("transparent", None)
                scene.add(mesh, **look)
            scene.export(os.fspath(target), view=args.view, azimuth=args.azimuth, elevation=args.elevation,
                         max_bytes=max_bytes)
    print(f"Wrote {target}: {name}, {target.stat().st_size / 2 ** 20:,.1f} MB")
    return 0

"""korvel serve: a live view of a mesh in a web page, drawn on this machine."""
from __future__ import annotations

import logging
from typing import TYPE_CHECKING

from ..render.headless import NoDisplayError, headless
from ..render.scene import DEFAULT_SIZE
from ..serve import Look, ServedMesh
from .common import CommandError, UserError, add_look_options, check_look, load, look_options, user_errors, window_size

if TYPE_CHECKING:
    import argparse

DESCRIPTION = """\
Serve a live view of a mesh to web pages: the mesh is drawn here, offscreen (no display needed),
and the page shows the frames. Drag to turn, wheel to zoom, right-drag to pan; E edges, C cut,
X/Y/Z its axis, [ ] move it, N the other side, R the first view; a panel for edges, the cut and
the colour; a click shows the cell under it.

It prints the address to open, with a secret token every request needs. It listens on
127.0.0.1 only, unless --host says otherwise: from another machine, tunnel through SSH
(ssh -N -L PORT:127.0.0.1:PORT you@this-machine) and open the same address there.
Ctrl-C or SIGTERM stops it."""


EXAMPLES = """\
examples:
  korvel serve part.msh --edges                 prints the address to open in a browser
  korvel serve part.vtu --port 8800 --color temperature
  korvel serve part.msh --host 0.0.0.0 --port 8800   for other machines too (with its token in the address)
"""

def add_parser(commands: argparse._SubParsersAction[argparse.ArgumentParser], mesh_help: str) -> None:
    serve = commands.add_parser("serve", help="a live view of a mesh in a web page (over SSH too)",
                                description=DESCRIPTION, formatter_class=_raw(), epilog=EXAMPLES)
    serve.add_argument("mesh", nargs="?", metavar="MESH", help=mesh_help)
    serve.add_argument("--port", type=_port, default=0, metavar="N", help="the port to listen on (0: a free one)")
    serve.add_argument("--host", default="127.0.0.1", metavar="H",
                       help="the address to listen on (127.0.0.1: this machine only; anything else is reachable "
                            "from the network, unencrypted)")
    serve.add_argument("--size", default=f"{DEFAULT_SIZE[0]}x{DEFAULT_SIZE[1]}", type=window_size, metavar="WxH",
                       help="the frame size until a page says its own (%(default)s)")
    serve.add_argument("--view", choices=("iso", "+x", "-x", "+y", "-y", "+z", "-z"), default="iso",
                       help="the side to look from first")
    serve.add_argument("--allow-origin", action="append", default=[], metavar="ORIGIN",
                       help="also let pages of this origin connect (https://host:port; '*' for any; repeatable): by "
                            "default only the page's own may, so another site that learns the token cannot")
    add_look_options(serve, colorbar=False)
    serve.set_defaults(run=run)


def _raw() -> type[argparse.HelpFormatter]:
    import argparse

    return argparse.RawDescriptionHelpFormatter


def _port(text: str) -> int:
    import argparse

    try:
        port = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"a port is a number from 0 to 65535, not {text!r}") from None
    if not 0 <= port <= 65535:
        raise argparse.ArgumentTypeError(f"a port is a number from 0 to 65535, not {port}")
    return port


def run(args: argparse.Namespace) -> int:
    # aiohttp (and asyncio) are loaded for this command alone, not for every command of the line.
    import asyncio

    from ..serve.server import Server, announce, warn_if_exposed

    mesh, name = load(args.mesh)
    look = look_options(args)
    check_look(mesh, look)

    with user_errors():
        scene = ServedMesh(mesh, Look(view=args.view, edges=look["edges"], edge_width=look["edge_width"],
                                      clip=look["clip"], color=look["color"], cmap=look["cmap"],
                                      range=look["range"]), name=name)
    logging.basicConfig(level=logging.INFO, format="korvel serve: %(message)s")
    logging.getLogger("aiohttp").setLevel(logging.ERROR)
    warn_if_exposed(args.host)
    with user_errors("--allow-origin: "):
        server = Server(scene, host=args.host, port=args.port, size=args.size, allow_origins=args.allow_origin)
    try:
        with headless():
            asyncio.run(server.run_until_stopped(announce))
    except NoDisplayError as error:
        raise UserError(error) from None
    except OSError as error:
        raise UserError(f"cannot listen on {args.host}:{args.port}: {error.strerror or error}") from None
    except Exception as error:
        raise CommandError(f"the server failed: {error}") from None
    return 0

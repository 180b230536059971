"""The server behind `korvel serve`: one page (HTML, JavaScript, CSS shipped in the package) and
one WebSocket per open page, over aiohttp. Frames are drawn on one thread of their own, which
owns every page's renderer; inputs are taken on the event loop as they arrive, so a page's
next frame always shows its newest input and nothing stale is ever drawn or queued.

Safe by default: it listens on 127.0.0.1, answers nothing without the token, serves only the
files it was built with and the mesh it was started with, ignores (and logs) any message it
does not understand, draws no frame for a page whose connection has not taken the last one,
and stops cleanly on Ctrl-C or SIGTERM."""
from __future__ import annotations

import asyncio
import base64
import concurrent.futures
import hmac
import io
import ipaddress
import json
import logging
import re
import resource
import secrets
import signal
import struct
import threading
import time
import urllib.parse
from collections import OrderedDict
from pathlib import Path
from typing import TYPE_CHECKING, Any, Awaitable, Callable, Dict, Mapping, Optional, Sequence, Set, Tuple

from aiohttp import WSMsgType, web

from ..core.coloring import colorbar
from ..render.scene import DEFAULT_SIZE
from ..render.single import BACKGROUND
from . import messages
from .served import ServedMesh, ServedScene
from .session import STILL_AFTER, Frame, ViewSession, clamp_size, encode

if TYPE_CHECKING:
    import aiohttp.web_app
    import aiohttp.web_protocol

log = logging.getLogger("korvel.serve")

STATIC = Path(__file__).with_name("static")
# No frame is drawn for a page while this much of the last one waits in its connection.
SEND_BUFFER_LIMIT = 64 * 1024
# Pages open at once; more are refused until one closes.
MAX_PAGES = 8
# Inputs a page may send a second, on average and in a burst; more are dropped.
INPUT_RATE = 400.0
INPUT_BURST = 800.0
# At most this many lines a second about ignored messages, per page.
LOG_LINES_PER_SECOND = 5
# Frames carry their header as JSON after its length (4 bytes, big-endian), then the image.
HEADER_LENGTH = struct.Struct(">I")
# Seconds a connection has to send a whole request with the token; one that has not is closed.
REQUEST_TIMEOUT = 10.0
# Connections open at once that have not shown the token yet (a quarter of the descriptors the
# process may open, if that is fewer); beyond them the oldest is closed, so that a crowd of
# connections that never finish their request cannot keep the page from anyone else.
MOST_UNPROVEN = 64
# A token travels in the page's address and in the page itself: only characters that need no
# escaping in either.
TOKEN = re.compile(r"[A-Za-z0-9._~-]+")


def page_files() -> Dict[str, tuple]:
    """{name in the URL: (content type, bytes)}: every file the server can send, read once.
    app.js is the shared view with the page's own glue after it."""
    view = (STATIC / "view.js").read_text(encoding="utf-8")
    glue = (STATIC / "page.js").read_text(encoding="utf-8")
    css = (STATIC / "view.css").read_text(encoding="utf-8") + (STATIC / "page.css").read_text(encoding="utf-8")
    return {
        "app.js": ("text/javascript", (view + "\n" + glue).encode("utf-8")),
        "app.css": ("text/css", css.encode("utf-8")),
    }


def is_loopback(host: str) -> bool:
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


class _Limiter:
    """A token bucket: `take()` is False once a page sends faster than it may."""

    def __init__(self, rate: float, burst: float) -> None:
        self.rate, self.burst = rate, burst
        self.tokens, self.time = burst, time.monotonic()

    def take(self) -> bool:
        now = time.monotonic()
        self.tokens = min(self.burst, self.tokens + (now - self.time) * self.rate)
        self.time = now
        if self.tokens < 1.0:
            return False
        self.tokens -= 1.0
        return True


class _Complaints:
    """Log lines about one page's ignored messages, a few a second, the rest counted."""

    def __init__(self, peer: str) -> None:
        self.peer, self.second, self.lines, self.dropped = peer, 0, 0, 0

    def __call__(self, reason: str) -> None:
        second = int(time.monotonic())
        if second != self.second:
            if self.dropped:
                log.warning("page %s: %d more messages ignored", self.peer, self.dropped)
            self.second, self.lines, self.dropped = second, 0, 0
        if self.lines < LOG_LINES_PER_SECOND:
            self.lines += 1
            log.warning("page %s: message ignored: %s", self.peer, reason)
        else:
            self.dropped += 1


class _Doorman:
    """Keeps the connections that have not shown the token in check: each has REQUEST_TIMEOUT
    to do so, and no more than `most` wait at once (the oldest goes first). It sits on
    aiohttp's connection manager, which every connection reports to as it opens and closes."""

    def __init__(self, manager: web.Server, most: int) -> None:
        self.most = most
        self.waiting: "OrderedDict[object, Tuple[asyncio.BaseTransport, float]]" = OrderedDict()
        self.loop = asyncio.get_running_loop()
        self.sweeper: Optional[asyncio.TimerHandle] = None
        made, lost = manager.connection_made, manager.connection_lost

        def connection_made(handler: aiohttp.web_protocol.RequestHandler, transport: asyncio.Transport) -> None:
            made(handler, transport)
            self.waiting[handler] = (transport, self.loop.time() + REQUEST_TIMEOUT)
            while len(self.waiting) > self.most:
                _, (oldest, _) = self.waiting.popitem(last=False)
                oldest.close()
            if self.sweeper is None:
                self.sweeper = self.loop.call_later(1.0, self.sweep)

        def connection_lost(handler: aiohttp.web_protocol.RequestHandler, exc: Optional[BaseException] = None) -> None:
            self.waiting.pop(handler, None)
            lost(handler, exc)

        # The server's own methods, replaced on this one server by the wrappers above.
        manager.connection_made, manager.connection_lost = connection_made, connection_lost  # type: ignore[method-assign]

    def proven(self, handler: aiohttp.web_protocol.RequestHandler) -> None:
        self.waiting.pop(handler, None)

    def sweep(self) -> None:
        now = self.loop.time()
        for handler, (transport, deadline) in list(self.waiting.items()):
            if deadline <= now:
                del self.waiting[handler]
                transport.close()
        self.sweeper = self.loop.call_later(1.0, self.sweep) if self.waiting else None

    def stop(self) -> None:
        if self.sweeper is not None:
            self.sweeper.cancel()
            self.sweeper = None


def most_unproven() -> int:
    soft, _ = resource.getrlimit(resource.RLIMIT_NOFILE)
    return MOST_UNPROVEN if soft == resource.RLIM_INFINITY else max(4, min(MOST_UNPROVEN, soft // 4))


def check_token(token: str) -> str:
    if not isinstance(token, str) or not TOKEN.fullmatch(token):
        raise ValueError("a token is letters, digits and - _ . ~ only (it goes into the page's address and the page "
                         f"as it is), not {token!r}")
    return token


def check_origins(origins: str | Sequence[str] | None) -> Tuple[str, ...]:
    """The origins besides the page's own whose pages may connect: 'scheme://host[:port]' each,
    or '*' for any."""
    checked = []
    for origin in [origins] if isinstance(origins, str) else list(origins or ()):
        origin = str(origin).strip().rstrip("/")
        if origin != "*":
            parts = urllib.parse.urlsplit(origin)
            if parts.scheme not in ("http", "https") or not parts.netloc or parts.path or parts.query:
                raise ValueError(f"an origin looks like http://host:port (or '*' for any), not {origin!r}")
            origin = f"{parts.scheme}://{parts.netloc}".lower()
        checked.append(origin)
    return tuple(checked)


class Page:
    """One open page: takes its inputs, and draws and sends its frames."""

    def __init__(self, server: "Server", ws: web.WebSocketResponse, request: web.Request, session: ViewSession) -> None:
        self.server, self.ws, self.request, self.session = server, ws, request, session
        self.peer = request.remote or "?"
        self.complain = _Complaints(self.peer)
        self.limiter = _Limiter(INPUT_RATE, INPUT_BURST)
        self.wake = asyncio.Event()
        self.dirty = True  # the first frame
        self.last_frame: Optional[Frame] = None
        self.last_still = False
        self.picking = False
        self.color: Optional[str] = None
        self.frames_sent = 0

    # -- inputs ------------------------------------------------------------------------------

    def take(self, data: str) -> None:
        arrived = time.monotonic()
        if not self.limiter.take():
            self.complain("too many messages")
            return
        try:
            message = messages.parse(data)
        except messages.BadMessage as error:
            self.complain(str(error))
            return
        if message["type"] in ("pick", "mark"):
            self._pick(message)
            return
        try:
            changed = self.session.apply(message, arrived)
        except messages.BadMessage as error:
            self.complain(str(error))
            return
        if changed:
            self.dirty = True
            self.wake.set()

    def _pick(self, message: Mapping[str, Any]) -> None:
        if self.picking:
            self.complain("a pick is still being answered")
            return
        self.picking = True

        async def answer() -> None:
            try:
                loop = asyncio.get_running_loop()
                # The renderer answers: on its thread, between frames.
                found = await loop.run_in_executor(self.server.renderer, self.session.pick, message["x"], message["y"],
                                                   message["type"] == "mark")
                found.update(type="picked", x=message["x"], y=message["y"])
                await self._send_text(found)
                if "line" in found:  # a line drawn, or the last one gone: a new picture
                    self.dirty = True
                    self.wake.set()
            except (ConnectionError, RuntimeError):
                pass  # the page went away meanwhile
            except Exception:
                log.exception("page %s: a pick failed", self.peer)
            finally:
                self.picking = False

        self.server.track(asyncio.ensure_future(answer()))

    # -- frames ------------------------------------------------------------------------------

    def _backlog(self) -> int:
        transport = self.request.transport
        return transport.get_write_buffer_size() if transport is not None else 0

    async def _send_text(self, payload: Mapping[str, Any]) -> None:
        if not self.ws.closed and self._backlog() < SEND_BUFFER_LIMIT:
            await self.ws.send_str(json.dumps(payload))

    async def run(self) -> None:
        """Draws and sends frames until the page goes. A frame that cannot be made is told to
        the page (and logged, once for each reason) and drawing goes on with the next input."""
        told: Set[str] = set()
        while not self.ws.closed:
            try:
                await self._frames()
            except asyncio.CancelledError:
                raise
            except (ConnectionError, RuntimeError) as error:
                if self.ws.closed:
                    return  # the page went away meanwhile
                reason = f"{type(error).__name__}: {error}"
                await self._failed(reason, told)
            except Exception as error:
                await self._failed(f"{type(error).__name__}: {error}", told)

    async def _failed(self, reason: str, told: Set[str]) -> None:
        if reason not in told:
            told.add(reason)
            log.error("page %s: a frame could not be drawn: %s", self.peer, reason)
        self.last_still = True  # nothing more is drawn for this view: the next input draws again
        self.dirty = False
        try:
            await self._send_text({"type": "error", "message": f"this view could not be drawn: {reason}"})
        except (ConnectionError, RuntimeError):
            pass
        self.wake.clear()
        await self.wake.wait()

    async def _frames(self) -> None:
        loop = asyncio.get_running_loop()
        # The frame being encoded and sent while the next one is drawn: one at a time, so
        # frames leave in order and no more than one waits.
        sending: Optional[asyncio.Future] = None
        draw = self.session.frame
        try:
            while not self.ws.closed:
                if self._backlog() >= SEND_BUFFER_LIMIT:
                    # The page has not taken its last frame: draw nothing until it has. Its
                    # inputs still land in the state, so the next frame shows the newest one.
                    await asyncio.sleep(0.02)
                    continue
                if self.dirty:
                    self.dirty = False
                    moving = self.session.moving
                    frame = await loop.run_in_executor(self.server.renderer, draw, moving)
                    if sending is not None:
                        await sending
                    self.last_frame = frame
                    sending = asyncio.ensure_future(self._send_frame(frame, still=not moving))
                    continue
                if sending is not None:
                    await sending
                    sending = None
                if self.last_frame is not None and not self.last_still and not self.session.moving:
                    # The view stopped: the same view, whole and without loss.
                    frame = self.last_frame
                    if frame.preview:
                        frame = await loop.run_in_executor(self.server.renderer, draw, False)
                        self.last_frame = frame
                    await self._send_frame(frame, still=True)
                    continue
                self.wake.clear()
                if self.dirty:
                    continue
                timeout = None if self.last_still else STILL_AFTER / 4
                try:
                    await asyncio.wait_for(self.wake.wait(), timeout)
                except asyncio.TimeoutError:
                    pass
        finally:
            if sending is not None:
                sending.cancel()

    async def _send_frame(self, frame: Any, still: bool) -> None:
        loop = asyncio.get_running_loop()
        mime, data = await loop.run_in_executor(self.server.workers, encode, frame.image, still)
        header = {"seq": frame.seq, "view": frame.view, "state": frame.state, "still": still, "mime": mime,
                  "width": self.session.size[0] if frame.preview else int(frame.image.shape[1]),
                  "height": self.session.size[1] if frame.preview else int(frame.image.shape[0])}
        if frame.input_time is not None:
            header["input_age"] = time.monotonic() - frame.input_time
        body = json.dumps(header).encode("utf-8")
        if self.ws.closed:
            return
        await self.ws.send_bytes(HEADER_LENGTH.pack(len(body)) + body + data)
        self.last_still = still
        self.frames_sent += 1
        if self.server.on_frame is not None:
            self.server.on_frame(self, header)
        try:
            await self._send_legend(header["state"]["color"])
        except (ConnectionError, RuntimeError):
            raise
        except Exception as error:  # the picture went; its colour bar is told as missing
            log.error("page %s: the colour bar could not be drawn: %s: %s", self.peer, type(error).__name__, error)
            await self._send_text({"type": "error", "message": f"the colour bar could not be drawn: {error}"})

    async def _send_legend(self, color: str) -> None:
        if color == self.color:
            return
        self.color = color
        loop = asyncio.get_running_loop()
        legend = await loop.run_in_executor(self.server.workers, legend_png, self.session.scene, color)
        await self._send_text({"type": "legend", "color": color, "png": legend})


def legend_png(scene: ServedMesh, color: str, height: int = 200) -> Optional[str]:
    """The colour bar of a colouring as a PNG data URL, or None for the plain surface."""
    coloring = scene.coloring(color)
    if coloring is None:
        return None
    from PIL import Image


    buffer = io.BytesIO()
    Image.fromarray(colorbar(coloring, height, BACKGROUND)).save(buffer, format="PNG")
    return "data:image/png;base64," + base64.b64encode(buffer.getvalue()).decode("ascii")


class Server:
    """Serves one scene (or mesh) to any number of pages (up to MAX_PAGES at once)."""

    def __init__(self, scene: ServedMesh, *, host: str = "127.0.0.1", port: int = 0, token: Optional[str] = None,
                 size: tuple[int, int] = DEFAULT_SIZE, max_pages: int = MAX_PAGES,
                 allow_origins: str | Sequence[str] | None = ()) -> None:
        self.scene = ServedScene.of(scene)
        self.host, self.port = host, port
        self.token = check_token(token) if token is not None else secrets.token_urlsafe(32)
        # Pages of these origins (besides the page's own) may open the WebSocket: a page of
        # another site that learned the token cannot, as in Jupyter's server.
        self.allow_origins = check_origins(allow_origins)
        self.doorman: Optional[_Doorman] = None
        self.out_of_descriptors = False
        self.size = clamp_size(*size)
        self.max_pages = max_pages
        self.files = page_files()
        self.html = (STATIC / "page.html").read_text(encoding="utf-8")
        self.pages: Set[Page] = set()
        self.tasks: Set[asyncio.Future] = set()
        self.on_frame = None  # called with (page, header) after each frame leaves (the benchmark's clock)
        # Every renderer is made, used and dropped on this one thread.
        self.renderer = concurrent.futures.ThreadPoolExecutor(1, thread_name_prefix="korvel-render")
        self.workers = concurrent.futures.ThreadPoolExecutor(2, thread_name_prefix="korvel-encode")
        self.runner: Optional[web.AppRunner] = None
        self.url = ""

    def track(self, task: asyncio.Future) -> None:
        self.tasks.add(task)
        task.add_done_callback(self.tasks.discard)

    # -- HTTP ---------------------------------------------------------------------------------

    def _authorised(self, request: web.Request) -> bool:
        given = request.query.get("token", "")
        return hmac.compare_digest(given.encode("utf-8", "replace"), self.token.encode("utf-8"))

    @web.middleware
    async def _guard(self, request: web.Request, handler: Callable[[web.Request], Awaitable[web.StreamResponse]]
                     ) -> web.StreamResponse:
        if not self._authorised(request):
            log.warning("refused %s %s from %s: no valid token", request.method, request.path, request.remote)
            return web.Response(status=403, text="403: this page needs the token korvel serve printed\n")
        if self.doorman is not None:
            self.doorman.proven(request.protocol)
        response = await handler(request)
        # The token travels in the address: no other site learns it through a Referer.
        response.headers["Referrer-Policy"] = "no-referrer"
        response.headers["Cache-Control"] = "no-store"
        response.headers["X-Content-Type-Options"] = "nosniff"
        return response

    async def _page(self, request: web.Request) -> web.Response:
        html = self.html.replace("{{token}}", self.token)
        response = web.Response(text=html, content_type="text/html")
        response.headers["Content-Security-Policy"] = (
            "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
            "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'")
        return response

    async def _file(self, request: web.Request) -> web.Response:
        # The name is looked up among the files read at start, never used as a path.
        found = self.files.get(request.match_info["name"])
        if found is None:
            raise web.HTTPNotFound()
        content_type, body = found
        return web.Response(body=body, content_type=content_type)

    def _origin_allowed(self, request: web.Request) -> bool:
        """No Origin (a program, not a browser), the page's own, or one the user allowed."""
        origin = request.headers.get("Origin")
        if origin is None or "*" in self.allow_origins:
            return True
        parts = urllib.parse.urlsplit(origin.strip())
        if f"{parts.scheme}://{parts.netloc}".lower() in self.allow_origins:
            return True
        return parts.scheme in ("http", "https") and parts.netloc.lower() == (request.host or "").lower()

    async def _socket(self, request: web.Request) -> web.StreamResponse:
        if not self._origin_allowed(request):
            log.warning("refused a page from %s: its origin %s is not this server's (korvel serve --allow-origin "
                        "lets one in)", request.remote, request.headers.get("Origin"))
            return web.Response(status=403, text="403: pages of other sites may not connect\n")
        try:
            return await self._page_socket(request)
        except ConnectionError as error:
            # Gone before its first message (a closed tab, a scanner): a line, not a traceback.
            log.info("page from %s went away before it was served: %s", request.remote, error or type(error).__name__)
            return web.Response(status=499)

    async def _page_socket(self, request: web.Request) -> web.StreamResponse:
        if len(self.pages) >= self.max_pages:
            log.warning("refused a page from %s: %d pages are open already", request.remote, len(self.pages))
            return web.Response(status=503, text="503: too many pages are open\n")
        try:
            width, height = int(request.query.get("width", "")), int(request.query.get("height", ""))
            size = clamp_size(width, height)
        except ValueError:
            size = self.size
        # A page that stops answering is closed within the heartbeat; closing waits 2 s for its
        # reply at most, so that stopping the server never waits on a page.
        ws = web.WebSocketResponse(max_msg_size=64 * 1024, heartbeat=20.0, compress=False, timeout=2.0)
        await ws.prepare(request)
        session = ViewSession(self.scene, size)
        page = Page(self, ws, request, session)
        self.pages.add(page)
        loop = asyncio.get_running_loop()
        log.info("page opened from %s (%d open)", page.peer, len(self.pages))
        drawing = None
        try:
            await loop.run_in_executor(self.renderer, session.open)
            await ws.send_str(json.dumps(session.hello()))
            drawing = asyncio.ensure_future(page.run())
            async for message in ws:
                if message.type == WSMsgType.TEXT:
                    try:
                        page.take(message.data)
                    except Exception:
                        log.exception("page %s: a message could not be taken", page.peer)
                elif message.type == WSMsgType.BINARY:
                    page.complain("binary message")
                elif message.type == WSMsgType.ERROR:
                    log.warning("page %s: connection error: %s", page.peer, ws.exception())
        finally:
            if drawing is not None:
                drawing.cancel()
                try:
                    await drawing
                except (asyncio.CancelledError, ConnectionError, RuntimeError):
                    pass
                except Exception:
                    log.exception("page %s: drawing failed", page.peer)
            self.pages.discard(page)
            await loop.run_in_executor(self.renderer, session.close)
            log.info("page closed from %s after %d frames (%d open)", page.peer, page.frames_sent, len(self.pages))
        return ws

    def app(self) -> web.Application:
        app = web.Application(middlewares=[self._guard], client_max_size=64 * 1024)
        app.router.add_get("/", self._page)
        app.router.add_get("/ws", self._socket)
        app.router.add_get("/static/{name}", self._file)
        app.on_shutdown.append(self._close_pages)
        return app

    async def _close_pages(self, app: aiohttp.web_app.Application) -> None:
        for page in list(self.pages):
            await page.ws.close(code=1001, message=b"server stopped")

    # -- running -------------------------------------------------------------------------------

    async def start(self) -> str:
        """Starts listening; returns the page's address with its token."""
        self.runner = web.AppRunner(self.app(), access_log=None, handle_signals=False, shutdown_timeout=5.0)
        await self.runner.setup()
        assert self.runner.server is not None
        self.doorman = _Doorman(self.runner.server, most_unproven())
        self._tell_accept_failures_once()
        site = web.TCPSite(self.runner, self.host, self.port, reuse_address=True)
        await site.start()
        self.port = site._server.sockets[0].getsockname()[1]  # type: ignore[union-attr]  # the port chosen for 0
        shown = f"[{self.host}]" if ":" in self.host else self.host
        self.url = f"http://{shown}:{self.port}/?token={urllib.parse.quote(self.token, safe='')}"
        return self.url

    def _tell_accept_failures_once(self) -> None:
        """Out of descriptors, the event loop cannot accept and says so with a traceback at each
        try; it is said once, in a line, and the loop tries again by itself."""
        loop = asyncio.get_running_loop()
        previous = loop.get_exception_handler()

        def handler(loop: asyncio.AbstractEventLoop, context: Dict[str, Any]) -> None:
            if str(context.get("message", "")).startswith("socket.accept() out of system resource"):
                if not self.out_of_descriptors:
                    self.out_of_descriptors = True
                    error = context.get("exception")
                    log.error("cannot take new connections: %s; they wait until others close (ulimit -n raises "
                              "the limit)", getattr(error, "strerror", None) or error)
                return
            if previous is not None:
                previous(loop, context)
            else:
                loop.default_exception_handler(context)

        loop.set_exception_handler(handler)

    async def stop(self) -> None:
        if self.doorman is not None:
            self.doorman.stop()
        if self.runner is not None:
            await self.runner.cleanup()
            self.runner = None
        for task in list(self.tasks):
            task.cancel()
        self.renderer.shutdown(wait=True)
        self.workers.shutdown(wait=True)

    async def run_until_stopped(self, announce: Callable[..., Any] = print) -> None:
        """Serves until SIGINT or SIGTERM, then closes every page and returns."""
        loop = asyncio.get_running_loop()
        stopped = asyncio.Event()
        names: Dict[str, str] = {}

        def stop(signum: int) -> None:
            names.setdefault("by", signal.Signals(signum).name)
            stopped.set()

        for signum in (signal.SIGINT, signal.SIGTERM):
            loop.add_signal_handler(signum, stop, signum)
        try:
            await self.start()
            announce(self)
            await stopped.wait()
        finally:
            for signum in (signal.SIGINT, signal.SIGTERM):
                loop.remove_signal_handler(signum)
            await self.stop()
        log.info("stopped by %s", names.get("by", "request"))


def tunnel_hint(port: int) -> str:
    return f"ssh -N -L {port}:127.0.0.1:{port} you@this-machine"


def announce(server: Server) -> None:
    """Prints where the page is, with its token, like Jupyter does, and how to reach it."""
    lines = [f"Korvel is serving {server.scene.name} ({server.scene.cells:,} cells). Open this address:",
             f"    {server.url}"]
    if is_loopback(server.host):
        lines += ["From another machine, tunnel there through SSH first, then open the same address:",
                  f"    {tunnel_hint(server.port)}"]
    lines.append("Ctrl-C stops the server.")
    print("\n".join(lines), flush=True)


def warn_if_exposed(host: str) -> None:
    if not is_loopback(host):
        log.warning("LISTENING ON %s, NOT ONLY ON THIS MACHINE: anyone who can reach it and learns the token can see "
                    "the mesh, and the token travels unencrypted. Prefer the default 127.0.0.1 and an SSH tunnel.",
                    host)


def serve_forever(scene: ServedMesh, *, host: str = "127.0.0.1", port: int = 0, token: Optional[str] = None,
                  size: tuple[int, int] = DEFAULT_SIZE, allow_origins: str | Sequence[str] | None = ()) -> None:
    """Runs a server in this thread until SIGINT or SIGTERM."""
    if threading.current_thread() is not threading.main_thread():
        raise RuntimeError("korvel.serve runs in the main thread (it stops on Ctrl-C and SIGTERM)")
    server = Server(scene, host=host, port=port, token=token, size=size, allow_origins=allow_origins)
    warn_if_exposed(host)
    asyncio.run(server.run_until_stopped(announce))

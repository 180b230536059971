// The page of `korvel serve`: one WebSocket to the server that drew this page, authorised by
// the token in the page's own address. Inputs leave at most once per animation frame, merged;
// the server draws from the newest of them.
(function startPage() {
  const token = new URLSearchParams(window.location.search).get("token") || "";
  const root = document.getElementById("korvel");
  let socket = null;
  let scheduled = false;

  const link = {
    wake() {
      if (scheduled) return;
      scheduled = true;
      requestAnimationFrame(() => {
        scheduled = false;
        if (!socket || socket.readyState !== WebSocket.OPEN) return;
        for (const message of view.outbox.take()) socket.send(JSON.stringify(message));
      });
    },
  };
  const view = createView(root, link);
  window.korvelView = view.state; // for tests and curious users: the last frame's header, the picked cell

  const [width, height] = view.wantedSize();
  const scheme = window.location.protocol === "https:" ? "wss:" : "ws:";
  const address = `${scheme}//${window.location.host}/ws?token=${encodeURIComponent(token)}&width=${width}&height=${height}`;
  socket = new WebSocket(address);
  socket.binaryType = "arraybuffer";
  socket.addEventListener("open", () => link.wake());
  socket.addEventListener("message", (event) => {
    if (typeof event.data === "string") {
      view.onMessage(JSON.parse(event.data));
    } else {
      const [header, bytes] = splitFrame(event.data);
      view.onFrame(header, bytes);
    }
  });
  socket.addEventListener("close", (event) => {
    view.setStatus(event.code === 1001 ? "the server has stopped" : "disconnected");
  });
})();

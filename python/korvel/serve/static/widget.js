// The notebook widget: the same view, linked through the widget's model to the kernel that
// holds the mesh. One batch of inputs is in flight at a time; what the user does meanwhile
// waits in the outbox, merged, and leaves with the next batch, so the kernel always draws
// from the newest input and never works through a backlog.
//
// A kernel that answers nothing (restarted, shut down, or a page rendered from a saved
// notebook, which has none) leaves the last picture in place and says so on the view; a
// quiet view asks now and then whether its kernel is still there.
const ANSWER_MS = 6000;
const PING_MS = 3000;
const NO_KERNEL =
  "No answer from the kernel: it was restarted or shut down, or is busy. This is the last picture; run the cell again for a live view.";

function renderWidget({ model, el }) {
  let inflight = false;
  let stillWanted = false;
  let sentAt = 0;
  let gone = false;
  const post = (message) => {
    sentAt = performance.now();
    inflight = true;
    try {
      model.send(message);
    } catch (error) {
      noKernel();
    }
  };
  const link = {
    wake() {
      if (inflight) return;
      const messages = view.outbox.take();
      if (messages.length === 0 && !stillWanted) return;
      if (messages.length === 0) {
        stillWanted = false;
        post({ type: "still" });
      } else {
        post({ type: "batch", messages });
      }
    },
    still() {
      stillWanted = true;
      link.wake();
    },
  };
  const root = document.createElement("div");
  root.className = "korvel-widget";
  // Keys and right drags over the picture are the view's, not the notebook's.
  root.setAttribute("data-lm-suppress-shortcuts", "true");
  root.setAttribute("data-jp-suppress-context-menu", "");
  el.append(root);
  const view = createView(root, link, { size: [model.get("width"), model.get("height")], keyTarget: root });

  function noKernel() {
    gone = true;
    root.dataset.kernel = "gone";
    view.setStatus(NO_KERNEL);
  }
  function answered() {
    inflight = false;
    if (gone) {
      gone = false;
      delete root.dataset.kernel;
      view.setStatus("");
    }
  }

  // The colour bar is the model's, so every view of it shows the bar, however late it opens.
  const showLegend = () => view.onMessage({ type: "legend", png: model.get("legend") || null });
  showLegend();
  model.on("change:legend", showLegend);
  // The last still picture, until the kernel sends a frame of its own.
  const saved = model.get("picture");
  if (saved && saved.byteLength > 0) {
    view.onFrame({ mime: "image/png", width: model.get("width"), height: model.get("height"), seq: 0, still: true, state: null }, saved);
  }

  const onCustom = (message, buffers) => {
    answered();
    if (message.type === "frame") {
      view.onFrame(message, buffers[0]);
      link.wake();
    } else if (message.type === "ack") {
      link.wake();
    } else {
      view.onMessage(message);
    }
  };
  model.on("msg:custom", onCustom);
  const watch = setInterval(() => {
    if (!root.isConnected) return;
    if (inflight && performance.now() - sentAt > ANSWER_MS) {
      if (!gone) noKernel();
      // Asked again, so that a kernel that was only busy clears the message when it answers.
      inflight = false;
      post({ type: "ping" });
    } else if (!inflight && performance.now() - sentAt > PING_MS) {
      post({ type: "ping" });
    }
  }, 500);
  post({ type: "hello" });
  return () => {
    clearInterval(watch);
    model.off("msg:custom", onCustom);
    model.off("change:legend", showLegend);
  };
}

export default { render: renderWidget };

// The notebook widget: the same view, linked through the widget's model to the kernel that
// holds the mesh. One batch of inputs is in flight at a time; what the user does meanwhile
// waits in the outbox, merged, and leaves with the next batch, so the kernel always draws
// from the newest input and never works through a backlog.
function renderWidget({ model, el }) {
  let inflight = false;
  let stillWanted = false;
  const link = {
    wake() {
      if (inflight) return;
      const messages = view.outbox.take();
      if (messages.length === 0 && !stillWanted) return;
      if (messages.length === 0) {
        stillWanted = false;
        model.send({ type: "still" });
      } else {
        model.send({ type: "batch", messages });
      }
      inflight = true;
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
  const onCustom = (message, buffers) => {
    if (message.type === "frame") {
      inflight = false;
      view.onFrame(message, buffers[0]);
      link.wake();
    } else if (message.type === "ack") {
      inflight = false;
      link.wake();
    } else {
      view.onMessage(message);
    }
  };
  model.on("msg:custom", onCustom);
  model.send({ type: "hello" });
  inflight = true;
  return () => model.off("msg:custom", onCustom);
}

export default { render: renderWidget };

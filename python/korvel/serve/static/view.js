// Korvel's live view: a picture drawn on the machine that holds the mesh, turned, cut and
// picked from here. The same code runs in the page of `korvel serve` and in the notebook
// widget; each passes a link that carries messages to the renderer and frames back.
//
// Inputs are gathered into an outbox that merges what can be merged (drags add up, a newer cut
// replaces an older one), so a slow link never builds a queue of stale moves.

const KEYS = ["e", "c", "x", "y", "z", "[", "]", "n", "r"];
const CLICK_SLOP = 3; // pixels a press may move and still be a click
const STILL_AFTER_MS = 150;

function element(tag, attributes = {}, children = []) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (name === "text") node.textContent = value;
    else if (name === "class") node.className = value;
    else node.setAttribute(name, value);
  }
  for (const child of children) node.append(child);
  return node;
}

// Messages waiting to leave; consecutive drags, pans and wheel steps merge into one.
class Outbox {
  constructor() {
    this.items = [];
  }
  add(message) {
    const last = this.items[this.items.length - 1];
    if (last && last.type === message.type && (message.type === "rotate" || message.type === "pan")) {
      last.dx += message.dx;
      last.dy += message.dy;
    } else if (last && last.type === message.type && message.type === "zoom") {
      last.steps += message.steps;
    } else if (last && last.type === message.type && ["cut", "slice", "level", "volume", "size", "color", "edges", "where"].includes(message.type)) {
      this.items[this.items.length - 1] = message;
    } else {
      this.items.push(message);
      if (this.items.length > 64) this.items.shift();
    }
  }
  take() {
    const items = this.items;
    this.items = [];
    return items;
  }
  get empty() {
    return this.items.length === 0;
  }
}

export function createView(root, link, options = {}) {
  const fixedSize = options.size || null; // [width, height] for a widget; a page follows its window
  const canvas = element("canvas", { class: "korvel-canvas", tabindex: "0" });
  const status = element("div", { class: "korvel-status", text: "connecting…" });
  const stage = element("div", { class: "korvel-stage" }, [canvas, status]);
  if (fixedSize) {
    stage.style.width = fixedSize[0] + "px";
    stage.style.height = fixedSize[1] + "px";
    stage.style.flex = "0 0 auto";
  }

  const label = (text, control) => element("label", {}, [control, " " + text]);
  const edges = element("input", { type: "checkbox", class: "korvel-edges" });
  const cutOn = element("input", { type: "checkbox", class: "korvel-cut-on" });
  const axis = element("select", { class: "korvel-cut-axis" }, ["x", "y", "z"].map((a, i) => element("option", { value: String(i), text: a })));
  const slider = element("input", { type: "range", min: "0", max: "1", step: "0.01", value: "0.5", class: "korvel-cut-slider" });
  const other = element("input", { type: "checkbox", class: "korvel-cut-other" });
  const sliceOn = element("input", { type: "checkbox", class: "korvel-slice-on" });
  const sliceAxis = element("select", { class: "korvel-slice-axis" }, ["x", "y", "z"].map((a, i) => element("option", { value: String(i), text: a })));
  const sliceSlider = element("input", { type: "range", min: "0", max: "1", step: "0.01", value: "0.5", class: "korvel-slice-slider" });
  const levelOn = element("input", { type: "checkbox", class: "korvel-level-on" });
  const levelField = element("select", { class: "korvel-level-field" });
  const levelSlider = element("input", { type: "range", min: "0", max: "1", step: "0.01", value: "0.5", class: "korvel-level-slider" });
  const levelGroup = element("div", { class: "korvel-group" }, [label("level surface of", levelOn), " ", levelField, levelSlider]);
  const volumeOn = element("input", { type: "checkbox", class: "korvel-volume-on" });
  const color = element("select", { class: "korvel-color" });
  const where = element("input", { type: "text", class: "korvel-where", placeholder: "quality:scaled_jacobian < 0.3", spellcheck: "false" });
  const chosen = element("div", { class: "korvel-chosen", text: "" });
  const legend = element("img", { class: "korvel-legend", alt: "" });
  legend.hidden = true;
  const picked = element("div", { class: "korvel-picked", text: "click a cell to see it" });
  const lineOn = element("input", { type: "checkbox", class: "korvel-line-on" });
  const lineClear = element("button", { type: "button", class: "korvel-line-clear", text: "clear" });
  const lineBox = element("div", { class: "korvel-line" });
  const keys = element("div", { class: "korvel-keys", text: "drag: turn · right drag: pan · wheel: zoom · E edges · C cut · X Y Z axis · [ ] move · N side · R reset" });
  const panel = element("div", { class: "korvel-panel" }, [
    label("edges", edges),
    element("div", { class: "korvel-group" }, [label("cut", cutOn), " across ", axis, slider, label("keep the other side", other)]),
    element("div", { class: "korvel-group" }, [label("slice", sliceOn), " across ", sliceAxis, sliceSlider]),
    levelGroup,
    element("div", { class: "korvel-group" }, [element("span", { text: "colour " }), color]),
    label("see the colour through the cells (volume)", volumeOn),
    element("div", { class: "korvel-group" }, [element("span", { text: "show cells where " }), where, chosen]),
    legend,
    element("div", { class: "korvel-group" }, [picked]),
    element("div", { class: "korvel-group" }, [label("line: click its two ends", lineOn), lineClear, lineBox]),
    keys,
  ]);
  const view = element("div", { class: "korvel-view" }, [stage, panel]);
  root.append(view);

  const context = canvas.getContext("2d");
  const outbox = new Outbox();
  let seq = 0;
  let shown = 0; // the number of the newest frame drawn, so a slow decode never overwrites a newer one
  let arrived = 0;
  let lastInput = 0;
  let stillTimer = null;
  const state = { lastHeader: null, frames: 0, picked: null, line: null, canvas, view };

  function send(message) {
    message.seq = ++seq;
    outbox.add(message);
    lastInput = performance.now();
    link.wake();
    if (stillTimer) clearTimeout(stillTimer);
    stillTimer = setTimeout(() => link.still && link.still(), STILL_AFTER_MS);
  }

  // Frame pixels per CSS pixel: the frame is as large as the canvas is on screen.
  function scale() {
    const rect = canvas.getBoundingClientRect();
    return rect.width > 0 ? canvas.width / rect.width : 1;
  }

  function wantedSize() {
    if (fixedSize) return fixedSize;
    const ratio = window.devicePixelRatio || 1;
    return [Math.max(16, Math.round(stage.clientWidth * ratio)), Math.max(16, Math.round(stage.clientHeight * ratio))];
  }

  // -- the mouse ------------------------------------------------------------------------------
  let drag = null;
  canvas.addEventListener("contextmenu", (event) => event.preventDefault());
  canvas.addEventListener("pointerdown", (event) => {
    canvas.focus();
    canvas.setPointerCapture(event.pointerId);
    const panning = event.button === 2 || event.shiftKey;
    drag = { x: event.clientX, y: event.clientY, moved: 0, panning, button: event.button, startX: event.offsetX, startY: event.offsetY };
    event.preventDefault();
  });
  canvas.addEventListener("pointermove", (event) => {
    if (!drag) return;
    const s = scale();
    const dx = (event.clientX - drag.x) * s;
    const dy = (event.clientY - drag.y) * s;
    drag.x = event.clientX;
    drag.y = event.clientY;
    drag.moved += Math.abs(dx) + Math.abs(dy);
    if (dx !== 0 || dy !== 0) send({ type: drag.panning ? "pan" : "rotate", dx, dy });
  });
  const release = (event) => {
    if (!drag) return;
    if (drag.moved <= CLICK_SLOP && drag.button === 0 && !drag.panning) {
      const s = scale();
      send({ type: lineOn.checked ? "mark" : "pick", x: drag.startX * s, y: drag.startY * s });
    }
    drag = null;
  };
  canvas.addEventListener("pointerup", release);
  canvas.addEventListener("pointercancel", () => (drag = null));
  canvas.addEventListener(
    "wheel",
    (event) => {
      event.preventDefault();
      const pixels = event.deltaMode === 1 ? event.deltaY * 33 : event.deltaMode === 2 ? event.deltaY * 400 : event.deltaY;
      send({ type: "zoom", steps: Math.max(-50, Math.min(50, -pixels / 100)) });
    },
    { passive: false },
  );

  // -- the keys, as the window has them ---------------------------------------------------------
  const keyTarget = options.keyTarget || document;
  keyTarget.addEventListener("keydown", (event) => {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    const target = event.target;
    if (target && (target.tagName === "INPUT" || target.tagName === "SELECT" || target.tagName === "TEXTAREA")) return;
    if (options.keyTarget === undefined && !document.body.contains(root)) return;
    const key = event.key.toLowerCase();
    if (!KEYS.includes(key)) return;
    event.preventDefault();
    event.stopPropagation();
    send({ type: "key", key });
  });

  // -- the panel ---------------------------------------------------------------------------------
  let sliding = false;
  const sendCut = () =>
    send({ type: "cut", on: cutOn.checked, axis: Number(axis.value), fraction: Number(slider.value), below: !other.checked });
  edges.addEventListener("change", () => send({ type: "edges", on: edges.checked }));
  cutOn.addEventListener("change", sendCut);
  axis.addEventListener("change", () => {
    cutOn.checked = true;
    sendCut();
  });
  other.addEventListener("change", () => {
    cutOn.checked = true;
    sendCut();
  });
  slider.addEventListener("input", () => {
    cutOn.checked = true;
    sendCut();
  });
  slider.addEventListener("pointerdown", () => (sliding = true));
  slider.addEventListener("pointerup", () => (sliding = false));
  const sendSlice = () => send({ type: "slice", on: sliceOn.checked, axis: Number(sliceAxis.value), fraction: Number(sliceSlider.value) });
  sliceOn.addEventListener("change", sendSlice);
  for (const control of [sliceAxis, sliceSlider]) {
    control.addEventListener(control === sliceSlider ? "input" : "change", () => {
      sliceOn.checked = true;
      sendSlice();
    });
  }
  const sendLevel = () => send({ type: "level", on: levelOn.checked, field: levelField.value, fraction: Number(levelSlider.value) });
  levelOn.addEventListener("change", sendLevel);
  for (const control of [levelField, levelSlider]) {
    control.addEventListener(control === levelSlider ? "input" : "change", () => {
      levelOn.checked = true;
      sendLevel();
    });
  }
  color.addEventListener("change", () => send({ type: "color", name: color.value }));
  lineClear.addEventListener("click", () => {
    send({ type: "unmark" });
    state.line = null;
    lineBox.replaceChildren();
  });
  volumeOn.addEventListener("change", () => send({ type: "volume", on: volumeOn.checked }));
  // A condition is sent when it is complete: on Enter, or when the box is left.
  where.addEventListener("change", () => send({ type: "where", text: where.value.slice(0, 200) }));

  function showState(look) {
    if (!look) return;
    edges.checked = look.edges;
    cutOn.checked = look.cut.on;
    axis.value = String(look.cut.axis);
    if (!sliding && document.activeElement !== slider) slider.value = String(look.cut.fraction);
    other.checked = !look.cut.below;
    if (look.slice) {
      sliceOn.checked = look.slice.on;
      sliceAxis.value = String(look.slice.axis);
      if (document.activeElement !== sliceSlider) sliceSlider.value = String(look.slice.fraction);
    }
    if (look.level) {
      levelOn.checked = look.level.on;
      if (look.level.field) levelField.value = look.level.field;
      if (document.activeElement !== levelSlider) levelSlider.value = String(look.level.fraction);
    }
    if (color.value !== look.color) color.value = look.color;
    if (look.volume !== undefined) volumeOn.checked = look.volume;
    if (document.activeElement !== where) where.value = look.where || "";
    if (look.where_error) {
      chosen.textContent = look.where_error;
      chosen.dataset.error = "true";
    } else {
      chosen.textContent = look.where ? `${look.chosen} cells` : "";
      delete chosen.dataset.error;
    }
  }

  // Numbers as the panel shows them: whole numbers whole, others to `digits` significant digits.
  const format = (v, digits = 5) =>
    v === null ? "–" : typeof v === "number" ? (Number.isInteger(v) ? String(v) : v.toPrecision(digits)) : Array.isArray(v) ? v.map((x) => format(x, digits)).join(", ") : String(v);
  const VALUE_DIGITS = 6; // the values at a point, and along a line

  function showPicked(message) {
    state.picked = message;
    picked.replaceChildren();
    if (message.cell === null || message.cell === undefined) {
      picked.append(element("div", { text: "no cell there" }));
      return;
    }
    // [name, value, digits, the field a value at the point is of]
    const rows = [["cell", message.cell]];
    if (message.region !== undefined) rows.push(["region", message.region]);
    if (message.point) rows.push(["at", message.point, VALUE_DIGITS]);
    for (const [name, value] of Object.entries(message.at_point || {})) rows.push([name, value, VALUE_DIGITS, name]);
    for (const [name, value] of Object.entries(message.cell_values || {})) rows.push([name, value]);
    for (const [name, value] of Object.entries(message.quality || {})) rows.push([name.replaceAll("_", " "), value]);
    for (const [name, value] of Object.entries(message.point_values || {})) rows.push([name + " (corners)", value]);
    const table = element(
      "table",
      {},
      rows.map(([name, value, digits, field]) => {
        const row = element("tr", {}, [element("th", { text: name }), element("td", { text: format(value, digits) })]);
        if (field !== undefined) row.dataset.at = field;
        return row;
      }),
    );
    picked.append(table);
    picked.dataset.cell = String(message.cell);
    if (message.line) showLine(message.line);
  }

  // A chart of one column along the line (an SVG path, broken where the line leaves the
  // mesh), and each column's values at both ends.
  const SVG = "http://www.w3.org/2000/svg";
  function svg(tag, attributes = {}) {
    const node = document.createElementNS(SVG, tag);
    for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
    return node;
  }
  function chart(distance, values, name) {
    const [width, height, pad] = [230, 110, 4];
    const finite = values.filter((v) => v !== null);
    const low = Math.min(...finite);
    const high = Math.max(...finite);
    const span = high > low ? high - low : 1;
    const length = distance[distance.length - 1] || 1;
    let path = "";
    let pen = false;
    distance.forEach((d, k) => {
      const v = values[k];
      if (v === null) {
        pen = false;
        return;
      }
      const x = pad + ((width - 2 * pad) * d) / length;
      const y = height - pad - ((height - 2 * pad) * (v - low)) / span;
      path += `${pen ? "L" : "M"}${x.toFixed(2)},${y.toFixed(2)}`;
      pen = true;
    });
    const plot = svg("svg", { class: "korvel-line-chart", viewBox: `0 0 ${width} ${height}`, width: String(width), height: String(height) });
    plot.append(svg("rect", { x: "0", y: "0", width: String(width), height: String(height), fill: "#222" }));
    plot.append(svg("path", { d: path, fill: "none", stroke: "#ff59bf", "stroke-width": "1.5" }));
    const caption = element("div", { class: "korvel-line-caption", text: `${name}: ${format(low, 4)} to ${format(high, 4)} over ${format(length, 4)}` });
    return [plot, caption];
  }

  function showLine(line) {
    state.line = line;
    lineBox.replaceChildren();
    if (line.error) {
      lineBox.append(element("div", { class: "korvel-line-note", text: line.error }));
      return;
    }
    if (!line.to) {
      lineBox.append(element("div", { class: "korvel-line-note", text: "now click the other end" }));
      return;
    }
    if (line.shown) lineBox.append(...chart(line.distance, line.values[line.shown], line.shown));
    const last = line.distance.length - 1;
    const rows = [element("tr", {}, [element("th", { text: "" }), element("th", { text: "start" }), element("th", { text: "end" })])];
    for (const [name, values] of Object.entries(line.values)) {
      const row = element("tr", {}, [
        element("th", { text: name }),
        element("td", { text: format(values[0], VALUE_DIGITS) }),
        element("td", { text: format(values[last], VALUE_DIGITS) }),
      ]);
      row.dataset.field = name;
      rows.push(row);
    }
    lineBox.append(element("table", { class: "korvel-line-ends" }, rows));
  }

  // -- what comes back ---------------------------------------------------------------------------
  function onMessage(message) {
    if (message.type === "hello") {
      color.replaceChildren(...message.choices.map((name) => element("option", { value: name, text: name })));
      const fields = message.fields || [];
      levelField.replaceChildren(...fields.map((name) => element("option", { value: name, text: name })));
      levelGroup.hidden = fields.length === 0;
      showState(message.state);
      status.textContent = "connected";
    } else if (message.type === "picked") {
      showPicked(message);
    } else if (message.type === "legend") {
      legend.hidden = !message.png;
      if (message.png) legend.src = message.png;
    } else if (message.type === "error") {
      status.textContent = message.message;
      status.dataset.error = "true";
    }
  }

  // What a still frame shows, in the status line: the cut, the edges, the colour, the condition.
  function describe(look) {
    if (!look) return "";
    const parts = [];
    if (look.cut && look.cut.on) parts.push(`cut: ${"xyz"[look.cut.axis]} ${look.cut.below ? "<" : ">"} ${Number(look.cut.fraction).toFixed(2)}`);
    if (look.slice && look.slice.on) parts.push(`slice: ${"xyz"[look.slice.axis]} = ${Number(look.slice.fraction).toFixed(2)}`);
    if (look.level && look.level.on) parts.push(`level surface: ${look.level.field} at ${Number(look.level.fraction).toFixed(2)} of its range`);
    if (look.volume) parts.push(look.volume_of ? `volume of ${look.volume_of}` : "no field to see through: choose a colour");
    if (look.edges) parts.push("edges");
    if (look.color && look.color !== "plain") parts.push(`colour: ${look.color}`);
    if (look.where && !look.where_error) parts.push(`${look.chosen} cells where ${look.where}`);
    return parts.join(" · ");
  }

  async function onFrame(header, bytes) {
    const number = ++arrived;
    let bitmap;
    try {
      bitmap = await createImageBitmap(new Blob([bytes], { type: header.mime }));
    } catch (error) {
      status.textContent = "a frame could not be decoded";
      return;
    }
    if (number < shown) return;
    shown = number;
    if (canvas.width !== header.width || canvas.height !== header.height) {
      canvas.width = header.width;
      canvas.height = header.height;
    }
    // A moving frame may come at a smaller size than the frame it stands for.
    context.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
    bitmap.close();
    state.lastHeader = header;
    state.frames += 1;
    canvas.dataset.seq = String(header.seq);
    canvas.dataset.still = String(header.still);
    canvas.dataset.frames = String(state.frames);
    showState(header.state);
    status.textContent = header.still ? describe(header.state) : "moving";
    delete status.dataset.error;
  }

  // The frame follows the page's size (a widget keeps its own).
  if (!fixedSize && typeof ResizeObserver !== "undefined") {
    let last = "";
    new ResizeObserver(() => {
      const [width, height] = wantedSize();
      const key = width + "x" + height;
      if (key !== last) {
        last = key;
        send({ type: "size", width, height });
      }
    }).observe(stage);
  }

  return {
    outbox,
    onMessage,
    onFrame,
    wantedSize,
    state,
    setStatus: (text) => (status.textContent = text),
    sinceInput: () => performance.now() - lastInput,
  };
}

// A frame as the server sends it: the header's length (4 bytes, big-endian), the header as
// JSON, then the encoded image.
export function splitFrame(buffer) {
  const view = new DataView(buffer);
  const length = view.getUint32(0, false);
  const header = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 4, length)));
  return [header, new Uint8Array(buffer, 4 + length)];
}

// A korvel scene in a page of its own: the surfaces korvel drew, in this page's text, drawn
// here with WebGL 2, lit as korvel lights them. Drag to turn, wheel to zoom, right drag (or
// shift drag) to pan; the panel cuts the surfaces along x, y or z and shows or hides the edges.
// Needs nothing from the network.
(function () {
  "use strict";
  const data = JSON.parse(document.getElementById("korvel-scene").textContent);

  function decode(text, Kind) {
    const bytes = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
    return new Kind(bytes.buffer, 0, bytes.byteLength / Kind.BYTES_PER_ELEMENT);
  }

  function element(tag, attributes, children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {})) {
      if (name === "text") node.textContent = value;
      else node.setAttribute(name, value);
    }
    for (const child of children || []) node.append(child);
    return node;
  }

  const css = (c) => `rgb(${Math.round(c[0] * 255)}, ${Math.round(c[1] * 255)}, ${Math.round(c[2] * 255)})`;
  document.body.style.cssText = `margin:0;background:${css(data.background)};color:${css(data.text)};` +
    "font:13px system-ui,sans-serif;overflow:hidden";
  const canvas = element("canvas", { id: "korvel-view", tabindex: "0" });
  canvas.style.cssText = "display:block;flex:1 1 auto;min-width:0;width:100%;height:100%;touch-action:none";
  // Each colour bar keeps its shape at the page's height, known before its picture decodes.
  const bars = element("div", { id: "korvel-bars" }, data.bars.map((bar) =>
    element("img", { src: bar.src, alt: "colour bar", style: `height:100%;aspect-ratio:${bar.width}/${bar.height}` })));
  bars.style.cssText = "display:flex;flex:0 0 auto;height:100%";
  const stage = element("div", {}, [canvas, bars]);
  stage.style.cssText = "display:flex;position:fixed;inset:0";
  const edgesBox = element("input", { type: "checkbox", id: "korvel-edges" });
  edgesBox.checked = data.layers.some((layer) => layer.edges);
  const cutBox = element("input", { type: "checkbox", id: "korvel-cut" });
  const axis = element("select", { id: "korvel-axis" }, ["x", "y", "z"].map((a, i) => element("option", { value: String(i), text: a })));
  const slider = element("input", { type: "range", id: "korvel-slider", min: "0", max: "1", step: "0.005", value: "0.5" });
  const flip = element("input", { type: "checkbox", id: "korvel-flip" });
  const label = (text, control) => element("label", {}, [control, " " + text]);
  const panel = element("div", { id: "korvel-panel" }, [
    label("edges", edgesBox), " · ", label("cut", cutBox), " along ", axis, " ", slider, " ", label("other side", flip),
    element("div", { text: "drag: turn · right drag: pan · wheel: zoom · R: reset · korvel " + data.version }),
  ]);
  panel.style.cssText = "position:fixed;left:8px;top:8px;padding:4px 8px;border-radius:4px;" +
    "background:rgba(127,127,127,0.18);user-select:none";
  document.body.append(stage, panel);

  const gl = canvas.getContext("webgl2", { antialias: true, preserveDrawingBuffer: true });
  if (!gl) {
    panel.replaceChildren(element("b", { id: "korvel-error", text: "This browser has no WebGL 2, which this page needs to draw the mesh." }));
    return;
  }

  const vertexSource = `#version 300 es
  in vec3 position;
  in vec4 color;
  uniform mat4 model;
  uniform mat4 projection;
  out vec3 viewPosition;
  out vec3 worldPosition;
  out vec4 vertexColor;
  void main() {
    vec4 seen = model * vec4(position, 1.0);
    viewPosition = seen.xyz;
    worldPosition = position;
    vertexColor = color;
    gl_Position = projection * seen;
  }`;
  // The renderer's lights: a key light above and to the left of the eye, a fill light from the
  // lower right, both in eye space.
  const fragmentSource = `#version 300 es
  precision highp float;
  in vec3 viewPosition;
  in vec3 worldPosition;
  in vec4 vertexColor;
  uniform bool lit;
  uniform vec4 flatColor;
  uniform bool useFlat;
  uniform vec4 cut;
  out vec4 fragColor;
  const vec3 keyLight = normalize(vec3(-0.45, 0.55, 1.0));
  const vec3 fillLight = normalize(vec3(0.7, -0.35, 0.6));
  void main() {
    if (dot(cut.xyz, worldPosition) + cut.w > 0.0) discard;
    vec4 base = useFlat ? flatColor : vertexColor;
    if (!lit) { fragColor = base; return; }
    vec3 normal = normalize(cross(dFdx(viewPosition), dFdy(viewPosition)));
    if (dot(normal, -viewPosition) < 0.0) normal = -normal;
    float light = 0.28 + 0.55 * max(dot(normal, keyLight), 0.0) + 0.22 * max(dot(normal, fillLight), 0.0);
    fragColor = vec4(base.rgb * light, base.a);
  }`;

  function compile(kind, source) {
    const shader = gl.createShader(kind);
    gl.shaderSource(shader, source);
    gl.compileShader(shader);
    if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(shader));
    return shader;
  }
  const program = gl.createProgram();
  gl.attachShader(program, compile(gl.VERTEX_SHADER, vertexSource));
  gl.attachShader(program, compile(gl.FRAGMENT_SHADER, fragmentSource));
  gl.bindAttribLocation(program, 0, "position");
  gl.bindAttribLocation(program, 1, "color");
  gl.linkProgram(program);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program));
  const uniform = (name) => gl.getUniformLocation(program, name);
  const u = { model: uniform("model"), projection: uniform("projection"), lit: uniform("lit"), flatColor: uniform("flatColor"), useFlat: uniform("useFlat"), cut: uniform("cut") };

  const low = [Infinity, Infinity, Infinity];
  const high = [-Infinity, -Infinity, -Infinity];
  const layers = data.layers.map((layer) => {
    const positions = decode(layer.positions, Float32Array);
    const colors = decode(layer.colors, Uint8Array);
    const faces = decode(layer.faces, Uint32Array);
    const flags = layer.edge_flags ? decode(layer.edge_flags, Uint8Array) : null;
    for (let i = 0; i < positions.length; i += 3) {
      for (let k = 0; k < 3; k++) {
        const v = positions[i + k];
        if (Number.isFinite(v)) {
          low[k] = Math.min(low[k], v);
          high[k] = Math.max(high[k], v);
        }
      }
    }
    // Each face's own edges (an edge two faces share is drawn twice, the same line); edge k of
    // a face lies opposite its corner k.
    const lines = [];
    for (let f = 0; f < faces.length / 3; f++) {
      const a = faces[3 * f], b = faces[3 * f + 1], c = faces[3 * f + 2];
      const drawn = flags ? flags[f] : 7;
      if (drawn & 1) lines.push(b, c);
      if (drawn & 2) lines.push(c, a);
      if (drawn & 4) lines.push(a, b);
    }
    const vao = gl.createVertexArray();
    gl.bindVertexArray(vao);
    const buffer = (target, array) => {
      const name = gl.createBuffer();
      gl.bindBuffer(target, name);
      gl.bufferData(target, array, gl.STATIC_DRAW);
      return name;
    };
    buffer(gl.ARRAY_BUFFER, positions);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 3, gl.FLOAT, false, 0, 0);
    buffer(gl.ARRAY_BUFFER, colors);
    gl.enableVertexAttribArray(1);
    gl.vertexAttribPointer(1, 4, gl.UNSIGNED_BYTE, true, 0, 0);
    const faceBuffer = buffer(gl.ELEMENT_ARRAY_BUFFER, faces);
    const lineBuffer = gl.createBuffer();
    gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, lineBuffer);
    gl.bufferData(gl.ELEMENT_ARRAY_BUFFER, new Uint32Array(lines), gl.STATIC_DRAW);
    gl.bindVertexArray(null);
    return { vao, faceBuffer, lineBuffer, faceCount: faces.length, lineCount: lines.length, layer };
  });

  // The camera: korvel's own, turned about its up direction and about its right, zoomed by
  // its distance (or parallel scale), panned in the screen's plane.
  const sub = (a, b) => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
  const add = (a, b) => [a[0] + b[0], a[1] + b[1], a[2] + b[2]];
  const scaled = (a, s) => [a[0] * s, a[1] * s, a[2] * s];
  const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
  const unit = (a) => scaled(a, 1 / Math.hypot(a[0], a[1], a[2]));
  function turned(v, axisOf, angle) {
    const k = unit(axisOf), c = Math.cos(angle), s = Math.sin(angle);
    return add(add(scaled(v, c), scaled(cross(k, v), s)), scaled(k, dot(k, v) * (1 - c)));
  }
  const given = data.camera;
  const home = { eye: given.position, target: given.focal_point, up: unit(given.up), scale: given.parallel_scale };
  let camera = { ...home };
  const size = Math.hypot(...sub(high, low)) || 1;
  const frames = { drawn: 0 };

  function matrices() {
    const rect = canvas.getBoundingClientRect();
    const aspect = rect.width / Math.max(rect.height, 1);
    const back = unit(sub(camera.eye, camera.target));
    const right = unit(cross(camera.up, back));
    const up = cross(back, right);
    const e = camera.eye;
    const model = [right[0], up[0], back[0], 0, right[1], up[1], back[1], 0, right[2], up[2], back[2], 0,
      -dot(right, e), -dot(up, e), -dot(back, e), 1];
    const distance = Math.hypot(...sub(camera.eye, camera.target));
    const near = Math.max(distance - 2 * size, distance * 1e-3, 1e-6);
    const far = distance + 2 * size;
    let projection;
    if (camera.scale) {
      const h = camera.scale, w = h * aspect;
      projection = [1 / w, 0, 0, 0, 0, 1 / h, 0, 0, 0, 0, -2 / (far - near), 0, 0, 0, -(far + near) / (far - near), 1];
    } else {
      const f = 1 / Math.tan((given.view_angle * Math.PI) / 360);
      projection = [f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, (far + near) / (near - far), -1, 0, 0, (2 * far * near) / (near - far), 0];
    }
    return { model, projection };
  }

  function cutPlane() {
    if (!cutBox.checked) return [0, 0, 0, -1];
    const k = Number(axis.value);
    const where = low[k] + Number(slider.value) * (high[k] - low[k]);
    const normal = [0, 0, 0];
    normal[k] = flip.checked ? -1 : 1;
    // Keeps what lies below the plane along its normal: x < where, or x > where flipped.
    return [normal[0], normal[1], normal[2], -normal[k] * where];
  }

  let pending = false;
  function draw() {
    pending = false;
    const ratio = window.devicePixelRatio || 1;
    const rect = canvas.getBoundingClientRect();
    const width = Math.max(1, Math.round(rect.width * ratio)), height = Math.max(1, Math.round(rect.height * ratio));
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    gl.viewport(0, 0, width, height);
    const bg = data.background;
    gl.clearColor(bg[0], bg[1], bg[2], 1);
    gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);
    gl.enable(gl.DEPTH_TEST);
    gl.useProgram(program);
    const { model, projection } = matrices();
    gl.uniformMatrix4fv(u.model, false, model);
    gl.uniformMatrix4fv(u.projection, false, projection);
    gl.uniform4fv(u.cut, cutPlane());
    // Opaque surfaces first, then see-through ones over them, blended.
    const order = [...layers].sort((a, b) => (a.layer.opacity < 1) - (b.layer.opacity < 1));
    for (const shape of order) {
      const seeThrough = shape.layer.opacity < 1;
      gl.bindVertexArray(shape.vao);
      gl.enable(gl.POLYGON_OFFSET_FILL);
      gl.polygonOffset(1, 1);
      if (seeThrough) {
        gl.enable(gl.BLEND);
        gl.blendFunc(gl.SRC_ALPHA, gl.ONE_MINUS_SRC_ALPHA);
        gl.depthMask(false);
      }
      gl.uniform1i(u.lit, 1);
      gl.uniform1i(u.useFlat, 0);
      gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, shape.faceBuffer);
      gl.drawElements(gl.TRIANGLES, shape.faceCount, gl.UNSIGNED_INT, 0);
      gl.disable(gl.POLYGON_OFFSET_FILL);
      if (edgesBox.checked && !seeThrough && shape.lineCount > 0) {
        gl.uniform1i(u.lit, 0);
        gl.uniform1i(u.useFlat, 1);
        gl.uniform4fv(u.flatColor, [...shape.layer.edge_color, 1]);
        gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, shape.lineBuffer);
        gl.drawElements(gl.LINES, shape.lineCount, gl.UNSIGNED_INT, 0);
      }
      gl.disable(gl.BLEND);
      gl.depthMask(true);
    }
    gl.bindVertexArray(null);
    frames.drawn += 1;
    canvas.dataset.frames = String(frames.drawn);
  }
  function redraw() {
    if (!pending) {
      pending = true;
      requestAnimationFrame(draw);
    }
  }

  let drag = null;
  canvas.addEventListener("contextmenu", (event) => event.preventDefault());
  canvas.addEventListener("pointerdown", (event) => {
    canvas.focus();
    canvas.setPointerCapture(event.pointerId);
    drag = { x: event.clientX, y: event.clientY, pan: event.button === 2 || event.shiftKey };
    event.preventDefault();
  });
  canvas.addEventListener("pointermove", (event) => {
    if (!drag) return;
    const dx = event.clientX - drag.x, dy = event.clientY - drag.y;
    drag.x = event.clientX;
    drag.y = event.clientY;
    const offset = sub(camera.eye, camera.target);
    const right = unit(cross(camera.up, offset));
    if (drag.pan) {
      const rect = canvas.getBoundingClientRect();
      const distance = Math.hypot(...offset);
      const span = camera.scale ? 2 * camera.scale : 2 * distance * Math.tan((given.view_angle * Math.PI) / 360);
      const perPixel = span / Math.max(rect.height, 1);
      const up = unit(cross(offset, right));
      const move = add(scaled(right, -dx * perPixel), scaled(up, dy * perPixel));
      camera = { ...camera, eye: add(camera.eye, move), target: add(camera.target, move) };
    } else {
      // A turn about the up direction, and one about the right that stops short of the poles.
      let next = turned(offset, home.up, (-dx * Math.PI) / 360);
      const tilted = turned(next, unit(cross(home.up, next)), (dy * Math.PI) / 360);
      if (Math.abs(dot(unit(tilted), home.up)) < 0.995) next = tilted;
      camera = { ...camera, eye: add(camera.target, next), up: home.up };
    }
    redraw();
  });
  const release = () => (drag = null);
  canvas.addEventListener("pointerup", release);
  canvas.addEventListener("pointercancel", release);
  canvas.addEventListener("wheel", (event) => {
    event.preventDefault();
    const pixels = event.deltaMode === 1 ? event.deltaY * 33 : event.deltaMode === 2 ? event.deltaY * 400 : event.deltaY;
    const factor = Math.pow(1.0015, Math.max(-500, Math.min(500, pixels)));
    const offset = sub(camera.eye, camera.target);
    const distance = Math.hypot(...offset);
    const wanted = Math.min(Math.max(distance * factor, size * 1e-3), size * 100);
    camera = { ...camera, eye: add(camera.target, scaled(offset, wanted / distance)),
      scale: camera.scale ? camera.scale * (wanted / distance) : camera.scale };
    redraw();
  }, { passive: false });
  window.addEventListener("keydown", (event) => {
    if (event.key === "r" || event.key === "R") {
      camera = { ...home };
      redraw();
    } else if (event.key === "e" || event.key === "E") {
      edgesBox.checked = !edgesBox.checked;
      redraw();
    }
  });
  for (const control of [edgesBox, cutBox, flip]) control.addEventListener("change", redraw);
  axis.addEventListener("change", () => { cutBox.checked = true; redraw(); });
  slider.addEventListener("input", () => { cutBox.checked = true; redraw(); });
  window.addEventListener("resize", redraw);
  if (typeof ResizeObserver !== "undefined") new ResizeObserver(redraw).observe(canvas);
  window.korvelScene = { frames, layers: data.layers.length, redraw };
  draw();
})();

// The show's screen on the page's canvas: the frames the module lets through (its frame
// presenter keeps the calm rule, the blink and the player's gate), drawn in one of two ways.
//
// - WebGL 2, where the browser gives it and a graphics processor draws it: the module hands
//   over the 8,000 cell bytes (only the rows that changed are uploaded, into an 80 x 50
//   texture), and a fragment shader draws every pixel from them, the glyph table (a texture)
//   and the palette and blink phase (uniforms). The module makes no pixels and the page copies
//   none; the browser composites the canvas as it does any picture from the GPU. Chosen first
//   because the 2D canvas cost the page's main thread most of its time: making the pixels,
//   copying them, and the browser's compositing of a canvas written with putImageData (1.48 s
//   of 3.65 s over the show's first 20 s). WebGL 2 rather than 1: its integer textures and
//   texelFetch read the cell bytes and the glyphs' rows as the integers they are, so each pixel
//   is exactly a palette colour with no filtering or rounding to get right; headless Chromium
//   (SwiftShader) and WebKitGTK give it.
// - The 2D canvas, where WebGL 2 is missing (headless Firefox ESR here gives no WebGL at all),
//   draws in software, fails to set up, or loses its context. Software WebGL (SwiftShader,
//   llvmpipe) comes with a compositor in software, which reads every WebGL frame back on the
//   page's main thread: over the whole show in headless Chromium that thread spent 20.1 s with
//   WebGL against 9.1 s with the 2D canvas (and 8.2 s against 8.5 s when it composited on the
//   GPU). Here the module's rasterizer makes the rows that changed and they are put with
//   putImageData. A canvas that had a WebGL context cannot give a 2D one, so the page's canvas
//   is replaced by a copy of itself.
//
// Both draw exactly the same pixels (the page's tests check it). picture() reads back what is
// shown, as RGBA bytes top row first, for the tests and for watchers of every frame drawn.

import { FRAME_HEIGHT_PX, FRAME_WIDTH_PX } from './layout.js';

const FRAME_ROW_BYTES = FRAME_WIDTH_PX * 4;
const COLUMNS = 80;
const ROWS = 50;
const GLYPH_HEIGHT_PX = 8;
const ROW_CELL_BYTES = COLUMNS * 2;

// One triangle over the whole canvas, its corners from the vertex's number: no buffers.
const VERTEX_SHADER = `#version 300 es
void main() {
  vec2 corner = vec2(float((gl_VertexID & 1) << 2), float((gl_VertexID & 2) << 1));
  gl_Position = vec4(corner - 1.0, 0.0, 1.0);
}`;

// Each pixel as the module's rasterizer makes it: the cell's glyph row, bit 7 the left pixel,
// the foreground (attribute bits 0-3) where it is set, else the background (bits 4-6); a cell
// whose bit 7 is set shows its background alone while the blink hides it.
const FRAGMENT_SHADER = `#version 300 es
precision highp float;
precision highp int;
precision highp usampler2D;
uniform usampler2D cells;
uniform usampler2D glyphs;
uniform vec3 palette[16];
uniform bool blinkHidden;
out vec4 colour;
void main() {
  ivec2 pixel = ivec2(int(gl_FragCoord.x), ${FRAME_HEIGHT_PX - 1} - int(gl_FragCoord.y));
  uvec2 cell = texelFetch(cells, pixel >> 3, 0).rg;
  uint bits = texelFetch(glyphs, ivec2(pixel.y & 7, int(cell.r)), 0).r;
  bool hidden = blinkHidden && cell.g >= 128u;
  bool lit = !hidden && ((bits >> uint(7 - (pixel.x & 7))) & 1u) == 1u;
  colour = vec4(palette[lit ? cell.g & 15u : (cell.g >> 4) & 7u], 1.0);
}`;

// Why WebGL cannot draw here; `contextMade` when the canvas gave a context all the same.
class GlSetupError extends Error {
  constructor(message, contextMade = true) {
    super(message);
    this.contextMade = contextMade;
  }
}

function compile(gl, type, source) {
  const shader = gl.createShader(type);
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS) && !gl.isContextLost()) {
    throw new GlSetupError(`a shader did not compile: ${gl.getShaderInfoLog(shader)}`);
  }
  return shader;
}

// An integer texture of bytes, sampled texel by texel.
function byteTexture(gl, unit, format, width, height) {
  const texture = gl.createTexture();
  gl.activeTexture(gl.TEXTURE0 + unit);
  gl.bindTexture(gl.TEXTURE_2D, texture);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
  gl.texStorage2D(gl.TEXTURE_2D, 1, format, width, height);
  return texture;
}

// A WebGL that draws on the CPU: its renderer names a software rasterizer.
const SOFTWARE_RENDERER = /swiftshader|llvmpipe|softpipe|software/i;

// The WebGL 2 screen on `canvas`, or a GlSetupError saying why there is none; `inSoftware`
// takes a WebGL that draws in software too.
function glScreen(canvas, module, inSoftware) {
  const gl = canvas.getContext('webgl2', { alpha: false, antialias: false, depth: false,
    stencil: false, premultipliedAlpha: false, powerPreference: 'low-power' });
  if (!gl) throw new GlSetupError('this browser gives no WebGL 2', false);
  const debugInfo = gl.getExtension('WEBGL_debug_renderer_info');
  const renderer = String(gl.getParameter(debugInfo?.UNMASKED_RENDERER_WEBGL ?? gl.RENDERER));
  if (!inSoftware && SOFTWARE_RENDERER.test(renderer)) {
    throw new GlSetupError(`its WebGL 2 draws in software (${renderer})`);
  }
  const program = gl.createProgram();
  gl.attachShader(program, compile(gl, gl.VERTEX_SHADER, VERTEX_SHADER));
  gl.attachShader(program, compile(gl, gl.FRAGMENT_SHADER, FRAGMENT_SHADER));
  gl.linkProgram(program);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS) && !gl.isContextLost()) {
    throw new GlSetupError(`the shaders did not link: ${gl.getProgramInfoLog(program)}`);
  }
  gl.useProgram(program);
  gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);

  const heap = () => module.HEAPU8;
  byteTexture(gl, 0, gl.RG8UI, COLUMNS, ROWS);
  gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, COLUMNS, ROWS, gl.RG_INTEGER, gl.UNSIGNED_BYTE,
    new Uint8Array(ROWS * ROW_CELL_BYTES));
  byteTexture(gl, 1, gl.R8UI, GLYPH_HEIGHT_PX, 256);
  gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, GLYPH_HEIGHT_PX, 256, gl.RED_INTEGER, gl.UNSIGNED_BYTE,
    heap(), module._web_glyph_table());
  gl.activeTexture(gl.TEXTURE0);
  gl.uniform1i(gl.getUniformLocation(program, 'cells'), 0);
  gl.uniform1i(gl.getUniformLocation(program, 'glyphs'), 1);
  const rgb = heap().subarray(module._web_palette_rgb(), module._web_palette_rgb() + 48);
  gl.uniform3fv(gl.getUniformLocation(program, 'palette'), Float32Array.from(rgb, (v) => v / 255));
  const blinkHidden = gl.getUniformLocation(program, 'blinkHidden');
  const error = gl.getError();
  if (error !== gl.NO_ERROR && !gl.isContextLost()) {
    throw new GlSetupError(`setting up failed with error 0x${error.toString(16)}`);
  }

  const render = () => gl.drawArrays(gl.TRIANGLES, 0, 3);
  render();
  return {
    kind: 'webgl2',
    draw() {
      const cells = module._web_draw_cells();
      if (cells === 0) return false;
      const top = module._web_drawn_top_px() / GLYPH_HEIGHT_PX;
      const rows = module._web_drawn_height_px() / GLYPH_HEIGHT_PX;
      if (rows > 0) {
        gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, top, COLUMNS, rows, gl.RG_INTEGER, gl.UNSIGNED_BYTE,
          heap(), cells + top * ROW_CELL_BYTES);
      }
      gl.uniform1i(blinkHidden, module._web_drawn_blink_hidden());
      render();
      return true;
    },
    // Drawn again and read at once: the browser keeps no drawing buffer once it has shown it.
    picture() {
      render();
      const bottomUp = new Uint8Array(FRAME_HEIGHT_PX * FRAME_ROW_BYTES);
      gl.readPixels(0, 0, FRAME_WIDTH_PX, FRAME_HEIGHT_PX, gl.RGBA, gl.UNSIGNED_BYTE, bottomUp);
      const rgba = new Uint8Array(bottomUp.length);
      for (let y = 0; y < FRAME_HEIGHT_PX; ++y) {
        const from = (FRAME_HEIGHT_PX - 1 - y) * FRAME_ROW_BYTES;
        rgba.set(bottomUp.subarray(from, from + FRAME_ROW_BYTES), y * FRAME_ROW_BYTES);
      }
      return rgba;
    },
  };
}

// The 2D canvas on `canvas`; `whole` when it takes over in the middle of a run, so that it
// begins with the whole picture last shown.
function canvasScreen(canvas, module, whole) {
  const context2d = canvas.getContext('2d', { alpha: false });
  // The module's frame itself, put without a copy; made again when the module's memory grows
  // (its buffer is then another) or a new run's frame lies elsewhere.
  let image = null;
  const frameAt = (pixels) => {
    const { buffer } = module.HEAPU8;
    if (image?.data.buffer !== buffer || image.data.byteOffset !== pixels) {
      const data = new Uint8ClampedArray(buffer, pixels, FRAME_HEIGHT_PX * FRAME_ROW_BYTES);
      image = new ImageData(data, FRAME_WIDTH_PX, FRAME_HEIGHT_PX);
    }
    return image;
  };
  // Only the band of rows that changed is put on the canvas: a greeting or a block changes a
  // row or two of the 50.
  const put = (pixels) => {
    if (pixels === 0) return;
    const top = module._web_drawn_top_px();
    const height = module._web_drawn_height_px();
    context2d.putImageData(frameAt(pixels), 0, 0, 0, top, FRAME_WIDTH_PX, height);
  };
  if (whole) put(module._web_rasterize_shown());
  return {
    kind: '2d',
    draw() {
      const pixels = module._web_draw_frame();
      if (pixels === 0) return false;
      put(pixels);
      return true;
    },
    picture() {
      const { data } = context2d.getImageData(0, 0, FRAME_WIDTH_PX, FRAME_HEIGHT_PX);
      return new Uint8Array(data.buffer, data.byteOffset, data.length);
    },
  };
}

// The page's screen on `canvas`: `use` 'auto' takes WebGL 2 where a graphics processor draws it,
// else the 2D canvas; '2d' the 2D canvas; 'webgl2' WebGL 2 wherever it can be had. Which it is,
// and why, is said in `info`. `onCanvas(canvas)` is told of a canvas that replaces the
// page's one (after a failed or lost WebGL context). draw() shows the module's next frame and
// says whether there was one; watch(callback) calls callback(rgba, atMs) after each frame drawn.
export function createScreen(canvas, module, { use = 'auto', onCanvas = () => {} } = {}) {
  let current = canvas;
  let screen = null;
  let watcher = null;
  const screenInfo = { kind: '2d', reason: '' };

  // A canvas that gave a WebGL context, even a failed one, cannot give a 2D one: a copy of it
  // takes its place.
  const takeNewCanvas = () => {
    const fresh = current.cloneNode(false);
    const focused = current.ownerDocument.activeElement === current;
    current.replaceWith(fresh);
    current = fresh;
    if (focused) fresh.focus({ preventScroll: true });
    onCanvas(fresh);
  };
  const fallBack = (reason, { whole = false, replace = true } = {}) => {
    if (replace) takeNewCanvas();
    screen = canvasScreen(current, module, whole);
    screenInfo.kind = '2d';
    screenInfo.reason = reason;
  };

  if (use === '2d') {
    fallBack('the 2D canvas was asked for', { replace: false });
  } else {
    try {
      screen = glScreen(current, module, use === 'webgl2');
      screenInfo.kind = 'webgl2';
      screenInfo.reason = 'WebGL 2 draws the cells';
      current.addEventListener('webglcontextlost', () => {
        fallBack('the WebGL context was lost', { whole: true });
      }, { once: true });
    } catch (error) {
      if (!(error instanceof GlSetupError)) throw error;
      fallBack(`the 2D canvas, since ${error.message}`, { replace: error.contextMade });
    }
  }

  return {
    get info() {
      return { ...screenInfo };
    },
    draw() {
      if (!screen.draw()) return false;
      if (watcher) {
        const atMs = performance.now();
        watcher(screen.picture(), atMs);
      }
      return true;
    },
    picture: () => screen.picture(),
    watch(callback) {
      watcher = callback;
    },
  };
}

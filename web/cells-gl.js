// The cells drawn by WebGL 2: the 8,000 cell bytes in an 80 x 50 integer texture (only the rows
// that changed are uploaded), and a fragment shader that draws every pixel from them, the glyph
// table (a texture) and the palette and blink phase (uniforms). It draws on a page's canvas or
// on an OffscreenCanvas in a worker (screen-worker.js) alike, and touches nothing else: no DOM,
// no module.
//
// WebGL 2 rather than 1: its integer textures and texelFetch read the cell bytes and the glyphs'
// rows as the integers they are, so each pixel is exactly a palette colour with no filtering or
// rounding to get right; headless Chromium (SwiftShader) and WebKitGTK give it.

import { COLUMNS, FRAME_HEIGHT_PX, FRAME_WIDTH_PX, GLYPH_HEIGHT_PX, ROWS, ROW_CELL_BYTES }
  from './layout.js';

const FRAME_ROW_BYTES = FRAME_WIDTH_PX * 4;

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

// Why WebGL cannot draw here; `contextMade` when the canvas gave a context all the same, and
// `inSoftware` when the context was refused for drawing on the CPU.
export class GlSetupError extends Error {
  constructor(message, { contextMade = true, inSoftware = false } = {}) {
    super(message);
    this.contextMade = contextMade;
    this.inSoftware = inSoftware;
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

// Raises a GlSetupError for the error WebGL keeps, if any.
function checkSetUp(gl) {
  const error = gl.getError();
  if (error !== gl.NO_ERROR && !gl.isContextLost()) {
    throw new GlSetupError(`setting up failed with error 0x${error.toString(16)}`);
  }
}

// WebGL 2 drawing cells on `canvas` (a canvas element or an OffscreenCanvas), or a GlSetupError
// saying why it cannot; `inSoftware` takes a WebGL that draws in software too. `onLost()` is
// called once if the context is lost. It draws once given its tables: useTables(glyphs,
// paletteRgb), the 8 rows of each of 256 characters and 16 colours' red, green and blue bytes,
// which a worker is given when the show's module has loaded, after the context is made.
export function createGlCells(canvas, { inSoftware = false, onLost = () => {} } = {}) {
  const gl = canvas.getContext('webgl2', { alpha: false, antialias: false, depth: false,
    stencil: false, premultipliedAlpha: false, powerPreference: 'low-power' });
  if (!gl) throw new GlSetupError('this browser gives no WebGL 2', { contextMade: false });
  const debugInfo = gl.getExtension('WEBGL_debug_renderer_info');
  const renderer = String(gl.getParameter(debugInfo?.UNMASKED_RENDERER_WEBGL ?? gl.RENDERER));
  if (!inSoftware && SOFTWARE_RENDERER.test(renderer)) {
    throw new GlSetupError(`its WebGL 2 draws in software (${renderer})`, { inSoftware: true });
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

  byteTexture(gl, 0, gl.RG8UI, COLUMNS, ROWS);
  gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, COLUMNS, ROWS, gl.RG_INTEGER, gl.UNSIGNED_BYTE,
    new Uint8Array(ROWS * ROW_CELL_BYTES));
  const glyphTexture = byteTexture(gl, 1, gl.R8UI, GLYPH_HEIGHT_PX, 256);
  gl.activeTexture(gl.TEXTURE0);
  gl.uniform1i(gl.getUniformLocation(program, 'cells'), 0);
  gl.uniform1i(gl.getUniformLocation(program, 'glyphs'), 1);
  const palette = gl.getUniformLocation(program, 'palette');
  const blinkHidden = gl.getUniformLocation(program, 'blinkHidden');
  checkSetUp(gl);
  canvas.addEventListener('webglcontextlost', () => onLost(), { once: true });

  const render = () => gl.drawArrays(gl.TRIANGLES, 0, 3);
  return {
    useTables(glyphs, paletteRgb) {
      gl.activeTexture(gl.TEXTURE1);
      gl.bindTexture(gl.TEXTURE_2D, glyphTexture);
      gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, GLYPH_HEIGHT_PX, 256, gl.RED_INTEGER,
        gl.UNSIGNED_BYTE, glyphs);
      gl.activeTexture(gl.TEXTURE0);
      gl.uniform3fv(palette, Float32Array.from(paletteRgb, (v) => v / 255));
      checkSetUp(gl);
      render();
    },
    // Rows `top` to `top + rows` of the cells from `bytes` (those rows' bytes only, from
    // `offset`), in blink phase `hidden`.
    draw(bytes, offset, top, rows, hidden) {
      if (rows > 0) {
        gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, top, COLUMNS, rows, gl.RG_INTEGER, gl.UNSIGNED_BYTE,
          bytes, offset);
      }
      gl.uniform1i(blinkHidden, hidden ? 1 : 0);
      render();
    },
    // Drawn again and read at once: the browser keeps no drawing buffer once it has shown it.
    // RGBA bytes, top row first.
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
    // As a driver reset would, for the tests of what takes over.
    loseContext() {
      gl.getExtension('WEBGL_lose_context')?.loseContext();
    },
  };
}

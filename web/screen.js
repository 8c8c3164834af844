// The show's screen on the page's canvas: the frames the module lets through (its frame
// presenter keeps the calm rule, the blink and the player's gate), drawn in one of three ways.
//
// - WebGL 2 in a worker (screen-worker.js), where the browser gives an OffscreenCanvas and a
//   graphics processor draws it: the module hands over the 8,000 cell bytes, the rows that
//   changed are posted to the worker, and a shader draws every pixel there (cells-gl.js). The
//   worker's animation frames pace the page's draw loop (requestFrame), so the page's thread
//   neither uploads, draws nor commits the canvas, nor runs the browser's frame of the page
//   for it (platform/README.md, "Drawing in a worker": the page's thread 40 % less in act 2
//   and about a third less over the whole show, the renderer's threads together a fifth less).
// - WebGL 2 on the page's thread, as in the worker, where the worker cannot have it.
// - The 2D canvas, where WebGL 2 is missing (headless Firefox ESR here gives no WebGL at all),
//   draws in software, fails to set up, or loses its context. Software WebGL (SwiftShader,
//   llvmpipe) comes with a compositor in software, which reads every WebGL frame back on the
//   page's main thread: over the whole show in headless Chromium that thread spent 20.1 s with
//   WebGL against 9.1 s with the 2D canvas (and 8.2 s against 8.5 s when it composited on the
//   GPU). Here the module's rasterizer makes the rows that changed and they are put with
//   putImageData. A canvas that had a WebGL context, or was handed to a worker, cannot give a
//   2D one, so the page's canvas is replaced by a copy of itself.
//
// All draw exactly the same pixels (the page's tests check it). picture() resolves with what is
// shown, as RGBA bytes top row first, for the tests and for watchers of every frame drawn.

import { FRAME_HEIGHT_PX, FRAME_WIDTH_PX, GLYPH_HEIGHT_PX, ROW_CELL_BYTES } from './layout.js';

const FRAME_ROW_BYTES = FRAME_WIDTH_PX * 4;
const GLYPH_TABLE_BYTES = GLYPH_HEIGHT_PX * 256;
const PALETTE_BYTES = 16 * 3;
// How long the drawing worker has to set up its WebGL once it has its tables: it answers 35-50
// ms after its start here, SwiftShader's first context in a tab 140-450 ms; a worker that never
// answers (its script not served) leaves the page's own ways.
const WORKER_SET_UP_WAIT_MS = 3000;

// The page's own animation frame, for screens drawn on the page's thread.
const pageFrame = (callback) => requestAnimationFrame(() => callback());

// Why the worker cannot draw, where it did not say so itself.
const workerFailure = (message) => ({ message, contextMade: true, inSoftware: false });

// The glyph table and the palette, copied out of the module's memory.
function cellTables(module) {
  const heap = module.HEAPU8;
  const glyphs = module._web_glyph_table();
  const palette = module._web_palette_rgb();
  return { glyphs: heap.slice(glyphs, glyphs + GLYPH_TABLE_BYTES),
    paletteRgb: heap.slice(palette, palette + PALETTE_BYTES) };
}

// The module's next frame as cells: where they are, the band of rows that changed and the blink
// phase; null when there is no new frame.
function nextCells(module) {
  const cells = module._web_draw_cells();
  if (cells === 0) return null;
  const top = module._web_drawn_top_px() / GLYPH_HEIGHT_PX;
  return { from: cells + top * ROW_CELL_BYTES, top,
    rows: module._web_drawn_height_px() / GLYPH_HEIGHT_PX,
    hidden: module._web_drawn_blink_hidden() === 1 };
}

// WebGL 2 on the page's thread, drawing from the module's memory, made by `createGlCells`
// (cells-gl.js).
function glScreen(createGlCells, canvas, module, inSoftware, onLost) {
  const gl = createGlCells(canvas, { inSoftware, onLost });
  const { glyphs, paletteRgb } = cellTables(module);
  gl.useTables(glyphs, paletteRgb);
  return {
    draw() {
      const next = nextCells(module);
      if (!next) return false;
      gl.draw(module.HEAPU8, next.from, next.top, next.rows, next.hidden);
      return true;
    },
    picture: async () => gl.picture(),
    requestFrame: pageFrame,
    loseContext: () => gl.loseContext(),
    close() {},
  };
}

// WebGL 2 in a worker on `canvas`, handed over to it so that the worker makes its context while
// `moduleMade` (the module, or a promise of it) loads: { screen }, or { failure } saying why it
// cannot ({ message, contextMade, inSoftware }; the canvas is the worker's then all the same);
// fails as `moduleMade` does.
async function workerScreen(canvas, moduleMade, inSoftware, onLost) {
  // After the page's first frame: the worker's scripts are fetched at a high priority, and
  // fetched before it they held the first paint back (on Lighthouse's phone, 1.1 s instead of
  // 1.0). A hidden page draws no frames, hence the timer.
  await new Promise((resolve) => {
    requestAnimationFrame(() => resolve());
    setTimeout(resolve, 100);
  });
  const worker = new Worker(new URL('screen-worker.js', import.meta.url), { type: 'module' });
  const pictures = new Map();
  let nextPicture = 0;
  let ready = false;
  let workerFrames = false;
  let frameWanted = null;
  const endPictures = () => {
    for (const resolve of pictures.values()) resolve(null);
    pictures.clear();
  };
  let settle = null;
  const answered = new Promise((resolve, reject) => {
    settle = { resolve, reject };
  });
  // Told before it is awaited when the set-up fails early.
  answered.catch(() => {});
  worker.onerror = (event) => {
    event.preventDefault();
    if (ready) {
      endPictures();
      onLost();
    } else {
      settle.reject(workerFailure(
        `its drawing worker could not start (${event.message || 'no reason given'})`));
    }
  };
  worker.onmessage = ({ data }) => {
    if (data.type === 'ready') {
      ready = true;
      workerFrames = data.frames;
      settle.resolve();
    } else if (data.type === 'failed') {
      settle.reject(data);
    } else if (data.type === 'picture') {
      pictures.get(data.id)?.(data.rgba);
      pictures.delete(data.id);
    } else if (data.type === 'frame') {
      const callback = frameWanted;
      frameWanted = null;
      callback?.();
    } else if (data.type === 'lost') {
      endPictures();
      onLost();
    }
  };
  const offscreen = canvas.transferControlToOffscreen();
  worker.postMessage({ type: 'set-up', canvas: offscreen, inSoftware }, [offscreen]);
  let module;
  try {
    module = await moduleMade;
  } catch (error) {
    worker.terminate();
    throw error;
  }
  const { glyphs, paletteRgb } = cellTables(module);
  worker.postMessage({ type: 'tables', glyphs, paletteRgb }, [glyphs.buffer, paletteRgb.buffer]);
  const timer = setTimeout(() => settle.reject(workerFailure('its drawing worker did not answer ' +
    `within ${WORKER_SET_UP_WAIT_MS / 1000} s`)), WORKER_SET_UP_WAIT_MS);
  try {
    await answered;
  } catch (failure) {
    worker.terminate();
    return { failure };
  } finally {
    clearTimeout(timer);
  }
  const screen = {
    draw() {
      const next = nextCells(module);
      if (!next) return false;
      const bytes = module.HEAPU8.slice(next.from, next.from + next.rows * ROW_CELL_BYTES);
      worker.postMessage({ type: 'draw', bytes, top: next.top, rows: next.rows,
        hidden: next.hidden }, [bytes.buffer]);
      return true;
    },
    // Asked after every frame posted, so answered with the last of them drawn.
    picture() {
      return new Promise((resolve) => {
        const id = nextPicture++;
        pictures.set(id, resolve);
        worker.postMessage({ type: 'picture', id });
      });
    },
    requestFrame(callback) {
      if (!workerFrames) {
        pageFrame(callback);
        return;
      }
      frameWanted = callback;
      worker.postMessage({ type: 'frame-wanted' });
    },
    loseContext: () => worker.postMessage({ type: 'lose-context' }),
    close() {
      worker.terminate();
      endPictures();
    },
  };
  return { screen };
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
    draw() {
      const pixels = module._web_draw_frame();
      if (pixels === 0) return false;
      put(pixels);
      return true;
    },
    picture: async () => {
      const { data } = context2d.getImageData(0, 0, FRAME_WIDTH_PX, FRAME_HEIGHT_PX);
      return new Uint8Array(data.buffer, data.byteOffset, data.length);
    },
    requestFrame: pageFrame,
    loseContext() {},
    close() {},
  };
}

// The page's screen on `canvas`, drawing the frames of `moduleMade` (the module, or a promise
// of it: a worker is set up while it loads): `use` 'auto' takes WebGL 2 where a graphics
// processor draws it, else the 2D canvas; '2d' the 2D canvas; 'webgl2' WebGL 2 wherever it can
// be had, and 'webgl2-page' only on the page's thread. WebGL is drawn in a worker where one can
// have it. Which it is, where, and why, is said in `info`. `onCanvas(canvas)` is told of a
// canvas that replaces the page's one (after a failed or lost WebGL context). draw() shows the
// module's next frame and says whether there was one; picture() resolves with the frame last
// drawn; requestFrame(callback) calls callback once at the screen's next frame (the worker's,
// or the page's animation frame); watch(callback) calls callback(rgba, atMs) after each frame
// drawn.
export async function createScreen(canvas, moduleMade, { use = 'auto', onCanvas = () => {} } = {}) {
  let current = canvas;
  let screen = null;
  let watcher = null;
  let module = null;
  const screenInfo = { kind: '2d', thread: 'page', reason: '' };

  // A canvas that gave a WebGL context, even a failed one, or was handed to a worker, cannot
  // give a 2D one: a copy of it takes its place.
  const takeNewCanvas = () => {
    const fresh = current.cloneNode(false);
    const focused = current.ownerDocument.activeElement === current;
    current.replaceWith(fresh);
    current = fresh;
    if (focused) fresh.focus({ preventScroll: true });
    onCanvas(fresh);
  };
  // The frame asked for, run once at the screen's next frame; asked again of a screen that takes
  // over, since the one it was asked of may never give it.
  let frameCallback = null;
  const runFrame = () => {
    const callback = frameCallback;
    frameCallback = null;
    callback?.();
  };
  const fallBack = (reason, { whole = false, replace = true } = {}) => {
    screen?.close();
    if (replace) takeNewCanvas();
    screen = canvasScreen(current, module, whole);
    Object.assign(screenInfo, { kind: '2d', thread: 'page', reason });
    if (frameCallback) screen.requestFrame(runFrame);
  };
  const onLost = () => fallBack('the WebGL context was lost', { whole: true });
  const inSoftware = use !== 'auto';

  // In a worker first; where the worker's WebGL draws in software, so would the page's.
  let pageReason = 'WebGL 2 draws the cells on the page\'s thread';
  if (use === 'webgl2-page') pageReason += ', as was asked';
  let softwareReason = null;
  if (use === 'auto' || use === 'webgl2') {
    if (typeof current.transferControlToOffscreen !== 'function' || typeof Worker !== 'function') {
      pageReason += ', since this browser cannot hand a canvas to a worker';
    } else {
      const made = await workerScreen(current, moduleMade, inSoftware, onLost);
      if (made.screen) {
        screen = made.screen;
        Object.assign(screenInfo, { kind: 'webgl2', thread: 'worker',
          reason: 'WebGL 2 draws the cells in a worker' });
      } else {
        takeNewCanvas();
        if (made.failure.inSoftware) softwareReason = made.failure.message;
        else pageReason += `, since in a worker ${made.failure.message}`;
      }
    }
  }
  module = await moduleMade;
  if (use === '2d') {
    fallBack('the 2D canvas was asked for', { replace: false });
  } else if (softwareReason) {
    fallBack(`the 2D canvas, since ${softwareReason}`, { replace: false });
  } else if (!screen) {
    // Fetched only here: the worker fetches it for itself.
    const { createGlCells, GlSetupError } = await import('./cells-gl.js');
    try {
      screen = glScreen(createGlCells, current, module, inSoftware, onLost);
      Object.assign(screenInfo, { kind: 'webgl2', thread: 'page', reason: pageReason });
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
        const callback = watcher;
        screen.picture().then((rgba) => {
          if (rgba) callback(rgba, atMs);
        });
      }
      return true;
    },
    picture: () => screen.picture(),
    requestFrame(callback) {
      frameCallback = callback;
      screen.requestFrame(runFrame);
    },
    // As a driver reset would, for the tests of what takes over.
    loseContext: () => screen.loseContext(),
    watch(callback) {
      watcher = callback;
    },
  };
}

// The page's screen drawn beside the page: WebGL 2 on the canvas the page handed over (an
// OffscreenCanvas), from the rows of cells the page posts at each frame, and the frames
// themselves: the page's draw loop runs when this worker's animation frame tells it to. The
// browser takes each frame drawn here to its compositor from this thread, so a frame costs the
// page's own thread its draw loop and two posts, and no frame of the page's own (in 5 s of
// act 2, 612 ms of that thread's CPU with WebGL drawn there, 354 ms with it drawn here).
//
// Messages from the page, in order:
//   { type: 'set-up', canvas, inSoftware }  as the page loads, beside the show's module
//   { type: 'tables', glyphs, paletteRgb }  once the module has loaded; the two answered
//     { type: 'ready', frames } (frames: whether it has animation frames to give) or
//     { type: 'failed', message, contextMade, inSoftware }
//   { type: 'draw', bytes, top, rows, hidden }  rows `top` to `top + rows` of cells
//   { type: 'frame-wanted' }  answered { type: 'frame' } at this worker's next animation frame
//   { type: 'picture', id }  answered { type: 'picture', id, rgba } (null once the context is lost)
//   { type: 'lose-context' }
// and { type: 'lost' } is posted when the context is lost.

import { createGlCells, GlSetupError } from './cells-gl.js';

let cells = null;
let lost = false;
let failed = false;

function fail(error) {
  failed = true;
  const known = error instanceof GlSetupError;
  self.postMessage({ type: 'failed', message: known ? error.message : String(error),
    contextMade: known ? error.contextMade : true, inSoftware: known && error.inSoftware });
}

self.onmessage = ({ data }) => {
  switch (data.type) {
    case 'set-up':
      try {
        cells = createGlCells(data.canvas, { inSoftware: data.inSoftware, onLost: () => {
          lost = true;
          self.postMessage({ type: 'lost' });
        } });
      } catch (error) {
        fail(error);
      }
      break;
    case 'tables':
      if (failed) break;
      try {
        cells.useTables(data.glyphs, data.paletteRgb);
        self.postMessage({ type: 'ready', frames: typeof self.requestAnimationFrame === 'function' });
      } catch (error) {
        fail(error);
      }
      break;
    case 'draw':
      if (cells && !lost) cells.draw(data.bytes, 0, data.top, data.rows, data.hidden);
      break;
    case 'picture': {
      const rgba = cells && !lost ? cells.picture() : null;
      self.postMessage({ type: 'picture', id: data.id, rgba }, rgba ? [rgba.buffer] : []);
      break;
    }
    case 'frame-wanted':
      self.requestAnimationFrame(() => self.postMessage({ type: 'frame' }));
      break;
    case 'lose-context':
      cells?.loseContext();
      break;
    default:
      break;
  }
};

// The page's screen drawn beside the page: WebGL 2 on the canvas the page handed over (an
// OffscreenCanvas), from the rows of cells the page posts at each frame. The browser takes each
// frame drawn here to its compositor from this thread, so a frame costs the page's own thread
// only the post: drawn there, the canvas's upload, draw and the browser's commit of the changed
// canvas were a fifth of that thread over the show (platform/README.md, "One turn a frame").
//
// Messages from the page, in order:
//   { type: 'set-up', canvas, inSoftware }  as the page loads, beside the show's module
//   { type: 'tables', glyphs, paletteRgb }  once the module has loaded; the two answered
//     { type: 'ready' } or { type: 'failed', message, contextMade, inSoftware }
//   { type: 'draw', bytes, top, rows, hidden }  rows `top` to `top + rows` of cells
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
        self.postMessage({ type: 'ready' });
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
    case 'lose-context':
      cells?.loseContext();
      break;
    default:
      break;
  }
};

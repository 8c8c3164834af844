// What the page shows, read by the page's tests: the canvas's pixels, the glyphs and colours a
// screen may hold, the greetings of act 1, the figures a run reports (printed, not checked), and
// the probes a test runs inside the page.

import assert from 'node:assert/strict';
import fs from 'node:fs';

import { waitFor } from './browsers.mjs';
import { glyphHeader } from './native.mjs';

export const FRAME_WIDTH_PX = 640;
export const FRAME_HEIGHT_PX = 400;
export const PALETTE = [
  0x000000, 0x0000aa, 0x00aa00, 0x00aaaa, 0xaa0000, 0xaa00aa, 0xaa5500, 0xaaaaaa,
  0x555555, 0x5555ff, 0x55ff55, 0x55ffff, 0xff5555, 0xff55ff, 0xffff55, 0xffffff,
];
const GREETING = 'HELLO WORLD !!!';

// --- The canvas ------------------------------------------------------------------------------

// Every test reads the screen through the page's own reading of what its canvas shows (WebGL's
// or the 2D canvas's, read the same way): RGBA bytes, top row first.

// The canvas as 0xRRGGBB values, one a pixel.
export async function canvasPixels(tab) {
  return (await shownPicture(tab)).pixels;
}

// The canvas's pixels as canvasPixels gives them, with the cells and blink phase the module
// last let through, read in the same turn of the page.
export async function shownPicture(tab) {
  const read = await tab.evaluate(async () => {
    const base64 = (data) => {
      let text = '';
      for (let i = 0; i < data.length; i += 0x8000) {
        text += String.fromCharCode(...data.subarray(i, i + 0x8000));
      }
      return btoa(text);
    };
    // Asked in one task: the picture is of the cells shown.
    const shown = window.showPage.shown();
    const picture = window.showPage.picture();
    return { picture: base64(await picture), cells: base64(shown.cells),
      blinkHidden: shown.blinkHidden };
  });
  const rgba = Buffer.from(read.picture, 'base64');
  const pixels = new Uint32Array(FRAME_WIDTH_PX * FRAME_HEIGHT_PX);
  for (let i = 0; i < pixels.length; ++i) {
    pixels[i] = (rgba[i * 4] << 16) | (rgba[i * 4 + 1] << 8) | rgba[i * 4 + 2];
  }
  return { pixels, cells: Buffer.from(read.cells, 'base64'), blinkHidden: read.blinkHidden };
}

function colourCounts(pixels) {
  const counts = new Map();
  for (const pixel of pixels) counts.set(pixel, (counts.get(pixel) ?? 0) + 1);
  return counts;
}

export function glyphTable() {
  const text = fs.readFileSync(glyphHeader, 'utf8');
  const glyphs = [];
  for (const match of text.matchAll(/\{\{((?:0x[0-9A-Fa-f]{2},?\s*){8})\}\},?\s*\/\/ 0x([0-9A-Fa-f]{2})/g)) {
    glyphs[Number.parseInt(match[2], 16)] = match[1].split(',').map((byte) => Number.parseInt(byte, 16));
  }
  assert.equal(glyphs.filter(Boolean).length, 256, 'glyph table entries');
  return glyphs;
}

// The picture of `cells` (8,000 bytes: character, attribute) as 0xRRGGBB values, drawn here
// from the native glyph table and palette: the glyph's bit 7 is its left pixel, the
// foreground is the attribute's low four bits, the background the three above, and a cell
// with bit 7 set shows its background alone while the blink hides it.
export function pictureOfCells(cells, blinkHidden) {
  const glyphs = glyphTable();
  const pixels = new Uint32Array(FRAME_WIDTH_PX * FRAME_HEIGHT_PX);
  for (let cell = 0; cell < 4000; ++cell) {
    const glyph = glyphs[cells[cell * 2]];
    const attribute = cells[cell * 2 + 1];
    const hidden = blinkHidden && attribute >= 0x80;
    const left = (cell % 80) * 8;
    const top = Math.floor(cell / 80) * 8;
    for (let y = 0; y < 8; ++y) {
      for (let x = 0; x < 8; ++x) {
        const lit = !hidden && (glyph[y] & (0x80 >> x)) !== 0;
        pixels[(top + y) * FRAME_WIDTH_PX + left + x] =
          PALETTE[lit ? attribute & 0x0f : (attribute >> 4) & 0x07];
      }
    }
  }
  return pixels;
}

// How many pixels of `pixels` differ from `expected`, and where the first is.
export function differingPixels(pixels, expected) {
  let count = 0;
  let first = -1;
  for (let i = 0; i < pixels.length; ++i) {
    if (pixels[i] !== expected[i]) {
      ++count;
      if (first < 0) first = i;
    }
  }
  return { count, where: `x ${first % FRAME_WIDTH_PX}, y ${Math.floor(first / FRAME_WIDTH_PX)}` };
}

// A picture shownPicture read is the picture of its cells, to the pixel.
export function assertPictureOfCells(read, what) {
  const { count, where } = differingPixels(read.pixels, pictureOfCells(read.cells, read.blinkHidden));
  assert.equal(count, 0, `${what}: ${count} pixels differ from the picture of the cells shown, ` +
    `first at ${where}`);
}

// Every pixel of the screen: these texts in light grey on black, nothing else.
export function assertGreyTexts(pixels, texts) {
  const glyphs = glyphTable();
  const expected = new Uint32Array(pixels.length);
  for (const { row, column, text } of texts) {
    for (let i = 0; i < text.length; ++i) {
      const glyph = glyphs[text.charCodeAt(i)];
      const left = (column - 1 + i) * 8;
      const top = (row - 1) * 8;
      for (let y = 0; y < 8; ++y) {
        for (let x = 0; x < 8; ++x) {
          if (glyph[y] & (0x80 >> x)) expected[(top + y) * FRAME_WIDTH_PX + left + x] = 0xaaaaaa;
        }
      }
    }
  }
  const { count, where } = differingPixels(pixels, expected);
  assert.equal(count, 0, `${count} pixels differ from ${JSON.stringify(texts)}, first at ${where}`);
}

// The first greeting alone, at row 24, column 34.
export const FIRST_GREETING = { row: 24, column: 34, text: GREETING };
export const assertFirstGreeting = (pixels) => assertGreyTexts(pixels, [FIRST_GREETING]);

// After a restart: the canvas keeps the picture it had until the page's next frame, so the first
// greeting alone is waited for (the three seconds it stays alone are ample); the last mismatch
// is the failure.
export async function waitForFirstGreeting(tab, timeoutMs = 2500) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      assertFirstGreeting(await canvasPixels(tab));
      return;
    } catch (error) {
      if (Date.now() >= deadline) throw error;
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// How the run shared the page's thread: shown, not checked, since it depends on the machine.
export function report(what, figures) {
  console.log(`  ${what}: ${figures.yields} turns, the longest computing ` +
    `${figures.longestComputeMs.toFixed(1)} ms, ${figures.framesDrawn} frames drawn`);
}

// Large transitions and frames a second in each act the run reached.
export function reportActs(what, acts) {
  const parts = [];
  acts.forEach((act, i) => {
    // Left out: an act only just begun when the run ended after the one before it.
    if (act.durationMs < 1000) return;
    const seconds = act.durationMs / 1000;
    parts.push(`act ${i + 1} ${(act.largeTransitions / seconds).toFixed(2)} large/s ` +
      `(${act.largeTransitions} in ${seconds.toFixed(1)} s, ` +
      `${(act.framesDrawn / seconds).toFixed(1)} frames/s)`);
  });
  console.log(`  ${what}: ${parts.join('; ')}`);
}

// The greeting is up: some pixel is not black.
export const waitForGreeting = (tab) => waitFor(tab, async () => {
  const data = (await window.showPage.picture()).subarray(184 * 640 * 4, 192 * 640 * 4);
  return data.some((value, i) => i % 4 !== 3 && value !== 0);
}, null, 10000, 'the greeting');

// Scattered greetings: all fifteen colours besides black on the canvas, and no other colour. A
// step prints one greeting in a random colour, hundreds a second, so all appear within a second.
export async function waitForScatteredGreetings(tab) {
  const deadline = Date.now() + 20000;
  for (;;) {
    const counts = colourCounts(await canvasPixels(tab));
    for (const colour of counts.keys()) {
      assert.ok(PALETTE.includes(colour), `colour ${colour.toString(16)} is not in the palette`);
    }
    if (counts.size === PALETTE.length) return counts;
    assert.ok(Date.now() < deadline, `only ${counts.size} colours on the canvas`);
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}

// --- In the page: probes a test evaluates there or installs before the page loads ----------------

// In the page: the canvas and the module's clock, read twice a second apart. A pause is taken
// at the show's next clock call, so a step whose time had come when the key went down still
// puts its cells and is drawn at the next frame: the first reading waits three frames and
// 100 ms for it (Firefox once drew a greeting after the pause had been reported held).
export const readTwiceASecondApart = () => new Promise((resolve) => {
  const read = async () => {
    const position = window.showPage.player().position;
    const pixels = Array.from(await window.showPage.picture())
      .reduce((hash, value, i) => (hash * 31 + value + i) % 1000000007, 7);
    return { pixels, position };
  };
  const afterFrames = (frames, then) =>
    (frames === 0 ? then() : window.requestAnimationFrame(() => afterFrames(frames - 1, then)));
  afterFrames(3, () => setTimeout(async () => {
    const first = await read();
    setTimeout(async () => resolve([first, await read()]), 1000);
  }, 100));
});

// In the page: the milliseconds from the last key down until the canvas shows the colour band
// (at least three quarters of its 4,000 cells one colour all over, not black: blocks, where
// act 1 has only letters on black), or null after five seconds.
// In the page: the milliseconds from the input noteNextInput saw to the first animation frame
// whose canvas shows `want`, or null after 5 s. 'band' is act 2's colour band: 3,000 or more
// cells each one colour that is not black. 'blocks' is a picture of whole blocks (act 4's): all
// 4,000 cells each one colour, and not the picture the canvas showed at the input. 'changed' is
// any picture but the one at the input. A picture counts only once no jump is under way (a
// jump's frames are hidden until it lands).
export const msFromInputToPicture = (want) => new Promise((resolve) => {
  const read = () => window.showPage.picture();
  const counts = (data) => {
    let uniform = 0;
    let coloured = 0;
    for (let cell = 0; cell < 4000; ++cell) {
      const left = (cell % 80) * 8;
      const top = Math.floor(cell / 80) * 8;
      const first = (top * 640 + left) * 4;
      const colour = (data[first] << 16) | (data[first + 1] << 8) | data[first + 2];
      let same = true;
      for (let y = 0; y < 8 && same; ++y) {
        for (let x = 0; x < 8 && same; ++x) {
          const at = ((top + y) * 640 + left + x) * 4;
          same = ((data[at] << 16) | (data[at + 1] << 8) | data[at + 2]) === colour;
        }
      }
      if (same) ++uniform;
      if (same && colour !== 0) ++coloured;
    }
    return { uniform, coloured };
  };
  const shows = async () => {
    if (window.showPage.player().seeking) return false;
    const data = await read();
    if (want === 'changed') return data.some((value, i) => value !== window.testPictureAtInput[i]);
    const { uniform, coloured } = counts(data);
    if (want === 'band') return coloured >= 3000;
    return uniform === 4000 && data.some((value, i) => value !== window.testPictureAtInput[i]);
  };
  const look = async () => {
    const since = performance.now() - window.testInputAtMs;
    if (since >= 0 && await shows()) resolve(since);
    else if (since > 5000) resolve(null);
    else requestAnimationFrame(look);
  };
  look();
});

// In the page: note when the next key goes down or a pointer presses, and what the canvas showed
// just before.
export const noteNextInput = async () => {
  window.testInputAtMs = Infinity;
  window.testPictureAtInput = await window.showPage.picture();
  const note = () => {
    window.testInputAtMs = performance.now();
    document.removeEventListener('keydown', note, { capture: true });
    document.removeEventListener('pointerdown', note, { capture: true });
  };
  document.addEventListener('keydown', note, { capture: true });
  document.addEventListener('pointerdown', note, { capture: true });
};

// In the page, once it is ready: watches every picture the page puts on its canvas and keeps,
// for each, its time and how many of the 4,000 cells changed relative luminance (WCAG 2.x, each
// cell's mean over its 64 pixels) by a tenth or more with the darker state under 0.8: the
// frames the page actually drew, read back from the canvas apart from the module's own count.
export function watchDrawnFrames() {
  const linear = (v) => {
    const c = v / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  const known = new Map();
  const luminance = (data, at) => {
    const rgb = (data[at] << 16) | (data[at + 1] << 8) | data[at + 2];
    let value = known.get(rgb);
    if (value === undefined) {
      value = 0.2126 * linear(data[at]) + 0.7152 * linear(data[at + 1]) +
        0.0722 * linear(data[at + 2]);
      known.set(rgb, value);
    }
    return value;
  };
  let before = new Float64Array(4000);
  window.drawnFrames = [];
  window.showPage.watchFrames((data, atMs) => {
    const cells = new Float64Array(4000);
    for (let y = 0; y < 400; ++y) {
      for (let x = 0; x < 640; ++x) {
        cells[(y >> 3) * 80 + (x >> 3)] += luminance(data, (y * 640 + x) * 4) / 64;
      }
    }
    let flashing = 0;
    for (let i = 0; i < 4000; ++i) {
      if (Math.abs(cells[i] - before[i]) >= 0.1 && Math.min(cells[i], before[i]) < 0.8) ++flashing;
    }
    window.drawnFrames.push({ atMs, flashing });
    before = cells;
  });
}

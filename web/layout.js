// The screen's size on the page, worked out from the room there is: as large as fits at 4:3,
// or in whole device pixels per picture pixel when asked.

// The screen's cells, each a glyph of 8 x 8 pixels, and each two bytes in cell memory (the
// character, then its attribute).
export const COLUMNS = 80;
export const ROWS = 50;
export const GLYPH_HEIGHT_PX = 8;
export const ROW_CELL_BYTES = COLUMNS * 2;
export const FRAME_WIDTH_PX = COLUMNS * 8;
export const FRAME_HEIGHT_PX = ROWS * GLYPH_HEIGHT_PX;
// Each picture pixel is 1.2 times as tall as wide on a 4:3 monitor.
const PIXEL_ASPECT = (FRAME_WIDTH_PX * 3) / 4 / FRAME_HEIGHT_PX;

// The largest whole numbers of device pixels per picture pixel, across and down, that fit
// `width` x `height` CSS pixels at `ratio` device pixels per CSS pixel, the pair nearest the
// monitor's 4:3; null when not even one device pixel per picture pixel fits.
export function wholePixelScale(width, height, ratio) {
  let best = null;
  for (let across = 1; ; ++across) {
    const down = Math.max(1, Math.round(across * PIXEL_ASPECT));
    const size = { width: (FRAME_WIDTH_PX * across) / ratio, height: (FRAME_HEIGHT_PX * down) / ratio };
    if (size.width > width + 0.01 || size.height > height + 0.01) return best;
    best = { across, down, ...size };
  }
}

// The screen's size in CSS pixels in `width` x `height`: whole pixels if asked and they fit,
// else as large as fits at 4:3.
export function screenSize(width, height, { whole, ratio }) {
  const scale = whole ? wholePixelScale(width, height, ratio) : null;
  if (scale) return { width: scale.width, height: scale.height, whole: scale };
  const fitWidth = Math.min(width, (height * 4) / 3);
  return { width: fitWidth, height: (fitWidth * 3) / 4, whole: null };
}

// The control bar's height in whole CSS pixels, one more when that leaves an odd height over,
// so that the screen centred above it starts on a whole CSS pixel: Chromium paints a canvas half
// a pixel off a row lower than its box says, which puts whole pixels' every edge one off.
export function barHeightPx(barHeight, stageHeight, screenHeight) {
  let bar = Math.ceil(barHeight - 0.01);
  if ((stageHeight - Math.round(screenHeight) - bar) % 2 !== 0) bar += 1;
  return bar;
}

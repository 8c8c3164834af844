'use strict';
// Replays a terminal byte stream in xterm.js (headless) and checks cells against a list.
//
//   node check_screen.js FRAMES EXPECTED
//
// EXPECTED: a first line "size COLUMNS ROWS", then one line per cell to check:
// "ROW COLUMN CODEPOINT FOREGROUND BACKGROUND" (1-based; codepoint in hex), each colour "*" (any),
// "d" (the terminal's default), "p<index>" (palette entry) or "r<rrggbb>" (truecolor).
// Prints the first differences and exits 1 when any cell differs, 2 on bad input.

const fs = require('fs');
const path = require('path');

let Terminal;
try {
  ({ Terminal } = require('@xterm/headless'));
} catch (error) {
  console.error('@xterm/headless is not installed: run npm ci in ' + __dirname);
  process.exit(2);
}

function colorMatches(want, cell, which) {
  if (want === '*') return true;
  const isDefault = which === 'fg' ? cell.isFgDefault() : cell.isBgDefault();
  const isPalette = which === 'fg' ? cell.isFgPalette() : cell.isBgPalette();
  const isRgb = which === 'fg' ? cell.isFgRGB() : cell.isBgRGB();
  const value = which === 'fg' ? cell.getFgColor() : cell.getBgColor();
  if (want === 'd') return isDefault;
  if (want[0] === 'p') return isPalette && value === Number(want.slice(1));
  if (want[0] === 'r') return isRgb && value === parseInt(want.slice(1), 16);
  throw new Error('bad colour ' + want);
}

function describe(cell, which) {
  const value = which === 'fg' ? cell.getFgColor() : cell.getBgColor();
  if (which === 'fg' ? cell.isFgDefault() : cell.isBgDefault()) return 'd';
  if (which === 'fg' ? cell.isFgPalette() : cell.isBgPalette()) return 'p' + value;
  return 'r' + value.toString(16).padStart(6, '0');
}

function main() {
  const [framesPath, expectedPath] = process.argv.slice(2);
  if (!framesPath || !expectedPath) {
    console.error('usage: node ' + path.basename(__filename) + ' FRAMES EXPECTED');
    process.exit(2);
  }
  const lines = fs.readFileSync(expectedPath, 'utf8').split('\n').filter((l) => l.length > 0);
  const size = lines[0].split(' ');
  if (size[0] !== 'size') {
    console.error('expected file must start with "size COLUMNS ROWS"');
    process.exit(2);
  }
  const cols = Number(size[1]);
  const rows = Number(size[2]);
  const terminal = new Terminal({ cols, rows, scrollback: 1000, allowProposedApi: true });
  const frames = new Uint8Array(fs.readFileSync(framesPath));
  terminal.write(frames, () => {
    const buffer = terminal.buffer.active;
    const problems = [];
    if (buffer.baseY !== 0) problems.push('the screen scrolled ' + buffer.baseY + ' lines');
    if (terminal.modes.synchronizedOutputMode) problems.push('synchronized output left on');
    let checked = 0;
    const cell = buffer.getNullCell();
    for (const line of lines.slice(1)) {
      const [row, column, codepoint, fg, bg] = line.split(' ');
      const r = Number(row);
      const c = Number(column);
      buffer.getLine(r - 1).getCell(c - 1, cell);
      const chars = cell.getChars() === '' ? ' ' : cell.getChars();
      const want = String.fromCodePoint(parseInt(codepoint, 16));
      const wrong = [];
      if (chars !== want) wrong.push('glyph ' + JSON.stringify(chars) + ' not ' + JSON.stringify(want));
      if (!colorMatches(fg, cell, 'fg')) wrong.push('fg ' + describe(cell, 'fg') + ' not ' + fg);
      if (!colorMatches(bg, cell, 'bg')) wrong.push('bg ' + describe(cell, 'bg') + ' not ' + bg);
      if (cell.isBlink()) wrong.push('terminal blink on');
      if (wrong.length > 0) problems.push('cell (' + r + ', ' + c + '): ' + wrong.join(', '));
      ++checked;
    }
    if (problems.length > 0) {
      console.log(problems.slice(0, 12).join('\n'));
      if (problems.length > 12) console.log('... ' + problems.length + ' problems in all');
      process.exit(1);
    }
    console.log('checked ' + checked + ' cells of ' + cols + ' x ' + rows);
  });
}

main();

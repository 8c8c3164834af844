// The web page's tests: the module under Node against the native program, the audio worklet's
// synthesiser against the native one, and the page itself in two engines: headless Chromium
// driven by playwright-core, and headless Firefox driven through Marionette by marionette.mjs.
// Prints one line a test and then "N passed, N failed, N skipped".
//
// Environment: SHOW_NATIVE (build/show), SHOW_WEB_BUILD (build-web), SHOW_GLYPHS (the generated
// glyph header), CHROMIUM (else `chromium` on PATH), FIREFOX (else `firefox-esr` on PATH);
// SHOW_WEB_ONLY=chromium or firefox runs one engine's page tests, SHOW_WEB_GREP=TEXT only the
// tests whose names hold TEXT; SHOW_WEB_VERBOSE=1 also prints
// the largest difference between the native and the worklet's samples (0 on this machine).

import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

import { chromium } from 'playwright-core';

import { launchFirefox } from './firefox.mjs';
import { Keys } from './marionette.mjs';

import { LiveRenderer, StepTable, Synthesiser, RecordQueue, TIMER_HZ, makeRecord } from
  '../../web/tone-synth.js';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const nativeShow = process.env.SHOW_NATIVE ?? path.join(repo, 'build/show');
const webBuild = process.env.SHOW_WEB_BUILD ?? path.join(repo, 'build-web');
const pageDir = path.join(webBuild, 'page');
const glyphHeader = process.env.SHOW_GLYPHS ??
  path.join(repo, 'build-webhost/lib/platform/picture/generated/platform/picture/vga8_glyphs.h');

const FRAME_WIDTH_PX = 640;
const FRAME_HEIGHT_PX = 400;
const PALETTE = [
  0x000000, 0x0000aa, 0x00aa00, 0x00aaaa, 0xaa0000, 0xaa00aa, 0xaa5500, 0xaaaaaa,
  0x555555, 0x5555ff, 0x55ff55, 0x55ffff, 0xff5555, 0xff55ff, 0xffff55, 0xffffff,
];
const GREETING = 'HELLO WORLD !!!';

// --- A small runner --------------------------------------------------------------------------

const tests = [];
const test = (name, fn) => tests.push({ name, fn });
class Skip extends Error {}

function run(file, args, options = {}) {
  const result = spawnSync(file, args, { maxBuffer: 256 << 20, ...options });
  if (result.error) throw result.error;
  return result;
}

const nativeTraces = new Map();
function nativeTrace(...args) {
  const key = args.join(' ');
  if (!nativeTraces.has(key)) {
    const result = run(nativeShow, ['--trace', '-', ...args]);
    assert.equal(result.status, 0, `${nativeShow} --trace - ${key} failed`);
    nativeTraces.set(key, result.stdout);
  }
  return nativeTraces.get(key);
}

function toneRecords(trace) {
  return trace
    .toString('latin1')
    .split('\n')
    .filter((line) => line.startsWith('tone\t'))
    .map((line) => {
      const [, start, hz, ticks] = line.split('\t').map(Number);
      return makeRecord(start, hz, ticks);
    });
}

// --- The module under Node -------------------------------------------------------------------

test('the module under Node writes the native trace, byte for byte', () => {
  const expected = nativeTrace();
  const result = run('node', [path.join(webBuild, 'show.js'), '--trace', '-'], {
    env: { ...process.env, NODE_PATH: '/usr/share/nodejs' },
  });
  assert.equal(result.status, 0, result.stderr.toString());
  const text = expected.toString('latin1');
  assert.ok(text.startsWith('show-trace\t1\n') && text.endsWith('\nexit\t0\n'), 'native trace');
  assert.equal(result.stdout.length, expected.length, 'trace lengths differ');
  assert.ok(result.stdout.equals(expected), 'the traces differ');
});

test('the module under Node: a show it has no display for is a bad command line', () => {
  // Node has no terminal and no window: every run but the simulated one is status 2, told in
  // one line before anything opens.
  const cases = [
    { args: [], display: 'terminal' },
    { args: ['--live'], display: 'terminal' },
    { args: ['--steady', '--calm'], display: 'terminal' },
    { args: ['--window', '--live'], display: 'window' },
    { args: ['--window'], display: 'window' },
  ];
  for (const c of cases) {
    const result = run('node', [path.join(webBuild, 'show.js'), ...c.args], {
      env: { ...process.env, NODE_PATH: '/usr/share/nodejs' },
    });
    const what = `show.js ${c.args.join(' ')}`;
    assert.equal(result.status, 2, `${what}: status ${result.status}`);
    const lines = result.stderr.toString().trimEnd().split('\n');
    assert.equal(lines.length, 1, `${what}: ${result.stderr}`);
    assert.match(lines[0], new RegExp(`^textshow: this build has no ${c.display} display: `), what);
    assert.equal(result.stdout.length, 0, what);
  }
});

// --- The worklet's synthesiser against the native one ----------------------------------------

const soundSources = ['synthesiser.cpp', 'step_table.cpp', 'live_renderer.cpp', 'record_feed.cpp']
  .map((file) => path.join(repo, 'platform/sound', file));
let referenceBinary = null;

function referenceRenderer() {
  if (referenceBinary) return referenceBinary;
  if (!soundSources.every((file) => fs.existsSync(file))) {
    throw new Skip('the native synthesiser (platform/sound/) is not there');
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'show-web-test-'));
  const binary = path.join(dir, 'render_reference');
  execFileSync('c++', ['-std=c++20', '-O2', `-I${repo}`, '-o', binary,
    path.join(repo, 'tests/web/render_reference.cpp'), ...soundSources, '-pthread']);
  referenceBinary = binary;
  return binary;
}

function renderNative(args) {
  const out = path.join(path.dirname(referenceRenderer()), 'samples.f32');
  const result = run(referenceRenderer(), [...args, out], { input: nativeTrace() });
  assert.equal(result.status, 0, result.stderr.toString());
  const bytes = fs.readFileSync(out);
  return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
}

// render_reference.cpp's PlayerScript: the timeline of the moving buffers, standing while held,
// moved at the jump so that it is `jumpTo` there.
function playerTimeline({ holdAt, holdFor, jumpAt, jumpTo }) {
  const moving = (b) => {
    const m = b - Math.min(Math.max(b - holdAt, 0), holdFor);
    return Math.floor((m * 128 * TIMER_HZ * 1001) / (48000 * 1000)) + (m % 7) * 300;
  };
  return {
    held: (b) => b >= holdAt && b < holdAt + holdFor,
    now: (b) => moving(b) + (b >= jumpAt ? jumpTo - moving(jumpAt) : 0),
  };
}

// What render_reference.cpp does, with the worklet's code.
function renderPort(mode, { rateHz = 48000, buffers, stopAt = Infinity, jumpAt = Infinity,
  holdAt = Infinity, holdFor = 0, jumpTo = 0 }) {
  const records = toneRecords(nativeTrace());
  const out = new Float32Array(buffers * 128);
  const table = new StepTable();
  if (mode === 'log') {
    const synth = new Synthesiser(table);
    const queue = new RecordQueue();
    for (const record of records) queue.push(record);
    const cyclesPerSample = TIMER_HZ / rateHz;
    for (let b = 0; b < buffers; ++b) {
      synth.render(out.subarray(b * 128, (b + 1) * 128), queue, b * 128 * cyclesPerSample,
        cyclesPerSample);
    }
    return out;
  }
  const renderer = new LiveRenderer(48000, table);
  const handOverAhead = Math.trunc((60 * TIMER_HZ) / 1000);
  let next = 0;
  if (mode === 'player') {
    const timeline = playerTimeline({ holdAt, holdFor, jumpAt, jumpTo });
    for (let b = 0; b < buffers; ++b) {
      const now = timeline.now(b);
      if (b === jumpAt) {
        // As the page hands a jump over: the jump, then the records sounding at the target.
        renderer.jump(jumpTo);
        next = records.findIndex((record) => record.endCycles > jumpTo);
        while (next < records.length && records[next].startCycles <= jumpTo + handOverAhead) {
          renderer.add(records[next++]);
        }
      }
      while (next < records.length && records[next].startCycles <= now + handOverAhead) {
        renderer.add(records[next++]);
      }
      renderer.render(out.subarray(b * 128, (b + 1) * 128), now, timeline.held(b));
    }
    return out;
  }
  for (let b = 0; b < buffers; ++b) {
    const now = Math.floor((b * 128 * TIMER_HZ * 1001) / (48000 * 1000)) + (b % 7) * 300 +
      (b >= jumpAt ? 400000 : 0);
    while (b < stopAt && next < records.length && records[next].startCycles <= now + handOverAhead) {
      renderer.add(records[next++]);
    }
    if (b === stopAt) renderer.requestStop();
    renderer.render(out.subarray(b * 128, (b + 1) * 128), now);
  }
  return out;
}

test('the worklet renders the native synthesiser\'s samples', () => {
  // 30 s of act 1 and 2 at the native rate and at 44.1 kHz; the live renderer through drift,
  // jitter, a jump of the timeline (a resync) and the fade-out at the show's end; and through
  // the player's pause (a second held, 8 s in, mid-note) and a jump back from 13.2 s to 6 s,
  // told only after it happened (no held buffer before it).
  const player = { holdAt: 3000, holdFor: 375, jumpAt: 5300, jumpTo: 6 * TIMER_HZ };
  const cases = [
    { name: 'log at 48 kHz', mode: 'log', rateHz: 48000, buffers: 11250 },
    { name: 'log at 44.1 kHz', mode: 'log', rateHz: 44100, buffers: 10336 },
    { name: 'live', mode: 'live', buffers: 9000, stopAt: 8000, jumpAt: 5000 },
    { name: 'player', mode: 'player', buffers: 7000, ...player },
  ];
  const nativeArgs = (c) => {
    if (c.mode === 'log') return ['log', c.rateHz, c.buffers];
    if (c.mode === 'live') return ['live', c.buffers, c.stopAt, c.jumpAt];
    return ['player', c.buffers, c.holdAt, c.holdFor, c.jumpAt, c.jumpTo];
  };
  for (const c of cases) {
    const native = renderNative(nativeArgs(c).map(String));
    const port = renderPort(c.mode, c);
    assert.equal(port.length, native.length, `${c.name}: lengths`);
    let worst = 0;
    let worstAt = 0;
    let peak = 0;
    for (let i = 0; i < native.length; ++i) {
      const difference = Math.abs(native[i] - port[i]);
      if (difference > worst) [worst, worstAt] = [difference, i];
      peak = Math.max(peak, Math.abs(native[i]));
    }
    assert.ok(peak > 0.2, `${c.name}: the native rendering is silent (peak ${peak})`);
    assert.ok(worst <= 1e-6, `${c.name}: sample ${worstAt} differs by ${worst}`);
    if (process.env.SHOW_WEB_VERBOSE) console.log(`  ${c.name}: largest difference ${worst}`);
    if (c.mode === 'live') {
      const tail = native.subarray((c.stopAt + 10) * 128);
      assert.ok(tail.every((sample) => sample === 0), `${c.name}: sound after the fade-out`);
    }
    if (c.mode === 'player') {
      // Sounding when held, silent after the 5 ms fade until the timeline moves; silent after
      // the jump for the latency, then the note sounding at 6 s from its offset.
      const peakOf = (from, to) => native.subarray(from, to).reduce((m, v) => Math.max(m, Math.abs(v)), 0);
      const hold = c.holdAt * 128;
      assert.ok(peakOf(hold - 240, hold) > 0.2, `${c.name}: no note when the pause came`);
      assert.equal(peakOf(hold + 2 * 240, (c.holdAt + c.holdFor) * 128), 0, `${c.name}: sound while held`);
      assert.ok(peakOf((c.holdAt + c.holdFor) * 128, (c.holdAt + c.holdFor + 4) * 128) > 0.2,
        `${c.name}: the note did not go on after the pause`);
      const jump = c.jumpAt * 128;
      const latency = Math.round((LiveRenderer.LATENCY_CYCLES / TIMER_HZ) * 48000);
      assert.equal(peakOf(jump + 240, jump + latency - 128), 0, `${c.name}: sound before the target`);
      assert.ok(peakOf(jump + latency, jump + latency + 2400) > 0.2, `${c.name}: no note at the target`);
    }
  }
});

// --- The pages' server --------------------------------------------------------------------------

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.wasm': 'application/wasm',
};

// The page from a sub-path, as a static server would serve it (cacheable for a minute):
//   /textshow/  the page as built
//   /no-wasm/   the same without show_page.wasm
//   /slow/      the same with page.js sent 300 ms late, to show what loads beside it
// Every request is logged with the time it came and the time its answer went.
const PAGE_JS_DELAY_MS = 300;
function serve(root) {
  const requests = [];
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://localhost');
    const match = /^\/(textshow|no-wasm|slow)(\/.*)$/.exec(decodeURIComponent(url.pathname));
    if (!match) {
      response.writeHead(404).end();
      return;
    }
    const [, prefix, name] = match;
    const entry = { prefix, name, arrivedMs: performance.now(), sentMs: null };
    requests.push(entry);
    const file = path.join(root, name === '/' ? 'index.html' : name);
    if (!file.startsWith(root + path.sep) || (prefix === 'no-wasm' && name === '/show_page.wasm')) {
      response.writeHead(404, 'Not Found').end();
      return;
    }
    fs.readFile(file, (error, data) => {
      if (error) {
        response.writeHead(404, 'Not Found').end();
        return;
      }
      const send = () => {
        entry.sentMs = performance.now();
        response.writeHead(200, {
          'content-type': contentTypes[path.extname(file)] ?? 'application/octet-stream',
          'cache-control': 'max-age=60',
        }).end(data);
      };
      if (prefix === 'slow' && name === '/page.js') setTimeout(send, PAGE_JS_DELAY_MS);
      else send();
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    resolve({ server, requests, origin: `http://127.0.0.1:${server.address().port}` });
  }));
}

let pages = null;
async function pageServer() {
  pages ??= await serve(pageDir);
  return pages;
}

// --- Two engines behind one set of page operations ------------------------------------------
//
// A tab of either engine offers: evaluate(fn, arg), click(selector), press(key), screenshot()
// (PNG bytes of the viewport), close(), and `problems` (uncaught errors, where the engine
// tells them).

function findOnPath(name) {
  for (const dir of (process.env.PATH ?? '').split(':')) {
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {}
  }
  return null;
}

let chromiumBrowser = null;
async function openChromium() {
  if (chromiumBrowser) return chromiumBrowser;
  const executablePath = process.env.CHROMIUM ?? findOnPath('chromium');
  if (!executablePath) throw new Error('chromium is not on PATH (apt-get install -y chromium)');
  // Playwright adds --no-sandbox itself (the sandbox cannot start as root) and gives each
  // context a fresh profile.
  chromiumBrowser = await chromium.launch({
    executablePath,
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync',
      // Headless Chromium has no user to make a gesture for the sound: the click below is one,
      // but a machine without audio devices still needs this to start the context.
      '--autoplay-policy=no-user-gesture-required'],
  });
  return chromiumBrowser;
}

// A Chromium tab on `address` (a path under the server, or a whole URL); `context` takes
// Playwright's context options (viewport, reducedMotion, javaScriptEnabled, hasTouch ...).
async function chromiumTab(address, { context: contextOptions = {}, initScript = null } = {}) {
  const browser = await openChromium();
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 },
    ...contextOptions });
  const tab = await context.newPage();
  const problems = [];
  tab.on('pageerror', (error) => problems.push(error.message));
  if (initScript) await tab.addInitScript(initScript);
  const { origin } = await pageServer();
  await tab.goto(address.includes('://') ? address : `${origin}${address}`);
  return {
    engine: 'chromium',
    playwright: tab,
    problems,
    evaluate: (fn, arg) => tab.evaluate(fn, arg),
    click: (selector) => tab.click(selector),
    press: (key) => tab.keyboard.press(key),
    screenshot: () => tab.screenshot(),
    close: () => context.close(),
  };
}

let firefoxes = [];
function firefoxExecutable() {
  const executable = process.env.FIREFOX ?? findOnPath('firefox-esr') ?? findOnPath('firefox');
  if (!executable) throw new Skip('firefox-esr is not on PATH (apt-get install -y firefox-esr)');
  return executable;
}

// A Firefox, started once for each set of preferences; its one tab is the test's.
async function firefoxTab(address, { prefs = {}, width = 1000, height = 700 } = {}) {
  const key = JSON.stringify([prefs, width, height]);
  let entry = firefoxes.find((each) => each.key === key);
  if (!entry) {
    const executable = firefoxExecutable();
    entry = { key, instance: await launchFirefox({ executable, prefs, width, height }) };
    firefoxes.push(entry);
  }
  const client = entry.instance.client;
  const { origin } = await pageServer();
  await client.navigate(address.includes('://') ? address : `${origin}${address}`);
  return {
    engine: 'firefox',
    client,
    problems: [],
    evaluate: (fn, arg) => client.evaluate(fn, arg),
    click: (selector) => client.click(selector),
    press: (key) => client.press(key === 'Escape' ? Keys.Escape : key),
    screenshot: () => client.screenshot(),
    close: () => client.navigate('about:blank'),
  };
}

async function closeBrowsers() {
  if (chromiumBrowser) await chromiumBrowser.close();
  chromiumBrowser = null;
  for (const { instance } of firefoxes) await instance.close();
  firefoxes = [];
  if (pages) pages.server.close();
  pages = null;
}

const engines = { chromium: chromiumTab, firefox: firefoxTab };

// Polls `fn(arg)` in the tab until it returns something truthy.
async function waitFor(tab, fn, arg, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await tab.evaluate(fn, arg);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`${tab.engine}: timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const waitForState = (tab, state, timeoutMs) =>
  waitFor(tab, (s) => window.showPage?.state === s, state, timeoutMs, `state ${state}`);

// --- What the page shows ----------------------------------------------------------------------

// The canvas as 0xRRGGBB values, one a pixel.
async function canvasPixels(tab) {
  const base64 = await tab.evaluate(() => {
    const canvas = document.getElementById('screen');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let text = '';
    for (let i = 0; i < data.length; i += 0x8000) {
      text += String.fromCharCode(...data.subarray(i, i + 0x8000));
    }
    return btoa(text);
  });
  const rgba = Buffer.from(base64, 'base64');
  const pixels = new Uint32Array(FRAME_WIDTH_PX * FRAME_HEIGHT_PX);
  for (let i = 0; i < pixels.length; ++i) {
    pixels[i] = (rgba[i * 4] << 16) | (rgba[i * 4 + 1] << 8) | rgba[i * 4 + 2];
  }
  return pixels;
}

function colourCounts(pixels) {
  const counts = new Map();
  for (const pixel of pixels) counts.set(pixel, (counts.get(pixel) ?? 0) + 1);
  return counts;
}

function glyphTable() {
  const text = fs.readFileSync(glyphHeader, 'utf8');
  const glyphs = [];
  for (const match of text.matchAll(/\{\{((?:0x[0-9A-Fa-f]{2},?\s*){8})\}\},?\s*\/\/ 0x([0-9A-Fa-f]{2})/g)) {
    glyphs[Number.parseInt(match[2], 16)] = match[1].split(',').map((byte) => Number.parseInt(byte, 16));
  }
  assert.equal(glyphs.filter(Boolean).length, 256, 'glyph table entries');
  return glyphs;
}

// Every pixel of the screen: these texts in light grey on black, nothing else.
function assertGreyTexts(pixels, texts) {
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
  let wrong = 0;
  let first = -1;
  for (let i = 0; i < pixels.length; ++i) {
    if (pixels[i] !== expected[i]) {
      ++wrong;
      if (first < 0) first = i;
    }
  }
  const where = `x ${first % FRAME_WIDTH_PX}, y ${Math.floor(first / FRAME_WIDTH_PX)}`;
  assert.equal(wrong, 0, `${wrong} pixels differ from ${JSON.stringify(texts)}, first at ${where}`);
}

// The first greeting alone, at row 24, column 34.
const FIRST_GREETING = { row: 24, column: 34, text: GREETING };
const assertFirstGreeting = (pixels) => assertGreyTexts(pixels, [FIRST_GREETING]);

// How the run shared the page's thread: shown, not checked, since it depends on the machine.
function report(what, figures) {
  console.log(`  ${what}: ${figures.yields} turns, the longest computing ` +
    `${figures.longestComputeMs.toFixed(1)} ms, ${figures.framesDrawn} frames drawn`);
}

// Large transitions and frames a second in each act the run reached.
function reportActs(what, acts) {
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
const waitForGreeting = (tab) => waitFor(tab, () => {
  const canvas = document.getElementById('screen');
  const data = canvas.getContext('2d').getImageData(0, 184, 640, 8).data;
  return data.some((value, i) => i % 4 !== 3 && value !== 0);
}, null, 10000, 'the greeting');

// Scattered greetings: all fifteen colours besides black on the canvas, and no other colour. A
// step prints one greeting in a random colour, hundreds a second, so all appear within a second.
async function waitForScatteredGreetings(tab) {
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

const text = (tab, selector) =>
  tab.evaluate((s) => document.querySelector(s)?.textContent.trim() ?? null, selector);
// Shown: laid out with a size and not hidden by a panel's `hidden` or display: none.
const visible = (tab, selector) => tab.evaluate((s) => {
  const found = document.querySelector(s);
  if (!found) return false;
  const box = found.getBoundingClientRect();
  return box.width > 0 && box.height > 0 && getComputedStyle(found).visibility !== 'hidden';
}, selector);

// --- The player ---------------------------------------------------------------------------------

// In the page: the canvas and the module's clock, read twice a second apart.
const readTwiceASecondApart = () => new Promise((resolve) => {
  const canvas = document.getElementById('screen');
  const read = () => ({
    pixels: Array.from(canvas.getContext('2d').getImageData(0, 0, 640, 400).data)
      .reduce((hash, value, i) => (hash * 31 + value + i) % 1000000007, 7),
    position: window.showPage.player().position,
  });
  const first = read();
  setTimeout(() => resolve([first, read()]), 1000);
});

// In the page: the milliseconds from the last key down until the canvas shows the colour band
// (at least three quarters of its 4,000 cells one colour all over, not black: blocks, where
// act 1 has only letters on black), or null after five seconds.
const msFromKeyToBand = () => new Promise((resolve) => {
  const canvas = document.getElementById('screen');
  const band = () => {
    const data = canvas.getContext('2d').getImageData(0, 0, 640, 400).data;
    let blocks = 0;
    for (let cell = 0; cell < 4000; ++cell) {
      const left = (cell % 80) * 8;
      const top = Math.floor(cell / 80) * 8;
      const first = (top * 640 + left) * 4;
      const colour = (data[first] << 16) | (data[first + 1] << 8) | data[first + 2];
      let same = colour !== 0;
      for (let y = 0; y < 8 && same; ++y) {
        for (let x = 0; x < 8 && same; ++x) {
          const at = ((top + y) * 640 + left + x) * 4;
          same = ((data[at] << 16) | (data[at + 1] << 8) | data[at + 2]) === colour;
        }
      }
      if (same) ++blocks;
    }
    return blocks >= 3000;
  };
  const look = () => {
    const since = performance.now() - window.testKeyDownAtMs;
    if (band()) resolve(since);
    else if (since > 5000) resolve(null);
    else requestAnimationFrame(look);
  };
  look();
});

// In the page: note when the next key goes down.
const noteNextKeyDown = () => {
  window.testKeyDownAtMs = Infinity;
  document.addEventListener('keydown', () => {
    window.testKeyDownAtMs = performance.now();
  }, { once: true, capture: true });
};

// The lines of a trace up to the exit line, which ends it.
const lines = (trace) => trace.toString('latin1').replace(/\n$/, '').split('\n');
const jumpLines = (traceLines) => traceLines.flatMap((line, i) => {
  const match = /^jump\t(\d+)\t(\d+)$/.exec(line);
  return match ? [{ at: i, from: Number(match[1]), to: Number(match[2]) }] : [];
});

// Where in the native trace `tail` (what a page's trace has after a jump to virtual time `to`)
// goes on: every place the whole tail appears, from the last music string played before `to`
// to the first one played at or after it.
function nativeTailStarts(native, tail, to) {
  let from = 0;
  let until = native.length - 1;
  for (let i = 0; i < native.length; ++i) {
    if (!native[i].startsWith('play\t')) continue;
    if (Number(native[i].split('\t')[1]) < to) {
      from = i;
    } else {
      until = i;
      break;
    }
  }
  const starts = [];
  for (let i = from; i <= until; ++i) {
    if (tail.every((line, k) => native[i + k] === line)) starts.push(i);
  }
  return starts;
}

// --- The same checks in both engines ------------------------------------------------------------

for (const engine of Object.keys(engines)) {
  test(`${engine}: steady act 1 - the greeting, every colour, the worklet's records, the end, ` +
    'and again live, ended with Escape', async () => {
    const tab = await engines[engine]('/textshow/index.html?test-last-act=1&test-trace');
    try {
      await waitForState(tab, 'ready', 15000);
      assert.equal(await tab.evaluate(() => document.querySelector('input[value="steady"]').checked),
        true, 'steady is the default');
      assert.equal(await tab.evaluate(() => document.getElementById('calm').checked), false,
        'calm is off unless asked for');
      await tab.click('#start-button');
      await waitForState(tab, 'running', 10000);
      assert.equal(await tab.evaluate(() => window.showPage.sound), 'playing');

      await waitForGreeting(tab);
      assertFirstGreeting(await canvasPixels(tab));
      assert.equal(await tab.evaluate(() => window.showPage.recordsPosted), 0,
        'records during the three silent seconds');
      assert.match(await tab.evaluate(() => document.getElementById('screen').getAttribute('aria-label')),
        /act 1 of 4: HELLO WORLD/);

      await waitForScatteredGreetings(tab);
      await waitFor(tab, () => {
        const audio = window.showPage.audio;
        return audio.recordsReceived > 0 && audio.peak > 0.2;
      }, null, 10000, 'the worklet sounding');
      assert.equal((await tab.evaluate(() => window.showPage.audio)).contextState, 'running');

      await waitForState(tab, 'ended', 60000);
      assert.equal(await text(tab, '#ended-message'), 'The show has ended.');
      assert.equal(await text(tab, '#announce'), 'The show has ended.');
      assert.equal(await visible(tab, '#again-button'), true);
      assert.equal(await tab.evaluate(() => document.activeElement.id), 'again-button');
      assert.equal(await tab.evaluate(() => window.showPage.exitStatus), 0);

      const expected = nativeTrace('--test-last-act', '1');
      const trace = await tab.evaluate(() => window.showPage.trace());
      assert.ok(trace === expected.toString('latin1'), 'the page\'s trace differs from the native one');
      const records = toneRecords(expected).length;
      assert.equal(await tab.evaluate(() => window.showPage.recordsPosted), records);
      await waitFor(tab, (n) => window.showPage.audio.recordsReceived === n &&
        window.showPage.audio.fadedOut, records, 5000, 'every record in the worklet');
      report(`${engine} steady`, await tab.evaluate(() => window.showPage.run()));
      reportActs(`${engine} steady, calm off`, await tab.evaluate(() => window.showPage.acts()));
      assert.deepEqual(tab.problems, []);

      // Again, live this time, ended early with Escape. There the show's course depends on the
      // computer: the acts and the seek bar are not offered, and say why; n does nothing, space
      // pauses and r starts a new run.
      await tab.click('#again-button');
      await tab.click('input[value="live"]');
      await tab.click('#start-button');
      await waitForState(tab, 'running', 10000);
      const offers = await tab.evaluate(() => ['previous-button', 'next-button', 'seek', 'pause-button',
        'restart-button'].map((id) => document.getElementById(id).getAttribute('aria-disabled')));
      assert.deepEqual(offers, ['true', 'true', 'true', null, null]);
      assert.equal(await visible(tab, '#player-reason'), true);
      assert.match((await text(tab, '#player-reason')).replace(/\s+/g, ' '), /^Live pace: its course depends on this computer's speed, so only pause and restart work\.$/);
      assert.equal(await tab.evaluate(() => document.getElementById('next-button').getAttribute('aria-describedby')),
        'player-reason');
      await waitForGreeting(tab);
      assertFirstGreeting(await canvasPixels(tab));
      await waitForScatteredGreetings(tab);
      await waitFor(tab, () => window.showPage.audio.recordsReceived > 0, null, 10000,
        'records in the worklet');
      await tab.press('n');
      // Clicked where it is (no click of a driver's lands on a disabled control), the focus
      // staying on the canvas for the space below.
      await tab.evaluate(() => document.getElementById('next-button').click());
      await tab.press(' ');
      await waitFor(tab, () => window.showPage.player().held, null, 2000, 'the live pause');
      const [pausedBefore, pausedAfter] = await tab.evaluate(readTwiceASecondApart);
      assert.equal(pausedAfter.position, pausedBefore.position, 'the live clock moved while paused');
      assert.equal(pausedAfter.pixels, pausedBefore.pixels, 'the canvas moved while paused');
      assert.equal((await tab.evaluate(() => window.showPage.player())).act, 1, 'n jumped on the live pace');
      await tab.press(' ');
      await tab.press('r');
      // A new run: the first greeting alone again, for three seconds.
      await waitFor(tab, () => window.showPage.player().position < 1, null, 3000, 'the restart');
      await waitForGreeting(tab);
      assertFirstGreeting(await canvasPixels(tab));
      await tab.press('Escape');
      await waitForState(tab, 'ended', 10000);
      assert.equal(await text(tab, '#ended-message'), 'The show was stopped before its end.');
      assert.equal(await text(tab, '#announce'), 'The show was stopped before its end.');
      report(`${engine} live`, await tab.evaluate(() => window.showPage.run()));
      const liveTrace = await tab.evaluate(() => window.showPage.trace());
      assert.match(liveTrace, /^show-trace\t1\nplay\t\d+\tt 220\n/);
      assert.match(liveTrace, /\nexit\t0\n$/);
      // The restart alone, and the new run's trace after it.
      assert.deepEqual(liveTrace.match(/\njump\t\d+\t\d+\n/g)?.map((line) => line.split('\t')[2]), ['0\n']);
      assert.match(liveTrace, /\njump\t\d+\t0\nplay\t\d+\tt 220\n/);
      assert.deepEqual(tab.problems, []);
    } finally {
      await tab.close();
    }
  });

  test(`${engine}: with no audio device Start plays in silence within about a second`, async () => {
    // Firefox without a sound device never starts its audio context; Chromium always has one,
    // so there the context's resume() is made to hang as Firefox's does.
    const tab = engine === 'firefox'
      ? await firefoxTab('/textshow/index.html?test-last-act=1',
        { prefs: { 'media.cubeb.force_mock_context': false } })
      : await chromiumTab('/textshow/index.html?test-last-act=1', {
        initScript: () => {
          AudioContext.prototype.resume = () => new Promise(() => {});
        },
      });
    try {
      await waitForState(tab, 'ready', 15000);
      const clickedMs = Date.now();
      await tab.click('#start-button');
      await waitForState(tab, 'running', 3000);
      const waitedMs = Date.now() - clickedMs;
      assert.ok(waitedMs < 2500, `Start took ${waitedMs} ms`);
      assert.equal(await tab.evaluate(() => window.showPage.sound), 'silent');
      assert.match(await text(tab, '#notice'), /^No sound: .* the show plays in silence\.$/);
      assert.equal(await visible(tab, '#notice'), true);
      // The same show on the same timeline: the greeting, then the music's records handed over.
      await waitForGreeting(tab);
      assertFirstGreeting(await canvasPixels(tab));
      await waitFor(tab, () => window.showPage.run().recordsHanded > 0, null, 10000,
        'the show handing records over');
      await tab.press('Escape');
      await waitForState(tab, 'ended', 10000);
      assert.equal(await text(tab, '#ended-message'), 'The show was stopped before its end.');
      assert.deepEqual(tab.problems, []);
    } finally {
      await tab.close();
    }
  });

  test(`${engine}: whole pixels - each picture pixel is 2 x 2 screen pixels, in the screenshot`,
    async () => {
      // Two device pixels to a CSS pixel, and room for 1,280 x 800 of them under the controls.
      const address = '/textshow/index.html?test-last-act=1';
      const tab = engine === 'firefox'
        ? await firefoxTab(address, { prefs: { 'layout.css.devPixelsPerPx': '2.0' },
          width: 800, height: 600 })
        : await chromiumTab(address, { context: { deviceScaleFactor: 2 } });
      try {
        await waitForState(tab, 'ready', 15000);
        await tab.click('#start-button');
        await waitForState(tab, 'running', 10000);
        // The first greeting, paused: the picture holds still for the screenshot, however long
        // it takes.
        await waitForGreeting(tab);
        await tab.press(' ');
        await waitFor(tab, () => window.showPage.player().held, null, 2000, 'the pause');
        await tab.click('input[value="whole"]');
        const box = await waitFor(tab, () => {
          const scale = window.showPage.scale;
          const rect = document.getElementById('screen').getBoundingClientRect();
          return scale && { ...scale, x: rect.x, y: rect.y, width: rect.width, height: rect.height,
            ratio: devicePixelRatio };
        }, null, 5000, 'the whole-pixel size');
        assert.equal(box.width * box.ratio, FRAME_WIDTH_PX * box.across, JSON.stringify(box));
        assert.equal(box.height * box.ratio, FRAME_HEIGHT_PX * box.down, JSON.stringify(box));
        const screenshot = (await tab.screenshot()).toString('base64');
        // Compared in the page, which decodes the PNG: every device pixel of the screen's box
        // is the colour of the picture pixel it belongs to.
        const wrong = await tab.evaluate(async ({ png, box }) => {
          const picture = await createImageBitmap(await (await fetch(`data:image/png;base64,${png}`)).blob());
          const shot = new OffscreenCanvas(picture.width, picture.height).getContext('2d');
          shot.drawImage(picture, 0, 0);
          const left = Math.round(box.x * box.ratio);
          const top = Math.round(box.y * box.ratio);
          const width = 640 * box.across;
          const height = 400 * box.down;
          const seen = shot.getImageData(left, top, width, height).data;
          const canvas = document.getElementById('screen');
          const source = canvas.getContext('2d').getImageData(0, 0, 640, 400).data;
          let differing = 0;
          for (let y = 0; y < height; ++y) {
            for (let x = 0; x < width; ++x) {
              const from = (Math.floor(y / box.down) * 640 + Math.floor(x / box.across)) * 4;
              const at = (y * width + x) * 4;
              if (seen[at] !== source[from] || seen[at + 1] !== source[from + 1] ||
                  seen[at + 2] !== source[from + 2]) {
                ++differing;
              }
            }
          }
          return differing;
        }, { png: screenshot, box });
        assert.equal(wrong, 0, `${wrong} screen pixels differ from their picture pixel`);
        assert.deepEqual([box.across, box.down], [2, 2]);
        await tab.press('Escape');
        await waitForState(tab, 'ended', 10000);
      } finally {
        await tab.close();
      }
    });

  test(`${engine}: the player - space freezes the canvas, the clock and the sound, its button ` +
    'goes on, n shows act 2\'s band within a second, the seek bar\'s middle is the native ' +
    'state there', async () => {
    const tab = await engines[engine]('/textshow/index.html?test-last-act=3&test-trace');
    try {
      await waitForState(tab, 'ready', 15000);
      await tab.click('#start-button');
      await waitForState(tab, 'running', 10000);
      // The acts' starts (act 2's is checked against the trace below) and the whole show.
      const map = await tab.evaluate(() => window.showPage.map);
      assert.ok(map.actStarts[0] === 0 && map.actStarts.every((start, i) => i === 0 ||
        start > map.actStarts[i - 1] + 5) && map.end > 57 && map.end < 59, JSON.stringify(map));
      assert.match(await text(tab, '#time'), /^0:0\d \/ 0:58$/);
      await waitForScatteredGreetings(tab);

      // Paused while the greetings come: nothing moves, the page says so, the sound is silent.
      await tab.press(' ');
      await waitFor(tab, () => window.showPage.player().held && window.showPage.paused, null,
        2000, 'the pause');
      const [before, after] = await tab.evaluate(readTwiceASecondApart);
      assert.equal(after.pixels, before.pixels, 'the canvas moved while paused');
      assert.equal(after.position, before.position, 'the clock moved while paused');
      assert.ok(before.position > 3 && before.position < 10, JSON.stringify(before));
      const said = await tab.evaluate(() => ({
        title: document.title,
        label: document.getElementById('screen').getAttribute('aria-label'),
        announce: document.getElementById('announce').textContent,
        button: document.getElementById('pause-button').textContent,
      }));
      assert.match(said.title, /^Paused - textshow/, JSON.stringify(said));
      assert.match(said.label, /: paused at 0:0\d; act 1 of 4: HELLO WORLD/, JSON.stringify(said));
      assert.match(said.announce, /^Paused at 0:0\d\.$/, JSON.stringify(said));
      assert.equal(said.button, 'Play');
      assert.equal(await visible(tab, '#paused-note'), true);
      await waitFor(tab, () => window.showPage.audio.held && window.showPage.audio.recentPeak === 0,
        null, 2000, 'the worklet silent while paused');

      // Its button goes on: the clock, the canvas and the sound again.
      await tab.click('#pause-button');
      await waitFor(tab, (at) => window.showPage.player().position > at + 0.3, before.position,
        2000, 'the clock going on');
      assert.match(await tab.evaluate(() => document.title), /^textshow/);
      assert.equal(await visible(tab, '#paused-note'), false);
      await waitFor(tab, () => !window.showPage.audio.held && window.showPage.audio.recentPeak > 0.2,
        null, 3000, 'the worklet sounding again');

      // n: act 2's band within a second.
      await tab.evaluate(noteNextKeyDown);
      await tab.press('n');
      const bandMs = await tab.evaluate(msFromKeyToBand);
      assert.ok(bandMs !== null && bandMs < 1000, `act 2's band after ${bandMs} ms`);
      console.log(`  ${engine}: act 2's band ${bandMs.toFixed(0)} ms after n`);

      // The seek bar's middle, clicked: about 29 s, in act 3.
      await tab.click('#seek');
      const seekS = Number(await tab.evaluate(() => document.getElementById('seek').value));
      assert.ok(seekS > 27.7 && seekS < 30.3, `the bar's middle is ${seekS} s`);
      await waitFor(tab, () => !window.showPage.player().seeking, null, 3000, 'the seek');
      assert.match(await tab.evaluate(() => document.getElementById('seek').getAttribute('aria-valuetext')),
        /^0:(29|30) of 0:58, act 3$/);
      await waitForState(tab, 'ended', 30000);
      assert.equal(await tab.evaluate(() => window.showPage.exitStatus), 0);

      // The trace: the native one up to the first jump (the pause changed nothing), then from
      // act 2's start, then from the first clock call at or after the instant sought.
      const native = lines(nativeTrace('--test-last-act', '3'));
      const traced = lines(await tab.evaluate(() => window.showPage.trace()));
      const jumps = jumpLines(traced);
      assert.equal(jumps.length, 2, JSON.stringify(jumps));
      assert.deepEqual(traced.slice(0, jumps[0].at), native.slice(0, jumps[0].at),
        'the trace before the first jump');
      const act2 = Math.round(map.actStarts[1] * TIMER_HZ);
      assert.ok(Math.abs(jumps[0].to - act2) <= 1, JSON.stringify(jumps[0]));
      const fade = native.findIndex((line) => line.startsWith('screen\tact1-fade\t'));
      const segment = traced.slice(jumps[0].at + 1, jumps[1].at);
      assert.ok(segment.length > 20, `${segment.length} lines between the jumps`);
      assert.ok(segment.every((line, k) => line === native[fade + 1 + k]),
        'the trace after the jump to act 2 is not the native one from there');
      const target = seekS * TIMER_HZ;
      assert.ok(jumps[1].to >= target - 1 && jumps[1].to < target + TIMER_HZ / 100,
        `sought ${target} cycles, reached ${jumps[1].to}`);
      const tail = traced.slice(jumps[1].at + 1);
      assert.equal(tail.at(-1), 'exit\t0');
      const starts = nativeTailStarts(native, tail, jumps[1].to);
      assert.equal(starts.length, 1, `the tail after the seek (${tail.length} lines) is found ` +
        `${starts.length} times in the native trace`);
      assert.equal(starts[0] + tail.length, native.length);
      assert.deepEqual(tab.problems, []);
    } finally {
      await tab.close();
    }
  });
}

// --- Chromium alone: the page's layout, its edges and its loading ------------------------------

test('chromium: the panel warns of the flicker, loads in one go, and the screen fits at 4:3 over ' +
  'its controls', async () => {
  const { requests } = await pageServer();
  const before = requests.length;
  const tab = await chromiumTab('/slow/index.html');
  try {
    await waitForState(tab, 'ready', 15000);
    const layout = await tab.evaluate(() => {
      const box = document.getElementById('screen').getBoundingClientRect();
      const bar = document.getElementById('controls').getBoundingClientRect();
      return {
        width: box.width,
        height: box.height,
        bottom: box.bottom,
        barTop: bar.top,
        barBottom: bar.bottom,
        rendering: getComputedStyle(document.getElementById('screen')).imageRendering,
        viewport: [innerWidth, innerHeight],
        warning: document.querySelector('.warning').textContent.replace(/\s+/g, ' '),
        title: document.querySelector('h1').textContent,
        readyAtMs: window.showPage.readyAtMs,
      };
    });
    const json = JSON.stringify(layout);
    assert.ok(Math.abs(layout.width / layout.height - 4 / 3) < 0.01, json);
    // As large as the window allows at 4:3 above the control bar, which ends inside the window.
    const fit = Math.min(layout.viewport[0],
      ((layout.viewport[1] - (layout.barBottom - layout.barTop)) * 4) / 3);
    assert.ok(Math.abs(layout.width - fit) < 1, json);
    assert.ok(layout.bottom <= layout.barTop + 0.5 && layout.barBottom <= layout.viewport[1] + 0.5,
      json);
    assert.equal(layout.rendering, 'pixelated');
    assert.match(layout.warning, /steady pace the second act flickers rapidly over the whole screen; at the live pace the third and fourth acts flicker over most of it too/);
    assert.equal(layout.title, 'textshow');

    // Everything Start needs was asked for before page.js (held back 300 ms) arrived, each once,
    // the worklet's files included: a click starts the sound without fetching anything.
    await tab.click('#start-button');
    await waitForState(tab, 'running', 10000);
    const mine = requests.slice(before).filter((r) => r.prefix === 'slow');
    const pageJs = mine.find((r) => r.name === '/page.js');
    for (const name of ['/show_page.js', '/show_page.wasm', '/tone-worklet.js', '/tone-synth.js']) {
      const asked = mine.filter((r) => r.name === name);
      assert.equal(asked.length, 1, `${name} was asked for ${asked.length} times`);
      assert.ok(asked[0].arrivedMs < pageJs.sentMs, `${name} waited for page.js`);
    }
    let gzipped = 0;
    for (const name of new Set(mine.map((r) => r.name))) {
      gzipped += zlib.gzipSync(fs.readFileSync(path.join(pageDir, name === '/' ? 'index.html' : name))).length;
    }
    console.log(`  the page: ${(gzipped / 1000).toFixed(1)} kB gzipped in ${new Set(mine.map((r) => r.name)).size} ` +
      `files; Start enabled ${layout.readyAtMs.toFixed(0)} ms after the page began loading ` +
      `(page.js held back ${PAGE_JS_DELAY_MS} ms)`);
    await tab.press('Escape');
    await waitForState(tab, 'ended', 10000);
    assert.deepEqual(tab.problems, []);
  } finally {
    await tab.close();
  }
});

// Watches every picture the page puts on its canvas and keeps, for each, its time and how many
// of the 4,000 cells changed relative luminance (WCAG 2.x, each cell's mean over its 64
// pixels) by a tenth or more with the darker state under 0.8: the frames the page actually
// drew, measured apart from the module's own count.
function watchDrawnFrames() {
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
  const put = CanvasRenderingContext2D.prototype.putImageData;
  CanvasRenderingContext2D.prototype.putImageData = function (picture, ...rest) {
    const atMs = performance.now();
    const cells = new Float64Array(4000);
    const data = picture.data;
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
    return put.call(this, picture, ...rest);
  };
}

test('chromium: asked for reduced motion, calm is on and the second act keeps its large ' +
  'transitions to three a second', async () => {
  const tab = await chromiumTab('/textshow/index.html?test-last-act=2&test-trace',
    { context: { reducedMotion: 'reduce' }, initScript: watchDrawnFrames });
  try {
    await waitForState(tab, 'ready', 15000);
    assert.equal(await tab.evaluate(() => document.getElementById('calm').checked), true);
    assert.equal(await visible(tab, '#calm-reason'), true);
    await tab.click('#start-button');
    await waitForState(tab, 'running', 10000);
    assert.equal(await tab.evaluate(() => window.showPage.calm), true);
    await waitForState(tab, 'ended', 90000);
    assert.equal(await tab.evaluate(() => window.showPage.exitStatus), 0);
    // Calm changes what the page shows, never the show.
    const expected = nativeTrace('--test-last-act', '2');
    assert.ok(await tab.evaluate(() => window.showPage.trace()) === expected.toString('latin1'),
      'the calm page\'s trace differs from the native one');
    const acts = await tab.evaluate(() => window.showPage.acts());
    reportActs('chromium steady, calm on', acts);
    const colourBand = acts[1];
    const seconds = colourBand.durationMs / 1000;
    assert.ok(seconds > 10, JSON.stringify(colourBand));
    // Still a moving picture, but never more than three large changes in a second.
    assert.ok(colourBand.largeTransitions >= 2 * seconds, JSON.stringify(colourBand));
    assert.ok(colourBand.largeTransitions <= 3 * seconds + 1, JSON.stringify(colourBand));

    // The same from the pictures drawn: every two frames that each flash over more than a
    // quarter of the screen are a third of a second apart, less the few milliseconds between
    // the module's reading of the clock and the picture reaching the canvas (it rasterizes in
    // between; 331.7 ms was the closest seen).
    const drawn = await tab.evaluate(() => window.drawnFrames);
    const large = drawn.filter((frame) => frame.flashing > 1000);
    assert.ok(large.length >= 2 * seconds, `${large.length} large frames drawn`);
    for (let i = 1; i < large.length; ++i) {
      const apartMs = large[i].atMs - large[i - 1].atMs;
      assert.ok(apartMs >= 325, `large frames ${apartMs.toFixed(1)} ms apart at ${large[i].atMs.toFixed(0)} ms`);
    }
    console.log(`  drawn: ${drawn.length} frames, ${large.length} of them large, the closest two ` +
      `${Math.min(...large.slice(1).map((f, i) => f.atMs - large[i].atMs)).toFixed(0)} ms apart`);
    assert.deepEqual(tab.problems, []);
  } finally {
    await tab.close();
  }
});

// The whole show at both paces with calm, every act held to the calm rule; about two minutes,
// so only when asked for (SHOW_WEB_WHOLE_SHOW=1). Prints each act's figures.
test('chromium: calm through the whole show at both paces (SHOW_WEB_WHOLE_SHOW=1)', async () => {
  if (!process.env.SHOW_WEB_WHOLE_SHOW) throw new Skip('set SHOW_WEB_WHOLE_SHOW=1 to run it');
  for (const pace of ['steady', 'live']) {
    const tab = await chromiumTab('/textshow/index.html',
      { context: { reducedMotion: 'reduce' }, initScript: watchDrawnFrames });
    try {
      await waitForState(tab, 'ready', 15000);
      await tab.click(`input[value="${pace}"]`);
      await tab.click('#start-button');
      await waitForState(tab, 'ended', 150000);
      assert.equal(await tab.evaluate(() => window.showPage.exitStatus), 0);
      const acts = await tab.evaluate(() => window.showPage.acts());
      reportActs(`chromium ${pace}, calm on`, acts);
      for (const [i, act] of acts.entries()) {
        assert.ok(act.largeTransitions <= (3 * act.durationMs) / 1000 + 1, `act ${i + 1}: ${JSON.stringify(act)}`);
      }
      const large = (await tab.evaluate(() => window.drawnFrames)).filter((f) => f.flashing > 1000);
      for (let i = 1; i < large.length; ++i) {
        assert.ok(large[i].atMs - large[i - 1].atMs >= 325, `${pace}: large frames ` +
          `${(large[i].atMs - large[i - 1].atMs).toFixed(1)} ms apart at ${large[i].atMs.toFixed(0)} ms ` +
          `(${large[i - 1].flashing} and ${large[i].flashing} cells)`);
      }
    } finally {
      await tab.close();
    }
  }
});

test('chromium: full screen from its button and F; Escape leaves it before it ends the show',
  async () => {
    const tab = await chromiumTab('/textshow/index.html');
    try {
      await waitForState(tab, 'ready', 15000);
      await tab.click('#start-button');
      await waitForState(tab, 'running', 10000);
      await tab.click('#fullscreen-button');
      await waitFor(tab, () => document.fullscreenElement?.id === 'stage' &&
        document.getElementById('fullscreen-button').textContent === 'Leave full screen', null,
        5000, 'full screen');
      await tab.press('Escape');
      await waitFor(tab, () => document.fullscreenElement === null, null, 5000, 'leaving full screen');
      assert.equal(await tab.evaluate(() => window.showPage.state), 'running');
      await tab.press('f');
      await waitFor(tab, () => document.fullscreenElement?.id === 'stage', null, 5000, 'full screen by F');
      await tab.press('f');
      await waitFor(tab, () => document.fullscreenElement === null &&
        document.getElementById('fullscreen-button').textContent === 'Full screen', null, 5000,
        'leaving by F');
      await tab.playwright.waitForTimeout(600);
      await tab.press('Escape');
      await waitForState(tab, 'ended', 10000);
      assert.equal(await text(tab, '#ended-message'), 'The show was stopped before its end.');
      assert.deepEqual(tab.problems, []);
    } finally {
      await tab.close();
    }
  });

test('chromium: the keyboard alone reaches every control, starts and ends the show', async () => {
  const tab = await chromiumTab('/textshow/index.html');
  try {
    await waitForState(tab, 'ready', 15000);
    const focused = () => tab.evaluate(() => {
      const at = document.activeElement;
      return at.id || `${at.name}=${at.value}`;
    });
    const visited = [];
    for (let i = 0; i < 8 && !visited.includes('start-button'); ++i) {
      await tab.press('Tab');
      visited.push(await focused());
    }
    // Behind the panel the controls are out of reach; the panel's are all there.
    assert.deepEqual(visited, ['pace=steady', 'calm', 'start-button']);
    await tab.press('Enter');
    await waitForState(tab, 'running', 10000);
    assert.equal(await focused(), 'screen');
    // Then the controls under the screen, in order, each showing its focus.
    const inBar = [];
    for (let i = 0; i < 8; ++i) {
      await tab.press('Tab');
      const id = await focused();
      assert.equal(await tab.evaluate(() => getComputedStyle(document.activeElement).outlineStyle),
        'solid', `${id} shows no focus`);
      inBar.push(id);
    }
    assert.deepEqual(inBar, ['seek', 'end-button', 'pause-button', 'restart-button',
      'previous-button', 'next-button', 'size=fit', 'fullscreen-button']);
    // Each with its name, as assistive technology finds it.
    const named = [['slider', 'Position in the show'], ['button', 'End'], ['button', 'Pause'],
      ['button', 'Restart'], ['button', 'Previous act'], ['button', 'Next act'],
      ['radio', 'fit to the window'], ['button', 'Full screen']];
    for (const [role, name] of named) {
      assert.equal(await tab.playwright.getByRole(role, { name, exact: true }).count(), 1,
        `no ${role} named ${name}`);
    }
    assert.match(await tab.evaluate(() => document.getElementById('seek').getAttribute('aria-valuetext')),
      /^0:0\d of 0:58, act 1$/);

    // A focused control keeps the keys it takes: on the seek bar → seeks a second on (not the
    // next act), on a button space presses it (not a pause).
    for (let i = 0; i < 7; ++i) await tab.press('Shift+Tab');
    assert.equal(await focused(), 'seek');
    const before = await tab.evaluate(() => window.showPage.player().position);
    await tab.press('ArrowRight');
    await tab.press('ArrowRight');
    await waitFor(tab, () => !window.showPage.player().seeking, null, 3000, 'the seek');
    const moved = await tab.evaluate(() => window.showPage.player());
    assert.ok(moved.act === 1 && moved.position > before + 1.5 && moved.position < before + 3.5,
      `${before} s, then ${JSON.stringify(moved)}`);
    for (let i = 0; i < 3; ++i) await tab.press('Tab');
    assert.equal(await focused(), 'restart-button');
    await tab.press(' ');
    await waitFor(tab, () => window.showPage.player().position < 1, null, 3000, 'the restart');
    assert.equal(await tab.evaluate(() => window.showPage.paused), false);
    await tab.press('Tab');
    await tab.press('Tab');
    assert.equal(await focused(), 'next-button');
    await tab.press('Enter');
    await waitFor(tab, () => window.showPage.player().act === 2, null, 3000, 'act 2');
    for (let i = 0; i < 4; ++i) await tab.press('Shift+Tab');
    assert.equal(await focused(), 'end-button');
    await tab.press('Enter');
    await waitForState(tab, 'ended', 10000);
    assert.equal(await text(tab, '#announce'), 'The show was stopped before its end.');
    assert.equal(await tab.evaluate(() => document.querySelector('#announce').getAttribute('role')), 'status');
    assert.equal(await focused(), 'again-button');
    await tab.press('Enter');
    assert.equal(await focused(), 'start-button');
    assert.deepEqual(tab.problems, []);
  } finally {
    await tab.close();
  }
});

test('chromium: a phone - the text fits, the hint names the End button, a tap ends the show',
  async () => {
    const tab = await chromiumTab('/textshow/index.html', { context: {
      viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true,
    } });
    try {
      await waitForState(tab, 'ready', 15000);
      const overflow = await tab.evaluate(() => {
        const wide = [...document.querySelectorAll('#start *')].filter((e) => {
          const box = e.getBoundingClientRect();
          return box.width > 0 && (box.left < -0.5 || box.right > innerWidth + 0.5);
        }).map((e) => e.id || e.tagName);
        return { wide, scrollWidth: document.documentElement.scrollWidth, width: innerWidth };
      });
      assert.deepEqual(overflow.wide, [], JSON.stringify(overflow));
      assert.ok(overflow.scrollWidth <= overflow.width, JSON.stringify(overflow));
      assert.equal(await visible(tab, '.hint-touch'), true);
      assert.equal(await visible(tab, '.hint-keys'), false);
      await tab.playwright.tap('#start-button');
      await waitForState(tab, 'running', 10000);
      const box = await tab.evaluate(() => document.getElementById('screen').getBoundingClientRect().width);
      assert.ok(Math.abs(box - 390) < 1, `the screen is ${box} px wide`);
      await tab.playwright.tap('#end-button');
      await waitForState(tab, 'ended', 10000);
      assert.equal(await text(tab, '#ended-message'), 'The show was stopped before its end.');
      assert.deepEqual(tab.problems, []);
    } finally {
      await tab.close();
    }
  });

test('chromium: a fatal error ends the show with its message on the page and on the screen',
  async () => {
    // At the first pump call, right after the three seconds: the screen has the first greeting
    // only, and the cursor is at the start of row 25, where the message goes.
    const tab = await chromiumTab('/textshow/index.html?test-fatal-at-pump=1');
    try {
      await waitForState(tab, 'ready', 15000);
      await tab.click('#start-button');
      await waitForState(tab, 'ended', 20000);
      assert.equal(await tab.evaluate(() => window.showPage.exitStatus), 255);
      const message = 'Illegal function call in test hook at pump call 1';
      assert.equal(await text(tab, '#ended-message'), `The show stopped with an error: ${message}.`);
      assertGreyTexts(await canvasPixels(tab), [FIRST_GREETING, { row: 25, column: 1, text: message }]);
      assert.deepEqual(tab.problems, []);
    } finally {
      await tab.close();
    }
  });

test('chromium: what the page says when it cannot play', async () => {
  const noScript = async (tab) => {
    assert.equal(await visible(tab, '#start'), false);
    assert.equal(await visible(tab, '#controls'), false);
    const box = await tab.playwright.locator('noscript .panel-body').boundingBox();
    assert.ok(box, 'the message is not shown');
    const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
    assert.ok(Math.abs(x - 500) < 2 && Math.abs(y - 350) < 2, `the message is centred at ${x}, ${y}`);
    return tab.playwright.locator('noscript .panel-body').textContent();
  };
  const cases = [
    { what: 'no WebAssembly', initScript: 'delete window.WebAssembly;', message: /it has no WebAssembly\.$/ },
    { what: 'no Web Audio', initScript: 'delete window.AudioContext;', message: /it has no Web Audio\.$/ },
    { what: 'no worklets', initScript: 'delete window.AudioWorkletNode;', message: /it has no Web Audio worklets\.$/ },
    { what: 'no show_page.wasm', address: '/no-wasm/index.html',
      message: /^The show's program \(show_page\.wasm\) could not be downloaded: the server answered 404 Not Found\./ },
    { what: 'from a file', address: `file://${pageDir}/index.html`, selector: '#from-file',
      message: /served over HTTP.*python3 -m http\.server -d build-web\/page 8000.*http:\/\/localhost:8000\// },
    { what: 'no JavaScript', context: { javaScriptEnabled: false }, check: noScript,
      message: /needs JavaScript/ },
  ];
  for (const c of cases) {
    const tab = await chromiumTab(c.address ?? '/textshow/index.html',
      { initScript: c.initScript ?? null, context: c.context ?? {} });
    try {
      let said;
      if (c.check) {
        said = await c.check(tab);
      } else {
        const selector = c.selector ?? '#unsupported';
        await tab.playwright.waitForSelector(`${selector}:not([hidden])`, { timeout: 10000 });
        said = (await text(tab, selector)).replace(/\s+/g, ' ').replace(/^textshow /, '');
        assert.equal(await visible(tab, '#start-button'), false, c.what);
        assert.equal(await visible(tab, '#controls'), false, c.what);
      }
      assert.match(said.replace(/\s+/g, ' ').trim(), c.message, c.what);
      assert.doesNotMatch(said, /Aborted|ASSERTIONS|undefined/, c.what);
    } finally {
      await tab.close();
    }
  }
});
// --- Running them ----------------------------------------------------------------------------

let passed = 0;
let failed = 0;
let skipped = 0;
const only = process.env.SHOW_WEB_ONLY;
for (const { name, fn } of tests) {
  const engine = /^(chromium|firefox):/.exec(name)?.[1];
  if (only && engine && engine !== only) continue;
  if (process.env.SHOW_WEB_GREP && !name.includes(process.env.SHOW_WEB_GREP)) continue;
  const started = Date.now();
  try {
    await fn();
    ++passed;
    console.log(`ok ${name} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
  } catch (error) {
    if (error instanceof Skip) {
      ++skipped;
      console.log(`skip ${name}: ${error.message}`);
    } else {
      ++failed;
      console.log(`FAIL ${name}\n  ${String(error.stack ?? error).split('\n').join('\n  ')}`);
    }
  }
}
await closeBrowsers();
if (referenceBinary) fs.rmSync(path.dirname(referenceBinary), { recursive: true, force: true });
console.log(`${passed} passed, ${failed} failed${skipped ? `, ${skipped} skipped` : ''}`);
process.exit(failed > 0 ? 1 : 0);

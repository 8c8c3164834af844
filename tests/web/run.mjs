// The web page's tests: the module under Node against the native program, the audio worklet's
// synthesiser against the native one, and the page itself in headless Chromium driven by
// playwright-core. Prints one line a test and then "N passed, N failed, N skipped".
//
// Environment: SHOW_NATIVE (build/show), SHOW_WEB_BUILD (build-web), SHOW_GLYPHS (the generated
// glyph header), CHROMIUM (else `chromium` on PATH); SHOW_WEB_VERBOSE=1 also prints the largest
// difference between the native and the worklet's samples (0 on this machine).

import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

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

// What render_reference.cpp does, with the worklet's code.
function renderPort(mode, { rateHz = 48000, buffers, stopAt = Infinity, jumpAt = Infinity }) {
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
  // jitter, a jump of the timeline (a resync) and the fade-out at the show's end.
  const cases = [
    { name: 'log at 48 kHz', mode: 'log', rateHz: 48000, buffers: 11250 },
    { name: 'log at 44.1 kHz', mode: 'log', rateHz: 44100, buffers: 10336 },
    { name: 'live', mode: 'live', buffers: 9000, stopAt: 8000, jumpAt: 5000 },
  ];
  for (const c of cases) {
    const native = c.mode === 'log'
      ? renderNative(['log', String(c.rateHz), String(c.buffers)])
      : renderNative(['live', String(c.buffers), String(c.stopAt), String(c.jumpAt)]);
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
  }
});

// --- The page in headless Chromium -----------------------------------------------------------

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

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.wasm': 'application/wasm',
};

function serve(root) {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    const file = path.join(root, name === '/' ? 'index.html' : name);
    if (!file.startsWith(root + path.sep)) {
      response.writeHead(403).end();
      return;
    }
    fs.readFile(file, (error, data) => {
      if (error) {
        response.writeHead(404).end();
        return;
      }
      const type = contentTypes[path.extname(file)] ?? 'application/octet-stream';
      response.writeHead(200, { 'content-type': type, 'cache-control': 'no-store' }).end(data);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

let browser = null; // { context, profile, server, base }
async function openBrowser() {
  if (browser) return browser;
  const executablePath = process.env.CHROMIUM ?? findOnPath('chromium');
  if (!executablePath) throw new Error('chromium is not on PATH (apt-get install -y chromium)');
  const server = await serve(pageDir);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'show-web-profile-'));
  // Playwright adds --no-sandbox itself (the sandbox cannot start as root).
  const context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      // Headless Chromium has no user to make a gesture for the sound: the click below is one,
      // but a machine without audio devices still needs this to start the context.
      '--autoplay-policy=no-user-gesture-required'],
    viewport: { width: 1000, height: 700 },
  });
  browser = { context, profile, server, base: `http://127.0.0.1:${server.address().port}` };
  return browser;
}

async function closeBrowser() {
  if (!browser) return;
  await browser.context.close();
  browser.server.close();
  fs.rmSync(browser.profile, { recursive: true, force: true });
  browser = null;
}

async function openPage(query = '', initScript = null) {
  const { context, base } = await openBrowser();
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  if (initScript) await page.addInitScript(initScript);
  await page.goto(`${base}/index.html${query}`);
  return { page, problems };
}

// The canvas as 0xRRGGBB values, one a pixel.
async function canvasPixels(page) {
  const base64 = await page.evaluate(() => {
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

async function waitForState(page, state, timeoutMs) {
  await page.waitForFunction((s) => window.showPage?.state === s, state, { timeout: timeoutMs });
}

// The greeting is up: some pixel is not black.
async function waitForGreeting(page) {
  await page.waitForFunction(() => {
    const canvas = document.getElementById('screen');
    const data = canvas.getContext('2d').getImageData(0, 184, 640, 8).data;
    return data.some((value, i) => i % 4 !== 3 && value !== 0);
  }, null, { timeout: 10000, polling: 'raf' });
}

// Scattered greetings: all fifteen colours besides black on the canvas, and no other colour. A
// step prints one greeting in a random colour, hundreds a second, so all appear within a second.
async function waitForScatteredGreetings(page) {
  const deadline = Date.now() + 20000;
  for (;;) {
    const counts = colourCounts(await canvasPixels(page));
    for (const colour of counts.keys()) {
      assert.ok(PALETTE.includes(colour), `colour ${colour.toString(16)} is not in the palette`);
    }
    if (counts.size === PALETTE.length) return counts;
    assert.ok(Date.now() < deadline, `only ${counts.size} colours on the canvas`);
    await page.waitForTimeout(250);
  }
}

test('the start panel warns of the flicker, and the screen fills the page at 4:3 with sharp pixels', async () => {
  const { page, problems } = await openPage();
  await waitForState(page, 'ready', 15000);
  const layout = await page.evaluate(() => {
    const canvas = document.getElementById('screen');
    const box = canvas.getBoundingClientRect();
    return {
      width: box.width,
      height: box.height,
      rendering: getComputedStyle(canvas).imageRendering,
      viewport: [innerWidth, innerHeight],
      warning: document.querySelector('.warning').textContent,
      title: document.querySelector('h1').textContent,
    };
  });
  assert.ok(Math.abs(layout.width / layout.height - 4 / 3) < 0.01, JSON.stringify(layout));
  // Scaled to the page: as large as the window allows at 4:3.
  const fit = Math.min(layout.viewport[0], (layout.viewport[1] * 4) / 3);
  assert.ok(Math.abs(layout.width - fit) < 1, JSON.stringify(layout));
  assert.equal(layout.rendering, 'pixelated');
  assert.match(layout.warning, /the second act flickers rapidly/);
  assert.equal(layout.title, 'textshow');
  assert.deepEqual(problems, []);
  await page.close();
});

test('steady: the greeting, the scattered greetings, the sound and exactly the native act 1',
  async () => {
    const { page, problems } = await openPage('?test-last-act=1&test-trace');
    await waitForState(page, 'ready', 15000);
    assert.equal(await page.isChecked('input[value="steady"]'), true, 'steady is the default');
    await page.click('#start-button');
    await waitForState(page, 'running', 10000);

    await waitForGreeting(page);
    assertFirstGreeting(await canvasPixels(page));
    const silent = await page.evaluate(() => window.showPage.recordsPosted);
    assert.equal(silent, 0, 'records during the three silent seconds');

    await waitForScatteredGreetings(page);
    await page.waitForFunction(() => {
      const audio = window.showPage.audio;
      return audio.recordsReceived > 0 && audio.peak > 0.2;
    }, null, { timeout: 10000 });
    assert.equal((await page.evaluate(() => window.showPage.audio)).contextState, 'running');

    await waitForState(page, 'ended', 60000);
    assert.equal(await page.textContent('#ended-message'), 'The show has ended.');
    assert.equal(await page.isVisible('#again-button'), true);
    assert.equal(await page.evaluate(() => window.showPage.exitStatus), 0);

    const expected = nativeTrace('--test-last-act', '1');
    const trace = await page.evaluate(() => window.showPage.trace());
    assert.ok(trace === expected.toString('latin1'), 'the page\'s trace differs from the native one');
    const records = toneRecords(expected).length;
    assert.equal(await page.evaluate(() => window.showPage.recordsPosted), records);
    await page.waitForFunction((n) => window.showPage.audio.recordsReceived === n &&
      window.showPage.audio.fadedOut, records, { timeout: 5000 });
    report('steady', await page.evaluate(() => window.showPage.run()));
    assert.deepEqual(problems, []);

    // Again, live this time, ended early with Escape.
    await page.click('#again-button');
    await page.check('input[value="live"]');
    await page.click('#start-button');
    await waitForState(page, 'running', 10000);
    await waitForGreeting(page);
    assertFirstGreeting(await canvasPixels(page));
    await waitForScatteredGreetings(page);
    await page.waitForFunction(() => window.showPage.audio.recordsReceived > 0, null,
      { timeout: 10000 });
    await page.keyboard.press('Escape');
    await waitForState(page, 'ended', 10000);
    assert.equal(await page.textContent('#ended-message'), 'The show was stopped before its end.');
    report('live', await page.evaluate(() => window.showPage.run()));
    const liveTrace = await page.evaluate(() => window.showPage.trace());
    assert.match(liveTrace, /^show-trace\t1\nplay\t\d+\tt 220\n/);
    assert.match(liveTrace, /\nexit\t0\n$/);
    assert.deepEqual(problems, []);
    await page.close();
  });

test('a fatal error ends the show with its message on the page and on the screen', async () => {
  // At the first pump call, right after the three seconds: the screen has the first greeting
  // only, and the cursor is at the start of row 25, where the message goes.
  const { page, problems } = await openPage('?test-fatal-at-pump=1');
  await waitForState(page, 'ready', 15000);
  await page.click('#start-button');
  await waitForState(page, 'ended', 20000);
  assert.equal(await page.evaluate(() => window.showPage.exitStatus), 255);
  const message = 'Illegal function call in test hook at pump call 1';
  assert.equal(await page.textContent('#ended-message'),
    `The show stopped with an error: ${message}.`);
  assertGreyTexts(await canvasPixels(page), [FIRST_GREETING, { row: 25, column: 1, text: message }]);
  assert.deepEqual(problems, []);
  await page.close();
});

test('without WebAssembly or Web Audio the page says so', async () => {
  const cases = [
    { remove: 'WebAssembly', message: /it has no WebAssembly\.$/ },
    { remove: 'AudioContext', message: /it has no Web Audio\.$/ },
    { remove: 'AudioWorkletNode', message: /it has no Web Audio worklets\.$/ },
  ];
  for (const c of cases) {
    const { page } = await openPage('', `delete window.${c.remove};`);
    await waitForState(page, 'unsupported', 10000);
    assert.match(await page.textContent('#unsupported-message'), c.message, c.remove);
    assert.equal(await page.isVisible('#start-button'), false, c.remove);
    await page.close();
  }
});

// --- Running them ----------------------------------------------------------------------------

let passed = 0;
let failed = 0;
let skipped = 0;
for (const { name, fn } of tests) {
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
await closeBrowser();
if (referenceBinary) fs.rmSync(path.dirname(referenceBinary), { recursive: true, force: true });
console.log(`${passed} passed, ${failed} failed${skipped ? `, ${skipped} skipped` : ''}`);
process.exit(failed > 0 ? 1 : 0);

// The browsers and the server the page's tests drive: a static server for the built page, a
// tab of either engine (headless Chromium through playwright-core, headless Firefox through
// Marionette, firefox.mjs) behind one set of page operations, and the operations every page
// test uses on a tab. closeBrowsers() ends every browser and the server; firefox.mjs also
// ends its browsers and removes their profiles when the run exits or is signalled.
//
// Environment: CHROMIUM (else `chromium` on PATH), FIREFOX (else `firefox-esr` or `firefox` on
// PATH).

import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import zlib from 'node:zlib';

import { chromium } from 'playwright-core';

import { launchFirefox } from './firefox.mjs';
import { Keys } from './marionette.mjs';
import { launchWebKit } from './webkit.mjs';
import { pageDir } from './native.mjs';
import { Skip } from './runner.mjs';

// --- The pages' server --------------------------------------------------------------------------

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.wasm': 'application/wasm',
  '.svg': 'image/svg+xml',
};

// The page from a sub-path, as a static server would serve it (cacheable for a minute):
//   /textshow/  the page as built
//   /no-wasm/   the same without show_page.wasm
//   /slow/      the same with page.js sent 300 ms late, to show what loads beside it
//   /strict/    the same under the strictest security policy the page works with
//   /no-wasm-policy/ under the same policy without 'wasm-unsafe-eval'
// Every request is logged with the time it came and the time its answer went.
export const PAGE_JS_DELAY_MS = 300;
export const STRICT_POLICY = "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; " +
  "style-src 'self'; img-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'";
const policies = {
  strict: STRICT_POLICY,
  'no-wasm-policy': STRICT_POLICY.replace(" 'wasm-unsafe-eval'", ''),
};
function serve(root) {
  const requests = [];
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://localhost');
    const match = /^\/(textshow|no-wasm|slow|strict|no-wasm-policy)(\/.*)$/.exec(decodeURIComponent(url.pathname));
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
      // Compressed when the browser takes it, as a static server set up for the page would.
      const gzip = /\bgzip\b/.test(request.headers['accept-encoding'] ?? '');
      const send = () => {
        entry.sentMs = performance.now();
        response.writeHead(200, {
          'content-type': contentTypes[path.extname(file)] ?? 'application/octet-stream',
          'cache-control': 'max-age=60',
          vary: 'accept-encoding',
          ...(gzip ? { 'content-encoding': 'gzip' } : {}),
          ...(policies[prefix] ? { 'content-security-policy': policies[prefix] } : {}),
        }).end(gzip ? zlib.gzipSync(data) : data);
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
export async function pageServer() {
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

// One Chromium for each way of compositing: `software` (the tests': no GPU, so a WebGL canvas is
// read back to the compositor on the page's main thread each frame it changes) or `gpu` (as on
// a computer or phone with a graphics processor, SwiftShader standing in for it).
const chromiumBrowsers = new Map();
const COMPOSITING_ARGS = {
  software: ['--disable-gpu'],
  gpu: ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist',
    '--enable-gpu-rasterization'],
};
export function chromiumPath() {
  const executablePath = process.env.CHROMIUM ?? findOnPath('chromium');
  if (!executablePath) throw new Error('chromium is not on PATH (apt-get install -y chromium)');
  return executablePath;
}

async function openChromium(compositing) {
  if (chromiumBrowsers.has(compositing)) return chromiumBrowsers.get(compositing);
  const executablePath = chromiumPath();
  // Playwright adds --no-sandbox itself (the sandbox cannot start as root) and gives each
  // context a fresh profile.
  const browser = await chromium.launch({
    executablePath,
    headless: true,
    args: [...COMPOSITING_ARGS[compositing], '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync',
      // Headless Chromium has no user to make a gesture for the sound: the click below is one,
      // but a machine without audio devices still needs this to start the context.
      '--autoplay-policy=no-user-gesture-required'],
  });
  chromiumBrowsers.set(compositing, browser);
  return browser;
}

// A Chromium tab on `address` (a path under the server, or a whole URL); `context` takes
// Playwright's context options (viewport, reducedMotion, javaScriptEnabled, hasTouch ...);
// `cpuSlowdown` slows the tab's CPU that many times; `compositing` is 'software' or 'gpu'.
export async function chromiumTab(address, { context: contextOptions = {}, initScript = null,
  cpuSlowdown = 1, compositing = 'software' } = {}) {
  const browser = await openChromium(compositing);
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 },
    ...contextOptions });
  const tab = await context.newPage();
  const problems = [];
  tab.on('pageerror', (error) => problems.push(error.message));
  // What the browser itself warns of on the console (a preload not used, a policy broken).
  const warnings = [];
  tab.on('console', (message) => {
    if (message.type() === 'warning' || message.type() === 'error') warnings.push(message.text());
  });
  if (initScript) await tab.addInitScript(initScript);
  // A slower computer (Lighthouse's phone is 4 times slower than the machine it runs on).
  if (cpuSlowdown !== 1) {
    const session = await context.newCDPSession(tab);
    await session.send('Emulation.setCPUThrottlingRate', { rate: cpuSlowdown });
  }
  const { origin } = await pageServer();
  await tab.goto(address.includes('://') ? address : `${origin}${address}`);
  return {
    engine: 'chromium',
    playwright: tab,
    problems,
    warnings,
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
export async function firefoxTab(address, { prefs = {}, width = 1000, height = 700 } = {}) {
  const key = JSON.stringify([prefs, width, height]);
  let entry = firefoxes.find((each) => each.key === key);
  if (!entry) {
    const executable = firefoxExecutable();
    entry = { key, instance: await launchFirefox({ executable, prefs, width, height }) };
    firefoxes.push(entry);
  }
  return driverTab('firefox', entry.instance.client, address);
}

// The one tab of a browser driven through WebDriver's commands (Marionette's or W3C's), on
// `address`.
async function driverTab(engine, client, address) {
  const { origin } = await pageServer();
  await client.navigate(address.includes('://') ? address : `${origin}${address}`);
  return {
    engine,
    client,
    problems: [],
    evaluate: (fn, arg) => client.evaluate(fn, arg),
    click: (selector) => client.click(selector),
    press: (key) => client.press(key === 'Escape' ? Keys.Escape : key),
    screenshot: () => client.screenshot(),
    close: () => client.navigate('about:blank'),
  };
}

// A WebKitGTK (MiniBrowser through WebKitWebDriver, on its own X server), started once; its
// one tab is the test's. Skipped where Debian's webkit2gtk-driver or Xvfb is missing.
let webkit = null;
export async function webkitTab(address) {
  webkit ??= await launchWebKit();
  if (webkit.missing) throw new Skip(`${webkit.missing} (apt-get install -y webkit2gtk-driver xvfb)`);
  return driverTab('webkit', webkit.client, address);
}

export async function closeBrowsers() {
  if (webkit?.close) await webkit.close();
  webkit = null;
  for (const browser of chromiumBrowsers.values()) await browser.close();
  chromiumBrowsers.clear();
  for (const { instance } of firefoxes) await instance.close();
  firefoxes = [];
  if (pages) pages.server.close();
  pages = null;
}

export const engines = { chromium: chromiumTab, firefox: firefoxTab };

// --- Operations on a tab of either engine -------------------------------------------------------

// Polls `fn(arg)` in the tab until it returns something truthy.
export async function waitFor(tab, fn, arg, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await tab.evaluate(fn, arg);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`${tab.engine}: timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Until the page's state (window.showPage.state) is `state`.
export const waitForState = (tab, state, timeoutMs) =>
  waitFor(tab, (s) => window.showPage?.state === s, state, timeoutMs, `state ${state}`);

// The text of the first element `selector` finds, trimmed, or null where it finds none.
export const text = (tab, selector) =>
  tab.evaluate((s) => document.querySelector(s)?.textContent.trim() ?? null, selector);
// Shown: laid out with a size and not hidden by a panel's `hidden` or display: none.
export const visible = (tab, selector) => tab.evaluate((s) => {
  const found = document.querySelector(s);
  if (!found) return false;
  const box = found.getBoundingClientRect();
  return box.width > 0 && box.height > 0 && getComputedStyle(found).visibility !== 'hidden';
}, selector);

// Opens a tab (`opening`, the promise of one), runs `body` on it and closes it, however `body`
// ends.
export async function withTab(opening, body) {
  const tab = await opening;
  try {
    await body(tab);
  } finally {
    await tab.close();
  }
}

// Presses Start once the page is ready for it.
export async function pressStart(tab) {
  await waitForState(tab, 'ready', 15000);
  await tab.click('#start-button');
}

// What the page says of a show stopped before its end.
export const STOPPED_EARLY = 'The show was stopped before its end.';

// After the show was told to stop: it ends within ten seconds, and the page says it was stopped.
export async function waitForStoppedEarly(tab) {
  await waitForState(tab, 'ended', 10000);
  assert.equal(await text(tab, '#ended-message'), STOPPED_EARLY);
}

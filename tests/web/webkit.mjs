// WebKitGTK for the page's tests: Debian's webkit2gtk-driver (WebKitWebDriver) starting its
// MiniBrowser on a private X server (Xvfb) of its own, driven through webdriver.mjs. Everything
// started here is ended when the run exits or is signalled.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';

import { WebDriver } from './webdriver.mjs';

export const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

const children = new Set();
const killAll = () => {
  for (const child of children) {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {}
  }
  children.clear();
};
process.on('exit', killAll);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(signal, () => {
    killAll();
    process.kill(process.pid, signal);
  });
}

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A program in its own process group, so that killing it ends what it started too.
function start(file, args, env = process.env, extraFds = []) {
  const child = spawn(file, args, { detached: true, env,
    stdio: ['ignore', 'ignore', 'pipe', ...extraFds] });
  children.add(child);
  child.stderrText = '';
  child.stderr.on('data', (data) => {
    child.stderrText = (child.stderrText + data.toString()).slice(-4000);
  });
  child.once('exit', () => children.delete(child));
  return child;
}

function stop(child) {
  try {
    process.kill(-child.pid, 'SIGKILL');
  } catch {}
  children.delete(child);
}

// Xvfb on a display number it picks itself (-displayfd), listening on no network.
async function startXvfb() {
  const child = start('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'],
    process.env, ['pipe']);
  const display = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb gave no display in 10 s: ${child.stderrText}`)), 10000);
    child.stdio[3].on('data', (data) => {
      text += data.toString();
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(`:${text.trim()}`);
      }
    });
    child.once('exit', (code) => reject(new Error(`Xvfb exited with ${code}: ${child.stderrText}`)));
  });
  return { child, display };
}

// A port free on 127.0.0.1 now.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Starts Xvfb, WebKitWebDriver on loopback and a session of MiniBrowser; resolves with
// { client, close() }. `env` adds to the browser's environment (PULSE_SERVER, say).
export async function launchWebKit({ env = {} } = {}) {
  for (const [what, file] of [['Xvfb', '/usr/bin/Xvfb'], ['WebKitWebDriver', '/usr/bin/WebKitWebDriver'],
    ['MiniBrowser', MINIBROWSER]]) {
    if (!fs.existsSync(file)) return { missing: `${what} (${file}) is not installed` };
  }
  const xvfb = await startXvfb();
  const port = await freePort();
  const driver = start('/usr/bin/WebKitWebDriver', [`--port=${port}`, '--host=local'],
    { ...process.env, ...env, DISPLAY: xvfb.display });
  const close = async (client) => {
    if (client) await Promise.race([client.quit().catch(() => {}), delay(3000)]);
    stop(driver);
    stop(xvfb.child);
  };
  try {
    let client = null;
    const deadline = Date.now() + 15000;
    while (!client) {
      try {
        client = await WebDriver.newSession(port, {
          'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] },
        });
      } catch (error) {
        if (driver.exitCode !== null || Date.now() > deadline) throw error;
        await delay(100);
      }
    }
    return { client, close: () => close(client) };
  } catch (error) {
    await close(null);
    throw new Error(`${error.message}\n${driver.stderrText.trim().split('\n').slice(-5).join('\n')}`);
  }
}

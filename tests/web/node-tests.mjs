// The module under Node (build-web/show.js): the native trace byte for byte, and a bad command
// line for every show it has no display for.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { nativeBuild, nativeTrace, pageDir, run, webBuild } from './native.mjs';
import { test } from './runner.mjs';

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

// The page's act-starts.bin, made under Node by the web build, is the state the native player
// reaches at each act's start and at each of act 2's step states (the native tests check that
// a player taking those bytes goes on as the simulated trace does), byte for byte.
test('the act starts the page ships are the native ones, byte for byte', () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'act-starts-'));
  try {
    const file = path.join(folder, 'native.bin');
    const result = run(path.join(nativeBuild, 'tests/core/act_starts_bytes'), [file]);
    assert.equal(result.status, 0, result.stderr.toString());
    const shipped = fs.readFileSync(path.join(pageDir, 'act-starts.bin'));
    const native = fs.readFileSync(file);
    assert.equal(shipped.length, native.length, 'lengths differ');
    assert.ok(shipped.equals(native), 'the act starts differ');
    // The body's first byte, after the 20 of the header, counts the act starts of acts 2 to 4
    // and act 2's step states.
    assert.ok(shipped[20] > 3, `${shipped[20]} states, no step states among them`);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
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

// The native program and its trace, which the page's tests hold the web build to: where the
// builds are, running a program, the native trace of a command line (run once each) and the
// trace's lines.
//
// Environment: SHOW_NATIVE (build/show), SHOW_WEB_BUILD (build-web), SHOW_GLYPHS (the generated
// glyph header).

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { makeRecord } from '../../web/tone-synth.js';

export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const nativeShow = process.env.SHOW_NATIVE ?? path.join(repo, 'build/show');
// The native build's folder, beside its show.
export const nativeBuild = path.dirname(nativeShow);
export const webBuild = process.env.SHOW_WEB_BUILD ?? path.join(repo, 'build-web');
export const pageDir = path.join(webBuild, 'page');
export const glyphHeader = process.env.SHOW_GLYPHS ??
  path.join(repo, 'build-webhost/lib/platform/picture/generated/platform/picture/vga8_glyphs.h');

// Runs `file` to its end; its output (up to 256 MiB) and status are the result's.
export function run(file, args, options = {}) {
  const result = spawnSync(file, args, { maxBuffer: 256 << 20, ...options });
  if (result.error) throw result.error;
  return result;
}

// The native program's trace of a command line, as bytes; run once for each.
const nativeTraces = new Map();
export function nativeTrace(...args) {
  const key = args.join(' ');
  if (!nativeTraces.has(key)) {
    const result = run(nativeShow, ['--trace', '-', ...args]);
    assert.equal(result.status, 0, `${nativeShow} --trace - ${key} failed`);
    nativeTraces.set(key, result.stdout);
  }
  return nativeTraces.get(key);
}

// The tone lines of a trace, as the records the worklet plays.
export function toneRecords(trace) {
  return trace
    .toString('latin1')
    .split('\n')
    .filter((line) => line.startsWith('tone\t'))
    .map((line) => {
      const [, start, hz, ticks] = line.split('\t').map(Number);
      return makeRecord(start, hz, ticks);
    });
}

// The lines of a trace up to the exit line, which ends it.
export const lines = (trace) => trace.toString('latin1').replace(/\n$/, '').split('\n');
export const jumpLines = (traceLines) => traceLines.flatMap((line, i) => {
  const match = /^jump\t(\d+)\t(\d+)$/.exec(line);
  return match ? [{ at: i, from: Number(match[1]), to: Number(match[2]) }] : [];
});

// Where in the native trace `tail` (what a page's trace has after a jump to virtual time `to`)
// goes on: every place the whole tail appears, from the last music string played before `to`
// to the first one played at or after it.
export function nativeTailStarts(native, tail, to) {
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

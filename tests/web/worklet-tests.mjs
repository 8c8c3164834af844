// The audio worklet's synthesiser (web/tone-synth.js) against the native one: the native
// platform/sound/ sources built into render_reference (render_reference.cpp) and the worklet's
// code, fed the same records, must give the same samples.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { LiveRenderer, StepTable, Synthesiser, RecordQueue, TIMER_HZ } from
  '../../web/tone-synth.js';

import { nativeTrace, repo, run, toneRecords } from './native.mjs';
import { Skip, test } from './runner.mjs';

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

// render_reference.cpp's timeline after `b` buffers: a clock 0.1 % fast, jittering by up to
// 1,800 cycles.
const driftingTimeline = (b) =>
  Math.floor((b * 128 * TIMER_HZ * 1001) / (48000 * 1000)) + (b % 7) * 300;

// render_reference.cpp's PlayerScript: the timeline of the moving buffers, standing while held,
// moved at the jump so that it is `jumpTo` there.
function playerTimeline({ holdAt, holdFor, jumpAt, jumpTo }) {
  const moving = (b) => driftingTimeline(b - Math.min(Math.max(b - holdAt, 0), holdFor));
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
    const now = driftingTimeline(b) + (b >= jumpAt ? 400000 : 0);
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

// The processor of web/tone-worklet.js under Node: AudioWorkletGlobalScope's few names stood in
// for, the context's time moved by the test a render quantum a call.
async function workletProcessor() {
  let registered = null;
  globalThis.sampleRate = 48000;
  globalThis.currentTime = 0;
  globalThis.AudioWorkletProcessor = class {
    constructor() {
      this.port = { postMessage() {}, onmessage: null };
    }
  };
  globalThis.registerProcessor = (name, processorClass) => {
    registered = processorClass;
  };
  await import(`../../web/tone-worklet.js?node=${Date.now()}`);
  const processor = new registered();
  const wave = [];
  return {
    post: (data) => processor.port.onmessage({ data }),
    // One render quantum at the context's time, the timeline `timelineAt(time)`.
    quantum() {
      const out = new Float32Array(128);
      processor.process([], [[out]]);
      wave.push(...out);
      globalThis.currentTime += 128 / 48000;
    },
    wave,
  };
}

test('the worklet starts the note at a jump\'s target whole, wherever the quantum falls', async () => {
  // At the target, as at an act's start: a note of 12 ticks (20.6 ms), a rest of 12, a long
  // note. The sound must begin where the timeline puts the target, and the first note last
  // its length. Before, it began at the first render quantum past the target, up to 2.7 ms late.
  const TICK = 2048;
  const cyclesPerSample = TIMER_HZ / 48000;
  const records = (start) => new Float64Array([
    start, 880, 12, 0,
    start + 12 * TICK, 0, 12, 2,
    start + 24 * TICK, 440, 60, 0,
  ]);
  const worst = [];
  // The jump at a different phase against the quanta each time.
  for (const phaseSamples of [0, 17, 64, 101, 127]) {
    const worklet = await workletProcessor();
    worklet.post({ type: 'start' });
    // A note sounding before the jump, on a timeline that began 2 s before the context's 0.
    worklet.post({ type: 'records', records: new Float64Array([0, 262, 2000, 0]) });
    const timelineOffset = 2 * TIMER_HZ;
    worklet.post({ type: 'anchor', timelineCycles: timelineOffset, contextTime: 0, held: false });
    for (let q = 0; q < 100; ++q) worklet.quantum();
    // The jump, told while the timeline is held, as the page tells it; then the timeline moves
    // on from the target at a context time within a quantum.
    const target = 30 * TIMER_HZ;
    worklet.post({ type: 'anchor', timelineCycles: target, contextTime: globalThis.currentTime, held: true });
    worklet.post({ type: 'jump', toCycles: target });
    worklet.post({ type: 'records', records: records(target) });
    for (let q = 0; q < 3; ++q) worklet.quantum();
    const movesAt = globalThis.currentTime + phaseSamples / 48000;
    worklet.post({ type: 'anchor', timelineCycles: target, contextTime: movesAt, held: false });
    const jumpedAtSample = worklet.wave.length;
    for (let q = 0; q < 120; ++q) worklet.quantum();

    // Where the target sounds: the latency after the context time the timeline moved on.
    const expected = (movesAt * 48000) + LiveRenderer.LATENCY_CYCLES / cyclesPerSample;
    const after = worklet.wave.slice(jumpedAtSample);
    const firstSound = after.findIndex((v) => Math.abs(v) > 0.125) + jumpedAtSample;
    // The first edge crosses the half level within a sample of where it lies.
    assert.ok(Math.abs(firstSound - expected) <= 1.5,
      `phase ${phaseSamples}: the note began at sample ${firstSound}, the target is at ${expected.toFixed(2)}`);
    worst.push(Math.abs(firstSound - expected));
    // Whole: 12 ticks of sound, then the rest.
    const noteSamples = (12 * TICK) / cyclesPerSample;
    const rest = worklet.wave.slice(firstSound, firstSound + Math.round(2 * noteSamples));
    const lastLoud = rest.findLastIndex((v, i) => i < noteSamples + 48 && Math.abs(v) > 0.125);
    assert.ok(Math.abs(lastLoud - noteSamples) <= 30,
      `phase ${phaseSamples}: the note sounded ${lastLoud} samples of ${noteSamples.toFixed(1)}`);
  }
  if (process.env.SHOW_WEB_VERBOSE) console.log(`  onset errors (samples): ${worst.join(' ')}`);
});

// Removes render_reference and its samples, where a test built them.
export function removeReferenceRenderer() {
  if (referenceBinary) fs.rmSync(path.dirname(referenceBinary), { recursive: true, force: true });
}

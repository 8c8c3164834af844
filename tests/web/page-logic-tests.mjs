// The page's own logic under Node, without a document: the built page's modules (their
// show-data.js made by the build) imported as the page imports them.

import assert from 'node:assert/strict';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { lines, nativeTrace, pageDir } from './native.mjs';
import { test } from './runner.mjs';

const load = (name) => import(pathToFileURL(path.join(pageDir, name)).href);

test('page logic: every module imports without a document, and the page waits to be started',
  async () => {
    assert.equal(typeof globalThis.document, 'undefined');
    for (const name of ['page.js', 'keys.js', 'timeline.js', 'layout.js', 'sound.js', 'program.js',
      'screen.js', 'cells-gl.js']) {
      await load(name);
    }
    assert.equal(typeof (await load('page.js')).startPage, 'function');
  });

test('page logic: the build\'s map of the steady show is the native program\'s', async () => {
  const { ACT_COUNT, SHOW_MAP, TIMER_HZ } = await load('show-data.js');
  const whole = lines(nativeTrace());
  assert.equal(whole.filter((line) => /^screen\tact\d-scene\t/.test(line)).length, ACT_COUNT);
  assert.equal(SHOW_MAP.actStartCycles.length, ACT_COUNT);
  assert.equal(SHOW_MAP.actStartCycles[0], 0);
  // Each act's start is where the native program jumps to start there.
  for (let act = 2; act <= ACT_COUNT; ++act) {
    const jump = lines(nativeTrace('--act', String(act))).find((line) => line.startsWith('jump\t'));
    assert.equal(jump, `jump\t0\t${SHOW_MAP.actStartCycles[act - 1]}`, `act ${act}`);
  }
  // The end: after the last music played, within the last song's final second.
  const lastPlay = Number(whole.findLast((line) => line.startsWith('play\t')).split('\t')[1]);
  assert.ok(SHOW_MAP.endCycles > lastPlay && SHOW_MAP.endCycles - lastPlay < TIMER_HZ,
    `${lastPlay} then ${SHOW_MAP.endCycles}`);
  SHOW_MAP.actStartCycles.forEach((cycles, i) =>
    assert.equal(SHOW_MAP.actStarts[i], cycles / TIMER_HZ));
  assert.equal(SHOW_MAP.end, SHOW_MAP.endCycles / TIMER_HZ);
});

test('page logic: the keys, with and without a focused control, in and out of full screen',
  async () => {
    const { keyAction } = await load('keys.js');
    const { COMMANDS } = await load('show-data.js');
    const running = { running: true };
    const cases = [
      // [what, event, action (undefined: not the page's key)]
      ['space pauses', { key: ' ' }, 'pause'],
      ['held space pauses once', { key: ' ', repeat: true }, null],
      ['q ends the show', { key: 'q' }, 'stop'],
      ['Q too', { key: 'Q' }, 'stop'],
      ['Escape ends the show', { key: 'Escape' }, 'stop'],
      ['Escape leaves full screen first', { key: 'Escape', fullscreen: true }, 'leave-fullscreen'],
      ['the Escape that left full screen ends nothing', { key: 'Escape', sinceFullscreenMs: 100 },
        undefined],
      ['→ is the next act', { key: 'ArrowRight' }, COMMANDS.nextAct],
      ['p the act before', { key: 'p' }, COMMANDS.previousAct],
      ['Home the restart', { key: 'Home' }, COMMANDS.restart],
      [', five seconds back', { key: ',' }, COMMANDS.stepBack],
      ['. five on', { key: '.' }, COMMANDS.stepForward],
      ['F full screen', { key: 'F' }, 'fullscreen'],
      ['a held F once', { key: 'f', repeat: true }, undefined],
      ['Ctrl+R is the browser\'s', { key: 'r', modified: true }, undefined],
      ['a focused button keeps space', { key: ' ', focus: 'button' }, undefined],
      ['and Enter', { key: 'Enter', focus: 'button' }, undefined],
      ['but not n', { key: 'n', focus: 'button' }, COMMANDS.nextAct],
      ['the seek bar keeps its arrows', { key: 'ArrowRight', focus: 'range' }, undefined],
      ['but not space', { key: ' ', focus: 'range' }, 'pause'],
      ['a radio button its arrows', { key: 'ArrowLeft', focus: 'radio' }, undefined],
      ['keys wait for the show', { key: 'n', running: false }, undefined],
      ['q too', { key: 'q', running: false }, undefined],
    ];
    for (const [what, event, action] of cases) {
      const decided = keyAction({ ...running, ...event });
      assert.deepEqual(decided?.action, action, what);
      // What the page takes from the show's keys, it keeps from the browser's scrolling.
      if (decided && typeof action === 'number') assert.equal(decided.prevent, true, what);
    }
  });

test('page logic: the time, the act and the seek bar\'s keys', async () => {
  const { actAt, actLabel, clock, positionWords, seekKeyTarget } = await load('timeline.js');
  const { SHOW_MAP } = await load('show-data.js');
  assert.deepEqual([0, 9.99, 59.5, 61, 600, -3].map(clock),
    ['0:00', '0:09', '0:59', '1:01', '10:00', '0:00']);
  const [, two, three, four] = SHOW_MAP.actStarts;
  assert.deepEqual([0, two - 0.001, two, three, four, SHOW_MAP.end].map((s) => actAt(SHOW_MAP, s)),
    [1, 1, 2, 3, 4, 4]);
  assert.match(actLabel(0), /^act 1 of 4: HELLO WORLD/);
  assert.match(actLabel(4), /^act 4 of 4: two thousand particles/);
  assert.deepEqual(positionWords(29.4, SHOW_MAP), { time: '0:29 / 0:58', valueText: '0:29 of 0:58, act 3' });
  assert.deepEqual(positionWords(75, null), { time: '1:15', valueText: '1:15, live' });
  const end = SHOW_MAP.end;
  const keys = [['ArrowRight', 10, 11], ['ArrowDown', 10, 9], ['PageUp', 10, 15],
    ['PageDown', 3, 0], ['ArrowUp', end - 0.5, end], ['Home', 30, 0], ['End', 3, end],
    ['Enter', 3, undefined]];
  for (const [key, now, to] of keys) assert.equal(seekKeyTarget(key, now, end), to, `${key} at ${now}`);
});

test('page logic: the hand-off to the worklet - records in order before a jump, anchors every ' +
  '100 ms and at once on a hold, nothing from a silent run', async () => {
  const { ANCHOR_EVERY_MS, WorkletHandOff } = await load('sound.js');
  const sent = [];
  let nowMs = 1000;
  const timeline = { held: false, timelineCycles: 5, contextTime: 0.5 };
  const handOff = new WorkletHandOff((message, transfer) => sent.push({ ...message, transfer }),
    () => nowMs);
  const types = () => sent.splice(0).map((m) => m.type);
  handOff.start();
  handOff.record(10, 440, 2, 0);
  handOff.record(20, 220, 3, 0);
  assert.deepEqual(types(), ['start'], 'records wait for a turn');
  handOff.turn(() => timeline);
  const [records, anchor] = sent;
  assert.deepEqual(Array.from(records.records), [10, 440, 2, 0, 20, 220, 3, 0]);
  assert.deepEqual(records.transfer, [records.records.buffer]);
  assert.deepEqual(anchor, { type: 'anchor', ...timeline, transfer: [] });
  assert.equal(handOff.recordsPosted, 2);
  sent.length = 0;
  nowMs += ANCHOR_EVERY_MS - 1;
  handOff.turn(() => timeline);
  assert.deepEqual(types(), [], 'an anchor too soon');
  handOff.turn(() => ({ ...timeline, held: true }));
  assert.deepEqual(types(), ['anchor'], 'the hold at once');
  nowMs += ANCHOR_EVERY_MS;
  handOff.turn(() => ({ ...timeline, held: true }));
  assert.deepEqual(types(), ['anchor']);
  // A jump: the old timeline's records go first, then the jump, then an anchor at once.
  handOff.record(30, 110, 1, 0);
  handOff.jump(99);
  handOff.turn(() => timeline);
  assert.deepEqual(types(), ['records', 'jump', 'anchor']);
  handOff.record(40, 110, 1, 0);
  handOff.stop();
  assert.deepEqual(types(), ['records', 'stop']);
  assert.equal(handOff.recordsPosted, 4);

  const silent = new WorkletHandOff(null, () => nowMs);
  silent.start();
  silent.record(10, 440, 2, 0);
  silent.turn(() => assert.fail('a silent run reads no timeline'));
  silent.jump(5);
  silent.stop();
  assert.equal(silent.recordsPosted, 0);
});

test('page logic: the module\'s figures read as laid out, and a policy forbidding WebAssembly ' +
  'told apart from a damaged program', async () => {
  const { actFigures, forbiddenByPolicy, runStats } = await load('program.js');
  const { ACT_COUNT, ACT_FIGURES, RUN_STATS } = await load('show-data.js');
  const heap = new Float64Array(64).map((_, i) => i);
  const module = { HEAPF64: heap, _web_stats: () => 8 * 4, _web_act_figures: () => 8 * 20 };
  assert.deepEqual(runStats(module), { yields: 4, longestComputeMs: 5, framesDrawn: 6, recordsHanded: 7 });
  const acts = actFigures(module);
  assert.equal(acts.length, ACT_COUNT);
  assert.deepEqual(acts[1], { durationMs: 23, framesDrawn: 24, largeTransitions: 25 });
  assert.equal(RUN_STATS.length, 4);
  assert.equal(ACT_FIGURES.length, 3);

  // What each engine throws (their own words).
  const policy = [
    new Error('WebAssembly.compile(): Refused to compile or instantiate WebAssembly module ' +
      'because \'unsafe-eval\' is not an allowed source of script in the following Content ' +
      'Security Policy directive: "script-src \'self\'"'),
    new Error('call to WebAssembly.compile() blocked by CSP'),
    Object.assign(new Error('Refused to create a WebAssembly object'), { name: 'EvalError' }),
  ];
  const damaged = [new Error('WebAssembly.compile(): expected magic word 00 61 73 6d'),
    new Error('CompileError: wasm validation error: at offset 4: failed to match magic number')];
  assert.deepEqual(policy.map(forbiddenByPolicy), [true, true, true]);
  assert.deepEqual(damaged.map(forbiddenByPolicy), [false, false]);
});

test('page logic: the screen\'s size - 4:3 in the room there is, or whole device pixels',
  async () => {
    const { barHeightPx, screenSize, wholePixelScale } = await load('layout.js');
    assert.deepEqual(screenSize(1000, 600, { whole: false, ratio: 1 }),
      { width: 800, height: 600, whole: null });
    assert.deepEqual(screenSize(400, 600, { whole: false, ratio: 1 }),
      { width: 400, height: 300, whole: null });
    // 2 x 2 fits 1400 x 900 (1280 x 800); 3 x 4, the nearer 4:3, does not; at 2 dppx it does.
    assert.deepEqual(wholePixelScale(1400, 900, 1), { across: 2, down: 2, width: 1280, height: 800 });
    assert.deepEqual(wholePixelScale(1000, 800, 2), { across: 3, down: 4, width: 960, height: 800 });
    assert.equal(wholePixelScale(600, 400, 1), null);
    assert.equal(screenSize(600, 400, { whole: true, ratio: 1 }).whole, null, 'fit as a fallback');
    // The bar's height whole, and the height over it even.
    assert.equal(barHeightPx(40.2, 700, 600), 42);
    assert.equal(barHeightPx(40, 700, 600), 40);
  });

// The page in Chromium alone: its layout and its loading, calm under reduced motion, full
// screen, the keyboard alone, a phone, a fatal error, and what it says when it cannot play.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

import { launch as launchChrome } from 'chrome-launcher';
import lighthouse, { desktopConfig } from 'lighthouse';

import { PAGE_JS_DELAY_MS, STOPPED_EARLY, chromiumPath, chromiumTab, pageServer, pressStart, text, visible,
  waitFor, waitForState, waitForStoppedEarly, withTab } from './browsers.mjs';
import { jumpLines, lines, nativeTailStarts, nativeTrace, pageDir } from './native.mjs';
import { Skip, test } from './runner.mjs';

const axeScript = fileURLToPath(new URL('node_modules/axe-core/axe.min.js', import.meta.url));
import { FIRST_GREETING, PALETTE, assertGreyTexts, assertPictureOfCells, canvasPixels,
  differingPixels, glyphTable, msFromInputToPicture, noteNextInput, reportActs, shownPicture,
  watchDrawnFrames } from './screen.mjs';
import { TIMER_HZ } from '../../web/tone-synth.js';

test('chromium: the panel warns of the flicker, loads in one go, and the screen fits at 4:3 over ' +
  'its controls', async () => {
  const { requests } = await pageServer();
  const before = requests.length;
  await withTab(chromiumTab('/slow/index.html'), async (tab) => {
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
    for (const name of ['/show_page.js', '/show_page.wasm', '/act-starts.bin', '/tone-worklet.js',
      '/tone-synth.js']) {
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
  });
});

test('chromium: on a CPU four times slower, Start is enabled within a second of navigation',
  async () => {
    await withTab(chromiumTab('/textshow/index.html', { cpuSlowdown: 4 }), async (tab) => {
      await waitForState(tab, 'ready', 15000);
      const readyAtMs = await tab.evaluate(() => window.showPage.readyAtMs);
      console.log(`  4 x slower: Start enabled ${readyAtMs.toFixed(0)} ms after navigation`);
      assert.ok(readyAtMs < 1000, `Start enabled after ${readyAtMs.toFixed(0)} ms`);
      // Nothing runs before Start: the seek bar's map came with the page.
      assert.equal(await tab.evaluate(() => window.showPage.run().yields), 0);
      assert.equal(await tab.evaluate(() => document.getElementById('seek').max),
        String((await tab.evaluate(() => window.showPage.map)).end));
    });
  });

// axe-core's checks of the page as it is now: its violations, each with the elements at fault.
async function axeViolations(tab) {
  if (!(await tab.evaluate(() => typeof window.axe === 'object'))) {
    await tab.playwright.addScriptTag({ path: axeScript });
  }
  return tab.evaluate(async () => {
    const { violations } = await window.axe.run(document, { resultTypes: ['violations'] });
    return violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
}

test('chromium: axe-core finds no violation before Start, playing, paused, at the live pace and ' +
  'at the end', async () => {
  await withTab(chromiumTab('/textshow/index.html'), async (tab) => {
    await waitForState(tab, 'ready', 15000);
    const found = { ready: await axeViolations(tab) };
    await tab.click('#start-button');
    await waitForState(tab, 'running', 10000);
    found.playing = await axeViolations(tab);
    await tab.press(' ');
    await waitFor(tab, () => window.showPage.paused, null, 2000, 'the pause');
    found.paused = await axeViolations(tab);
    await tab.press('q');
    await waitForStoppedEarly(tab);
    found.ended = await axeViolations(tab);
    await tab.click('#again-button');
    await tab.click('input[value="live"]');
    await tab.click('#start-button');
    await waitForState(tab, 'running', 10000);
    found.live = await axeViolations(tab);
    await tab.press('q');
    await waitForStoppedEarly(tab);
    assert.deepEqual(found, { ready: [], playing: [], paused: [], ended: [], live: [] });
  });
});

// Each form factor is judged by its median run of three by performance score, as Lighthouse's
// guide to variability advises running it several times: on a two-core machine single phone
// runs scored 98 or 99 about one time in six (a load task twice as long, total blocking time
// 160 ms instead of 30-40 ms, or a largest paint of 2.0 s instead of 1.8 s). Lighthouse's own
// computeMedianRun picks by first paint and time to interactive, and chose such a 98 run.
const LIGHTHOUSE_RUNS = 3;

test('chromium: Lighthouse scores the page 100 in all four categories as a phone and as a desktop',
  async () => {
    const { origin } = await pageServer();
    const chrome = await launchChrome({ chromePath: chromiumPath(),
      chromeFlags: ['--headless=new', '--no-sandbox', '--no-first-run'] });
    try {
      const scores = {};
      for (const [formFactor, config] of [['mobile', undefined], ['desktop', desktopConfig]]) {
        const runs = [];
        for (let run = 0; run < LIGHTHOUSE_RUNS; ++run) {
          const { lhr } = await lighthouse(`${origin}/textshow/`,
            { port: chrome.port, output: 'json', logLevel: 'error' }, config);
          runs.push(lhr);
        }
        const performance = (run) => run.categories.performance.score;
        const lhr = runs.toSorted((a, b) => performance(a) - performance(b))[(runs.length - 1) / 2];
        scores[`${formFactor} performance in each run`] = runs.map((run) =>
          `${Math.round(performance(run) * 100)} (LCP ${run.audits['largest-contentful-paint'].displayValue}, ` +
          `TBT ${run.audits['total-blocking-time'].displayValue})`);
        scores[formFactor] = Object.fromEntries(Object.entries(lhr.categories)
          .map(([name, category]) => [name, Math.round(category.score * 100)]));
        const below = Object.values(lhr.audits).filter((audit) => audit.score !== null &&
          audit.score < 1 && !['informative', 'manual', 'notApplicable'].includes(audit.scoreDisplayMode));
        scores[`${formFactor} audits below full marks`] = below.map((audit) =>
          `${audit.id} ${audit.displayValue ?? audit.score}`);
      }
      console.log(`  Lighthouse: ${JSON.stringify(scores)}`);
      const full = { performance: 100, accessibility: 100, 'best-practices': 100, seo: 100 };
      assert.deepEqual([scores.mobile, scores.desktop], [full, full], JSON.stringify(scores));
    } finally {
      await chrome.kill();
    }
  });

// Asked for reduced motion (so calm is on); every picture drawn is watched once the page is
// ready.
const CALM = { context: { reducedMotion: 'reduce' } };

test('chromium: asked for reduced motion, calm is on and the second act keeps its large ' +
  'transitions to three a second', async () => {
  const address = '/textshow/index.html?test-last-act=2&test-trace';
  await withTab(chromiumTab(address, CALM), async (tab) => {
    await waitForState(tab, 'ready', 15000);
    await tab.evaluate(watchDrawnFrames);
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
  });
});

// A seek races the show from the latest kept state before its target: the page comes with the
// state at each act's start and with act 2's step states a second apart (act-starts.bin, made by
// the build), so even a first seek into act 2's end, act 3 or act 4 starts at most a second of
// act 2's steps before it. Each seek is timed from the pointer pressing the bar to the first
// animation frame whose canvas shows the picture sought, with the show paused so that the
// picture stays the state reached; the first round's seeks are each the run's first into its
// act. The bound leaves a shared two-core machine room: here, over six runs, the seeks into
// acts 3 and 4 took 17-34 ms, act 2's middle 18-33 ms and its end 12-22 ms, a median of 21-23
// ms (before the step states came with the page, act 2's middle took 67-134 ms and its end
// 100-188 ms, the 26 million cells of act 2 raced from its start; before the act starts did, a
// first seek into act 4 raced from the program's start: 169-270 ms, as the test of damaged act
// starts still prints).
const SEEK_BOUND_MS = 100;

// Seeks clicked on the bar while paused, in order, each timed and checked to stand where it
// was sought; then played on to the end, the last jump's tail checked against the native show.
async function seekAndFollow(tab, targets) {
  const map = await tab.evaluate(() => window.showPage.map);
  const bar = await tab.playwright.locator('#seek').boundingBox();
  const seeks = [];
  for (const target of targets) {
    await tab.evaluate(noteNextInput);
    await tab.playwright.mouse.click(bar.x + (bar.width * target.seconds) / map.end,
      bar.y + bar.height / 2);
    const shownMs = await tab.evaluate(msFromInputToPicture, target.want);
    const seconds = Number(await tab.evaluate(() => document.getElementById('seek').value));
    assert.ok(Math.abs(seconds - target.seconds) < 1 && seconds < map.end - 0.5,
      `${target.name}: the click sought ${seconds} s`);
    assert.ok(shownMs !== null, `${target.name} (${seconds} s) not shown within 5 s`);
    const position = await tab.evaluate(() => window.showPage.player().position);
    assert.ok(position >= seconds - 0.001 && position < seconds + 0.01,
      `${target.name}: sought ${seconds} s, at ${position} s`);
    seeks.push({ ...target, seconds, shownMs });
  }

  // Played on from the last seek to the end: each jump landed at the first clock call at or
  // after its instant, and what follows the last is the native show from there.
  await tab.click('#pause-button');
  await waitForState(tab, 'ended', 30000);
  assert.equal(await tab.evaluate(() => window.showPage.exitStatus), 0);
  const native = lines(nativeTrace());
  const traced = lines(await tab.evaluate(() => window.showPage.trace()));
  const jumps = jumpLines(traced);
  assert.equal(jumps.length, seeks.length, JSON.stringify(jumps));
  jumps.forEach((jump, i) => {
    const cycles = seeks[i].seconds * TIMER_HZ;
    assert.ok(jump.to >= cycles - 1 && jump.to < cycles + TIMER_HZ / 100,
      `${seeks[i].name}: sought ${cycles} cycles, reached ${jump.to}`);
  });
  const tail = traced.slice(jumps.at(-1).at + 1);
  const starts = nativeTailStarts(native, tail, jumps.at(-1).to);
  assert.equal(starts.length, 1, `the tail (${tail.length} lines) is found ${starts.length} ` +
    'times in the native trace');
  assert.equal(starts[0] + tail.length, native.length);
  return seeks;
}

// A fresh run paused in act 1: the show's map.
async function pausedInActOne(tab) {
  await pressStart(tab);
  await waitForState(tab, 'running', 10000);
  await tab.press(' ');
  await waitFor(tab, () => window.showPage.paused && window.showPage.player().held, null, 2000,
    'the pause');
  return tab.evaluate(() => window.showPage.map);
}

const sortedMs = (list) => list.map((seek) => seek.shownMs).sort((a, b) => a - b);
const medianMs = (list) => sortedMs(list)[Math.floor(list.length / 2)];

test('chromium: seeks clicked on the bar while paused, the first into each act and act 2\'s ' +
  `end among them, are each shown within ${SEEK_BOUND_MS} ms and land on the native state`, async () => {
  await withTab(chromiumTab('/textshow/index.html?test-trace'), async (tab) => {
    const map = await pausedInActOne(tab);
    // All that act-starts.bin holds (the count its body starts with): acts 2-4's starts and act
    // 2's step states.
    assert.equal(await tab.evaluate(() => window.showPage.actStartsKept),
      fs.readFileSync(path.join(pageDir, 'act-starts.bin'))[20]);
    const [, act2, act3, act4] = map.actStarts;
    // Each with the picture it shows. In the first round the run has reached neither act 2's
    // step states nor act 3's start nor act 4's on its own: each of those seeks starts from a
    // state that came with the page. The last is near the end, so that the show plays on from it
    // to the end.
    const targets = [
      { name: 'act 3\'s middle', seconds: (act3 + act4) / 2, want: 'changed' },
      { name: 'act 2\'s middle', seconds: (act2 + act3) / 2, want: 'band' },
      { name: 'act 2\'s end', seconds: act3 - 1.5, want: 'band' },
      { name: 'act 4\'s end', seconds: map.end - 2, want: 'blocks' },
    ];
    const seeks = await seekAndFollow(tab, [...targets, ...targets, ...targets]);
    for (const { name } of targets) {
      const mine = seeks.filter((seek) => seek.name === name);
      console.log(`  ${name}: shown in ${sortedMs(mine).map((ms) => ms.toFixed(0)).join(', ')} ms ` +
        `(the first ${mine[0].shownMs.toFixed(0)} ms)`);
    }
    const all = sortedMs(seeks);
    console.log(`  all ${seeks.length} seeks: median ${medianMs(seeks).toFixed(0)} ms, worst ` +
      `${all.at(-1).toFixed(0)} ms`);
    const slow = seeks.filter((seek) => seek.shownMs > SEEK_BOUND_MS);
    assert.deepEqual(slow.map((seek) => `${seek.name}: ${seek.shownMs.toFixed(0)} ms`), []);
    assert.deepEqual(tab.problems, []);
  });
});

// act-starts.bin damaged on the way (one bit of a cell of act 2's start, past the 20 bytes of the
// header, the count and act 2's entry, number and time): the module refuses it, says so on the
// console, and its seeks race from the program's start as they did before the page had it.
const DAMAGE_ACT_STARTS = () => {
  const real = window.fetch;
  window.fetch = async (resource, options) => {
    const response = await real(resource, options);
    if (!String(resource).endsWith('/act-starts.bin')) return response;
    const bytes = new Uint8Array(await response.arrayBuffer());
    bytes[130] ^= 1;
    return new Response(bytes, { status: 200 });
  };
};

test('chromium: damaged act starts are refused, and a first seek into act 4 races there from ' +
  'the program\'s start to the native state', async () => {
  await withTab(chromiumTab('/textshow/index.html?test-trace', { initScript: DAMAGE_ACT_STARTS }),
    async (tab) => {
      const map = await pausedInActOne(tab);
      assert.equal(await tab.evaluate(() => window.showPage.actStartsKept), 0);
      assert.ok(tab.warnings.some((line) => line.includes('the act starts are refused: made by ' +
        'another build of the show, or damaged')), JSON.stringify(tab.warnings));
      const [seek] = await seekAndFollow(tab,
        [{ name: 'act 4\'s end', seconds: map.end - 2, want: 'blocks' }]);
      console.log(`  act 4's end raced from the program's start: shown in ` +
        `${seek.shownMs.toFixed(0)} ms`);
      assert.deepEqual(tab.problems, []);
    });
});

// The whole show at both paces with calm, every act held to the calm rule; about two minutes,
// so only when asked for (SHOW_WEB_WHOLE_SHOW=1). Prints each act's figures.
test('chromium: calm through the whole show at both paces (SHOW_WEB_WHOLE_SHOW=1)', async () => {
  if (!process.env.SHOW_WEB_WHOLE_SHOW) throw new Skip('set SHOW_WEB_WHOLE_SHOW=1 to run it');
  for (const pace of ['steady', 'live']) {
    await withTab(chromiumTab('/textshow/index.html', CALM), async (tab) => {
      await waitForState(tab, 'ready', 15000);
      await tab.evaluate(watchDrawnFrames);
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
    });
  }
});

// The colour band, its blocks changing colour at every frame (from one to sixteen colours as
// the band narrows and widens; the test after this one takes every attribute).
test('chromium: the 2D canvas where WebGL draws in software; WebGL draws the shown cells to the ' +
  'pixel in a worker and on the page\'s thread, and the 2D canvas that takes over when its ' +
  'context is lost draws the same picture and goes on', async () => {
  // Headless Chromium's WebGL is SwiftShader's, in software: the page takes the 2D canvas unless
  // told otherwise.
  await withTab(chromiumTab('/textshow/index.html'), async (tab) => {
    await waitForState(tab, 'ready', 15000);
    // Start is offered as soon as the program is there; the screen may settle after it.
    const screen = await waitFor(tab, () => window.showPage.screen, null, 5000, 'the screen');
    assert.equal(screen.kind, '2d');
    assert.match(screen.reason, /software \(.*SwiftShader/, screen.reason);
  });
  // Drawn in a worker, and on the page's own thread where no worker can draw.
  for (const [use, thread] of [['webgl2', 'worker'], ['webgl2-page', 'page']]) {
    await withTab(chromiumTab(`/textshow/index.html?test-last-act=2&test-canvas=${use}`), async (tab) => {
      await waitForState(tab, 'ready', 15000);
      const screen = await waitFor(tab, () => window.showPage.screen, null, 5000, 'the screen');
      assert.deepEqual([screen.kind, screen.thread], ['webgl2', thread], screen.reason);
      await tab.click('#start-button');
      await waitFor(tab, () => window.showPage.player().act === 2, null, 30000, 'the colour band');
      // The band changes at every frame, and the draw loop follows the screen's own frames.
      const drawnInASecond = await tab.evaluate(async () => {
        const before = window.showPage.run().framesDrawn;
        await new Promise((resolve) => setTimeout(resolve, 1000));
        return window.showPage.run().framesDrawn - before;
      });
      assert.ok(drawnInASecond >= 30, `${drawnInASecond} frames drawn in a second`);
      let gl;
      for (let reads = 0; reads < 3; ++reads) {
        gl = await shownPicture(tab);
        assertPictureOfCells(gl, 'WebGL');
      }

      await tab.press(' ');
      await waitFor(tab, () => window.showPage.player().held, null, 2000, 'the pause');
      gl = await shownPicture(tab);
      await tab.evaluate(() => window.showPage.loseScreenContext());
      await waitFor(tab, () => window.showPage.screen.kind === '2d', null, 5000, 'the 2D canvas');
      const flat = await shownPicture(tab);
      assertPictureOfCells(flat, '2D');
      // Paused, the same cells; the blink may have turned between the two readings.
      assert.ok(flat.cells.equals(gl.cells), 'the cells moved while paused');
      if (flat.blinkHidden === gl.blinkHidden) {
        assert.equal(differingPixels(flat.pixels, gl.pixels).count, 0, 'WebGL and 2D differ');
      }
      // The new canvas is the page's: labelled, and drawn on as the show goes on.
      assert.equal(await tab.evaluate(() => document.querySelectorAll('canvas').length), 1);
      assert.match(await tab.evaluate(() => document.getElementById('screen').getAttribute('aria-label')),
        /act 2 of 4/);
      await tab.press(' ');
      const moved = await waitFor(tab, (before) => {
        const cells = window.showPage.shown().cells;
        return cells.some((byte, i) => byte !== before[i]);
      }, Array.from(flat.cells), 5000, 'a new picture on the 2D canvas');
      assert.ok(moved);
      assertPictureOfCells(await shownPicture(tab), '2D, playing');
      assert.deepEqual(tab.problems, []);
    });
  }
});

// The shader alone, on a module of the test's own: every attribute (blinking or not) under many
// characters, in both blink phases, against the picture drawn here from the native tables.
test('chromium: WebGL draws every attribute, blinking or not, as the native rasterizer', async () => {
  const cells = Buffer.alloc(8000);
  for (let cell = 0; cell < 4000; ++cell) {
    cells[cell * 2] = (cell * 37) % 256;
    cells[cell * 2 + 1] = cell % 256;
  }
  const glyphs = glyphTable().flat();
  const palette = PALETTE.flatMap((rgb) => [rgb >> 16, (rgb >> 8) & 0xff, rgb & 0xff]);
  await withTab(chromiumTab('/textshow/index.html'), async (tab) => {
    await waitForState(tab, 'ready', 15000);
    for (const [use, blinkHidden] of [['webgl2', false], ['webgl2', true], ['webgl2-page', false],
      ['webgl2-page', true]]) {
      const base64 = await tab.evaluate(async ({ cells, glyphs, palette, use, blinkHidden }) => {
        const { createScreen } = await import('./screen.js');
        const heap = new Uint8Array(16384);
        heap.set(glyphs, 16);
        heap.set(palette, 4096);
        heap.set(cells, 8192);
        const module = { HEAPU8: heap, _web_glyph_table: () => 16, _web_palette_rgb: () => 4096,
          _web_draw_cells: () => 8192, _web_drawn_top_px: () => 0, _web_drawn_height_px: () => 400,
          _web_drawn_blink_hidden: () => (blinkHidden ? 1 : 0) };
        const canvas = Object.assign(document.createElement('canvas'), { width: 640, height: 400 });
        const screen = await createScreen(canvas, module, { use });
        if (screen.info.kind !== 'webgl2' || !screen.draw()) return null;
        const data = await screen.picture();
        let text = '';
        for (let i = 0; i < data.length; i += 0x8000) {
          text += String.fromCharCode(...data.subarray(i, i + 0x8000));
        }
        return btoa(text);
      }, { cells: [...cells], glyphs, palette, use, blinkHidden });
      assert.ok(base64, `no WebGL 2 screen (${use})`);
      const rgba = Buffer.from(base64, 'base64');
      const pixels = Uint32Array.from({ length: 640 * 400 },
        (_, i) => (rgba[i * 4] << 16) | (rgba[i * 4 + 1] << 8) | rgba[i * 4 + 2]);
      assertPictureOfCells({ pixels, cells, blinkHidden },
        `${use}, blink ${blinkHidden ? 'hidden' : 'shown'}`);
    }
  });
});

test('chromium: full screen from its button and F; Escape leaves it before it ends the show',
  async () => {
    await withTab(chromiumTab('/textshow/index.html'), async (tab) => {
      await pressStart(tab);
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
      await waitForStoppedEarly(tab);
      assert.deepEqual(tab.problems, []);
    });
  });

test('chromium: the keyboard alone reaches every control, starts and ends the show', async () => {
  await withTab(chromiumTab('/textshow/index.html'), async (tab) => {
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
    assert.equal(await text(tab, '#announce'), STOPPED_EARLY);
    assert.equal(await tab.evaluate(() => document.querySelector('#announce').getAttribute('role')), 'status');
    assert.equal(await focused(), 'again-button');
    await tab.press('Enter');
    assert.equal(await focused(), 'start-button');
    assert.deepEqual(tab.problems, []);
  });
});

test('chromium: a phone - the text fits, the hint names the End button, a tap ends the show',
  async () => {
    const phone = { context: {
      viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true,
    } };
    await withTab(chromiumTab('/textshow/index.html', phone), async (tab) => {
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
      await waitForStoppedEarly(tab);
      assert.deepEqual(tab.problems, []);
    });
  });

test('chromium: after a button or a radio button is clicked with the mouse, space still pauses ' +
  'and the arrows still jump', async () => {
  await withTab(chromiumTab('/textshow/index.html'), async (tab) => {
    await waitForState(tab, 'ready', 15000);
    assert.match(await tab.evaluate(() => document.getElementById('screen').getAttribute('aria-label')),
      /: nothing plays yet: choose a pace and press Start$/, 'the label before Start');
    await tab.click('#start-button');
    await waitForState(tab, 'running', 10000);
    const pauseThenGoOn = async (what) => {
      await tab.press(' ');
      await waitFor(tab, () => window.showPage.paused, null, 2000, `the pause after ${what}`);
      await tab.press(' ');
      await waitFor(tab, () => !window.showPage.paused, null, 2000, `going on after ${what}`);
    };
    await tab.click('#next-button');
    await waitFor(tab, () => window.showPage.player().act === 2, null, 3000, 'act 2');
    await pauseThenGoOn('Next act');
    await tab.press('ArrowRight');
    await waitFor(tab, () => window.showPage.player().act === 3, null, 3000, 'act 3 by the arrow');
    await tab.click('input[value="whole"]');
    await pauseThenGoOn('whole pixels');
    assert.equal(await tab.evaluate(() => document.querySelector('input[value="whole"]').checked), true);
    assert.equal((await tab.evaluate(() => window.showPage.player())).act, 3);
    await tab.press('q');
    await waitForStoppedEarly(tab);
    assert.deepEqual(tab.problems, []);
  });
});

test('chromium: a phone on its side and the smallest window - Start in view, the screen inside ' +
  'the window, every control a fingertip tall', async () => {
  for (const [width, height] of [[844, 390], [320, 320]]) {
    const phone = { context: { viewport: { width, height }, deviceScaleFactor: 3, isMobile: true,
      hasTouch: true } };
    const what = `${width} x ${height}`;
    await withTab(chromiumTab('/textshow/index.html', phone), async (tab) => {
      await waitForState(tab, 'ready', 15000);
      // Tall enough for a fingertip: every control on the panel, then every one under the screen.
      const short = (selector) => tab.evaluate((which) => [...document.querySelectorAll(which)]
        .filter((e) => e.getClientRects().length > 0 && e.getBoundingClientRect().height < 44 - 0.5)
        .map((e) => e.id || e.textContent.trim()), selector);
      assert.deepEqual(await short('#start button, #start label'), [], what);
      const start = await tab.evaluate(() => {
        const box = document.getElementById('start-button').getBoundingClientRect();
        return { top: box.top, bottom: box.bottom, height: innerHeight };
      });
      assert.ok(start.top >= 0 && start.bottom <= start.height, `${what}: Start at ${JSON.stringify(start)}`);
      await tab.playwright.tap('#start-button');
      await waitForState(tab, 'running', 10000);
      const boxes = await tab.evaluate(() => {
        const of = (id) => document.getElementById(id).getBoundingClientRect();
        return { screen: of('screen'), bar: of('controls'), height: innerHeight };
      });
      assert.ok(boxes.screen.top >= 0 && boxes.bar.top >= boxes.screen.bottom - 0.5 &&
        boxes.bar.bottom <= boxes.height + 0.5, `${what}: ${JSON.stringify(boxes)}`);
      assert.deepEqual(await short('#controls button:not([hidden]), #size label'), [], what);
      await tab.playwright.tap('#end-button');
      await waitForStoppedEarly(tab);
      assert.deepEqual(tab.problems, []);
    });
  }
});

test('chromium: under a strict security policy the page plays, q ends it, and the console has no ' +
  'warning; without \'wasm-unsafe-eval\' it says the policy forbids WebAssembly', async () => {
  const violations = () => {
    window.violations = [];
    document.addEventListener('securitypolicyviolation', (event) => {
      window.violations.push(`${event.violatedDirective} ${event.blockedURI}`);
    });
  };
  await withTab(chromiumTab('/strict/index.html?test-last-act=1', { initScript: violations }), async (tab) => {
    await pressStart(tab);
    await waitForState(tab, 'running', 10000);
    assert.equal(await tab.evaluate(() => window.showPage.sound), 'playing');
    await waitFor(tab, () => window.showPage.audio.recordsReceived > 0, null, 15000, 'the sound');
    await tab.press('q');
    await waitForStoppedEarly(tab);
    assert.deepEqual(await tab.evaluate(() => window.violations), []);
    // Chromium warns of a preload not used about three seconds after the load.
    const sinceLoadMs = await tab.evaluate(() => performance.now());
    await tab.playwright.waitForTimeout(Math.max(0, 4000 - sinceLoadMs));
    assert.deepEqual(tab.warnings, []);
    assert.deepEqual(tab.problems, []);
  });
  await withTab(chromiumTab('/no-wasm-policy/index.html'), async (tab) => {
    await tab.playwright.waitForSelector('#unsupported:not([hidden])', { timeout: 10000 });
    const said = (await text(tab, '#unsupported-message')).replace(/\s+/g, ' ');
    assert.match(said, /security policy .* forbids WebAssembly.*needs 'wasm-unsafe-eval'/, said);
    assert.doesNotMatch(said, /damaged/);
  });
});

test('chromium: a fatal error ends the show with its message on the page and on the screen',
  async () => {
    // At the first pump call, right after the three seconds: the screen has the first greeting
    // only, and the cursor is at the start of row 25, where the message goes.
    await withTab(chromiumTab('/textshow/index.html?test-fatal-at-pump=1'), async (tab) => {
      await pressStart(tab);
      await waitForState(tab, 'ended', 20000);
      assert.equal(await tab.evaluate(() => window.showPage.exitStatus), 255);
      const message = 'Illegal function call in test hook at pump call 1';
      assert.equal(await text(tab, '#ended-message'), `The show stopped with an error: ${message}.`);
      assertGreyTexts(await canvasPixels(tab), [FIRST_GREETING, { row: 25, column: 1, text: message }]);
      assert.deepEqual(tab.problems, []);
    });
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
    const options = { initScript: c.initScript ?? null, context: c.context ?? {} };
    await withTab(chromiumTab(c.address ?? '/textshow/index.html', options), async (tab) => {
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
    });
  }
});

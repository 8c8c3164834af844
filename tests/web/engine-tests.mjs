// The same checks of the page in both engines, Chromium's first: act 1 at the steady pace
// against the native trace and again live, Start with no audio device, whole pixels in a
// screenshot, and the player (pause, the next act, the seek bar) against the native trace.

import assert from 'node:assert/strict';

import { TIMER_HZ } from '../../web/tone-synth.js';

import { STOPPED_EARLY, chromiumTab, engines, firefoxTab, pressStart, text, visible, waitFor,
  waitForState, waitForStoppedEarly, withTab } from './browsers.mjs';
import { jumpLines, lines, nativeTailStarts, nativeTrace, toneRecords } from './native.mjs';
import { test } from './runner.mjs';
import { FRAME_HEIGHT_PX, FRAME_WIDTH_PX, assertFirstGreeting, canvasPixels, msFromInputToPicture,
  noteNextInput, readTwiceASecondApart, report, reportActs, waitForFirstGreeting, waitForGreeting,
  waitForScatteredGreetings } from './screen.mjs';

for (const engine of Object.keys(engines)) {
  test(`${engine}: steady act 1 - the greeting, every colour, the worklet's records, the end, ` +
    'and again live, ended with Escape', async () => {
    const address = '/textshow/index.html?test-last-act=1&test-trace';
    await withTab(engines[engine](address), async (tab) => {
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
      // Disabled, so no Tab stops at them; the reason beside them still read with them.
      const offers = await tab.evaluate(() => ['previous-button', 'next-button', 'seek', 'pause-button',
        'restart-button'].map((id) => document.getElementById(id).disabled));
      assert.deepEqual(offers, [true, true, true, false, false]);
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
      await waitForFirstGreeting(tab);
      await tab.press('Escape');
      await waitForStoppedEarly(tab);
      assert.equal(await text(tab, '#announce'), STOPPED_EARLY);
      report(`${engine} live`, await tab.evaluate(() => window.showPage.run()));
      const liveTrace = await tab.evaluate(() => window.showPage.trace());
      assert.match(liveTrace, /^show-trace\t1\nplay\t\d+\tt 220\n/);
      assert.match(liveTrace, /\nexit\t0\n$/);
      // The restart alone, and the new run's trace after it.
      assert.deepEqual(liveTrace.match(/\njump\t\d+\t\d+\n/g)?.map((line) => line.split('\t')[2]), ['0\n']);
      assert.match(liveTrace, /\njump\t\d+\t0\nplay\t\d+\tt 220\n/);
      assert.deepEqual(tab.problems, []);
    });
  });

  test(`${engine}: with no audio device Start plays in silence within about a second`, async () => {
    // Firefox without a sound device never starts its audio context; Chromium always has one,
    // so there the context's resume() is made to hang as Firefox's does.
    const opening = engine === 'firefox'
      ? firefoxTab('/textshow/index.html?test-last-act=1',
        { prefs: { 'media.cubeb.force_mock_context': false } })
      : chromiumTab('/textshow/index.html?test-last-act=1', {
        initScript: () => {
          AudioContext.prototype.resume = () => new Promise(() => {});
        },
      });
    await withTab(opening, async (tab) => {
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
      await waitForStoppedEarly(tab);
      assert.deepEqual(tab.problems, []);
    });
  });

  test(`${engine}: whole pixels - each picture pixel is 2 x 2 screen pixels, in the screenshot`,
    async () => {
      // Two device pixels to a CSS pixel, and room for 1,280 x 800 of them under the controls.
      const address = '/textshow/index.html?test-last-act=1';
      const opening = engine === 'firefox'
        ? firefoxTab(address, { prefs: { 'layout.css.devPixelsPerPx': '2.0' },
          width: 800, height: 600 })
        : chromiumTab(address, { context: { deviceScaleFactor: 2 } });
      await withTab(opening, async (tab) => {
        await pressStart(tab);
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
        // The screen stayed where it was measured: a bar that settles late moves it.
        const after = await tab.evaluate(() => {
          const rect = document.getElementById('screen').getBoundingClientRect();
          return { x: rect.x, y: rect.y };
        });
        assert.deepEqual(after, { x: box.x, y: box.y }, 'the screen moved after its size was set');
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
          const source = await window.showPage.picture();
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
      });
    });

  test(`${engine}: the player - space freezes the canvas, the clock and the sound, its button ` +
    'goes on, n shows act 2\'s band within a second, the seek bar\'s middle is the native ' +
    'state there', async () => {
    const address = '/textshow/index.html?test-last-act=3&test-trace';
    await withTab(engines[engine](address), async (tab) => {
      await pressStart(tab);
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
      await tab.evaluate(noteNextInput);
      await tab.press('n');
      const bandMs = await tab.evaluate(msFromInputToPicture, 'band');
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
    });
  });
}

// The page in WebKitGTK (Safari's engine), driven through WebKitWebDriver: it loads, Start
// plays it with the sound reaching the worklet, a key jumps to act 2 exactly as the native
// program's state there, drawn to the pixel, and the show ends.

import assert from 'node:assert/strict';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { pressStart, text, waitFor, waitForState, webkitTab, withTab } from './browsers.mjs';
import { jumpLines, lines, nativeTrace, pageDir } from './native.mjs';
import { test } from './runner.mjs';
import { assertPictureOfCells, report, shownPicture, waitForGreeting } from './screen.mjs';

test('webkit: Start, the sound in the worklet, n to act 2 as the native trace has it, the end',
  async () => {
    const { SHOW_MAP } = await import(pathToFileURL(path.join(pageDir, 'show-data.js')).href);
    await withTab(webkitTab('/textshow/index.html?test-last-act=2&test-trace'), async (tab) => {
      await pressStart(tab);
      await waitForState(tab, 'running', 10000);
      await waitForGreeting(tab);
      const sound = await tab.evaluate(() => ({ sound: window.showPage.sound,
        problem: window.showPage.soundProblem }));
      assert.equal(sound.sound, 'playing', JSON.stringify(sound));
      await waitFor(tab, () => window.showPage.audio.recordsReceived > 0, null, 15000,
        'records in the worklet');
      await tab.press('n');
      await waitFor(tab, () => window.showPage.player().act === 2, null, 5000, 'act 2');
      // The band as drawn here (WebGL, where WebKit gives it a graphics processor's).
      assertPictureOfCells(await shownPicture(tab), 'the band');
      console.log(`  webkit draws with ${JSON.stringify(await tab.evaluate(() => window.showPage.screen))}`);
      await waitForState(tab, 'ended', 30000);
      assert.equal(await text(tab, '#ended-message'), 'The show has ended.');
      assert.equal(await tab.evaluate(() => window.showPage.exitStatus), 0);

      // The trace: the native one up to the jump, then the native one from act 2's start.
      const native = lines(nativeTrace('--test-last-act', '2'));
      const traced = lines(await tab.evaluate(() => window.showPage.trace()));
      const [jump, ...more] = jumpLines(traced);
      assert.equal(more.length, 0, JSON.stringify(more));
      assert.equal(jump.to, SHOW_MAP.actStartCycles[1]);
      assert.deepEqual(traced.slice(0, jump.at), native.slice(0, jump.at), 'before the jump');
      const fade = native.findIndex((line) => line.startsWith('screen\tact1-fade\t'));
      assert.deepEqual(traced.slice(jump.at + 1), native.slice(fade + 1), 'after the jump');
      report('webkit steady', await tab.evaluate(() => window.showPage.run()));
    });
  });

// The page around the show: the start panel, the canvas, the controls under it (the player's
// pause, restart, acts and seek bar among them), the audio worklet and the end. The show runs
// inside the WebAssembly module on this page's one thread; whenever it gives the page a turn
// (every few milliseconds, and whenever it sleeps), the page posts the new tone records and
// the timeline's position to the worklet, and the display draws at its own rate. Calm is the
// module's: the canvas it draws follows the native calm rule. The player is the module's too:
// the page posts a pause or a command and the show's clock takes it at its next call, as the
// native program's does.
//
// Importing this file does nothing; startPage() (main.js calls it) takes the document over.
// What the page decides without a document lives beside it: keys.js, timeline.js, layout.js,
// sound.js's hand-off and program.js's reading of the module.
//
// Test-only query parameters: test-last-act=N ends the show after act N's fade;
// test-fatal-at-pump=N raises a fatal error at the show's Nth pump call; test-trace keeps the
// run's trace for window.showPage.trace(); test-canvas=2d draws on the 2D canvas,
// test-canvas=webgl2 with WebGL 2 even where it draws in software, and test-canvas=webgl2-page
// so on the page's own thread.

import { keyAction } from './keys.js';
import { barHeightPx, screenSize } from './layout.js';
import { LoadError, actFigures, createModule, runStats } from './program.js';
import { createScreen } from './screen.js';
import { ACT_COUNT, COMMANDS, PACES, SHOW_MAP } from './show-data.js';
import { WorkletHandOff, createAudio, fetchWorkletFiles, startSound } from './sound.js';
import { clock, positionWords, seekKeyTarget, showLabel } from './timeline.js';

const BEFORE_START = 'nothing plays yet: choose a pace and press Start';

// The page's elements, by the names the script uses.
function findElements(document) {
  const byId = (id) => document.getElementById(id);
  return {
    stage: byId('stage'),
    controls: byId('controls'),
    startPanel: byId('start'),
    endedPanel: byId('ended'),
    unsupportedPanel: byId('unsupported'),
    statusLine: byId('status'),
    startButton: byId('start-button'),
    againButton: byId('again-button'),
    endButton: byId('end-button'),
    fullscreenButton: byId('fullscreen-button'),
    pauseButton: byId('pause-button'),
    restartButton: byId('restart-button'),
    previousButton: byId('previous-button'),
    nextButton: byId('next-button'),
    seekBar: byId('seek'),
    actMarks: byId('act-marks'),
    timeText: byId('time'),
    pausedNote: byId('paused-note'),
    playerReason: byId('player-reason'),
    calmBox: byId('calm'),
    calmReason: byId('calm-reason'),
    notice: byId('notice'),
    announce: byId('announce'),
    canvas: byId('screen'),
    endedMessage: byId('ended-message'),
    unsupportedMessage: byId('unsupported-message'),
  };
}

// How often the seek bar follows the show at most (a video element's timeupdate: 4 a second).
const BAR_EVERY_MS = 250;

// One run of the show: everything that starts afresh with it.
function newRun({ pace, calm, handOff }) {
  return {
    pace, // 'steady' or 'live'
    calm,
    handOff,
    paused: false,
    stopRequested: false,
    exitStatus: null,
    error: '',
    // What the canvas's label and the time beside the bar last said.
    shownAct: 0,
    shownSecond: -1,
    shownBarPx: -1,
    barMovedMs: -Infinity,
  };
}

export function startPage(window) {
  const { document, location, performance } = window;
  const ui = findElements(document);
  const pageTitle = document.title;
  const reducedMotion = window.matchMedia('(prefers-reduced-motion: reduce)');
  const params = new URLSearchParams(location.search);
  const tests = {
    lastAct: Number.parseInt(params.get('test-last-act') ?? '0', 10) || 0,
    fatalAtPump: Number.parseInt(params.get('test-fatal-at-pump') ?? '0', 10) || 0,
    trace: params.has('test-trace'),
    canvas: params.get('test-canvas') ?? 'auto',
  };

  // What lasts from the page's load to its end.
  const page = {
    state: 'loading', // loading, ready, running, ended, unsupported
    module: null,
    screen: null, // screen.js's, once it is set up
    screenMade: null, // the promise of it, once the module is loaded
    frameWatcher: null, // the probe's watcher of every frame drawn, for the screen when it comes
    audio: null, // createAudio's
    audioStatus: { state: 'none' },
    sound: 'none', // none, playing, silent
    soundProblem: '',
    loadError: '',
    readyAtMs: null,
    scale: null,
    seekBarWidthPx: 0,
    leftFullscreenAtMs: -Infinity,
    // A pointer is down on the seek bar: the bar shows where it is dragged, not the show's time.
    seekDragging: false,
    // The control last pressed with a pointer, which does not keep the keys for itself.
    pointerPressed: null,
    run: null,
  };

  // --- Panels and messages -----------------------------------------------------------------

  // One panel at a time over the stage, or none while the show plays; behind a panel the
  // controls under the screen keep their place but are neither seen nor reached.
  function showPanel(panel) {
    for (const each of [ui.startPanel, ui.endedPanel, ui.unsupportedPanel]) {
      each.hidden = each !== panel;
    }
    ui.controls.inert = panel !== null;
    ui.controls.style.visibility = panel !== null ? 'hidden' : '';
  }

  function say(message) {
    showPanel(ui.unsupportedPanel);
    ui.controls.hidden = true;
    ui.unsupportedMessage.textContent = message;
    page.state = 'unsupported';
    page.loadError = message;
  }

  function missingFeatures() {
    const missing = [];
    if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
      missing.push('WebAssembly');
    }
    if (typeof window.AudioContext !== 'function') {
      missing.push('Web Audio');
    } else if (typeof window.AudioWorkletNode !== 'function') {
      missing.push('Web Audio worklets');
    }
    return missing;
  }

  function labelCanvas(what) {
    ui.canvas.setAttribute('aria-label', `The show's screen, 80 by 50 coloured text cells: ${what}`);
  }

  function labelShow() {
    const { run, module } = page;
    labelCanvas(showLabel({ act: run.shownAct, paused: run.paused, seconds: module._web_position() }));
  }

  // --- The module's turns --------------------------------------------------------------------

  // Called by the module: page_host.js.
  const pageHost = {
    onRecord(startCycles, pitchHz, durationTicks, kind) {
      page.run?.handOff.record(startCycles, pitchHz, durationTicks, kind);
    },
    onJump(toCycles) {
      page.run?.handOff.jump(toCycles);
    },
    onYield() {
      const { run, module } = page;
      if (!run) return;
      run.handOff.turn(() => ({
        held: module._web_timeline_held() === 1,
        timelineCycles: module._web_timeline_now_cycles(),
        contextTime: page.audio.context.currentTime,
      }));
      const act = module._web_current_act();
      if (act !== run.shownAct) {
        run.shownAct = act;
        labelShow();
      }
    },
  };

  // --- The display ---------------------------------------------------------------------------

  function drawLoop() {
    if (page.state !== 'running') return;
    page.screen.draw();
    showPosition();
    page.screen.requestFrame(drawLoop);
    // A sleep of the show's that would end before the next frame ends now, in this task rather
    // than a timer's of its own: what it does next is first seen at that frame either way.
    page.module.wakeAtFrame?.();
  }

  const chosen = (name, otherwise) =>
    document.querySelector(`input[name="${name}"]:checked`)?.value ?? otherwise;

  // Sizes the screen to the stage less the control bar under it.
  function layout() {
    const { stage, controls, canvas } = ui;
    const width = stage.clientWidth;
    const options = { whole: chosen('size', 'fit') === 'whole', ratio: window.devicePixelRatio || 1 };
    const fitUnder = (bar) => screenSize(width, Math.max(stage.clientHeight - bar, 0), options);
    // The bar's own height, however it wraps at the width it has now.
    const barHeight = () => {
      if (controls.hidden) return 0;
      controls.style.height = '';
      return controls.getBoundingClientRect().height;
    };
    controls.style.width = `${width}px`;
    const fullWidthBar = barHeight();
    let bar = fullWidthBar;
    // The bar as wide as the screen, if it fits its controls on as few lines at that width (on
    // a phone on its side the screen is narrow, and a bar that wrapped there took its height).
    const narrow = Math.min(width, Math.max(fitUnder(bar).width, 320));
    if (narrow < width) {
      controls.style.width = `${narrow}px`;
      bar = barHeight();
      if (bar > fullWidthBar + 0.5) {
        controls.style.width = `${width}px`;
        bar = barHeight();
      }
    }
    // Sized under the bar's whole-pixel height, so that the bar made even below never overlaps.
    const size = fitUnder(Math.ceil(bar - 0.01));
    canvas.style.width = `${size.width}px`;
    canvas.style.height = `${size.height}px`;
    if (!controls.hidden) {
      controls.style.height = `${barHeightPx(bar, stage.clientHeight, size.height)}px`;
    }
    page.scale = size.whole ? { across: size.whole.across, down: size.whole.down } : null;
    page.seekBarWidthPx = ui.seekBar.clientWidth;
    if (page.run) page.run.shownBarPx = -1;
  }

  // --- Full screen ---------------------------------------------------------------------------

  function toggleFullscreen() {
    if (!document.fullscreenEnabled) return;
    if (document.fullscreenElement) {
      document.exitFullscreen().catch(() => {});
    } else {
      ui.stage.requestFullscreen().catch(() => {});
    }
  }

  function onFullscreenChange() {
    const full = document.fullscreenElement !== null;
    if (!full) page.leftFullscreenAtMs = performance.now();
    ui.fullscreenButton.textContent = full ? 'Leave full screen' : 'Full screen';
    layout();
  }

  // --- The player ----------------------------------------------------------------------------

  // The seek bar's marks and length: the steady show's map, made by the build.
  function setUpSeekBar() {
    ui.seekBar.max = String(SHOW_MAP.end);
    ui.actMarks.replaceChildren(...SHOW_MAP.actStarts.map((start, i) => {
      const mark = document.createElement('span');
      mark.textContent = String(i + 1);
      mark.style.left = `${(100 * start) / SHOW_MAP.end}%`;
      return mark;
    }));
  }

  // The steady pace offers every control; the live one only pause and restart, the others
  // disabled with the reason beside them.
  function offerControls(pace) {
    const exact = pace === 'steady';
    for (const control of [ui.previousButton, ui.nextButton, ui.seekBar]) {
      control.disabled = !exact;
      if (exact) control.removeAttribute('aria-describedby');
      else control.setAttribute('aria-describedby', 'player-reason');
    }
    ui.playerReason.hidden = exact;
    ui.actMarks.hidden = !exact;
    ui.seekBar.style.setProperty('--progress', '0%');
  }

  const steadyMap = () => (page.run?.pace === 'steady' ? SHOW_MAP : null);

  // The bar and the time beside it follow the show's time, but while it is dragged or a seek is
  // on its way, where it was taken to.
  function showPosition() {
    if (page.seekDragging || page.module._web_seeking() === 1) return;
    const seconds = page.module._web_position();
    const map = steadyMap();
    showTime(map ? Math.min(seconds, map.end) : seconds, { frame: true });
  }

  // The bar moves only when its thumb moves a pixel: restyled on every frame, it cost the
  // browser more than the show's own code (0.16 s of script in 20 s, and its repaints). From a
  // frame it also moves at most every BAR_EVERY_MS, as a video's own controls follow its
  // timeupdate events: each move is a style, layout and paint of the bar and a hit test of the
  // pointer, about 1.6 ms of the page's thread, which at the 10 to 15 moves a second of a wide
  // bar was 0.9 s of the show's 58. A seek, a start or a pause moves it at once.
  function showTime(seconds, { frame = false } = {}) {
    const { run } = page;
    const map = steadyMap();
    if (map) {
      const barPx = Math.round((seconds / map.end) * page.seekBarWidthPx);
      const nowMs = performance.now();
      if (barPx !== run.shownBarPx && (!frame || nowMs - run.barMovedMs >= BAR_EVERY_MS)) {
        run.shownBarPx = barPx;
        run.barMovedMs = nowMs;
        ui.seekBar.value = String(seconds);
        ui.seekBar.style.setProperty('--progress', `${(100 * seconds) / map.end}%`);
      }
    }
    const second = Math.floor(seconds);
    if (second === run.shownSecond) return;
    run.shownSecond = second;
    // A jump while paused moves the time the label gives.
    if (run.paused) labelShow();
    const words = positionWords(seconds, map);
    ui.timeText.textContent = words.time;
    ui.seekBar.setAttribute('aria-valuetext', words.valueText);
  }

  function showPaused(paused) {
    ui.pauseButton.textContent = paused ? 'Play' : 'Pause';
    ui.pauseButton.title = paused ? 'Go on (space)' : 'Pause (space)';
    ui.pausedNote.hidden = !paused;
    document.title = paused ? `Paused - ${pageTitle}` : pageTitle;
  }

  function setPaused(paused) {
    if (page.state !== 'running') return;
    page.module._web_pause(paused ? 1 : 0);
    page.run.paused = paused;
    showPaused(paused);
    const at = clock(page.module._web_position());
    ui.announce.textContent = paused ? `Paused at ${at}.` : `Playing from ${at}.`;
    labelShow();
  }

  function command(which) {
    if (page.state !== 'running') return false;
    return page.module._web_command(which) === 1;
  }

  function seekTo(seconds) {
    const map = steadyMap();
    if (page.state !== 'running' || !map) return;
    const to = Math.min(Math.max(seconds, 0), map.end);
    ui.seekBar.value = String(to);
    showTime(to);
    page.module._web_seek(to);
  }

  function requestStop() {
    if (page.state !== 'running') return;
    page.run.stopRequested = true;
    page.module._web_request_stop();
  }

  // Keys on the seek bar itself: a second for an arrow, five for a page key, the ends for Home
  // and End; nothing at all on the live pace.
  function onSeekKey(event) {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const to = seekKeyTarget(event.key, Number(ui.seekBar.value), SHOW_MAP.end);
    if (to === undefined) return;
    event.preventDefault();
    if (steadyMap()) seekTo(to);
  }

  function setUpPlayer() {
    ui.pauseButton.addEventListener('click', () => setPaused(!page.run.paused));
    ui.restartButton.addEventListener('click', () => command(COMMANDS.restart));
    ui.previousButton.addEventListener('click', () => command(COMMANDS.previousAct));
    ui.nextButton.addEventListener('click', () => command(COMMANDS.nextAct));
    ui.seekBar.addEventListener('input', () => seekTo(Number(ui.seekBar.value)));
    ui.seekBar.addEventListener('keydown', onSeekKey);
    ui.seekBar.addEventListener('pointerdown', () => {
      page.seekDragging = true;
    });
    for (const type of ['pointerup', 'pointercancel']) {
      document.addEventListener(type, () => {
        page.seekDragging = false;
      });
    }
  }

  // --- Keys ----------------------------------------------------------------------------------

  // The kind of control that has the focus, for keyAction: none for one last pressed with a
  // pointer (Tab, the keyboard's own way to a control, gives a button its keys back).
  function focusKind(target) {
    if (target === page.pointerPressed) return null;
    if (target instanceof window.HTMLButtonElement) return 'button';
    if (target instanceof window.HTMLInputElement) return target.type;
    return null;
  }

  function onKey(event) {
    if (page.state === 'unsupported') return;
    if (event.key === 'Tab') page.pointerPressed = null;
    const decided = keyAction({
      key: event.key,
      repeat: event.repeat,
      modified: event.altKey || event.ctrlKey || event.metaKey,
      focus: focusKind(event.target),
      running: page.state === 'running',
      fullscreen: document.fullscreenElement !== null,
      sinceFullscreenMs: performance.now() - page.leftFullscreenAtMs,
    });
    if (!decided) return;
    if (decided.prevent) event.preventDefault();
    // The control pressed with a pointer lets the key go: it presses nothing on key up.
    if (event.target === page.pointerPressed) event.target.blur();
    const { action } = decided;
    if (action === 'pause') setPaused(!page.run.paused);
    else if (action === 'stop') requestStop();
    else if (action === 'fullscreen') toggleFullscreen();
    else if (action === 'leave-fullscreen') document.exitFullscreen().catch(() => {});
    // n, p and the arrows do nothing on the live pace, as natively.
    else if (typeof action === 'number') command(action);
  }

  // --- A run ---------------------------------------------------------------------------------

  async function play() {
    ui.startButton.disabled = true;
    ui.againButton.disabled = true;
    // Resumed before anything is awaited: the click is what lets the sound start.
    let sound;
    try {
      page.audio ??= createAudio(page.audioStatus);
      sound = await startSound(page.audio);
    } catch (error) {
      sound = { playing: false, reason: `the audio failed: ${error.message ?? error}` };
    }
    // A Start pressed as soon as it was offered may come before the screen is set up.
    page.screen ??= await page.screenMade;
    page.sound = sound.playing ? 'playing' : 'silent';
    page.soundProblem = sound.playing ? '' : sound.reason;
    ui.notice.textContent = sound.playing ? '' : 'No sound: the browser\'s audio did not start, ' +
      'so the show plays in silence.';
    const port = sound.playing ? page.audio.node.port : null;
    const handOff = new WorkletHandOff(port && ((message, transfer) =>
      port.postMessage(message, transfer)), () => performance.now());
    const run = newRun({ pace: chosen('pace', 'steady'), calm: ui.calmBox.checked, handOff });
    page.run = run;
    handOff.start();
    showPaused(false);
    ui.announce.textContent = '';
    offerControls(run.pace);
    ui.seekBar.value = '0';
    showTime(0);
    showPanel(null);
    ui.endButton.disabled = false;
    page.state = 'running';
    ui.canvas.focus({ preventScroll: true });
    page.screen.requestFrame(drawLoop);

    const { module } = page;
    let status;
    try {
      status = await module.ccall(
        'web_run_show',
        'number',
        ['number', 'number', 'number', 'number', 'number'],
        [PACES[run.pace], run.calm ? 1 : 0, tests.lastAct, tests.fatalAtPump, tests.trace ? 1 : 0],
        { async: true },
      );
    } catch (error) {
      // The module itself failed (out of memory, a bug): it cannot run again.
      handOff.stop();
      say('The show failed and cannot play again until the page is reloaded ' +
        `(${error.message ?? error}).`);
      return;
    }

    handOff.stop();
    page.screen.draw();
    run.paused = false;
    showPaused(false);
    run.exitStatus = status;
    run.error = module.UTF8ToString(module._web_error());
    page.state = 'ended';
    ui.endButton.disabled = true;
    labelCanvas(`the end of act ${module._web_current_act()} of ${ACT_COUNT}`);
    const message = run.error
      ? `The show stopped with an error: ${run.error}.`
      : run.stopRequested
        ? 'The show was stopped before its end.'
        : 'The show has ended.';
    ui.endedMessage.textContent = message;
    ui.announce.textContent = message;
    showPanel(ui.endedPanel);
    ui.againButton.disabled = false;
    ui.againButton.focus();
  }

  // --- The probe -----------------------------------------------------------------------------

  // What the page knows of itself and of the current run, for tests and the curious: each a
  // property read when asked; the module's own view through functions.
  const views = {
    state: () => page.state,
    exitStatus: () => page.run?.exitStatus ?? null,
    recordsPosted: () => page.run?.handOff.recordsPosted ?? 0,
    audio: () => ({ ...page.audioStatus, contextState: page.audio ? page.audio.context.state : 'none' }),
    sound: () => page.sound,
    soundProblem: () => page.soundProblem,
    error: () => page.run?.error || page.loadError,
    readyAtMs: () => page.readyAtMs,
    calm: () => page.run?.calm ?? false,
    pace: () => page.run?.pace ?? 'steady',
    scale: () => page.scale,
    paused: () => page.run?.paused ?? false,
    map: () => SHOW_MAP,
    actStartsKept: () => page.module?.actStartsKept ?? 0,
    // How the canvas is drawn ('webgl2' or '2d'), where and why; null until it is set up, which
    // may be after Start is offered.
    screen: () => page.screen?.info ?? null,
  };
  const probe = {
    player: () => (page.module ? {
      position: page.module._web_position(),
      paused: page.module._web_paused() === 1,
      seeking: page.module._web_seeking() === 1,
      held: page.module._web_timeline_held() === 1,
      act: page.module._web_current_act(),
    } : null),
    run: () => (page.module ? runStats(page.module) : null),
    acts: () => (page.module ? actFigures(page.module) : null),
    trace: () => (page.module ? page.module.UTF8ToString(page.module._web_trace()) : ''),
    // The picture the canvas shows, as 640 x 400 RGBA bytes, top row first (a promise: a worker
    // may draw it); and `watch`, told of every frame drawn with its picture and time
    // (performance.now()). Asked in the same task as shown(), they are of the same frame.
    picture: () => page.screen?.picture() ?? null,
    watchFrames: (watch) => {
      page.frameWatcher = watch;
      page.screen?.watch(watch);
    },
    // Loses the WebGL context, as a driver reset would.
    loseScreenContext: () => page.screen?.loseContext(),
    // The cells and blink phase of that picture, as the module last let them through.
    shown: () => {
      if (!page.module) return null;
      const cells = page.module._web_shown_cells();
      return { cells: page.module.HEAPU8.slice(cells, cells + 8000),
        blinkHidden: page.module._web_drawn_blink_hidden() === 1 };
    },
  };
  for (const [name, view] of Object.entries(views)) {
    Object.defineProperty(probe, name, { get: view, enumerable: true });
  }
  window.showPage = probe;

  // --- Loading -------------------------------------------------------------------------------

  function setUpControls() {
    ui.startButton.addEventListener('click', play);
    ui.againButton.addEventListener('click', () => {
      showPanel(ui.startPanel);
      labelCanvas(BEFORE_START);
      ui.startButton.disabled = false;
      ui.startButton.focus();
    });
    ui.endButton.addEventListener('click', requestStop);
    setUpPlayer();
    setUpSeekBar();
    if (document.fullscreenEnabled) {
      ui.fullscreenButton.hidden = false;
      ui.fullscreenButton.addEventListener('click', toggleFullscreen);
      document.addEventListener('fullscreenchange', onFullscreenChange);
    }
    for (const input of document.querySelectorAll('input[name="size"]')) {
      input.addEventListener('change', () => {
        layout();
        try {
          window.localStorage.setItem('textshow.size', chosen('size', 'fit'));
        } catch {}
      });
    }
    try {
      const saved = window.localStorage.getItem('textshow.size');
      const input = saved && document.querySelector(`input[name="size"][value="${saved}"]`);
      if (input) input.checked = true;
    } catch {}
    document.addEventListener('keydown', onKey);
    // A control pressed with a pointer, and not the seek bar (whose keys follow it when dragged).
    document.addEventListener('pointerdown', (event) => {
      const control = event.target.closest?.('button, input') ??
        event.target.closest?.('label')?.control ?? null;
      page.pointerPressed = control && control !== ui.seekBar ? control : null;
    }, { capture: true });
    // The stage's size, and the bar's height as notices come and go.
    const resized = new window.ResizeObserver(layout);
    resized.observe(ui.stage);
    resized.observe(ui.controls);
    // A change of zoom or of monitor changes the device pixels without resizing the stage.
    const watchRatio = () => {
      window.matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`).addEventListener('change', () => {
        layout();
        watchRatio();
      }, { once: true });
    };
    watchRatio();

    // Calm when the device asks for reduced motion, until the visitor chooses.
    let calmChosen = false;
    ui.calmBox.addEventListener('change', () => {
      calmChosen = true;
      ui.calmReason.hidden = true;
    });
    const followReducedMotion = () => {
      if (calmChosen) return;
      ui.calmBox.checked = reducedMotion.matches;
      ui.calmReason.hidden = !reducedMotion.matches;
    };
    reducedMotion.addEventListener('change', followReducedMotion);
    followReducedMotion();
    showPanel(ui.startPanel);
    layout();
  }

  async function load() {
    // From a file the page says how to serve it (from-file.js), and nothing loads.
    if (location.protocol === 'file:') return;
    setUpControls();
    const missing = missingFeatures();
    if (missing.length > 0) {
      say(`This browser cannot play the show: it has no ${missing.join(' and no ')}.`);
      return;
    }
    fetchWorkletFiles();
    // The screen is set up while the module loads (a worker that draws it makes its context).
    const moduleMade = createModule(pageHost);
    const screenMade = createScreen(ui.canvas, moduleMade, {
      use: tests.canvas,
      onCanvas: (canvas) => {
        ui.canvas = canvas;
      },
    });
    // A module that cannot load is said below; the screen then fails with it.
    screenMade.catch(() => {});
    try {
      page.module = await moduleMade;
    } catch (error) {
      say(error instanceof LoadError ? error.message : 'The show could not be loaded.');
      return;
    }
    // Start is offered once the program is there: a worker's first WebGL context may take
    // longer still (SwiftShader's first in a tab, 140-450 ms), and a Start pressed before the
    // screen is set up waits for it (and meets its failure, if it has one).
    page.screenMade = screenMade;
    screenMade.then((screen) => {
      page.screen = screen;
      if (page.frameWatcher) screen.watch(page.frameWatcher);
    }, () => {});
    page.state = 'ready';
    page.readyAtMs = performance.now();
    ui.statusLine.textContent = 'Ready.';
    ui.startButton.disabled = false;
  }

  return load();
}

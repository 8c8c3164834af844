// The page around the show: the start panel, the canvas, the controls under it (the player's
// pause, restart, acts and seek bar among them), the audio worklet and the end. The show runs
// inside the WebAssembly module on this page's one thread; whenever it gives the page a turn
// (every few milliseconds, and whenever it sleeps), the page posts the new tone records and
// the timeline's position to the worklet, and the display draws at its own rate. Calm is the
// module's: the canvas it draws follows the native calm rule. The player is the module's too:
// the page posts a pause or a command and the show's clock takes it at its next call, as the
// native program's does.
//
// Test-only query parameters: test-last-act=N ends the show after act N's fade;
// test-fatal-at-pump=N raises a fatal error at the show's Nth pump call; test-trace keeps the
// run's trace for window.showPage.trace().

const FRAME_WIDTH_PX = 640;
const FRAME_HEIGHT_PX = 400;
const FRAME_BYTES = FRAME_WIDTH_PX * FRAME_HEIGHT_PX * 4;
// Each picture pixel is 1.2 times as tall as wide on a 4:3 monitor.
const PIXEL_ASPECT = (FRAME_WIDTH_PX * 3) / 4 / FRAME_HEIGHT_PX;
// The worklet re-reads the timeline's position this often; between anchors both clocks run
// at the same nominal rate.
const ANCHOR_EVERY_MS = 100;
// How long Start waits for the sound to begin. A browser with no audio device may never start
// its audio context (Firefox leaves resume() unsettled); the show then plays in silence on the
// same timeline, as the native program does without a sound device.
const SOUND_WAIT_MS = 1000;
// Escape leaves full screen in the browser itself, which may tell the page only afterwards:
// an Escape this soon after leaving full screen was that one, not a request to end the show.
const FULLSCREEN_ESCAPE_MS = 500;
const Pace = Object.freeze({ steady: 0, live: 1 });
// The player's commands, numbered as the module's web_command takes them.
const Command = Object.freeze({ restart: 1, nextAct: 2, previousAct: 3, stepBack: 4,
  stepForward: 5 });
// What the keys do while the show plays (F and Escape apart).
const KEY_ACTIONS = new Map([
  [' ', 'pause'],
  ['n', Command.nextAct], ['N', Command.nextAct], ['ArrowRight', Command.nextAct],
  ['p', Command.previousAct], ['P', Command.previousAct], ['ArrowLeft', Command.previousAct],
  ['r', Command.restart], ['R', Command.restart], ['Home', Command.restart],
  [',', Command.stepBack], ['.', Command.stepForward],
]);
// The keys a focused control takes for itself, which the page leaves to it.
const CONTROL_KEYS = {
  range: new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp',
    'PageDown']),
  radio: new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', ' ']),
  checkbox: new Set([' ']),
  button: new Set([' ', 'Enter']),
};
// The seek bar's arrows move it a second, its page keys five (as , and . do).
const SEEK_ARROW_S = 1;
const SEEK_PAGE_S = 5;
const ACTS = 4;
const ACT_LABELS = [
  'act 1 of 4: HELLO WORLD !!! once in the middle, then copies of it scattered over the screen ' +
    'in random colours',
  'act 2 of 4: rows of blocks in random colours from a band of neighbouring colours that ' +
    'wanders up and down',
  'act 3 of 4: black blocks, one at a time stepping on to the next of the sixteen colours',
  'act 4 of 4: two thousand particles leaving the centre; each cell\'s colour counts the ' +
    'particles on it',
];

const params = new URLSearchParams(location.search);
const testLastAct = Number.parseInt(params.get('test-last-act') ?? '0', 10) || 0;
const testFatalAtPump = Number.parseInt(params.get('test-fatal-at-pump') ?? '0', 10) || 0;
const testTrace = params.has('test-trace');

const element = (id) => document.getElementById(id);
const stage = element('stage');
const controls = element('controls');
const startPanel = element('start');
const endedPanel = element('ended');
const unsupportedPanel = element('unsupported');
const statusLine = element('status');
const startButton = element('start-button');
const againButton = element('again-button');
const endButton = element('end-button');
const fullscreenButton = element('fullscreen-button');
const pauseButton = element('pause-button');
const restartButton = element('restart-button');
const previousButton = element('previous-button');
const nextButton = element('next-button');
const seekBar = element('seek');
const actMarks = element('act-marks');
const timeText = element('time');
const pausedNote = element('paused-note');
const playerReason = element('player-reason');
const pageTitle = document.title;
const calmBox = element('calm');
const notice = element('notice');
const announce = element('announce');
const canvas = element('screen');
const context2d = canvas.getContext('2d', { alpha: false });
const image = context2d.createImageData(FRAME_WIDTH_PX, FRAME_HEIGHT_PX);
const reducedMotion = matchMedia('(prefers-reduced-motion: reduce)');

// What the page knows of the current run; window.showPage shows it to tests and the curious.
const page = {
  state: 'loading', // loading, ready, running, ended, unsupported
  exitStatus: null,
  recordsPosted: 0,
  audio: { state: 'none' },
  sound: 'none', // none, playing, silent
  soundProblem: '',
  error: '',
  readyAtMs: null,
  calm: false,
  pace: 'steady',
  paused: false,
};

let module = null;
let audio = null; // { context, node, ready }
let pendingRecords = [];
let lastAnchorMs = -Infinity;
let stopRequested = false;
let shownAct = 0;
let leftFullscreenAtMs = -Infinity;
// The steady show's course, from the module: { actStarts: [s, s, s, s], end: s }.
let showMap = null;
// The timeline's hold as last told to the worklet.
let heldTold = false;
// A pointer is down on the seek bar: the bar shows where it is dragged, not the show's time.
let seekDragging = false;
let shownSecond = -1;

// --- Panels and messages -------------------------------------------------------------------

// One panel at a time over the stage, or none while the show plays; behind a panel the
// controls under the screen keep their place but are neither seen nor reached.
function showPanel(panel) {
  for (const each of [startPanel, endedPanel, unsupportedPanel]) each.hidden = each !== panel;
  controls.inert = panel !== null;
  controls.style.visibility = panel !== null ? 'hidden' : '';
}

function say(message) {
  showPanel(unsupportedPanel);
  controls.hidden = true;
  element('unsupported-message').textContent = message;
  page.state = 'unsupported';
  page.error = message;
}

function missingFeatures() {
  const missing = [];
  if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
    missing.push('WebAssembly');
  }
  if (typeof AudioContext !== 'function') {
    missing.push('Web Audio');
  } else if (typeof AudioWorkletNode !== 'function') {
    missing.push('Web Audio worklets');
  }
  return missing;
}

function labelCanvas(what) {
  canvas.setAttribute('aria-label', `The show's screen, 80 by 50 coloured text cells: ${what}`);
}

// m:ss
function clock(seconds) {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

// The act (1 to 4) that plays at `seconds` of the steady show.
function actAt(seconds) {
  if (!showMap) return 1;
  let act = 1;
  for (let i = 1; i < ACTS; ++i) if (seconds >= showMap.actStarts[i]) act = i + 1;
  return act;
}

// --- The hand-off to the audio worklet ------------------------------------------------------

function toWorklet(message, transfer = []) {
  if (page.sound === 'playing') audio.node.port.postMessage(message, transfer);
}

function postRecords() {
  if (pendingRecords.length === 0) return;
  if (page.sound === 'playing') {
    const records = Float64Array.from(pendingRecords);
    toWorklet({ type: 'records', records }, [records.buffer]);
    page.recordsPosted += pendingRecords.length / 4;
  }
  pendingRecords = [];
}

// The timeline's now at the context's time; held, it stands there and the worklet fades out.
function postAnchor(held) {
  toWorklet({
    type: 'anchor',
    timelineCycles: module._web_timeline_now_cycles(),
    contextTime: audio.context.currentTime,
    held,
  });
  heldTold = held;
  lastAnchorMs = performance.now();
}

function updateCanvasLabel() {
  const act = module._web_current_act();
  if (act === shownAct) return;
  shownAct = act;
  labelShow();
}

// The canvas's label: the act it shows, and whether the show is paused.
function labelShow() {
  const act = ACT_LABELS[Math.max(shownAct, 1) - 1];
  labelCanvas(page.paused ? `paused at ${clock(module._web_position())}; ${act}` : act);
}

// Called by the module: page_host.js.
const pageHost = {
  onRecord(startCycles, pitchHz, durationTicks, kind) {
    pendingRecords.push(startCycles, pitchHz, durationTicks, kind);
  },
  // The player jumped: what was handed over belongs to the timeline jumped from; the records
  // that follow (those sounding at the target first) to the new one.
  onJump(toCycles) {
    postRecords();
    toWorklet({ type: 'jump', toCycles });
    lastAnchorMs = -Infinity;
  },
  onYield() {
    postRecords();
    if (page.sound === 'playing') {
      const held = module._web_timeline_held() === 1;
      if (held !== heldTold || performance.now() - lastAnchorMs >= ANCHOR_EVERY_MS) {
        postAnchor(held);
      }
    }
    updateCanvasLabel();
  },
};

// The context and the worklet, made as the page loads so that the worklet's files load beside
// the show's (a worklet fetches its module itself: no preload of the page's can serve it), and
// kept for every run. Browsers leave such a context suspended until a click resumes it.
function createAudio() {
  let context;
  try {
    // The native sound's rate; a browser that cannot resample picks its own.
    context = new AudioContext({ sampleRate: 48000, latencyHint: 'interactive' });
  } catch {
    context = new AudioContext({ latencyHint: 'interactive' });
  }
  const made = { context, node: null, ready: null };
  made.ready = context.audioWorklet
    .addModule(new URL('tone-worklet.js', import.meta.url))
    .then(() => {
      const node = new AudioWorkletNode(context, 'tone-player', {
        numberOfInputs: 0,
        numberOfOutputs: 1,
        outputChannelCount: [1],
      });
      node.connect(context.destination);
      node.port.onmessage = (event) => {
        if (event.data.type === 'stats') Object.assign(page.audio, event.data);
      };
      made.node = node;
    });
  // Its failure is told at Start, which waits for it.
  made.ready.catch(() => {});
  context.onstatechange = () => {
    page.audio.state = context.state;
  };
  page.audio.state = context.state;
  page.audio.sampleRate = context.sampleRate;
  return made;
}

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Starts the sound for a run: 'playing', or the reason the show plays in silence.
async function startSound() {
  try {
    if (!audio) audio = createAudio();
    const started = Promise.all([audio.ready, audio.context.resume()]).then(() => 'playing');
    const outcome = await Promise.race([started, delay(SOUND_WAIT_MS).then(() => 'late')]);
    if (outcome === 'late' || audio.context.state !== 'running' || !audio.node) {
      return { playing: false, reason: 'the audio context did not start within a second' };
    }
    return { playing: true };
  } catch (error) {
    return { playing: false, reason: `the audio failed: ${error.message ?? error}` };
  }
}

// --- The display -----------------------------------------------------------------------------

function drawFrame() {
  const pixels = module._web_draw_frame();
  if (pixels === 0) return;
  image.data.set(module.HEAPU8.subarray(pixels, pixels + FRAME_BYTES));
  context2d.putImageData(image, 0, 0);
}

function drawLoop() {
  if (page.state !== 'running') return;
  drawFrame();
  showPosition();
  requestAnimationFrame(drawLoop);
}

// The largest whole numbers of device pixels per picture pixel, across and down, that fit
// `width` x `height` CSS pixels, the pair nearest the monitor's 4:3; null when not even one
// device pixel per picture pixel fits.
function wholePixelScale(width, height) {
  const ratio = window.devicePixelRatio || 1;
  let best = null;
  for (let across = 1; ; ++across) {
    const down = Math.max(1, Math.round(across * PIXEL_ASPECT));
    const size = { width: (FRAME_WIDTH_PX * across) / ratio, height: (FRAME_HEIGHT_PX * down) / ratio };
    if (size.width > width + 0.01 || size.height > height + 0.01) return best;
    best = { across, down, ...size };
  }
}

function chosenSize() {
  return document.querySelector('input[name="size"]:checked')?.value ?? 'fit';
}

// Sizes the screen to the stage less the control bar under it.
function layout() {
  const width = stage.clientWidth;
  const fitUnder = (barHeight) => {
    const height = Math.max(stage.clientHeight - barHeight, 0);
    const whole = chosenSize() === 'whole' ? wholePixelScale(width, height) : null;
    if (whole) return { width: whole.width, height: whole.height, whole };
    const fitWidth = Math.min(width, (height * 4) / 3);
    return { width: fitWidth, height: (fitWidth * 3) / 4, whole: null };
  };
  // The bar's own height, however it wraps at the width it has now.
  const barHeight = () => {
    if (controls.hidden) return 0;
    controls.style.height = '';
    return controls.getBoundingClientRect().height;
  };
  controls.style.width = `${width}px`;
  let size = fitUnder(barHeight());
  // The bar as wide as the screen, if it still fits its controls at that width.
  controls.style.width = `${Math.min(width, Math.max(size.width, 320))}px`;
  const bar = barHeight();
  size = fitUnder(bar);
  canvas.style.width = `${size.width}px`;
  canvas.style.height = `${size.height}px`;
  // The bar a whole number of CSS pixels high, and the height left over even, so that the
  // screen centred above it starts on a whole CSS pixel: Chromium paints a canvas half a pixel
  // off a row lower than its box says, which puts whole pixels' every edge one off.
  if (!controls.hidden) {
    let barPx = Math.ceil(bar - 0.01);
    if ((stage.clientHeight - Math.round(size.height) - barPx) % 2 !== 0) barPx += 1;
    controls.style.height = `${barPx}px`;
  }
  page.scale = size.whole ? { across: size.whole.across, down: size.whole.down } : null;
}

// --- Full screen -----------------------------------------------------------------------------

function toggleFullscreen() {
  if (!document.fullscreenEnabled) return;
  if (document.fullscreenElement) {
    document.exitFullscreen().catch(() => {});
  } else {
    stage.requestFullscreen().catch(() => {});
  }
}

function onFullscreenChange() {
  const full = document.fullscreenElement !== null;
  if (!full) leftFullscreenAtMs = performance.now();
  fullscreenButton.textContent = full ? 'Leave full screen' : 'Full screen';
  layout();
}

// --- The player -------------------------------------------------------------------------------

// The seek bar's marks and length, from the module's map of the steady show: the whole show on
// the simulated machine, a third of a second that gives the page its turns, made once as the
// page loads. The module runs one such call at a time, so Start waits for it.
let mapMade = null;
function makeMap() {
  const started = performance.now();
  mapMade ??= module.ccall('web_compute_map', null, [], [], { async: true }).then(() => {
    page.mapMs = performance.now() - started;
    setUpSeekBar();
  });
  return mapMade;
}

function setUpSeekBar() {
  const at = module._web_map() / 8;
  const [one, two, three, four, end] = module.HEAPF64.subarray(at, at + ACTS + 1);
  showMap = { actStarts: [one, two, three, four], end };
  seekBar.max = String(end);
  actMarks.replaceChildren(...showMap.actStarts.map((start, i) => {
    const mark = document.createElement('span');
    mark.textContent = String(i + 1);
    mark.style.left = `${(100 * start) / end}%`;
    return mark;
  }));
}

// The steady pace offers every control; the live one only pause and restart, the others
// disabled with the reason beside them (still reached with Tab, so that it is heard).
function offerControls(pace) {
  const exact = pace === 'steady';
  for (const control of [previousButton, nextButton, seekBar]) {
    if (exact && (control !== seekBar || showMap)) {
      control.removeAttribute('aria-disabled');
      control.removeAttribute('aria-describedby');
    } else {
      control.setAttribute('aria-disabled', 'true');
      control.setAttribute('aria-describedby', 'player-reason');
    }
  }
  playerReason.hidden = exact;
  actMarks.hidden = !exact;
  seekBar.style.setProperty('--progress', '0%');
}

const offered = (control) => control.getAttribute('aria-disabled') !== 'true';

// The bar and the time beside it follow the show's time, but while it is dragged or a seek is
// on its way, where it was taken to.
function showPosition() {
  const seconds = module._web_position();
  const steady = page.pace === 'steady' && showMap;
  const seeking = module._web_seeking() === 1;
  if (!seekDragging && !seeking) {
    if (steady) seekBar.value = String(Math.min(seconds, showMap.end));
    showTime(steady ? Number(seekBar.value) : seconds);
  }
}

function showTime(seconds) {
  const second = Math.floor(seconds);
  if (page.pace === 'steady' && showMap) {
    seekBar.style.setProperty('--progress', `${(100 * seconds) / showMap.end}%`);
  }
  if (second === shownSecond) return;
  shownSecond = second;
  // A jump while paused moves the time the label gives.
  if (page.paused) labelShow();
  if (page.pace === 'steady' && showMap) {
    timeText.textContent = `${clock(seconds)} / ${clock(showMap.end)}`;
    seekBar.setAttribute('aria-valuetext',
      `${clock(seconds)} of ${clock(showMap.end)}, act ${actAt(seconds)}`);
  } else {
    timeText.textContent = clock(seconds);
    seekBar.setAttribute('aria-valuetext', `${clock(seconds)}, live`);
  }
}

function setPaused(paused) {
  if (page.state !== 'running') return;
  module._web_pause(paused ? 1 : 0);
  page.paused = paused;
  pauseButton.textContent = paused ? 'Play' : 'Pause';
  pauseButton.title = paused ? 'Go on (space)' : 'Pause (space)';
  pausedNote.hidden = !paused;
  document.title = paused ? `Paused - ${pageTitle}` : pageTitle;
  const at = clock(module._web_position());
  announce.textContent = paused ? `Paused at ${at}.` : `Playing from ${at}.`;
  labelShow();
}

function command(which) {
  if (page.state !== 'running') return false;
  return module._web_command(which) === 1;
}

function seekTo(seconds) {
  if (page.state !== 'running' || page.pace !== 'steady' || !showMap) return;
  const to = Math.min(Math.max(seconds, 0), showMap.end);
  seekBar.value = String(to);
  showTime(to);
  module._web_seek(to);
}

// Keys on the seek bar itself: a second for an arrow, five for a page key, the ends for Home
// and End; nothing at all on the live pace.
function onSeekKey(event) {
  if (!CONTROL_KEYS.range.has(event.key) || event.altKey || event.ctrlKey || event.metaKey) {
    return;
  }
  event.preventDefault();
  if (!offered(seekBar) || !showMap) return;
  const now = Number(seekBar.value);
  const to = {
    ArrowLeft: now - SEEK_ARROW_S, ArrowDown: now - SEEK_ARROW_S,
    ArrowRight: now + SEEK_ARROW_S, ArrowUp: now + SEEK_ARROW_S,
    PageDown: now - SEEK_PAGE_S, PageUp: now + SEEK_PAGE_S,
    Home: 0, End: showMap.end,
  }[event.key];
  seekTo(to);
}

function setUpPlayer() {
  pauseButton.addEventListener('click', () => setPaused(!page.paused));
  restartButton.addEventListener('click', () => command(Command.restart));
  previousButton.addEventListener('click', () => {
    if (offered(previousButton)) command(Command.previousAct);
  });
  nextButton.addEventListener('click', () => {
    if (offered(nextButton)) command(Command.nextAct);
  });
  seekBar.addEventListener('input', () => {
    if (!offered(seekBar)) return;
    seekTo(Number(seekBar.value));
  });
  seekBar.addEventListener('keydown', onSeekKey);
  seekBar.addEventListener('pointerdown', () => {
    seekDragging = true;
  });
  for (const type of ['pointerup', 'pointercancel']) {
    document.addEventListener(type, () => {
      seekDragging = false;
    });
  }
}

// --- A run ------------------------------------------------------------------------------------

function chosenPace() {
  const checked = document.querySelector('input[name="pace"]:checked');
  return checked ? checked.value : 'steady';
}

async function play() {
  startButton.disabled = true;
  againButton.disabled = true;
  // Resumed before anything is awaited: the click is what lets the sound start.
  const sound = await startSound();
  // The module runs one asynchronous call at a time: the map first, if it is still being made.
  await makeMap().catch(() => {});
  page.sound = sound.playing ? 'playing' : 'silent';
  page.soundProblem = sound.playing ? '' : sound.reason;
  notice.textContent = sound.playing ? '' : 'No sound: the browser\'s audio did not start, so ' +
    'the show plays in silence.';
  toWorklet({ type: 'start' });
  pendingRecords = [];
  lastAnchorMs = -Infinity;
  heldTold = false;
  stopRequested = false;
  shownAct = 0;
  shownSecond = -1;
  page.recordsPosted = 0;
  page.exitStatus = null;
  page.error = '';
  page.pace = chosenPace();
  page.calm = calmBox.checked;
  page.paused = false;
  pauseButton.textContent = 'Pause';
  pausedNote.hidden = true;
  document.title = pageTitle;
  announce.textContent = '';
  offerControls(page.pace);
  seekBar.value = '0';
  showTime(0);
  showPanel(null);
  endButton.disabled = false;
  page.state = 'running';
  canvas.focus({ preventScroll: true });
  requestAnimationFrame(drawLoop);

  let status;
  try {
    status = await module.ccall(
      'web_run_show',
      'number',
      ['number', 'number', 'number', 'number', 'number'],
      [Pace[page.pace], page.calm ? 1 : 0, testLastAct, testFatalAtPump, testTrace ? 1 : 0],
      { async: true },
    );
  } catch (error) {
    // The module itself failed (out of memory, a bug): it cannot run again.
    toWorklet({ type: 'stop' });
    say(`The show failed and cannot play again until the page is reloaded (${error.message ?? error}).`);
    return;
  }

  postRecords();
  toWorklet({ type: 'stop' });
  drawFrame();
  page.paused = false;
  pausedNote.hidden = true;
  pauseButton.textContent = 'Pause';
  document.title = pageTitle;
  page.exitStatus = status;
  page.error = module.UTF8ToString(module._web_error());
  page.state = 'ended';
  endButton.disabled = true;
  labelCanvas(`the end of act ${module._web_current_act()} of ${ACTS}`);
  const message = page.error
    ? `The show stopped with an error: ${page.error}.`
    : stopRequested
      ? 'The show was stopped before its end.'
      : 'The show has ended.';
  element('ended-message').textContent = message;
  announce.textContent = message;
  showPanel(endedPanel);
  againButton.disabled = false;
  againButton.focus();
}

function requestStop() {
  if (page.state !== 'running') return;
  stopRequested = true;
  module._web_request_stop();
}

// Whether the focused control takes `key` for itself (the seek bar its arrows, a button space
// and Enter, a radio button its arrows), in which case the page leaves it alone.
function controlTakes(target, key) {
  if (target instanceof HTMLButtonElement) return CONTROL_KEYS.button.has(key);
  if (target instanceof HTMLInputElement) return CONTROL_KEYS[target.type]?.has(key) ?? false;
  return false;
}

function onKey(event) {
  if (event.altKey || event.ctrlKey || event.metaKey || page.state === 'unsupported') return;
  if (event.key === 'Escape') {
    // Escape leaves full screen first; the next one ends the show.
    if (document.fullscreenElement) {
      document.exitFullscreen().catch(() => {});
    } else if (performance.now() - leftFullscreenAtMs >= FULLSCREEN_ESCAPE_MS) {
      requestStop();
    }
    return;
  }
  if ((event.key === 'f' || event.key === 'F') && !event.repeat) {
    toggleFullscreen();
    return;
  }
  const action = KEY_ACTIONS.get(event.key);
  if (action === undefined || page.state !== 'running' || controlTakes(event.target, event.key)) {
    return;
  }
  // Space and the arrows would scroll the page too.
  event.preventDefault();
  if (action === 'pause') {
    if (!event.repeat) setPaused(!page.paused);
  } else {
    // n, p and the arrows do nothing on the live pace, as natively.
    command(action);
  }
}

// Figures of the module's last run: turns given to the page, the longest stretch of computing
// between two turns, frames drawn, records handed over.
function runStats() {
  const at = module._web_stats() / 8;
  const [yields, longestComputeMs, framesDrawn, recordsHanded] = module.HEAPF64.subarray(at, at + 4);
  return { yields, longestComputeMs, framesDrawn, recordsHanded };
}

// Per act of the last run: its length, the frames drawn, the large transitions among them.
function actFigures() {
  const at = module._web_act_figures() / 8;
  const figures = module.HEAPF64.subarray(at, at + ACTS * 3);
  return Array.from({ length: ACTS }, (_, act) => ({
    durationMs: figures[act * 3],
    framesDrawn: figures[act * 3 + 1],
    largeTransitions: figures[act * 3 + 2],
  }));
}

window.showPage = {
  get state() {
    return page.state;
  },
  get exitStatus() {
    return page.exitStatus;
  },
  get recordsPosted() {
    return page.recordsPosted;
  },
  get audio() {
    return { ...page.audio, contextState: audio ? audio.context.state : 'none' };
  },
  get sound() {
    return page.sound;
  },
  get soundProblem() {
    return page.soundProblem;
  },
  get error() {
    return page.error;
  },
  get readyAtMs() {
    return page.readyAtMs;
  },
  get calm() {
    return page.calm;
  },
  get scale() {
    return page.scale;
  },
  get paused() {
    return page.paused;
  },
  get map() {
    return showMap;
  },
  get mapMs() {
    return page.mapMs;
  },
  // The module's own view: the show's time in seconds, paused, a jump on its way.
  player: () => (module ? {
    position: module._web_position(),
    paused: module._web_paused() === 1,
    seeking: module._web_seeking() === 1,
    held: module._web_timeline_held() === 1,
    act: module._web_current_act(),
  } : null),
  run: () => (module ? runStats() : null),
  acts: () => (module ? actFigures() : null),
  trace: () => (module ? module.UTF8ToString(module._web_trace()) : ''),
};

// --- Loading ----------------------------------------------------------------------------------

class LoadError extends Error {}

// The show's compiled program, fetched (the page preloads it) and compiled while the script
// that runs it loads.
async function compileProgram() {
  const url = new URL('show_page.wasm', import.meta.url);
  let response;
  try {
    response = await fetch(url, { credentials: 'same-origin' });
  } catch {
    throw new LoadError('The show\'s program (show_page.wasm) could not be downloaded: the ' +
      'connection to the server failed. Reload the page to try again.');
  }
  if (!response.ok) {
    const answer = `${response.status}${response.statusText ? ` ${response.statusText}` : ''}`;
    throw new LoadError(`The show's program (show_page.wasm) could not be downloaded: the ` +
      `server answered ${answer}. The folder served may be incomplete: build it again with ` +
      'scripts/build-web.');
  }
  try {
    const streaming = typeof WebAssembly.compileStreaming === 'function' &&
      response.headers.get('content-type')?.startsWith('application/wasm');
    return streaming
      ? await WebAssembly.compileStreaming(response)
      : await WebAssembly.compile(await response.arrayBuffer());
  } catch {
    throw new LoadError('The show\'s program (show_page.wasm) is damaged: this browser could ' +
      'not read it as WebAssembly. Build the page again with scripts/build-web.');
  }
}

async function loadScript() {
  try {
    return (await import('./show_page.js')).default;
  } catch {
    throw new LoadError('The show\'s script (show_page.js) could not be loaded. Reload the ' +
      'page to try again.');
  }
}

async function createModule() {
  const [program, createShowModule] = await Promise.all([compileProgram(), loadScript()]);
  let failed = null;
  const instantiated = new Promise((resolve, reject) => {
    failed = reject;
  });
  const made = createShowModule({
    pageHost,
    instantiateWasm(imports, receiveInstance) {
      WebAssembly.instantiate(program, imports).then(
        (instance) => receiveInstance(instance),
        () => failed(new LoadError('This browser could not start the show\'s program.')),
      );
      return {};
    },
  });
  return Promise.race([made, instantiated]).catch((error) => {
    if (error instanceof LoadError) throw error;
    throw new LoadError('The show\'s program could not start in this browser.');
  });
}

function setUpControls() {
  startButton.addEventListener('click', play);
  againButton.addEventListener('click', () => {
    showPanel(startPanel);
    startButton.disabled = false;
    startButton.focus();
  });
  endButton.addEventListener('click', requestStop);
  setUpPlayer();
  if (document.fullscreenEnabled) {
    fullscreenButton.hidden = false;
    fullscreenButton.addEventListener('click', toggleFullscreen);
    document.addEventListener('fullscreenchange', onFullscreenChange);
  }
  for (const input of document.querySelectorAll('input[name="size"]')) {
    input.addEventListener('change', () => {
      layout();
      try {
        localStorage.setItem('textshow.size', chosenSize());
      } catch {}
    });
  }
  try {
    const saved = localStorage.getItem('textshow.size');
    const input = saved && document.querySelector(`input[name="size"][value="${saved}"]`);
    if (input) input.checked = true;
  } catch {}
  document.addEventListener('keydown', onKey);
  // The stage's size, and the bar's height as notices come and go.
  const resized = new ResizeObserver(layout);
  resized.observe(stage);
  resized.observe(controls);
  // A change of zoom or of monitor changes the device pixels without resizing the stage.
  const watchRatio = () => {
    matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`).addEventListener('change', () => {
      layout();
      watchRatio();
    }, { once: true });
  };
  watchRatio();

  // Calm when the device asks for reduced motion, until the visitor chooses.
  let calmChosen = false;
  calmBox.addEventListener('change', () => {
    calmChosen = true;
    element('calm-reason').hidden = true;
  });
  const followReducedMotion = () => {
    if (calmChosen) return;
    calmBox.checked = reducedMotion.matches;
    element('calm-reason').hidden = !reducedMotion.matches;
  };
  reducedMotion.addEventListener('change', followReducedMotion);
  followReducedMotion();
  showPanel(startPanel);
  layout();
}

async function load() {
  // From a file the page says how to serve it (index.html's own script), and nothing loads.
  if (location.protocol === 'file:') return;
  setUpControls();
  const missing = missingFeatures();
  if (missing.length > 0) {
    say(`This browser cannot play the show: it has no ${missing.join(' and no ')}.`);
    return;
  }
  try {
    audio = createAudio();
  } catch {
    // Tried again at Start, from the click.
  }
  try {
    module = await createModule();
  } catch (error) {
    say(error instanceof LoadError ? error.message : 'The show could not be loaded.');
    return;
  }
  page.state = 'ready';
  page.readyAtMs = performance.now();
  statusLine.textContent = 'Ready.';
  startButton.disabled = false;
  makeMap();
}

load();

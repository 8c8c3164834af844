// The page around the show: the start button, the canvas, the audio worklet and the end.
// The show runs inside the WebAssembly module on this page's one thread; whenever it gives the
// page a turn (every few milliseconds, and whenever it sleeps), the page posts the new tone
// records and the timeline's position to the worklet, and the display draws at its own rate.
//
// Test-only query parameters: test-last-act=N ends the show after act N's fade;
// test-fatal-at-pump=N raises a fatal error at the show's Nth pump call; test-trace keeps the
// run's trace for window.showPage.trace().

const FRAME_WIDTH_PX = 640;
const FRAME_HEIGHT_PX = 400;
const FRAME_BYTES = FRAME_WIDTH_PX * FRAME_HEIGHT_PX * 4;
// The worklet re-reads the timeline's position this often; between anchors both clocks run
// at the same nominal rate.
const ANCHOR_EVERY_MS = 100;
const Pace = Object.freeze({ steady: 0, live: 1 });

const params = new URLSearchParams(location.search);
const testLastAct = Number.parseInt(params.get('test-last-act') ?? '0', 10) || 0;
const testFatalAtPump = Number.parseInt(params.get('test-fatal-at-pump') ?? '0', 10) || 0;
const testTrace = params.has('test-trace');

const element = (id) => document.getElementById(id);
const startPanel = element('start');
const endedPanel = element('ended');
const statusLine = element('status');
const startButton = element('start-button');
const againButton = element('again-button');
const canvas = element('screen');
const context2d = canvas.getContext('2d', { alpha: false });
const image = context2d.createImageData(FRAME_WIDTH_PX, FRAME_HEIGHT_PX);

// What the page knows of the current run; window.showPage shows it to tests and the curious.
const page = {
  state: 'loading', // loading, ready, running, ended, unsupported
  exitStatus: null,
  recordsPosted: 0,
  audio: { state: 'none' },
  error: '',
};

let module = null;
let audio = null; // { context, node }
let pendingRecords = [];
let lastAnchorMs = -Infinity;
let stopRequested = false;

function say(message) {
  startPanel.hidden = true;
  endedPanel.hidden = true;
  element('unsupported').hidden = false;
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

// --- The hand-off to the audio worklet ------------------------------------------------------

function postRecords() {
  if (pendingRecords.length === 0 || !audio) return;
  const records = Float64Array.from(pendingRecords);
  audio.node.port.postMessage({ type: 'records', records }, [records.buffer]);
  page.recordsPosted += pendingRecords.length / 4;
  pendingRecords = [];
}

function postAnchor() {
  if (!audio) return;
  audio.node.port.postMessage({
    type: 'anchor',
    timelineCycles: module._web_timeline_now_cycles(),
    contextTime: audio.context.currentTime,
  });
  lastAnchorMs = performance.now();
}

// Called by the module: page_host.js.
const pageHost = {
  onRecord(startCycles, pitchHz, durationTicks, kind) {
    pendingRecords.push(startCycles, pitchHz, durationTicks, kind);
  },
  onYield() {
    postRecords();
    if (performance.now() - lastAnchorMs >= ANCHOR_EVERY_MS) postAnchor();
  },
};

async function openAudio() {
  let context;
  try {
    // The native sound's rate; a browser that cannot resample picks its own.
    context = new AudioContext({ sampleRate: 48000, latencyHint: 'interactive' });
  } catch {
    context = new AudioContext({ latencyHint: 'interactive' });
  }
  await context.audioWorklet.addModule(new URL('tone-worklet.js', import.meta.url));
  const node = new AudioWorkletNode(context, 'tone-player', {
    numberOfInputs: 0,
    numberOfOutputs: 1,
    outputChannelCount: [1],
  });
  node.connect(context.destination);
  node.port.onmessage = (event) => {
    if (event.data.type === 'stats') Object.assign(page.audio, event.data);
  };
  context.onstatechange = () => {
    page.audio.state = context.state;
  };
  page.audio.state = context.state;
  page.audio.sampleRate = context.sampleRate;
  return { context, node };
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
  requestAnimationFrame(drawLoop);
}

// --- A run ------------------------------------------------------------------------------------

function chosenPace() {
  const checked = document.querySelector('input[name="pace"]:checked');
  return checked ? checked.value : 'steady';
}

async function play() {
  startButton.disabled = true;
  againButton.disabled = true;
  try {
    if (!audio) audio = await openAudio();
    await audio.context.resume();
  } catch (error) {
    say(`The sound could not start (${error.message}), so the show cannot play.`);
    return;
  }
  audio.node.port.postMessage({ type: 'start' });
  pendingRecords = [];
  lastAnchorMs = -Infinity;
  stopRequested = false;
  page.recordsPosted = 0;
  page.exitStatus = null;
  page.error = '';
  startPanel.hidden = true;
  endedPanel.hidden = true;
  page.state = 'running';
  page.pace = chosenPace();
  requestAnimationFrame(drawLoop);

  let status;
  try {
    status = await module.ccall(
      'web_run_show',
      'number',
      ['number', 'number', 'number', 'number'],
      [Pace[page.pace], testLastAct, testFatalAtPump, testTrace ? 1 : 0],
      { async: true },
    );
  } catch (error) {
    // The module itself failed (out of memory, a bug): it cannot run again.
    audio.node.port.postMessage({ type: 'stop' });
    say(`The show failed: ${error.message ?? error}`);
    return;
  }

  postRecords();
  audio.node.port.postMessage({ type: 'stop' });
  drawFrame();
  page.exitStatus = status;
  page.error = module.UTF8ToString(module._web_error());
  page.state = 'ended';
  element('ended-message').textContent = page.error
    ? `The show stopped with an error: ${page.error}.`
    : stopRequested
      ? 'The show was stopped before its end.'
      : 'The show has ended.';
  endedPanel.hidden = false;
  againButton.disabled = false;
  againButton.focus();
}

function requestStop() {
  if (page.state !== 'running') return;
  stopRequested = true;
  module._web_request_stop();
}

// Figures of the module's last run: turns given to the page, the longest stretch of computing
// between two turns, frames drawn, records handed over.
function runStats() {
  const at = module._web_stats() / 8;
  const [yields, longestComputeMs, framesDrawn, recordsHanded] = module.HEAPF64.subarray(at, at + 4);
  return { yields, longestComputeMs, framesDrawn, recordsHanded };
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
  get error() {
    return page.error;
  },
  run: () => (module ? runStats() : null),
  trace: () => (module ? module.UTF8ToString(module._web_trace()) : ''),
};

async function load() {
  const missing = missingFeatures();
  if (missing.length > 0) {
    say(`This browser cannot play the show: it has no ${missing.join(' and no ')}.`);
    return;
  }
  try {
    const { default: createShowModule } = await import('./show_page.js');
    module = await createShowModule({ pageHost });
  } catch (error) {
    say(`The show could not be loaded: ${error.message}`);
    return;
  }
  page.state = 'ready';
  statusLine.textContent = 'Ready.';
  startButton.disabled = false;
  startButton.addEventListener('click', play);
  againButton.addEventListener('click', () => {
    endedPanel.hidden = true;
    startPanel.hidden = false;
    startButton.disabled = false;
    startButton.focus();
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') requestStop();
  });
}

load();

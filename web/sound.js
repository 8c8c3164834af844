// The sound: the audio context and its worklet (tone-worklet.js), and one run's hand-off of tone
// records and timeline anchors to it. The hand-off takes the function that posts to the worklet,
// so that what it sends, and when, is tested without a browser.

// The worklet re-reads the timeline's position this often; between anchors both clocks run
// at the same nominal rate.
export const ANCHOR_EVERY_MS = 100;
// The worklet's module and what it imports, preloaded by index.html.
const WORKLET_FILES = ['tone-worklet.js', 'tone-synth.js'];
// How long Start waits for the sound to begin. A browser with no audio device may never start
// its audio context (Firefox leaves resume() unsettled); the show then plays in silence on the
// same timeline, as the native program does without a sound device.
export const SOUND_WAIT_MS = 1000;

// One run's messages to the worklet. `post(message, transfer)` sends one, or is null when the
// run plays in silence; `now()` is the page's time in ms.
export class WorkletHandOff {
  #post;
  #now;
  #pending = [];
  #lastAnchorMs = -Infinity;
  #heldTold = false;
  recordsPosted = 0;

  constructor(post, now) {
    this.#post = post;
    this.#now = now;
  }

  #send(message, transfer = []) {
    if (this.#post) this.#post(message, transfer);
  }

  start() {
    this.#send({ type: 'start' });
  }

  stop() {
    this.flush();
    this.#send({ type: 'stop' });
  }

  // A tone record from the module, in queue order; sent at the next turn.
  record(startCycles, pitchHz, durationTicks, kind) {
    if (this.#post) this.#pending.push(startCycles, pitchHz, durationTicks, kind);
  }

  flush() {
    if (this.#pending.length === 0) return;
    const records = Float64Array.from(this.#pending);
    this.#send({ type: 'records', records }, [records.buffer]);
    this.recordsPosted += this.#pending.length / 4;
    this.#pending = [];
  }

  // The player jumped: what was handed over belongs to the timeline jumped from; the records
  // that follow (those sounding at the target first) to the new one, anchored afresh.
  jump(toCycles) {
    this.flush();
    this.#send({ type: 'jump', toCycles });
    this.#lastAnchorMs = -Infinity;
  }

  // The page's turn: the records so far, and the timeline's now at the context's time when it
  // is due (every ANCHOR_EVERY_MS, and at once when the timeline stops or goes on: held, it
  // stands there and the worklet fades out). `timeline()` gives { held, timelineCycles,
  // contextTime }.
  turn(timeline) {
    this.flush();
    if (!this.#post) return;
    const now = timeline();
    const nowMs = this.#now();
    if (now.held === this.#heldTold && nowMs - this.#lastAnchorMs < ANCHOR_EVERY_MS) return;
    this.#send({ type: 'anchor', ...now });
    this.#heldTold = now.held;
    this.#lastAnchorMs = nowMs;
  }
}

// The worklet's files, fetched as the page loads beside the show's: index.html preloads them as
// fetches, but the worklet fetches them another way (as a worklet's modules), which a preload
// cannot serve, and the browser would warn of unused preloads. Taken here as they were
// preloaded, they are in the HTTP cache when the worklet asks for them.
export function fetchWorkletFiles() {
  for (const name of WORKLET_FILES) {
    fetch(new URL(name, import.meta.url), { credentials: 'same-origin' }).catch(() => {});
  }
}

// The context and the worklet, made at the first Start and kept for every run: making a context
// takes the page's thread for a while (Lighthouse's phone found a 154 ms task at the load when
// the page made it then), and the worklet's files are in the cache by then. `status` is kept up
// to date with the context's state and the worklet's figures.
export function createAudio(status) {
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
        if (event.data.type === 'stats') Object.assign(status, event.data);
      };
      made.node = node;
    });
  // Its failure is told at Start, which waits for it.
  made.ready.catch(() => {});
  context.onstatechange = () => {
    status.state = context.state;
  };
  status.state = context.state;
  status.sampleRate = context.sampleRate;
  return made;
}

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Starts the sound of `audio` (createAudio's) for a run: { playing: true }, or the reason the
// show plays in silence. Called from the click, before anything is awaited.
export async function startSound(audio) {
  try {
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

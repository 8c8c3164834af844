// The band-limited square wave of the native sound, in JavaScript for the audio worklet: the
// same step table, the same edges at their exact timeline times and the same live renderer that
// follows the timeline a fixed latency behind the clock. Values that the native code keeps in
// single precision are rounded with Math.fround at the same places, so both render the same
// samples (tests/web checks them against each other).

export const TIMER_HZ = 1193182;
export const CYCLES_PER_TONE_TICK = 2048;
export const NATIVE_SAMPLE_RATE_HZ = 48000;
// The square wave swings between +0.25 and -0.25; the edges' ringing keeps peaks under 0.3.
export const TONE_LEVEL = Math.fround(0.25);
// When the sound stops mid-note it fades out over 5 ms at 48 kHz instead of clicking.
export const FADE_SAMPLES = 240;

export const RecordKind = Object.freeze({ Note: 0, Gap: 1, Pause: 2 });

const f = Math.fround;

// A record as the tone player queues it: start in timer cycles, pitch (0 for silence), ticks.
export function makeRecord(startCycles, pitchHz, durationTicks, kind = RecordKind.Note) {
  return {
    startCycles,
    pitchHz,
    durationTicks,
    kind,
    endCycles: startCycles + durationTicks * CYCLES_PER_TONE_TICK,
  };
}

// The difference between a band-limited unit step and the ideal one, for an edge at any
// fraction of a sample: the running integral of a Blackman-Harris windowed sinc cut off at 0.45
// of the sample rate, 16 samples each side, tabulated at 256 fractions of a sample.
export class StepTable {
  static HALF_WIDTH = 16;
  static WIDTH = 32;
  static PHASES = 256;

  constructor() {
    const { HALF_WIDTH, WIDTH, PHASES } = StepTable;
    const cutoff = 0.45;
    const kernel = (x) => {
      const arg = 2 * Math.PI * cutoff * x;
      const sinc = x === 0 ? 2 * cutoff : (2 * cutoff * Math.sin(arg)) / arg;
      const u = (Math.PI * x) / HALF_WIDTH;
      const window =
        0.35875 + 0.48829 * Math.cos(u) + 0.14128 * Math.cos(2 * u) + 0.01168 * Math.cos(3 * u);
      return sinc * window;
    };
    const points = WIDTH * PHASES;
    const step = new Float64Array(points + 1);
    let previous = kernel(-HALF_WIDTH);
    for (let m = 1; m <= points; ++m) {
      const value = kernel(-HALF_WIDTH + m / PHASES);
      step[m] = step[m - 1] + (previous + value) / (2 * PHASES);
      previous = value;
    }
    const total = step[points];
    for (let m = 0; m <= points; ++m) step[m] /= total;

    this.rows = [];
    for (let p = 0; p <= PHASES; ++p) {
      const row = new Float32Array(WIDTH);
      for (let j = 0; j < WIDTH; ++j) {
        const ideal = j >= HALF_WIDTH ? 1 : 0;
        row[j] = step[(j + 1) * PHASES - p] - ideal;
      }
      this.rows.push(row);
    }
  }

  // The residuals of an edge `fraction` (0 to 1) past sample i0, for samples i0 - 15 ... i0 + 16.
  residuals(fraction, out) {
    const { PHASES } = StepTable;
    const position = Math.min(Math.max(fraction, 0), 1) * PHASES;
    const row = Math.min(Math.trunc(position), PHASES - 1);
    const between = f(position - row);
    const low = this.rows[row];
    const high = this.rows[row + 1];
    for (let j = 0; j < out.length; ++j) out[j] = f(low[j] + f(between * f(high[j] - low[j])));
  }
}

// Records oldest first, taken off as they begin.
export class RecordQueue {
  constructor() {
    this.records = [];
    this.head = 0;
  }
  push(record) {
    this.records.push(record);
  }
  peek() {
    return this.head < this.records.length ? this.records[this.head] : null;
  }
  pop() {
    if (this.head >= this.records.length) return null;
    const record = this.records[this.head++];
    // Drop the taken part now and then instead of shifting on every pop.
    if (this.head >= 1024 && this.head * 2 >= this.records.length) {
      this.records = this.records.slice(this.head);
      this.head = 0;
    }
    return record;
  }
  get size() {
    return this.records.length - this.head;
  }
  clear() {
    this.records = [];
    this.head = 0;
  }
}

const PASS_SAMPLES = 256;
const RING_SIZE = 512;
const NEVER = Infinity;
const Fade = Object.freeze({ None: 0, Fading: 1, Done: 2, Rising: 3 });
// What the fade before a jump's target renders from: the new timeline's records wait for the
// restart there.
const NO_RECORDS = Object.freeze({ peek: () => null, pop: () => null });

function fadeGain(position) {
  const phase = (Math.PI * (position + 1)) / FADE_SAMPLES;
  return f(0.5 * (1 + Math.cos(phase)));
}

// Turns the timeline of tone records into samples. Each edge sits at its exact time in timeline
// cycles: a note's first edge at its start, the others every half period of its pitch. From one
// note to the next the phase runs on, the half period in progress finishing at the new pitch; a
// silent record or the end of the queue steps the wave to 0.
export class Synthesiser {
  constructor(table = new StepTable()) {
    this.table = table;
    this.processedCycles = -Number.MAX_VALUE;
    this.haveCurrent = false;
    this.currentEndCycles = 0;
    this.sounding = false;
    this.eventLevel = 0;
    this.halfPeriodCycles = 0;
    this.nextEdgeCycles = 0;
    this.passOriginCycles = 0;
    this.passCyclesPerSample = TIMER_HZ / NATIVE_SAMPLE_RATE_HZ;
    this.nextSample = 0;
    this.outputLevel = 0;
    this.ringingUntilSample = 0;
    this.residual = new Float32Array(RING_SIZE);
    this.levelDelta = new Int32Array(RING_SIZE);
    this.fade = Fade.None;
    this.fadePosition = 0;
    this.scratch = new Float32Array(StepTable.WIDTH);
  }

  // Renders out.length samples, the first at `startCycles`, each next `cyclesPerSample` later,
  // taking records from `records` (a RecordQueue) as they begin.
  render(out, records, startCycles, cyclesPerSample) {
    for (let offset = 0; offset < out.length; offset += PASS_SAMPLES) {
      const count = Math.min(PASS_SAMPLES, out.length - offset);
      this.passOriginCycles = startCycles + offset * cyclesPerSample;
      this.passCyclesPerSample = cyclesPerSample;
      this.renderPass(out.subarray(offset, offset + count), records);
    }
  }

  // The sound stops: whatever sounds fades out over FADE_SAMPLES, then silence until fadeIn or
  // restart (for good at the end of a run).
  fadeOut() {
    if (this.fade === Fade.None) {
      this.fade = Fade.Fading;
      this.fadePosition = 0;
    } else if (this.fade === Fade.Rising) {
      // Turned back within a fade-in: falling from the gain reached.
      this.fade = Fade.Fading;
      this.fadePosition = Math.max(0, FADE_SAMPLES - 2 - this.fadePosition);
    }
  }

  // After a fade-out, for a pause that ends: the sound comes back over FADE_SAMPLES, the
  // timeline going on from where the fade left it.
  fadeIn() {
    if (this.fade === Fade.Done) {
      this.fade = Fade.Rising;
      this.fadePosition = 0;
    } else if (this.fade === Fade.Fading) {
      this.fade = Fade.Rising;
      this.fadePosition = Math.max(0, FADE_SAMPLES - 2 - this.fadePosition);
    }
  }

  // After a fade-out, for a jump of the timeline: silence at `cycles`, records taken from there
  // (one that began before sounds on from that point), the fade over.
  restart(cycles) {
    // Faded out, nothing of the old wave is heard: it goes at once.
    this.residual.fill(0);
    this.levelDelta.fill(0);
    this.outputLevel = 0;
    this.ringingUntilSample = this.nextSample;
    this.haveCurrent = false;
    this.sounding = false;
    this.eventLevel = 0;
    this.processedCycles = cycles;
    this.fade = Fade.None;
    this.fadePosition = 0;
  }

  // Jumps on the timeline, cutting whatever sounds.
  seek(cycles) {
    if (!this.idle) {
      this.residual.fill(0);
      this.levelDelta.fill(0);
      if (this.outputLevel !== 0) this.emitStep(-this.outputLevel, this.nextSample);
    }
    this.haveCurrent = false;
    this.sounding = false;
    this.eventLevel = 0;
    this.processedCycles = cycles;
  }

  get idle() {
    return !this.haveCurrent && this.nextSample >= this.ringingUntilSample;
  }
  get fadedOut() {
    return this.fade === Fade.Done;
  }

  renderPass(out, records) {
    if (this.fade === Fade.Done) {
      out.fill(0);
      this.nextSample += out.length;
      return;
    }
    const horizonCycles =
      this.passOriginCycles + (out.length + StepTable.HALF_WIDTH) * this.passCyclesPerSample;
    this.processEvents(records, horizonCycles);

    for (let i = 0; i < out.length; ++i) {
      const index = this.nextSample % RING_SIZE;
      this.outputLevel += this.levelDelta[index];
      this.levelDelta[index] = 0;
      let value = f(f(this.outputLevel * TONE_LEVEL) + this.residual[index]);
      this.residual[index] = 0;
      if (this.fade === Fade.Fading) {
        value = f(value * fadeGain(this.fadePosition));
        if (++this.fadePosition >= FADE_SAMPLES) this.fade = Fade.Done;
      } else if (this.fade === Fade.Rising) {
        value = f(value * f(1 - fadeGain(this.fadePosition)));
        if (++this.fadePosition >= FADE_SAMPLES) this.fade = Fade.None;
      } else if (this.fade === Fade.Done) {
        value = 0;
      }
      out[i] = value;
      ++this.nextSample;
    }
  }

  processEvents(records, horizonCycles) {
    for (;;) {
      const next = records.peek();
      if (next !== null && next.endCycles <= this.processedCycles) {
        // Over before the point reached: it arrived too late to sound at all.
        records.pop();
        continue;
      }
      const nextStart = next !== null ? Math.max(next.startCycles, this.processedCycles) : NEVER;
      const currentEnd = this.haveCurrent ? this.currentEndCycles : NEVER;
      const edge = this.sounding ? this.nextEdgeCycles : NEVER;
      const boundary = Math.min(nextStart, currentEnd);
      const event = Math.min(edge, boundary);
      if (event >= horizonCycles) break;
      this.processedCycles = event;
      if (edge <= boundary) {
        this.stepAt(-2 * this.eventLevel, edge);
        this.eventLevel = -this.eventLevel;
        this.nextEdgeCycles += this.halfPeriodCycles;
      } else if (nextStart <= currentEnd) {
        records.pop();
        this.begin(next, nextStart);
      } else {
        // The queue ran dry: silence until a record comes.
        if (this.sounding) this.stepAt(-this.eventLevel, currentEnd);
        this.eventLevel = 0;
        this.sounding = false;
        this.haveCurrent = false;
      }
    }
    this.processedCycles = Math.max(this.processedCycles, horizonCycles);
  }

  begin(record, atCycles) {
    this.haveCurrent = true;
    this.currentEndCycles = record.endCycles;
    if (record.pitchHz <= 0) {
      if (this.sounding) this.stepAt(-this.eventLevel, atCycles);
      this.eventLevel = 0;
      this.sounding = false;
      return;
    }
    const halfPeriod = TIMER_HZ / (2 * record.pitchHz);
    if (this.sounding) {
      // The half period in progress finishes at the new pitch.
      const remaining = (this.nextEdgeCycles - atCycles) / this.halfPeriodCycles;
      this.nextEdgeCycles = atCycles + remaining * halfPeriod;
    } else {
      this.stepAt(1, atCycles);
      this.eventLevel = 1;
      this.sounding = true;
      this.nextEdgeCycles = atCycles + halfPeriod;
    }
    this.halfPeriodCycles = halfPeriod;
  }

  stepAt(delta, atCycles) {
    this.emitStep(
      delta,
      this.nextSample + (atCycles - this.passOriginCycles) / this.passCyclesPerSample,
    );
  }

  emitStep(delta, atSample) {
    const { HALF_WIDTH } = StepTable;
    // The ideal step turns at sample i0 + 1, the first at or after the edge.
    const ceiling = Math.ceil(atSample);
    const i0 = ceiling - 1;
    const residuals = this.scratch;
    this.table.residuals(atSample - (ceiling - 1), residuals);
    const amplitude = f(delta * TONE_LEVEL);
    const first = i0 - HALF_WIDTH + 1;
    for (let j = 0; j < residuals.length; ++j) {
      const sample = first + j;
      // Samples already out are gone; only a late record or a seek reaches back that far.
      if (sample < this.nextSample) continue;
      const index = sample % RING_SIZE;
      this.residual[index] = f(this.residual[index] + f(amplitude * residuals[j]));
    }
    this.levelDelta[Math.max(i0 + 1, this.nextSample) % RING_SIZE] += delta;
    this.ringingUntilSample = Math.max(this.ringingUntilSample, i0 + HALF_WIDTH + 1);
  }
}

// The live sound: each buffer renders the timeline a fixed latency behind the timeline's now,
// so that records queued as the clock reaches them are there in time, and the queue count the
// show polls never depends on the audio thread. The audio clock and the timeline drift apart
// slowly; the renderer steers back by rendering at most 0.5 % faster or slower, and only a
// distance of 150 ms behind (a stall) or the latency ahead makes it jump. While nothing sounds it
// lines up on the averaged timing of the last buffers, which silence hides.
//
// The audio clock's timing is kept on a running count that pauses and jumps do not stop (the
// context's time), averaged, so that each buffer starts where the timeline stood when it was due.
//
// The player's pause and jumps, as natively: while the timeline is held the sound fades out and
// the render position stands where the fade ended; when it moves on, the sound stays silent
// until the timeline reaches that point and fades in there, within the buffer, the very record
// that was sounding going on at its phase, with no steering needed. After a jump the old
// records are dropped unheard and the sound starts afresh exactly at the instant jumped to,
// wherever in a buffer it falls, a record that sounds there sounding on from its offset.
export class LiveRenderer {
  static LATENCY_CYCLES = Math.trunc((55 * TIMER_HZ) / 1000);
  static RESYNC_CYCLES = Math.trunc((150 * TIMER_HZ) / 1000);
  static MAX_RATE_CORRECTION = 0.005;
  // The error is averaged over about 16 buffers so that bursts do not wobble the rate, and a
  // distance of 4 s x the correction is steered out.
  static SMOOTHING = 1 / 16;
  static CORRECTION_CYCLES = 4 * TIMER_HZ;
  // More than a callback's jitter, less than a burst's whole buffer.
  static JITTER_CYCLES = Math.trunc((5 * TIMER_HZ) / 1000);
  // The fade of a pause runs in pieces this long, so that the position stops where it ends.
  static FADE_PIECE_SAMPLES = 16;

  constructor(sampleRateHz = NATIVE_SAMPLE_RATE_HZ, table = new StepTable()) {
    this.cyclesPerSample = TIMER_HZ / sampleRateHz;
    this.queue = new RecordQueue();
    this.synth = new Synthesiser(table);
    this.anchored = false;
    this.stopping = false;
    this.stopRequested = false;
    this.stoppedOut = false;
    this.positionCycles = 0;
    this.smoothedErrorCycles = 0;
    // Why the sound is silent on its way back: 'held' (it goes on where the fade ended) or
    // 'jumped' (it starts afresh at resumeAtCycles); 'open' while it plays.
    this.gate = 'open';
    // A jump told and not yet seen by a buffer.
    this.jumpTold = false;
    this.resumeAtCycles = 0;
    // The audio clock's timing: the nominal cycles of every frame rendered, and the running
    // count less that, averaged.
    this.timingKnown = false;
    this.deviceCycles = 0;
    this.timingOffsetCycles = 0;
    this.buffersRendered = 0;
    this.resyncs = 0;
    this.underruns = 0;
    this.largestErrorCycles = 0;
    this.rateCorrectionPpm = 0;
  }

  add(record) {
    if (!this.stopping) this.queue.push(record);
  }

  // The player jumped to `toCycles`: the records held so far never sound; the ones added after
  // this are the new timeline's.
  jump(toCycles) {
    if (this.stopping || this.stopRequested) return;
    this.queue.clear();
    this.jumpTold = true;
    this.resumeAtCycles = toCycles;
  }
  // A jump not yet reached.
  get jumpPending() {
    return this.jumpTold || this.gate === 'jumped';
  }

  // The show has ended: the next buffer drops the waiting records and fades out what sounds.
  requestStop() {
    this.stopRequested = true;
  }
  // The fade at the show's end has been rendered.
  get fadedOut() {
    return this.stoppedOut;
  }

  // Fills one buffer; `timelineNowCycles` is the timeline's now as this buffer is rendered,
  // `held` whether it stands still for the player (a pause, a jump under way), and
  // `runningCycles` a count on the same scale that never stands (the context's time).
  render(out, timelineNowCycles, held = false, runningCycles = timelineNowCycles) {
    if (!this.stopping && this.stopRequested) {
      this.stopping = true;
      this.queue.clear();
      this.synth.fadeOut();
    }
    const target = this.onTimeTarget(timelineNowCycles, runningCycles, out.length);
    if (!this.stopping) {
      if (this.jumpTold) {
        this.jumpTold = false;
        this.gate = 'jumped';
        this.synth.fadeOut();
      } else if (held && this.gate === 'open') {
        this.gate = 'held';
        this.synth.fadeOut();
      }
    }
    if (!this.stopping && this.gate !== 'open' && (held || !this.synth.fadedOut)) {
      this.renderSilence(out);
    } else if (!this.stopping && this.gate !== 'open') {
      this.renderComingBack(out, target);
    } else {
      const cyclesPerSample = this.placeBuffer(target, out.length);
      this.synth.render(out, this.queue, this.positionCycles, cyclesPerSample);
      this.positionCycles += cyclesPerSample * out.length;
      if (this.synth.fadedOut) this.stoppedOut = true;
    }
    ++this.buffersRendered;
  }

  // Where this buffer should start: the latency behind the timeline as it stood when the
  // buffer was due, on the averaged timing of the last buffers.
  onTimeTarget(timelineNowCycles, runningCycles, frames) {
    const offset = runningCycles - this.deviceCycles;
    if (!this.timingKnown || Math.abs(offset - this.timingOffsetCycles) > LiveRenderer.JITTER_CYCLES) {
      this.timingKnown = true;
      this.timingOffsetCycles = offset;
    } else {
      this.timingOffsetCycles += (offset - this.timingOffsetCycles) * LiveRenderer.SMOOTHING;
    }
    const dueCycles = this.deviceCycles + this.timingOffsetCycles;
    this.deviceCycles += this.cyclesPerSample * frames;
    return timelineNowCycles - LiveRenderer.LATENCY_CYCLES + (dueCycles - runningCycles);
  }

  // The timeline held, or a jump under way: the sound fades out, then silence, the render
  // position standing once the fade is over.
  renderSilence(out) {
    const records = this.gate === 'jumped' ? NO_RECORDS : this.queue;
    let done = 0;
    while (!this.synth.fadedOut && done < out.length) {
      const count = Math.min(LiveRenderer.FADE_PIECE_SAMPLES, out.length - done);
      this.synth.render(out.subarray(done, done + count), records, this.positionCycles,
        this.cyclesPerSample);
      this.positionCycles += this.cyclesPerSample * count;
      done += count;
    }
    out.fill(0, done);
    if (this.gate === 'held') this.resumeAtCycles = this.positionCycles;
  }

  // The timeline moves again: silence until resumeAtCycles, the sound from there on. The
  // steering goes on as it was: it follows the audio clock's drift, which no pause changes.
  renderComingBack(out, targetCycles) {
    this.anchored = true;
    this.positionCycles = targetCycles;
    const endCycles = targetCycles + this.cyclesPerSample * out.length;
    if (this.resumeAtCycles >= endCycles) {
      out.fill(0);
      this.positionCycles = endCycles;
      return;
    }
    let silent = 0;
    let startCycles = targetCycles;
    if (this.resumeAtCycles > targetCycles) {
      // (A millionth of a sample off a whole number is rounding, not a sample more.)
      silent = Math.min(out.length,
        Math.ceil((this.resumeAtCycles - targetCycles) / this.cyclesPerSample - 1e-6));
      startCycles = this.resumeAtCycles;
    }
    out.fill(0, 0, silent);
    if (this.gate === 'jumped') {
      this.synth.restart(startCycles);
    } else {
      this.synth.fadeIn();
    }
    this.gate = 'open';
    const rest = out.subarray(silent);
    this.synth.render(rest, this.queue, startCycles, this.cyclesPerSample);
    this.positionCycles = startCycles + this.cyclesPerSample * rest.length;
  }

  placeBuffer(targetCycles, frames) {
    const next = this.queue.peek();
    const error = targetCycles - this.positionCycles;
    // Nothing sounds and nothing begins before this buffer, wherever between the two it starts.
    const silent = this.synth.idle &&
      (next === null || next.startCycles >= Math.max(targetCycles, this.positionCycles));
    // With music playing the steering takes up to its limits; past them the renderer has
    // fallen far behind or would start past the timeline's now.
    const farOff = error > LiveRenderer.RESYNC_CYCLES || error < -LiveRenderer.LATENCY_CYCLES;
    if (this.anchored && !silent &&
        error - this.smoothedErrorCycles > this.cyclesPerSample * frames) {
      ++this.underruns;
    }
    if (!this.anchored || silent || farOff) {
      // The first buffer, silence (the target is already averaged), or far off the timeline:
      // onto it. With music playing the jump counts.
      if (this.anchored && !silent) ++this.resyncs;
      this.anchored = true;
      this.positionCycles = targetCycles;
      this.smoothedErrorCycles = 0;
      this.synth.seek(targetCycles);
    } else {
      this.largestErrorCycles = Math.max(this.largestErrorCycles, Math.trunc(Math.abs(error)));
      this.smoothedErrorCycles += (error - this.smoothedErrorCycles) * LiveRenderer.SMOOTHING;
    }
    const correction = Math.min(
      Math.max(this.smoothedErrorCycles / LiveRenderer.CORRECTION_CYCLES, -LiveRenderer.MAX_RATE_CORRECTION),
      LiveRenderer.MAX_RATE_CORRECTION,
    );
    this.rateCorrectionPpm = Math.round(correction * 1e6);
    return this.cyclesPerSample * (1 + correction);
  }
}

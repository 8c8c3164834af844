// The speaker: an AudioWorklet processor that renders the show's tone records as the native
// sound does. The page posts
//   {type: 'records', records: Float64Array [start_cycles, hz, ticks, kind, ...]}
//   {type: 'anchor', timelineCycles, contextTime, held}
//                      the timeline's now at a context time; held: it stands there (paused, or
//                      a jump under way), and the sound fades out until it moves again
//   {type: 'jump', toCycles}  the player jumped: the records so far never sound, the ones
//                      that follow are the new timeline's
//   {type: 'stop'}     the show ended: drop the rest, fade out
//   {type: 'start'}    a new show: a new timeline
// and the processor answers about four times a second with {type: 'stats', ...}.
import { LiveRenderer, StepTable, TIMER_HZ, makeRecord } from './tone-synth.js';

// The page reads the timeline and the context's time together, but the context's time moves
// in whole render quanta (2.7 ms) and reaches the page late by up to a device buffer; averaging
// the anchors over about eight of them keeps that jitter out of the render position.
const ANCHOR_SMOOTHING = 1 / 8;
// 96 render quanta of 128 samples: a quarter of a second at 48 kHz.
const STATS_EVERY_BUFFERS = 96;

class TonePlayerProcessor extends AudioWorkletProcessor {
  constructor() {
    super();
    this.table = new StepTable();
    this.reset();
    this.port.onmessage = (event) => this.receive(event.data);
  }

  reset() {
    this.renderer = new LiveRenderer(sampleRate, this.table);
    // Timeline cycles minus context time in cycles; null until the first anchor.
    this.offsetCycles = null;
    // Where the timeline stands while it is held; null while it moves.
    this.heldCycles = null;
    // After a hold or a jump the timeline's offset is new: the next anchor is taken whole.
    this.reanchor = false;
    this.recordsReceived = 0;
    this.peak = 0;
    // Since the last report: silence while paused shows here.
    this.recentPeak = 0;
    this.calls = 0;
  }

  receive(message) {
    switch (message.type) {
      case 'records': {
        const fields = message.records;
        for (let i = 0; i + 3 < fields.length; i += 4) {
          this.renderer.add(makeRecord(fields[i], fields[i + 1], fields[i + 2], fields[i + 3]));
        }
        this.recordsReceived += fields.length / 4;
        break;
      }
      case 'anchor': {
        if (message.held) {
          this.heldCycles = message.timelineCycles;
          this.reanchor = true;
          break;
        }
        this.heldCycles = null;
        const estimate = message.timelineCycles - message.contextTime * TIMER_HZ;
        const jump = LiveRenderer.RESYNC_CYCLES;
        if (this.offsetCycles === null || this.reanchor ||
            Math.abs(estimate - this.offsetCycles) > jump) {
          this.offsetCycles = estimate;
          this.reanchor = false;
        } else {
          this.offsetCycles += (estimate - this.offsetCycles) * ANCHOR_SMOOTHING;
        }
        break;
      }
      case 'jump':
        this.renderer.jump(message.toCycles);
        this.reanchor = true;
        break;
      case 'stop':
        this.renderer.requestStop();
        break;
      case 'start':
        this.reset();
        break;
    }
  }

  process(inputs, outputs) {
    const channels = outputs[0];
    const out = channels[0];
    // The context's time never stands: the renderer keeps its timing on it through pauses.
    const running = currentTime * TIMER_HZ;
    if (this.heldCycles !== null) {
      this.renderer.render(out, this.heldCycles, true, running);
    } else if (this.offsetCycles === null) {
      out.fill(0);
    } else {
      this.renderer.render(out, running + this.offsetCycles, false, running);
    }
    for (let i = 0; i < out.length; ++i) this.recentPeak = Math.max(this.recentPeak, Math.abs(out[i]));
    this.peak = Math.max(this.peak, this.recentPeak);
    for (let c = 1; c < channels.length; ++c) channels[c].set(out);
    if (++this.calls % STATS_EVERY_BUFFERS === 0) this.report();
    return true;
  }

  report() {
    const renderer = this.renderer;
    const recentPeak = this.recentPeak;
    this.recentPeak = 0;
    this.port.postMessage({
      type: 'stats',
      recordsReceived: this.recordsReceived,
      buffersRendered: renderer.buffersRendered,
      peak: this.peak,
      recentPeak,
      resyncs: renderer.resyncs,
      underruns: renderer.underruns,
      held: this.heldCycles !== null,
      jumpPending: renderer.jumpPending,
      largestErrorMs: (renderer.largestErrorCycles / TIMER_HZ) * 1000,
      rateCorrectionPpm: renderer.rateCorrectionPpm,
      fadedOut: renderer.fadedOut,
    });
  }
}

registerProcessor('tone-player', TonePlayerProcessor);

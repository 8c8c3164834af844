// The show's time as the page tells it: m:ss, the act playing at a time of the steady show, the
// canvas's and the seek bar's words for them, and where the seek bar's keys take it. No page
// needed: the page's script and its tests in Node import these alike.

import { ACT_COUNT } from './show-data.js';

// What each act shows, for the canvas's label.
export const ACT_WORDS = [
  'HELLO WORLD !!! once in the middle, then copies of it scattered over the screen in random ' +
    'colours',
  'rows of blocks in random colours from a band of neighbouring colours that wanders up and ' +
    'down',
  'black blocks, one at a time stepping on to the next of the sixteen colours',
  'two thousand particles leaving the centre; each cell\'s colour counts the particles on it',
];

// The seek bar's arrows move it a second, its page keys five (as , and . do).
export const SEEK_ARROW_S = 1;
export const SEEK_PAGE_S = 5;

// m:ss
export function clock(seconds) {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

// The act (1 to ACT_COUNT) that plays at `seconds` of the steady show mapped by `map`.
export function actAt(map, seconds) {
  let act = 1;
  for (let i = 1; i < ACT_COUNT; ++i) if (seconds >= map.actStarts[i]) act = i + 1;
  return act;
}

export function actLabel(act) {
  const shown = Math.min(Math.max(act, 1), ACT_COUNT);
  return `act ${shown} of ${ACT_COUNT}: ${ACT_WORDS[shown - 1]}`;
}

// The canvas's label while the show plays: the act it shows, and whether it is paused.
export function showLabel({ act, paused, seconds }) {
  return paused ? `paused at ${clock(seconds)}; ${actLabel(act)}` : actLabel(act);
}

// The time beside the seek bar and the bar's value text; `map` is null on the live pace.
export function positionWords(seconds, map) {
  if (!map) return { time: clock(seconds), valueText: `${clock(seconds)}, live` };
  return {
    time: `${clock(seconds)} / ${clock(map.end)}`,
    valueText: `${clock(seconds)} of ${clock(map.end)}, act ${actAt(map, seconds)}`,
  };
}

// Where a key on the seek bar takes it from `now`, held within the show; undefined for a key
// the bar does not take.
export function seekKeyTarget(key, now, end) {
  const to = {
    ArrowLeft: now - SEEK_ARROW_S, ArrowDown: now - SEEK_ARROW_S,
    ArrowRight: now + SEEK_ARROW_S, ArrowUp: now + SEEK_ARROW_S,
    PageDown: now - SEEK_PAGE_S, PageUp: now + SEEK_PAGE_S,
    Home: 0, End: end,
  }[key];
  return to === undefined ? undefined : Math.min(Math.max(to, 0), end);
}

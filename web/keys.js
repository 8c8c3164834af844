// What a key does on the page, decided without a page: the page's script hands over the key and
// what has the focus, and does what comes back.

import { COMMANDS } from './show-data.js';

// What the keys do while the show plays (F and Escape apart).
const KEY_ACTIONS = new Map([
  [' ', 'pause'],
  ['n', COMMANDS.nextAct], ['N', COMMANDS.nextAct], ['ArrowRight', COMMANDS.nextAct],
  ['p', COMMANDS.previousAct], ['P', COMMANDS.previousAct], ['ArrowLeft', COMMANDS.previousAct],
  ['r', COMMANDS.restart], ['R', COMMANDS.restart], ['Home', COMMANDS.restart],
  [',', COMMANDS.stepBack], ['.', COMMANDS.stepForward],
  ['q', 'stop'], ['Q', 'stop'],
]);

// The keys a focused control takes for itself, which the page leaves to it.
export const CONTROL_KEYS = {
  range: new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp',
    'PageDown']),
  radio: new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', ' ']),
  checkbox: new Set([' ']),
  button: new Set([' ', 'Enter']),
};

// Escape leaves full screen in the browser itself, which may tell the page only afterwards:
// an Escape this soon after leaving full screen was that one, not a request to end the show.
export const FULLSCREEN_ESCAPE_MS = 500;

// What to do with a key press:
//   key, repeat, modified   the event's key, whether it repeats, whether Alt, Ctrl or Meta is down
//   focus                   the focused control's kind ('button', 'range', 'radio', 'checkbox'),
//                           or null; one clicked with a pointer counts as none: a media player
//                           keeps space and the arrows for itself once a button was clicked
//   running, fullscreen     the show plays; the page is in full screen
//   sinceFullscreenMs       how long ago the page left full screen
// Returns null (the key is not the page's), or { action, prevent } with action one of 'pause',
// 'stop', 'fullscreen', 'leave-fullscreen', a command's number, or null for a key taken but
// doing nothing now; prevent: the browser's own default (scrolling) is to be stopped.
export function keyAction({ key, repeat = false, modified = false, focus = null, running,
  fullscreen = false, sinceFullscreenMs = Infinity }) {
  if (modified) return null;
  if (key === 'Escape') {
    // Escape leaves full screen first; the next one ends the show.
    if (fullscreen) return { action: 'leave-fullscreen', prevent: false };
    if (sinceFullscreenMs < FULLSCREEN_ESCAPE_MS || !running) return null;
    return { action: 'stop', prevent: false };
  }
  if (key === 'f' || key === 'F') return repeat ? null : { action: 'fullscreen', prevent: false };
  const action = KEY_ACTIONS.get(key);
  if (action === undefined || !running) return null;
  if (focus && CONTROL_KEYS[focus]?.has(key)) return null;
  // Held down, space would pause and go on again and again.
  if (action === 'pause' && repeat) return { action: null, prevent: true };
  // Space and the arrows would scroll the page too.
  return { action, prevent: true };
}

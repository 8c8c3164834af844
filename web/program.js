// The show's program: loading it (show_page.wasm and the script around it, show_page.js), what
// the page says when it cannot, and reading the figures it keeps, laid out as show-data.js says.

import { ACT_COUNT, ACT_FIGURES, RUN_STATS } from './show-data.js';

export class LoadError extends Error {}

// Whether `error`, thrown compiling the program, is a security policy forbidding WebAssembly:
// Chromium, Firefox and WebKit each name the policy (Content Security Policy, CSP) or the source
// it lacks ('unsafe-eval', 'wasm-unsafe-eval') in their message; WebKit throws an EvalError.
export function forbiddenByPolicy(error) {
  if (error?.name === 'EvalError') return true;
  return /content.security.policy|\bCSP\b|unsafe-eval/i.test(String(error?.message ?? error));
}

export const POLICY_MESSAGE = 'This page\'s security policy (its Content-Security-Policy) ' +
  'forbids WebAssembly, which the show\'s program is: the policy\'s script-src needs ' +
  '\'wasm-unsafe-eval\'.';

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
  } catch (error) {
    if (forbiddenByPolicy(error)) throw new LoadError(POLICY_MESSAGE);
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

// act-starts.bin: the state at each act's start, made by the build, so that a first jump into
// an act starts from that act's start rather than racing from the program's; null when it
// cannot be had, and the jumps race.
async function fetchActStarts() {
  try {
    const response = await fetch(new URL('act-starts.bin', import.meta.url),
      { credentials: 'same-origin' });
    return response.ok ? new Uint8Array(await response.arrayBuffer()) : null;
  } catch {
    return null;
  }
}

// Hands the act starts and step states to the module, which takes them only when they are its
// own build's (their digest), and notes how many it took as module.actStartsKept.
function keepActStarts(module, bytes) {
  module.actStartsKept = 0;
  const at = bytes ? module._web_act_starts_buffer(bytes.length) : 0;
  if (!at) return;
  module.HEAPU8.set(bytes, at);
  module.actStartsKept = module._web_take_act_starts();
}

// The module, with `pageHost` (page_host.js's callbacks) handed in; fails with a LoadError
// saying what went wrong.
export async function createModule(pageHost) {
  const [program, createShowModule, actStarts] =
    await Promise.all([compileProgram(), loadScript(), fetchActStarts()]);
  let failed = null;
  const instantiated = new Promise((resolve, reject) => {
    failed = reject;
  });
  const made = createShowModule({
    pageHost,
    instantiateWasm(imports, receiveInstance) {
      WebAssembly.instantiate(program, imports).then(
        (instance) => receiveInstance(instance),
        (error) => failed(new LoadError(forbiddenByPolicy(error) ? POLICY_MESSAGE
          : 'This browser could not start the show\'s program.')),
      );
      return {};
    },
  });
  const module = await Promise.race([made, instantiated]).catch((error) => {
    if (error instanceof LoadError) throw error;
    throw new LoadError('The show\'s program could not start in this browser.');
  });
  keepActStarts(module, actStarts);
  return module;
}

// `count` records of `names.length` doubles from `heap` at byte `address`, each an object of
// those names.
export function readRecords(heap, address, names, count) {
  const at = address / 8;
  const values = heap.subarray(at, at + names.length * count);
  return Array.from({ length: count }, (_, i) =>
    Object.fromEntries(names.map((name, field) => [name, values[i * names.length + field]])));
}

// Figures of the module's last run: turns given to the page, the longest stretch of computing
// between two turns, frames drawn, records handed over.
export const runStats = (module) => readRecords(module.HEAPF64, module._web_stats(), RUN_STATS, 1)[0];

// Per act of the last run: its length, the frames drawn, the large transitions among them.
export const actFigures = (module) =>
  readRecords(module.HEAPF64, module._web_act_figures(), ACT_FIGURES, ACT_COUNT);

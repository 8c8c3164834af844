// What the page costs its main thread over the whole steady show, against what the native show
// costs in CPU over the same show, side by side in one run (about four minutes):
//   node tests/web/main-thread-bench.mjs        (after tests/web/run.sh has set things up)
//
// The page runs drawing with WebGL (test-canvas=webgl2, taken even where it draws in software;
// in a worker where Chromium gives one WebGL) and on the 2D canvas (test-canvas=2d), each in a fresh
// headless Chromium tab with its sound playing, in a Chromium compositing in software (as the
// tests' does) and in one compositing on the GPU (SwiftShader's, standing in for a graphics
// processor; SHOW_BENCH_COMPOSITING=software or gpu runs one); its main thread's time is Chromium's own
// count (the Performance domain's TaskDuration, and of that ScriptDuration), from Start to the
// end. The native show (build/show, steady, in an 80 x 50 pseudo-terminal made by script(1))
// plays its sound into a PulseAudio null sink of its own where pulseaudio is installed (else it
// is muted, and says so); its CPU is user and system time of the whole process, every thread.
// Prints the figures and the ratios; checks nothing, since they depend on the machine.
//
// Environment: as run.mjs (SHOW_NATIVE, SHOW_WEB_BUILD, CHROMIUM); SHOW_BENCH_RUNS=N plays each
// N times (1).

import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { chromiumTab, closeBrowsers, pressStart, waitForState } from './browsers.mjs';
import { repo } from './native.mjs';

const nativeShow = process.env.SHOW_NATIVE ?? path.join(repo, 'build/show');
const runs = Number.parseInt(process.env.SHOW_BENCH_RUNS ?? '1', 10) || 1;

// The page's main thread from Start to the show's end, in seconds.
async function pageSeconds(query, compositing) {
  const tab = await chromiumTab(`/textshow/index.html${query}`, { compositing });
  try {
    const session = await tab.playwright.context().newCDPSession(tab.playwright);
    await session.send('Performance.enable');
    const metrics = async () => Object.fromEntries(
      (await session.send('Performance.getMetrics')).metrics.map(({ name, value }) => [name, value]));
    await waitForState(tab, 'ready', 15000);
    const before = await metrics();
    await pressStart(tab);
    await waitForState(tab, 'ended', 120000);
    const after = await metrics();
    const screen = await tab.evaluate(() => window.showPage.screen);
    const sound = await tab.evaluate(() => window.showPage.sound);
    return {
      screen: screen.kind,
      thread: screen.thread,
      sound,
      task: after.TaskDuration - before.TaskDuration,
      script: after.ScriptDuration - before.ScriptDuration,
      show: after.Timestamp - before.Timestamp,
    };
  } finally {
    await tab.close();
  }
}

// A PulseAudio server of our own with a null sink, or null where it cannot run.
async function startPulse(dir) {
  if (spawnSync('sh', ['-c', 'command -v pulseaudio && command -v pactl']).status !== 0) return null;
  const runtime = path.join(dir, 'runtime');
  fs.mkdirSync(runtime, { mode: 0o700 });
  fs.mkdirSync(path.join(dir, 'home'));
  const socket = path.join(runtime, 'native');
  const env = { PATH: '/usr/bin:/bin', HOME: path.join(dir, 'home'), XDG_RUNTIME_DIR: runtime,
    PULSE_SERVER: `unix:${socket}` };
  const server = spawn('pulseaudio', ['--system=false', '--daemonize=no', '--exit-idle-time=-1',
    '-n', '--use-pid-file=false',
    '--load=module-null-sink sink_name=show rate=48000 channels=1 format=float32le',
    `--load=module-native-protocol-unix socket=${socket} auth-anonymous=1`,
    `--log-target=file:${path.join(dir, 'log')}`], { env, stdio: 'ignore' });
  for (let i = 0; i < 100; ++i) {
    if (spawnSync('pactl', ['info'], { env, stdio: 'ignore' }).status === 0) {
      return { server, env: { SDL_AUDIODRIVER: 'pulseaudio', PULSE_SERVER: env.PULSE_SERVER,
        XDG_RUNTIME_DIR: runtime } };
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  server.kill();
  return null;
}

// The native steady show's CPU in seconds, in a pseudo-terminal of 80 x 50.
async function nativeSeconds() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'textshow-bench-'));
  const pulse = await startPulse(dir);
  try {
    const times = path.join(dir, 'times');
    const command = `stty rows 50 cols 80; exec /usr/bin/time -f '%U %S %e' -o '${times}' ` +
      `'${nativeShow}'${pulse ? '' : ' --mute'}`;
    const result = spawnSync('script', ['-qfec', command, '/dev/null'], {
      env: { ...process.env, TERM: 'xterm-256color', ...(pulse?.env ?? {}) },
      stdio: ['ignore', 'ignore', 'inherit'], timeout: 120000 });
    if (result.status !== 0) throw new Error(`${nativeShow} ended with status ${result.status}`);
    const [user, system, wall] = fs.readFileSync(times, 'utf8').trim().split('\n').at(-1)
      .split(' ').map(Number);
    return { cpu: user + system, show: wall, sound: pulse ? 'a null sink' : 'muted' };
  } finally {
    pulse?.server.kill();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const compositings = process.env.SHOW_BENCH_COMPOSITING ? [process.env.SHOW_BENCH_COMPOSITING]
  : ['software', 'gpu'];
const pages = compositings.flatMap((compositing) => ['webgl2', '2d'].map((kind) => ({
  compositing, kind, query: `?test-canvas=${kind}`, results: [] })));
const results = { native: [] };
try {
  for (let run = 0; run < runs; ++run) {
    results.native.push(await nativeSeconds());
    for (const page of pages) page.results.push(await pageSeconds(page.query, page.compositing));
  }
} finally {
  await closeBrowsers();
}

const native = Math.min(...results.native.map((r) => r.cpu));
const first = results.native[0];
console.log(`native: ${results.native.map((r) => r.cpu.toFixed(2)).join(', ')} s of CPU over ` +
  `${first.show.toFixed(1)} s (sound: ${first.sound})`);
for (const { compositing, kind, results: each } of pages) {
  const task = Math.min(...each.map((r) => r.task));
  if (each[0].screen !== kind) console.log(`  (the page drew with ${each[0].screen}, not ${kind})`);
  console.log(`page, ${kind} (drawn on ${each[0].thread === 'worker' ? 'a worker' : 'the page'}'s thread), ${compositing} compositing: main thread ${each.map((r) => r.task.toFixed(2)).join(', ')} s ` +
    `(scripts ${each.map((r) => r.script.toFixed(2)).join(', ')} s) over ${each[0].show.toFixed(1)} s ` +
    `(sound ${each[0].sound}): ${(task / native).toFixed(2)} x the native show's CPU`);
}

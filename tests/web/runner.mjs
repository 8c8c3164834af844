// A small runner for the page's tests: each group registers its tests with test() as it loads,
// and runTests() runs them in that order, one line a test ("ok NAME (N s)", "skip NAME: WHY" or
// "FAIL NAME" and its stack), then "N passed, N failed, N skipped".
//
// SHOW_WEB_ONLY=chromium, firefox or webkit keeps one engine's page tests (the names that begin
// "chromium:", "firefox:" or "webkit:"), SHOW_WEB_GREP=TEXT only the tests whose names hold TEXT.

const tests = [];
export const test = (name, fn) => tests.push({ name, fn });
// Thrown by a test that cannot run here, with the reason.
export class Skip extends Error {}

// Runs every test, a failing one included, then each of `cleanUps` in turn; prints the summary
// and exits, with status 1 when a test failed.
export async function runTests(cleanUps) {
  let passed = 0;
  let failed = 0;
  let skipped = 0;
  const only = process.env.SHOW_WEB_ONLY;
  for (const { name, fn } of tests) {
    const engine = /^(chromium|firefox|webkit):/.exec(name)?.[1];
    if (only && engine && engine !== only) continue;
    if (process.env.SHOW_WEB_GREP && !name.includes(process.env.SHOW_WEB_GREP)) continue;
    const started = Date.now();
    try {
      await fn();
      ++passed;
      console.log(`ok ${name} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
    } catch (error) {
      if (error instanceof Skip) {
        ++skipped;
        console.log(`skip ${name}: ${error.message}`);
      } else {
        ++failed;
        console.log(`FAIL ${name}\n  ${String(error.stack ?? error).split('\n').join('\n  ')}`);
      }
    }
  }
  for (const cleanUp of cleanUps) await cleanUp();
  console.log(`${passed} passed, ${failed} failed${skipped ? `, ${skipped} skipped` : ''}`);
  process.exit(failed > 0 ? 1 : 0);
}

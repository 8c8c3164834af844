// The web page's tests: the module under Node against the native program, the audio worklet's
// synthesiser against the native one, and the page itself in three engines: headless Chromium
// driven by playwright-core (axe-core and Lighthouse in it too), headless Firefox driven through
// Marionette by marionette.mjs, and WebKitGTK driven through WebKitWebDriver by webdriver.mjs.
// Prints one line a test and then "N passed, N failed, N skipped".
//
// Environment: SHOW_NATIVE (build/show), SHOW_WEB_BUILD (build-web), SHOW_GLYPHS (the generated
// glyph header), CHROMIUM (else `chromium` on PATH), FIREFOX (else `firefox-esr` on PATH);
// SHOW_WEB_ONLY=chromium, firefox or webkit runs one engine's page tests, SHOW_WEB_GREP=TEXT only the
// tests whose names hold TEXT; SHOW_WEB_VERBOSE=1 also prints
// the largest difference between the native and the worklet's samples (0 on this machine);
// SHOW_WEB_WHOLE_SHOW=1 also runs the whole show at both paces with calm (about two minutes).
//
// Where things are:
//   runner.mjs          test(), Skip and the run itself
//   native.mjs          the builds' paths, the native trace and its lines
//   browsers.mjs        the pages' server, a tab of either engine, waiting and reading on a tab
//   screen.mjs          the canvas's pixels, glyphs and greetings, the figures, in-page probes
//   node-tests.mjs      the module under Node
//   page-logic-tests.mjs the page's own logic under Node, without a document
//   worklet-tests.mjs   the worklet's synthesiser against the native one
//   engine-tests.mjs    the same checks of the page in Chromium and in Firefox
//   chromium-tests.mjs  the page in Chromium alone
//   webkit-tests.mjs    the page in WebKitGTK, through WebKitWebDriver (webdriver.mjs, webkit.mjs)

// Each group registers its tests as it loads: they run in the order of these imports.
import './node-tests.mjs';
import './page-logic-tests.mjs';
import { removeReferenceRenderer } from './worklet-tests.mjs';
import './engine-tests.mjs';
import './chromium-tests.mjs';
import './webkit-tests.mjs';

import { closeBrowsers } from './browsers.mjs';
import { runTests } from './runner.mjs';

await runTests([closeBrowsers, removeReferenceRenderer]);

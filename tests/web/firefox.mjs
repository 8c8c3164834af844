// Debian's firefox-esr, headless, for the page's tests: a fresh profile with the preferences a
// test run needs, Marionette on a port the system picks, and everything removed afterwards.
// Debian 12 has no geckodriver; tests/web/marionette.mjs talks to Marionette directly.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { Marionette } from './marionette.mjs';

// No first-run pages, no updates, nothing fetched from the network on its own; sound through
// a mock device unless a test asks for none.
const BASE_PREFS = {
  'marionette.port': 0, // the system's choice, written to MarionetteActivePort in the profile
  'browser.shell.checkDefaultBrowser': false,
  'browser.startup.page': 0,
  'browser.startup.homepage': 'about:blank',
  'browser.startup.homepage_override.mstone': 'ignore',
  'startup.homepage_welcome_url': 'about:blank',
  'startup.homepage_welcome_url.additional': '',
  'browser.aboutwelcome.enabled': false,
  'trailhead.firstrun.didSeeAboutWelcome': true,
  'datareporting.policy.dataSubmissionEnabled': false,
  'datareporting.healthreport.uploadEnabled': false,
  'toolkit.telemetry.reportingpolicy.firstRun': false,
  'toolkit.telemetry.enabled': false,
  'app.update.auto': false,
  'app.update.enabled': false,
  'app.update.disabledForTesting': true,
  'app.normandy.enabled': false,
  'extensions.update.enabled': false,
  'extensions.getAddons.cache.enabled': false,
  'browser.safebrowsing.malware.enabled': false,
  'browser.safebrowsing.phishing.enabled': false,
  'browser.safebrowsing.downloads.enabled': false,
  'browser.newtabpage.enabled': false,
  'browser.topsites.contile.enabled': false,
  'network.captive-portal-service.enabled': false,
  'network.connectivity-service.enabled': false,
  'captivedetect.canonicalURL': '',
  'services.settings.server': 'http://127.0.0.1:9/',
  'media.gmp-manager.url': '',
  'network.dns.disablePrefetch': true,
  'network.prefetch-next': false,
  // Every address but this machine's goes to a closed port.
  'network.proxy.type': 1,
  'network.proxy.http': '127.0.0.1',
  'network.proxy.http_port': 9,
  'network.proxy.ssl': '127.0.0.1',
  'network.proxy.ssl_port': 9,
  'network.proxy.socks_remote_dns': true,
  'network.proxy.no_proxies_on': '127.0.0.1,localhost',
  'media.autoplay.default': 0,
  'media.autoplay.blocking_policy': 0,
  'media.cubeb.force_mock_context': true,
  'full-screen-api.allow-trusted-requests-only': false,
  'full-screen-api.transition-duration.enter': '0 0',
  'full-screen-api.transition-duration.leave': '0 0',
  'ui.prefersReducedMotion': 0,
};

const live = new Set();
// Whatever happens to the test run, no Firefox and no profile is left behind.
process.on('exit', () => {
  for (const instance of live) instance.killNow();
});
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(signal, () => {
    for (const instance of live) instance.killNow();
    process.kill(process.pid, signal);
  });
}

function userJs(prefs) {
  return Object.entries(prefs)
    .filter(([, value]) => value !== undefined)
    .map(([name, value]) => `user_pref(${JSON.stringify(name)}, ${JSON.stringify(value)});\n`)
    .join('');
}

class FirefoxInstance {
  constructor(child, profile) {
    this.child = child;
    this.profile = profile;
    this.client = null;
    this.exited = new Promise((resolve) => child.once('exit', resolve));
    this.stderr = '';
    child.stderr.on('data', (data) => {
      this.stderr = (this.stderr + data.toString()).slice(-4000);
    });
  }

  // Kills the browser's whole process group (its content processes too) and removes the profile.
  killNow() {
    try {
      process.kill(-this.child.pid, 'SIGKILL');
    } catch {}
    fs.rmSync(this.profile, { recursive: true, force: true });
    live.delete(this);
  }

  async close() {
    if (this.client) await Promise.race([this.client.quit(), delay(3000)]);
    await Promise.race([this.exited, delay(5000)]);
    this.killNow();
  }
}

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Starts Firefox and a Marionette session; `prefs` add to or override the base (undefined
// leaves one out). Resolves with the instance; its `client` drives the page.
export async function launchFirefox({ executable, prefs = {}, width = 1000, height = 700 }) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'show-web-firefox-'));
  fs.writeFileSync(path.join(profile, 'user.js'), userJs({ ...BASE_PREFS, ...prefs }));
  const child = spawn(executable, ['--headless', '--marionette', '--no-remote', '--profile',
    profile, '--width', String(width), '--height', String(height), 'about:blank'], {
    detached: true, // its own process group, so that killing it ends its content processes too
    stdio: ['ignore', 'ignore', 'pipe'],
    env: { ...process.env, MOZ_HEADLESS: '1', MOZ_CRASHREPORTER_DISABLE: '1' },
  });
  const instance = new FirefoxInstance(child, profile);
  live.add(instance);
  try {
    const portFile = path.join(profile, 'MarionetteActivePort');
    const deadline = Date.now() + 30000;
    let port = 0;
    while (!port) {
      if (child.exitCode !== null) throw new Error(`firefox exited with ${child.exitCode}`);
      if (Date.now() > deadline) throw new Error('firefox: no Marionette port after 30 s');
      try {
        port = Number(fs.readFileSync(portFile, 'utf8').trim());
      } catch {}
      if (!port) await delay(50);
    }
    instance.client = await Marionette.connect(port);
    await instance.client.newSession({ acceptInsecureCerts: false });
    return instance;
  } catch (error) {
    const stderr = instance.stderr.trim().split('\n').slice(-5).join('\n');
    instance.killNow();
    throw new Error(`${error.message}${stderr ? `\n${stderr}` : ''}`);
  }
}

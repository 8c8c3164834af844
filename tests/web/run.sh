#!/bin/sh
# Runs the web page's tests and prints "N passed, N failed": the module under Node against the
# native trace, the audio worklet's synthesiser against the native one, and the page in headless
# Chromium (with axe-core and Lighthouse), headless Firefox (Debian's firefox-esr) and WebKitGTK
# (Debian's webkit2gtk-driver, on its own Xvfb). Needs the native build/show
# (scripts/setup); builds build-web/ when it is missing and installs the browsers.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
if [ ! -x "${SHOW_NATIVE:-$repo/build/show}" ]; then
  echo "run.sh: ${SHOW_NATIVE:-$repo/build/show} is missing: build the native program first (scripts/setup)" >&2
  exit 1
fi
if [ ! -f "$repo/build-web/page/show_page.js" ] || [ ! -f "$repo/build-web/show.js" ]; then
  "$repo/scripts/build-web"
fi
browsers=""
command -v chromium >/dev/null 2>&1 || browsers="$browsers chromium"
command -v firefox-esr >/dev/null 2>&1 || browsers="$browsers firefox-esr"
# WebKitGTK: WebKitWebDriver and its MiniBrowser, on a private X server.
command -v WebKitWebDriver >/dev/null 2>&1 || browsers="$browsers webkit2gtk-driver"
command -v Xvfb >/dev/null 2>&1 || browsers="$browsers xvfb"
if [ -n "$browsers" ]; then
  if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
  echo "run.sh: installing$browsers; another apt-get holding the package lock is waited for, up to 5 minutes" >&2
  $sudo apt-get -o DPkg::Lock::Timeout=300 update -q
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=300 install -y -q $browsers
fi
cd "$here"
if [ ! -f node_modules/playwright-core/package.json ] || [ ! -f node_modules/axe-core/package.json ] ||
   [ ! -f node_modules/lighthouse/package.json ] || [ ! -f node_modules/chrome-launcher/package.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
exec node run.mjs

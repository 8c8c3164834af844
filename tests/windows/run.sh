#!/bin/bash
# The Windows build under wine: builds it (scripts/build-windows, which installs what it needs),
# runs its test suites through ctest with wine as the emulator, then show.exe as a user would:
# the traces and the recording equal to the Linux build's (build/show, built first when
# missing), the video's files through a stand-in ffmpeg.exe, an existing trace replaced, and in
# wine's console under a private X server (Xvfb) the first greeting, act 2's colour band, q and
# Ctrl-C giving the console back, and the window's first frame. Without wine (or a wine that
# cannot run a 64-bit program) the stage is skipped with a line saying so.
#   tests/windows/run.sh [LINUX_TRACE]   the Linux build's whole-show trace, if already made
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$(pwd)
jobs=${SHOW_JOBS:-$(nproc)}
failures=0
pass() { echo "windows: ok: $*"; }
fail() { echo "windows: FAILED: $*"; failures=$((failures + 1)); }
skip() { echo "windows: SKIPPED (not passed): $*"; exit 0; }

# The end-to-end checks' own tools: an X server, xwd, xwininfo and python3 for the pictures.
missing=""
for pkg in xvfb x11-apps x11-utils python3; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || missing="$missing $pkg"
done
if [ -n "$missing" ]; then
  if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
  echo "windows: installing$missing (waiting up to 5 minutes for the package lock)"
  $sudo apt-get -o DPkg::Lock::Timeout=300 update -q
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=300 install -y -q \
    --no-install-recommends $missing
fi

SHOW_JOBS=$jobs scripts/build-windows
command -v wine >/dev/null || skip "wine is not installed"
export WINEPREFIX=$top/build-windows/wine WINEDEBUG=-all
exe=$top/build-windows/show.exe
wine "$exe" --version >/dev/null 2>&1 || skip "wine cannot run the 64-bit show.exe here"

# Once in a few runs on this machine a test program ended under wine within 0.01 s and without
# a word, which is wine not starting it: the failed ones get one more run, and are named.
if ctest --preset windows -j"$jobs"; then
  pass "the core, platform and sound suites"
else
  first_failed=$(sed 's/^[0-9]*://' build-windows/Testing/Temporary/LastTestsFailed.log | tr '\n' ' ')
  if ctest --preset windows --rerun-failed; then
    pass "the core, platform and sound suites, after a second run of: $first_failed"
  else
    fail "ctest --preset windows"
  fi
fi

# The Linux build's results to compare with.
linux=$top/build/show
if [ ! -x "$linux" ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default -j"$jobs" --target show
fi
scratch=$(mktemp -d)
xvfb_pid=""
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
# Windows' own name for a scratch file: wine's drive Z: is the root.
win() { echo "Z:${1//\//\\}"; }

reference=${1:-}
if [ -z "$reference" ]; then
  reference=$scratch/linux.trace
  "$linux" --trace "$reference"
fi
wine "$exe" --trace - >"$scratch/win.trace" && cmp -s "$scratch/win.trace" "$reference" &&
  pass "show.exe --trace - writes the Linux build's trace byte for byte" ||
  fail "show.exe --trace - differs from the Linux trace"
for act in 2 3 4; do
  "$linux" --act "$act" --trace "$scratch/linux-$act.trace"
  wine "$exe" --act "$act" --trace - >"$scratch/win-$act.trace" &&
    cmp -s "$scratch/win-$act.trace" "$scratch/linux-$act.trace" &&
    pass "--act $act --trace - as on Linux" || fail "--act $act --trace - differs from Linux"
done

# A trace replaces what was there, leaving nothing beside it.
mkdir "$scratch/replace"
echo "an earlier run" >"$scratch/replace/show.trace"
wine "$exe" --trace "$(win "$scratch/replace/show.trace")" &&
  cmp -s "$scratch/replace/show.trace" "$reference" &&
  [ "$(ls "$scratch/replace")" = "show.trace" ] &&
  pass "an existing trace is replaced whole" || fail "an existing trace was not replaced"

# The recording: the same sound and pictures (the video needs ffmpeg, which neither side has
# here: PATH leaves it out on Linux).
PATH=/nonexistent "$linux" --record "$scratch/rec-linux" 2>/dev/null
wine "$exe" --record "$(win "$scratch/rec-win")" 2>/dev/null
same=1
for file in show.wav act1.png act2.png act3.png act4.png show.cast; do
  cmp -s "$scratch/rec-win/$file" "$scratch/rec-linux/$file" || { same=0; echo "  $file differs"; }
done
[ "$same" = 1 ] && pass "--record writes the same WAV, PNGs and cast as Linux" || fail "--record differs"

# The video's files on Windows, with a stand-in ffmpeg.exe (tests/windows/ffmpeg_stand_in.cpp)
# that takes them by name as ffmpeg would: the encoder counts the frames' bytes it was piped
# into the scratch file, the muxer writes that and the WAV into show.mp4's temporary file, which
# is put in place; nothing else is left in the folder. About 13 s here: 2.7 GB of frames.
status=0
WINEPATH=$(win "$top/build-windows/ffmpeg-stand-in") \
  wine "$exe" --record "$(win "$scratch/rec-video")" 2>"$scratch/rec-video.err" || status=$?
video="$scratch/rec-video/show.mp4"
frame_bytes=$((640 * 400 * 3))
counted=$(head -n 1 "$video" 2>/dev/null | sed -n 's/^rawvideo \([0-9]*\)$/\1/p' || true)
if [ "$status" = 0 ] && [ ! -s "$scratch/rec-video.err" ] && [ -n "$counted" ] &&
   [ "$counted" -gt 0 ] && [ $((counted % frame_bytes)) = 0 ] &&
   tail -n +2 "$video" | cmp -s - "$scratch/rec-video/show.wav" &&
   [ "$(ls -A "$scratch/rec-video" | tr '\n' ' ')" = "act1.png act2.png act3.png act4.png show.cast show.mp4 show.wav " ]; then
  pass "--record with ffmpeg.exe: $((counted / frame_bytes)) frames and the sound in show.mp4, nothing left beside"
else
  fail "--record with ffmpeg.exe (status $status: $(tr '\n' ' ' <"$scratch/rec-video.err"); $(ls -A "$scratch/rec-video" | tr '\n' ' '))"
fi

# The console and the window, under a private X server.
# start_x WIDTHxHEIGHT: a private X server of that size in place of the last one.
start_x() {
  [ -z "$xvfb_pid" ] || { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null || true; }
  local display=:$((200 + $$ % 500))
  Xvfb "$display" -screen 0 "$1x24" -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=$display
  for _ in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
}
start_x 1280x1024
check=$top/tests/windows/screen_check.py
driver=$top/build-windows/console_driver.exe

# The id of the newest window whose name contains $1, once one is there (10 s at most).
window_id() {
  local id=""
  for _ in $(seq 100); do
    id=$(xwininfo -root -tree 2>/dev/null | grep -F "$1" | grep -v "1x1+" | awk '{print $1}' | tail -n 1)
    [ -n "$id" ] && break
    sleep 0.1
  done
  echo "$id"
}
# Takes shots of window $1 into $2 until `screen_check.py $3...` passes ($4 s at most).
await_shot() {
  local id=$1 shot=$2 seconds=$3
  shift 3
  local end=$((SECONDS + seconds)) why=""
  while [ "$SECONDS" -lt "$end" ]; do
    if xwd -id "$id" -silent -out "$shot" 2>/dev/null && why=$(python3 "$check" "$1" "$shot" "${@:2}"); then
      return 0
    fi
    sleep 0.1
  done
  echo "  $why"
  return 1
}
# Runs the show in wine's console through the driver; action $1, the show's options after.
console_run() {
  local action=$1
  shift
  rm -f "$scratch/go" "$scratch/result"
  # A session of wine's started without the X server (the suites) has no window to grow.
  wineserver -k 2>/dev/null || true
  wineserver -w
  (cd "$scratch" && wineconsole "$driver" "$(win "$scratch/result")" "$(win "$scratch/go")" \
     "$action" "$(win "$exe")" --mute "$@" >/dev/null 2>&1) &
  console_pid=$!
}
# wineconsole may return before the programs in its console end: the driver's result is awaited
# (30 s at most).
console_result() {
  touch "$scratch/go"
  wait "$console_pid" || true
  for _ in $(seq 300); do
    [ -s "$scratch/result" ] && grep -q "^screen_given_back" "$scratch/result" && break
    sleep 0.1
  done
  cat "$scratch/result" 2>/dev/null || echo "no result"
}

# One run in wine's console: what a screenshot must show (within SECONDS), then ACTION, then
# the status the show must end with, the console given back.
#   console_case WHAT SECONDS "CHECK..." ACTION STATUS [SHOW OPTION]...
console_case() {
  local what=$1 seconds=$2 check_args=$3 action=$4 status=$5
  shift 5
  console_run "$action" "$@"
  local id
  id=$(window_id "console_driver.exe")
  # shellcheck disable=SC2086
  if [ -n "$id" ] && await_shot "$id" "$scratch/console.xwd" "$seconds" $check_args; then
    pass "the console shows $what"
  else
    fail "the console did not show $what"
  fi
  local result
  result=$(console_result)
  [ "$result" = "ended 1"$'\n'"status $status"$'\n'"mode_given_back 1"$'\n'"screen_given_back 1" ] &&
    pass "$action ends it with $status and gives the console back" ||
    fail "$action: $(echo "$result" | tr '\n' ' ')"
}

# wine's console keeps its own colour table (it ignores a buffer's), so light grey is its
# colour 7, C0C0C0.
console_case "the first greeting at row 24, column 34 in light grey" 10 \
  "greeting C0C0C0 console" q 0
console_case "act 2's colour band" 20 "band" ctrl-c 130 --act 2

# The window's first frame: the greeting in the screen's own light grey, AAAAAA.
(cd "$scratch" && timeout 30 wine "$exe" --window --mute >/dev/null 2>&1) &
window_pid=$!
id=$(window_id '"textshow"')
if [ -n "$id" ] && await_shot "$id" "$scratch/window.xwd" 10 greeting AAAAAA; then
  pass "--window --mute shows the first greeting in its window"
else
  fail "no first greeting in the window"
fi
kill "$window_pid" 2>/dev/null || true

# A screen too small for a console of 50 rows (wine's font is 16 pixels tall): the show asks
# for a larger window, and q there gives up with 255, the console given back.
start_x 800x600
console_case "the size prompt" 10 "prompt" q 255
wineserver -k 2>/dev/null || true

if [ "$failures" -gt 0 ]; then
  echo "windows: $failures check(s) failed"
  exit 1
fi
echo "windows: every check passed"

#!/bin/bash
# The command line as a user meets it: help, version, bad options, the trace and its files.
. "$(dirname "$0")/lib.sh"

out=$("$SHOW" --help); status=$?
expect_eq "--help status" 0 "$status"
expect_match "--help lists --trace" "--trace FILE" "$out"
expect_match "--help warns about flashing light" "flashing light" "$out"

out=$("$SHOW" --version); status=$?
expect_eq "--version status" 0 "$status"
expect_match "--version names the program" "^textshow [0-9]+\.[0-9]+\.[0-9]+$" "$out"

for bad in "--bogus" "--trace" "--live --steady" "--test-last-act 5" "--calm=yes" \
  "--trace a --trace b" "--record a --record b" "stray" "-- --live" "--test-fatal-at-pump 1"; do
  # shellcheck disable=SC2086
  err=$("$SHOW" $bad 2>&1 >/dev/null); status=$?
  expect_eq "'$bad' status" 2 "$status"
  expect_eq "'$bad' gives one line" 1 "$(printf '%s\n' "$err" | wc -l)"
  expect_match "'$bad' names the program" "^textshow: " "$err"
done

# A trace that cannot be written: one line, status 2, nothing left behind.
mkdir "$WORK/ro" && chmod 500 "$WORK/ro"
if [ "$(id -u)" -ne 0 ]; then
  err=$("$SHOW" --trace "$WORK/ro/trace" 2>&1); status=$?
  expect_eq "unwritable directory status" 2 "$status"
  expect_match "unwritable directory message" "cannot write $WORK/ro/trace" "$err"
fi
err=$("$SHOW" --trace "$WORK/missing/trace" 2>&1); status=$?
expect_eq "missing directory status" 2 "$status"
expect_eq "missing directory one line" 1 "$(printf '%s\n' "$err" | wc -l)"
expect_eq "missing directory left nothing" "" "$(ls -A "$WORK/ro")"
# /dev/full takes the open and refuses the data: the failure must still be reported.
if [ -w /dev/full ]; then
  err=$("$SHOW" --trace - 2>&1 >/dev/full); status=$?
  expect_eq "full device status" 2 "$status"
  expect_match "full device message" "cannot write" "$err"
fi

# The trace to a file and to standard output are the same, and a second run is identical.
"$SHOW" --trace "$WORK/a.trace"; status=$?
expect_eq "trace status" 0 "$status"
"$SHOW" --trace - >"$WORK/b.trace"
expect_eq "trace to stdout equals trace to file" "$(sha256sum <"$WORK/a.trace")" "$(sha256sum <"$WORK/b.trace")"
expect_eq "no temporary files left" "a.trace b.trace ro" "$(ls "$WORK" | grep -v tmux | tr '\n' ' ' | sed 's/ $//')"

# A path that is not a regular file is written in place, never replaced by a file (as root,
# renaming over /dev/null would replace the device).
mkfifo "$WORK/pipe"
cat "$WORK/pipe" >"$WORK/from-pipe" &
reader=$!
"$SHOW" --trace "$WORK/pipe"; status=$?
wait "$reader"
expect_eq "trace into a pipe status" 0 "$status"
expect_eq "the pipe is still a pipe" "fifo" "$(stat -c %F "$WORK/pipe" | sed 's/.*fifo.*/fifo/')"
expect_eq "the pipe carried the trace" "$(sha256sum <"$WORK/a.trace")" "$(sha256sum <"$WORK/from-pipe")"
# A symbolic link stays a link; its target gets the trace.
ln -s a.trace "$WORK/link.trace"
"$SHOW" --trace "$WORK/link.trace" --test-last-act 1
expect_eq "the link is still a link" "$WORK/link.trace" "$(find "$WORK/link.trace" -type l)"
expect_eq "the link's target was rewritten" "exit	0" "$(tail -n 1 "$WORK/a.trace")"
expect_eq "the target now holds the short run" "9476" "$(wc -l <"$WORK/a.trace")"
rm "$WORK/link.trace" "$WORK/pipe" "$WORK/from-pipe"

# A trace written over an existing one keeps the file's permissions (0600 stays 0600), and in a
# directory the program may not write, a file it may write is rewritten in place.
printf 'old\n' >"$WORK/private.trace"
chmod 600 "$WORK/private.trace"
"$SHOW" --trace "$WORK/private.trace" --test-last-act 1; status=$?
expect_eq "replaced trace: status" 0 "$status"
expect_eq "replaced trace: its mode kept" 600 "$(stat -c %a "$WORK/private.trace")"
expect_eq "replaced trace: rewritten" "exit	0" "$(tail -n 1 "$WORK/private.trace")"
mkdir "$WORK/locked"
printf 'old\n' >"$WORK/locked/t"
as_user=""
program=$SHOW
if [ "$(id -u)" -eq 0 ]; then
  # root writes any directory: the directory and the file go to nobody, who runs the program.
  chown -R 65534:65534 "$WORK/locked"
  chmod 755 "$WORK"
  as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"
  program=$(program_for_nobody "$SHOW")
fi
chmod 555 "$WORK/locked"
err=$($as_user "$program" --trace "$WORK/locked/t" --test-last-act 1 2>&1); status=$?
# Rewriting it in place would leave half a file after a crash: refused, and the file kept.
expect_eq "read-only directory, writable file: status" 2 "$status"
expect_eq "read-only directory, writable file: why" "textshow: cannot write $WORK/locked/t: its folder is not writable (Permission denied), and the file is only ever replaced whole, never rewritten in place" "$err"
expect_eq "read-only directory, writable file: kept as it was" "old" "$(cat "$WORK/locked/t")"
expect_eq "read-only directory, writable file: nothing beside it" "t" "$(ls -A "$WORK/locked")"
chmod 755 "$WORK/locked"
rm -rf "$WORK/locked" "$WORK/private.trace"

# A fatal error mid-show: message on standard error, exit line 255 in the trace.
err=$("$SHOW_TESTING" --trace "$WORK/f.trace" --test-fatal-at-pump 10 2>&1); status=$?
expect_eq "fatal error status" 255 "$status"
expect_match "fatal error message" "^Illegal function call in " "$(printf '%s' "$err" | grep .)"
expect_eq "fatal error trace ends with its status" "exit	255" "$(tail -n 1 "$WORK/f.trace")"

# --stats from a short simulated run: one row per act, the first act's steps equal its pumps.
err=$("$SHOW" --trace "$WORK/stats.trace" --stats --test-last-act 1 2>&1 >/dev/null); status=$?
expect_eq "stats run status" 0 "$status"
expect_match "stats header" "^act +steps +pumps" "$err"
row=$(printf '%s\n' "$err" | awk '$1 == 1')
expect_match "act 1 row: steps equal pumps, never dry" "^ +1 +([0-9]+) +\1 +1\.7 +0 +0\.0" "$row"

# A window without a display server: the one fatal error, naming the reason, at once.
err=$(env -u DISPLAY -u WAYLAND_DISPLAY "$SHOW" --window --mute 2>&1 </dev/null); status=$?
expect_eq "window without a display server: status" 255 "$status"
# Fitted to 80 columns: the lines after the first are indented; joined, one message.
message=$(printf '%s\n' "$err" | grep . | sed 's/^  //' | tr '\n' ' ' | sed 's/ $//')
expect_match "window without a display server: the reason" \
  "^Illegal function call in OpenWindow \(.*\)$" "$message"
expect_eq "window without a display server: within 80 columns" "" \
  "$(printf '%s\n' "$err" | awk 'length($0) > 80')"

finish

#!/bin/bash
# Faults during the live show: a fatal error, a crash of the show thread, stopping and
# continuing. Whatever happens, the terminal is given back as it was found.
. "$(dirname "$0")/lib.sh"

new_pane() {
  [ -n "${TMUX_SOCKET:-}" ] && tmux -S "$TMUX_SOCKET" kill-server 2>/dev/null
  start_pane 80 50
}

# A fatal error mid-show: the message and where on the screen, the key prompt, then the
# terminal restored and the message again on standard error.
new_pane
run_in_pane "$SHOW --live --mute --test-fatal-at-pump 200"
wait_for 10 pane_shows "Hit any key to return to system" || fail "no key prompt after a fatal error"
screen=$(pane_text)
expect_match "the error on the screen" "Illegal function call in test hook at pump call 200" "$screen"
expect_eq "still in the show's screen while waiting" 1 "$(pane_flag alternate_on)"
send_keys x
wait_for 5 program_done || fail "a key did not end the program after a fatal error"
expect_eq "fatal error: status 255" 255 "$(status_of_program)"
expect_match "the error stays visible after the show" "Illegal function call in test hook" "$(pane_text)"
expect_restored

# The show thread crashing: restored by the signal path, and the signal's own status.
for crash in "segv 139" "abort 134"; do
  set -- $crash
  new_pane
  run_in_pane "$SHOW --live --mute --test-$1-at-pump 200"
  wait_for 10 program_done || fail "$1: the program did not end"
  expect_eq "$1 in the show thread: status" "$2" "$(status_of_program)"
  expect_restored
done

# Ctrl-Z gives the terminal back; fg takes it over again, redraws, and the show ends normally.
new_pane
run_in_pane "$SHOW --live --mute --test-last-act 1"
wait_for 5 pane_shows "HELLO WORLD !!!" || fail "the show did not start"
sleep 4
show_pid=$(program_pid)
send_keys C-z
# The job's sh stops at once and its shell may report it while the show still holds the
# alternate screen, so the report can vanish with it: look at the show's own state instead.
program_stopped() { ps -o stat= -p "$show_pid" | grep -q '^T'; }
wait_for 10 program_stopped || fail "Ctrl-Z did not stop the show"
expect_eq "stopped: alternate screen left" 0 "$(pane_flag alternate_on)"
expect_eq "stopped: cursor shown" 1 "$(pane_flag cursor_flag)"
send_keys "fg" Enter
wait_for 5 pane_shows "HELLO WORLD !!!" || fail "fg did not redraw the show"
expect_eq "continued: back in the show's screen" 1 "$(pane_flag alternate_on)"
greetings=$(pane_text | grep -o 'HELLO' | wc -l)
[ "$greetings" -gt 20 ] && pass || fail "continued: the screen was not redrawn ($greetings greetings)"
wait_for 40 program_done || fail "the show did not end after fg"
expect_eq "stopped and continued: status 0" 0 "$(status_of_program)"
expect_restored

finish

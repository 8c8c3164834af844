#!/bin/bash
# The live show in a real terminal (tmux), as a user runs it: what it shows, how it ends and
# that it always leaves the terminal as it found it.
. "$(dirname "$0")/lib.sh"
PANE_ENV="COLORTERM=truecolor"

# --- the first act, to its end ---------------------------------------------------------------
start_pane 80 50
run_in_pane "$SHOW --live --mute --test-last-act 1"
wait_for 5 pane_shows "HELLO WORLD !!!" || fail "the first greeting never appeared"
expect_eq "first greeting at row 24, column 34" "HELLO WORLD !!!" "$(pane_row 24 34 48)"
expect_eq "nothing else on row 24" "" "$(pane_row 24 1 33 | tr -d ' ')"
row24=$(pane_text_with_colours | sed -n 24p)
expect_match "first greeting in light grey (AAAAAA)" $'\e\\[38;2;170;170;170m'"HELLO WORLD !!!" "$row24"
# The three seconds after the first greeting are still: one greeting, no music pumped yet.
sleep 1.5
expect_eq "one greeting during the silent wait" 1 "$(pane_text | grep -o 'HELLO' | wc -l)"
sleep 3
greetings=$(pane_text | grep -o 'HELLO' | wc -l)
[ "$greetings" -gt 20 ] && pass || fail "scattered greetings after three seconds: only $greetings"
colours=$(pane_text_with_colours | grep -o $'\e\\[38;2;[0-9;]*m' | sort -u | wc -l)
[ "$colours" -ge 5 ] && pass || fail "scattered greetings in several colours: only $colours"
wait_for 40 program_done || fail "the first act did not end"
expect_eq "end of the act: status 0" 0 "$(status_of_program)"
expect_restored

# --- a terminal too small, with standard input not a terminal: at once -------------------------
cleanup_pane() { tmux -S "$TMUX_SOCKET" kill-server 2>/dev/null || true; }
cleanup_pane
start_pane 80 24
started=$SECONDS
run_in_pane "$SHOW --live --mute </dev/null"
wait_for 5 program_done || fail "a small terminal without a keyboard did not end at once"
expect_eq "small terminal, no keyboard: status 255" 255 "$(status_of_program)"
expect_match "small terminal message" "Illegal function call" "$(pane_text)"
expect_match "the message names the sizes" "80.*50|50.*80" "$(pane_text | grep 'Illegal function call')"
[ $((SECONDS - started)) -le 4 ] && pass || fail "small terminal took $((SECONDS - started)) s"
expect_restored

# --- a terminal too small, interactively: the prompt, then q ---------------------------------
cleanup_pane
start_pane 80 24
run_in_pane "$SHOW --live --mute"
wait_for 5 pane_shows "q" || fail "no prompt in a small terminal"
sleep 0.5
prompt=$(pane_text)
expect_match "the prompt shows the size found" "80 *[x×] *24" "$prompt"
expect_match "the prompt shows the size needed" "80 *[x×] *50" "$prompt"
send_keys q
wait_for 5 program_done || fail "q at the prompt did not end the program"
expect_eq "q at the prompt: status 255" 255 "$(status_of_program)"
expect_match "q at the prompt: the message stays" "Illegal function call" "$(pane_text)"
expect_restored

# --- the prompt again, then Ctrl-C: the status of Ctrl-C, no error -----------------------------
cleanup_pane
start_pane 80 24
run_in_pane "$SHOW --live --mute 2>$WORK/prompt.err"
wait_for 5 pane_shows "press q to quit" || fail "no prompt in a small terminal"
expect_match "the prompt suggests a smaller font too" "font smaller" "$(pane_text)"
send_keys C-c
wait_for 5 program_done || fail "Ctrl-C at the prompt did not end the program"
expect_eq "Ctrl-C at the prompt: status 130" 130 "$(status_of_program)"
expect_eq "Ctrl-C at the prompt: no error" "" "$(cat "$WORK/prompt.err")"
expect_restored

# --- a larger terminal: the screen in the middle, black around it -----------------------------
cleanup_pane
start_pane 100 60
run_in_pane "$SHOW --live --mute --test-last-act 1"
wait_for 5 pane_shows "HELLO WORLD !!!" || fail "the first greeting never appeared"
# Ten rows and twenty columns more: five above and ten to the left.
expect_eq "first greeting at row 29, column 44" "HELLO WORLD !!!" "$(pane_row 29 44 58)"
corner=$(pane_text_with_colours | sed -n 1p)
expect_match "the surround is black, not the terminal's own" $'\e\\[[0-9;]*48;2;0;0;0m' "$corner"
send_keys q
wait_for 5 program_done || fail "q did not end the show"
expect_restored

# --- signals and keys in the middle of the show ----------------------------------------------
# interrupt NAME HOW EXPECTED-STATUS: start the show, act after two seconds, check the end.
interrupt() {
  cleanup_pane
  start_pane 80 50
  run_in_pane "$SHOW --live --mute"
  wait_for 5 program_running || fail "$1: the program did not start"
  sleep 2
  eval "$2"
  wait_for 5 program_done || fail "$1: the program did not end"
  expect_eq "$1: status" "$3" "$(status_of_program)"
  expect_restored
}
interrupt "Ctrl-C" "send_keys C-c" 130
interrupt "q" "send_keys q" 0
interrupt "Escape" "send_keys Escape" 0
interrupt "SIGTERM" "signal_program TERM" 143
interrupt "SIGHUP" "signal_program HUP" 129

finish

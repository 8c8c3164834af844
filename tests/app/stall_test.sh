#!/bin/bash
# A terminal that stops reading the program's output for two seconds in the middle of the live
# greeting act, which recolours the whole screen at every frame: the show thread must not wait
# for it, and once the output drains the run ends normally with the terminal restored.
. "$(dirname "$0")/lib.sh"

start_pane 80 50
run_in_pane "$SHOW --live --mute --stats --test-last-act 1 2>$WORK/stats"
wait_for 5 program_running || fail "the show did not start"
# Act 1 lasts about 16 s: 3 s of silence, then 11.6 s of song under greetings, then the fade.
sleep 6
server=$(tmux_server_pid)
kill -STOP "$server"
sleep 2
kill -CONT "$server"
wait_for 60 program_done || fail "the show did not end after the stall"
expect_eq "status after the stall" 0 "$(status_of_program)"
expect_restored

act1=$(awk '$1 == 1' "$WORK/stats")
read -r _ steps pumps _ _ _ frames skipped _ bytes <<<"$act1"
# At full speed the act's steps are bounded by the song: a stalled show thread would leave
# two seconds without a step, and the queue would run dry then.
[ "${pumps:-0}" -gt 1000 ] && pass || fail "act 1: only ${pumps:-no} pump calls ($act1)"
[ "${skipped:-0}" -gt 0 ] && pass || fail "act 1: no frame was skipped during the stall ($act1)"
longest=$(awk '$1 == 1 { print $4 }' "$WORK/stats")
awk -v ms="$longest" 'BEGIN { exit !(ms < 500) }' && pass ||
  fail "act 1: the show thread stopped for $longest ms between two pumps"

finish

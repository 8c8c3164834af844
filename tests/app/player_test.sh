#!/bin/bash
# The player's keys in a real terminal (tmux), as a user presses them: space freezes the picture
# with the show's clock (and no CPU spent) and says so in the title, the show then ends the
# paused time later with the trace of an unpaused run; n shows the next act at once; the steady
# pace's jumps and --act each write their jump line; the live pace offers only r.
. "$(dirname "$0")/lib.sh"

# Under ThreadSanitizer a jump's race takes ten times as long and its runtime keeps a thread of
# its own: the timings get three times the room.
# Paused, the release build spends 10-20 ms of CPU in 2 s; under ThreadSanitizer its runtime
# adds some 130-160 ms of its own. A show thread that spun would spend the whole 2,000.
slow=1
cpu_limit_ms=40
if [ -n "${TSAN_OPTIONS:-}" ]; then
  slow=3
  cpu_limit_ms=300
fi

# CPU ticks (user + system) the program has used so far.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
ticks_per_second=$(getconf CLK_TCK)
pane_title() { pane_flag pane_title; }
# within MS COMMAND...: polls until the command succeeds, for at most MS milliseconds.
now_ms() { echo $(($(date +%s%N) / 1000000)); }
within() {
  local deadline=$(($(now_ms) + $1))
  shift
  until "$@"; do
    [ "$(now_ms)" -ge "$deadline" ] && return 1
    sleep 0.05
  done
}

# --- space: the picture stands, the clock too --------------------------------------------------
"$SHOW" --trace "$WORK/simulated.trace" --test-last-act 1
start_pane 80 50
title_before=$(pane_title)
started=$SECONDS
run_in_pane "$SHOW --steady --mute --trace $WORK/paused.trace --test-last-act 1"
wait_for 5 pane_shows "HELLO WORLD !!!" || fail "the show did not start"
sleep 5  # greetings are being scattered
send_keys Space
wait_for 2 eval '[ "$(pane_title)" = "textshow — paused" ]' || fail "the title does not say paused: '$(pane_title)'"
pid=$(program_pid)
sleep 0.3
first=$(pane_text_with_colours)
ticks_before=$(cpu_ticks "$pid")
sleep 2
second=$(pane_text_with_colours)
ticks_after=$(cpu_ticks "$pid")
[ "$first" = "$second" ] && pass || fail "the screen changed while paused"
greetings=$(printf '%s\n' "$first" | grep -o HELLO | wc -l)
[ "$greetings" -gt 5 ] && pass || fail "paused before the greetings were scattered ($greetings)"
# Near zero: at most 2 % of a core over the two seconds (15 % under ThreadSanitizer).
cpu_ms=$(((ticks_after - ticks_before) * 1000 / ticks_per_second))
[ "$cpu_ms" -le "$cpu_limit_ms" ] && pass || fail "paused, the program used $cpu_ms ms of CPU in 2 s"
printf 'paused for 2 s: %d ms of CPU\n' "$cpu_ms"
sleep 1
send_keys Space
wait_for 2 eval '[ "$(pane_title)" = "$title_before" ]' || fail "going on, the title is not given back: '$(pane_title)'"
wait_for 40 program_done || fail "the paused act did not end"
took=$((SECONDS - started))
expect_eq "paused run: status" 0 "$(status_of_program)"
expect_restored
expect_eq "the title found is back at the end" "$title_before" "$(pane_title)"
# Act 1 lasts 15.4 s; paused for about 3.3 s.
[ "$took" -ge 18 ] && [ "$took" -le 22 ] && pass || fail "act 1 paused for 3 s took $took s"
expect_eq "a paused run's trace is the simulated one" \
  "$(sha256sum <"$WORK/simulated.trace")" "$(sha256sum <"$WORK/paused.trace")"

# --- n: the next act's band within a second ----------------------------------------------------
start_pane 80 50
run_in_pane "$SHOW --steady --mute --trace $WORK/next.trace"
wait_for 5 pane_shows "HELLO WORLD !!!" || fail "the show did not start"
sleep 1
send_keys n
# The terminal draws a block as a space on its colour: a row of the band changes colour dozens of
# times (tmux leaves a blank row empty).
colour_changes() { pane_text_with_colours | sed -n "${1}p" | grep -ao $'\e\\[[0-9;]*m' | wc -l; }
band() { [ "$(colour_changes 1)" -ge 20 ] && [ "$(colour_changes 49)" -ge 20 ]; }
within $((1000 * slow)) band && pass || fail "n did not show act 2's band within a second"
send_keys q
wait_for 5 program_done || fail "q did not end the show after n"
expect_eq "after n and q: status" 0 "$(status_of_program)"
expect_restored
expect_eq "n writes one jump line, to act 2's start" "18350080" \
  "$(awk -F'\t' '$1 == "jump" { print $3 }' "$WORK/next.trace")"

# --- the other keys: one jump line each -------------------------------------------------------
start_pane 80 50
run_in_pane "$SHOW --steady --mute --trace $WORK/keys.trace"
wait_for 5 pane_shows "HELLO WORLD !!!" || fail "the show did not start"
for key in . Right , Left p r Home n; do
  sleep 0.5
  send_keys "$key"
done
sleep 0.5
send_keys q
wait_for 5 program_done || fail "q did not end the show after the keys"
expect_eq "after the keys: status" 0 "$(status_of_program)"
expect_restored
expect_eq "eight keys, eight jump lines" 8 "$(grep -c '^jump' "$WORK/keys.trace")"

# --- --act 3: the third act at once, ending on its own time -----------------------------------
start_pane 80 50
started=$SECONDS
run_in_pane "$SHOW --mute --act 3 --test-last-act 3"
# The cycling blocks: black blocks, hundreds of them stepped to a colour each second; no
# greeting.
stepped() {
  [ "$(pane_text_with_colours | grep -ao $'\e\\[[0-9;]*m' | wc -l)" -ge 100 ] &&
    ! pane_shows "HELLO"
}
wait_for $((2 * slow)) stepped || fail "--act 3 does not show the blocks"
wait_for 20 program_done || fail "act 3 did not end"
took=$((SECONDS - started))
expect_eq "--act 3: status" 0 "$(status_of_program)"
[ "$took" -ge 8 ] && [ "$took" -le $((10 + 2 * slow)) ] && pass || fail "act 3 alone took $took s, not about 9"
expect_restored

# --- the live pace: r is a new run, the rest do nothing ---------------------------------------
start_pane 80 50
run_in_pane "$SHOW --live --mute --trace $WORK/live.trace"
wait_for 5 pane_shows "HELLO WORLD !!!" || fail "the live show did not start"
send_keys n . ,
sleep 0.5
expect_eq "live: n . , do nothing (one greeting still)" 1 "$(pane_text | grep -o HELLO | wc -l)"
send_keys r
sleep 0.5
send_keys q
wait_for 5 program_done || fail "q did not end the live show"
expect_eq "live: status" 0 "$(status_of_program)"
expect_restored
expect_eq "live: r alone jumps, to a new run from 0" "0" \
  "$(awk -F'\t' '$1 == "jump" { print $3 }' "$WORK/live.trace")"

finish

#!/bin/bash
# The first act live in a terminal, steady: on the simulated machine held to the wall clock, its
# trace is byte for byte the one the simulated machine writes alone (the whole steady show's
# trace is checked against it on a scripted wall clock by the player's tests; here the real
# clock, terminal and sound thread run it). Then the first act with no pace given: the default
# is the steady pace, so it takes the simulated machine's steps.
. "$(dirname "$0")/lib.sh"

"$SHOW" --trace "$WORK/simulated.trace" --test-last-act 1
start_pane 80 50
started=$SECONDS
run_in_pane "$SHOW --steady --trace $WORK/steady.trace --test-last-act 1 2>$WORK/errors"
wait_for 60 program_done || fail "the steady act did not end"
took=$((SECONDS - started))
expect_eq "steady act 1: status" 0 "$(status_of_program)"
expect_restored
expect_eq "steady trace equals the simulated one" \
  "$(sha256sum <"$WORK/simulated.trace")" "$(sha256sum <"$WORK/steady.trace")"
# Held to the wall clock: act 1 ends about 15.4 s into the show's virtual time.
[ "$took" -ge 14 ] && [ "$took" -le 25 ] && pass || fail "steady act 1 took $took s, not about 15"
# Sound: either a device played it, or one line after the show said there was none.
errors=$(cat "$WORK/errors")
if [ -n "$errors" ]; then
  expect_eq "without a sound device: within 80 columns" "" \
    "$(printf '%s\n' "$errors" | awk 'length($0) > 80')"
  expect_match "without a sound device: the line says so" "^textshow: no sound: .+$" \
    "$(printf '%s\n' "$errors" | sed 's/^  //' | tr '\n' ' ' | sed 's/ $//')"
fi

# --- no pace given: the steady show ------------------------------------------------------------
"$SHOW" --trace /dev/null --stats --test-last-act 1 2>"$WORK/simulated.stats"
tmux -S "$TMUX_SOCKET" kill-server 2>/dev/null || true
start_pane 80 50
run_in_pane "$SHOW --mute --stats --test-last-act 1 2>$WORK/default.stats"
wait_for 40 program_done || fail "the first act at the default pace did not end"
expect_eq "default pace: status" 0 "$(status_of_program)"
expect_restored
steps() { awk '$1 == 1 { print $2, $3 }' "$1"; }
expect_eq "default pace: act 1 takes the simulated machine's steps and pumps" \
  "$(steps "$WORK/simulated.stats")" "$(steps "$WORK/default.stats")"

finish

#!/bin/bash
# The whole show live in a terminal, steady: on the simulated machine held to the wall clock, its
# trace is byte for byte the one the simulated machine writes alone. This is the one whole live
# show the tests run; it takes about a minute.
. "$(dirname "$0")/lib.sh"

"$SHOW" --trace "$WORK/simulated.trace"
start_pane 80 50
started=$SECONDS
run_in_pane "$SHOW --steady --trace $WORK/steady.trace 2>$WORK/errors"
wait_for 120 program_done || fail "the steady show did not end"
took=$((SECONDS - started))
expect_eq "steady show: status" 0 "$(status_of_program)"
expect_restored
expect_eq "steady trace equals the simulated one" \
  "$(sha256sum <"$WORK/simulated.trace")" "$(sha256sum <"$WORK/steady.trace")"
# Held to the wall clock: the show's virtual time is about 58 s.
[ "$took" -ge 55 ] && [ "$took" -le 75 ] && pass || fail "steady show took $took s, not about 58"
# Sound: either a device played it, or one line said there was none.
errors=$(cat "$WORK/errors")
if [ -n "$errors" ]; then
  expect_eq "without a sound device: one line" 1 "$(printf '%s\n' "$errors" | wc -l)"
  expect_match "without a sound device: the line says so" \
    "^textshow: no sound device: .*; the show plays in silence$" "$errors"
fi

finish

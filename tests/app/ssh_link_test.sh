#!/bin/bash
# Act 2 (the whole screen repainted every step: 20 kB a full frame) over OpenSSH through a slow
# link: the ssh client reaches the test's own sshd through a ProxyCommand relay of 20 kB/s and
# 100 ms each way (throttle_relay), in a pty whose far side answers as a terminal does
# (link_viewer). Measured: how late the terminal given back and the last byte arrive after the
# show ended, how many updates arrived, and the longest any byte of the way back was on the
# link (a backlog in the relay's buffer, as a proxy or a long link would hold it, shows there).
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/ssh_fixture.sh"
RELAY=${RELAY:?the throttling relay}
VIEWER=${VIEWER:?the viewer at the end of the link}

ended="$WORK/ended"
relay_report="$WORK/relay"
# Act 2 and its fade, then the show ends by itself; the moment it has gone is written down.
block="Match User $user
    ForceCommand $(sanitizer_prefix)$SHOW --act 2 --test-last-act 2 --mute; date +%s%N >$ended"
start_sshd || { fail "sshd did not start: $(cat "$keys/sshd.log")"; finish; exit 1; }

figures=$(timeout 90 "$VIEWER" "$ended" ssh "${ssh_args[@]}" -t \
  -o "ProxyCommand=$RELAY %p 20000 100 $relay_report" "$user@127.0.0.1" 2>"$WORK/viewer.err")
status=$?
expect_eq "act 2 through the link: the show's status" 0 "$status"
figure() { printf '%s\n' "$figures" | sed -n "s/.*\\b$1 \\([0-9-]*\\).*/\\1/p"; }
updates=$(figure updates)
restore_ms=$(figure restore_after_end_ms)
last_ms=$(figure last_after_end_ms)
gap_ms=$(figure longest_gap_ms)
read -r worst_delay_s relay_bytes worst_at_s <"$relay_report" 2>/dev/null
printf '20 kB/s, 100 ms, through ssh: %s updates, %s bytes on the way back; the longest a byte waited on the link %s s (%s s from the start); the terminal given back %s ms and the last byte %s ms after the show ended; at most %s ms between updates\n' \
  "${updates:-?}" "${relay_bytes:-?}" "${worst_delay_s:-?}" "${worst_at_s:-?}" "${restore_ms:-?}" "${last_ms:-?}" "${gap_ms:-?}"
[ -n "$updates" ] && [ "$updates" -gt 30 ] && pass || fail "act 2 was drawn: ${updates:-no} updates ($(cat "$WORK/viewer.err"))"
[ -n "$restore_ms" ] && [ "$restore_ms" -le 1000 ] && pass ||
  fail "the terminal given back ${restore_ms:-never} ms after the show ended (at most 1 s)"
[ -n "$last_ms" ] && [ "$last_ms" -le 1000 ] && pass ||
  fail "the last byte ${last_ms:-never} ms after the show ended (at most 1 s)"
# Every update reaches the viewer within half a second: nothing waits in the link longer.
[ -n "${worst_delay_s:-}" ] && awk -v d="$worst_delay_s" 'BEGIN { exit !(d <= 0.5) }' && pass ||
  fail "a byte waited ${worst_delay_s:-?} s on the link (at most 0.5 s)"

finish

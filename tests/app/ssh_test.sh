#!/bin/bash
# The show served over OpenSSH as the README says: the README's own sshd_config block, in an
# sshd of the test's own (a port on 127.0.0.1, its own host key and config, the current user
# logging in with a key of the test's), and real ssh clients in tmux panes.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/ssh_fixture.sh"

readme="$(dirname "$0")/../../README.md"
# The block as the README gives it, for this user and this build of the program.
block=$(sed -n '/^# textshow: begin$/,/^# textshow: end$/p' "$readme" |
  sed "s|^Match User textshow\$|Match User $user|; s| textshow\$| $SHOW|")
expect_match "the README's block names the account and runs the show" "ForceCommand exec timeout --foreground [0-9]+ $SHOW" "$block"
block=${block/ForceCommand exec timeout/ForceCommand exec $(sanitizer_prefix)timeout}

start_sshd || { fail "sshd did not start with the README's block: $(cat "$keys/sshd.log")"; finish; exit 1; }
ssh_command="ssh ${ssh_args[*]}"
# The show that a viewer's session runs: the program under test, exec'd by timeout.
show_pids() { pgrep -f -x -- "$SHOW" || true; }
shows_gone() { [ -z "$(show_pids)" ]; }
no_show_left() { wait_for 5 shows_gone || fail "$1: a show is left running ($(show_pids))"; }

# --- A viewer at 80 x 50: the greeting, and Ctrl-C gives 130 through exec -----------------
start_pane 80 50
run_in_pane "$ssh_command -t $user@127.0.0.1"
wait_for 15 pane_shows "HELLO WORLD" || fail "80 x 50: no greeting ($(pane_text | head -c 300))"
send_keys C-c
wait_for 10 program_done || fail "80 x 50: Ctrl-C did not end the session"
expect_eq "80 x 50: Ctrl-C's status through ssh" 130 "$(status_of_program)"
expect_restored
no_show_left "after Ctrl-C"

# --- The show ends with the connection; nothing the viewer sends reaches its environment ----
start_pane 80 50
run_in_pane "$ssh_command -t -o SetEnv=SHOW_PROBE=sent -o SendEnv=LC_ALL $user@127.0.0.1"
wait_for 15 pane_shows "HELLO WORLD" || fail "connection: no greeting"
show=$(show_pids | head -n 1)
if [ -n "$show" ]; then
  expect_eq "no variable of the viewer's reaches the show" "" \
    "$(tr '\0' '\n' <"/proc/$show/environ" | grep -E '^SHOW_PROBE=')"
fi
# What one viewer costs: the show, timeout, and the connection's two sshd processes, their
# proportional share of memory and their CPU time over 5 s of the show.
if [ -n "$show" ]; then
  timeout_pid=$(ps -o ppid= -p "$show" | tr -d ' ')
  session=$(ps -o ppid= -p "$timeout_pid" | tr -d ' ')
  monitor=$(ps -o ppid= -p "$session" | tr -d ' ')
  viewer=("$show" "$timeout_pid" "$session" "$monitor")
  cpu_ticks() { for p in "${viewer[@]}"; do awk '{ print $14 + $15 }' "/proc/$p/stat"; done | paste -sd+ | bc; }
  before=$(cpu_ticks)
  sleep 5
  after=$(cpu_ticks)
  pss_kb=$(for p in "${viewer[@]}"; do awk '/^Pss:/ { print $2 }' "/proc/$p/smaps_rollup"; done | paste -sd+ | bc)
  printf 'one viewer: %s kB of memory (PSS), %s %% of a core (sshd included)\n' "$pss_kb" \
    "$(((after - before) * 100 / $(getconf CLK_TCK) / 5))"
fi
kill -KILL "$(program_pid)"
no_show_left "after the connection dropped"

# --- What else a viewer may ask for gets nothing -----------------------------------------
out=$(timeout 20 ssh "${ssh_args[@]}" "$user@127.0.0.1" /bin/sh -c 'echo asked-for-a-shell' 2>"$WORK/err")
status=$?
expect_eq "ssh host /bin/sh: the show's status without a terminal" 255 "$status"
expect_eq "ssh host /bin/sh: no shell ran" "" "$(printf '%s' "$out" | grep asked-for-a-shell)"
expect_match "ssh host /bin/sh: told to ask for a terminal" "ssh -t" "$(tr '\n' ' ' <"$WORK/err" | sed 's/  */ /g')"
no_show_left "after ssh host /bin/sh"

# Local forwarding: the tunnel opens on the client, and sshd refuses every channel through it.
local_port=$((port + 1))
timeout 30 ssh "${ssh_args[@]}" -N -L "$local_port:127.0.0.1:$port" "$user@127.0.0.1" 2>/dev/null &
tunnel=$!
tunnel_up() { (exec 3<>"/dev/tcp/127.0.0.1/$local_port") 2>/dev/null; }
if wait_for 10 tunnel_up; then
  banner=$(timeout 5 bash -c "exec 3<>/dev/tcp/127.0.0.1/$local_port; head -c 7 <&3" 2>/dev/null)
  expect_eq "local forwarding: nothing comes through" "" "$banner"
else
  fail "local forwarding: the client did not open its end"
fi
kill "$tunnel" 2>/dev/null
wait "$tunnel" 2>/dev/null
# Remote forwarding: refused at once.
remote_port=$((port + 2))
timeout 20 ssh "${ssh_args[@]}" -N -o ExitOnForwardFailure=yes -R "$remote_port:127.0.0.1:$port" \
  "$user@127.0.0.1" 2>/dev/null
status=$?
[ "$status" -ne 0 ] && [ "$status" -ne 124 ] && pass || fail "remote forwarding: not refused (status $status)"
remote_open() { (exec 3<>"/dev/tcp/127.0.0.1/$remote_port") 2>/dev/null; }
remote_open && fail "remote forwarding: the port listens" || pass

# --- A viewer whose client reports 65535 x 65535 -----------------------------------------
# The client sends its terminal's size, set here far beyond any screen. The show's memory stays
# flat (RSS under 64 MB) and q ends it at once.
start_pane 80 50
run_in_pane "stty rows 65535 cols 65535; $ssh_command -t $user@127.0.0.1"
huge_show=""
wait_for 15 eval '[ -n "$(show_pids)" ]' && huge_show=$(show_pids | head -n 1)
sleep 4
rss_kb=$(awk '/^VmRSS/ { print $2 }' "/proc/$huge_show/status" 2>/dev/null || echo 0)
t0=$(date +%s%N)
send_keys q
huge_done() { [ -z "$huge_show" ] || ! kill -0 "$huge_show" 2>/dev/null; }
wait_for 5 huge_done
q_ms=$((($(date +%s%N) - t0) / 1000000))
printf '65535 x 65535: the show held %s kB after 4 s; q ended it in %s ms\n' "${rss_kb:-?}" "$q_ms"
[ -n "$huge_show" ] && pass || fail "65535 x 65535: no show started"
[ "${rss_kb:-0}" -gt 0 ] && [ "${rss_kb:-0}" -lt 65536 ] && pass ||
  fail "65535 x 65535: the show held ${rss_kb:-?} kB (at most 64 MB)"
huge_done && [ "$q_ms" -le 1000 ] && pass || fail "65535 x 65535: q took $q_ms ms (at most 1 s)"
for pid in $(show_pids); do kill -KILL "$pid"; done
tmux -S "$TMUX_SOCKET" kill-server 2>/dev/null

finish

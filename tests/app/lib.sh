# Helpers for the end-to-end tests of the program: run it as a user would, in a shell or in a
# tmux pane, and check what it printed, what status it gave and what it left behind.
# Each test script sources this file, calls its checks and ends with `finish`.
set -u

SHOW=${SHOW:?the program under test}
WORK=$(mktemp -d)
failures=0
checks=0
trap 'cleanup' EXIT

cleanup() {
  if [ -n "${TMUX_SOCKET:-}" ]; then tmux -S "$TMUX_SOCKET" kill-server 2>/dev/null || true; fi
  # The pane's shell may still be writing its last file as the server goes down.
  rm -rf "$WORK" 2>/dev/null || { sleep 0.5; rm -rf "$WORK"; }
}

pass() { checks=$((checks + 1)); }
fail() {
  checks=$((checks + 1))
  failures=$((failures + 1))
  printf 'FAIL: %s\n' "$*" >&2
}

# expect_eq WHAT EXPECTED ACTUAL
expect_eq() {
  if [ "$2" = "$3" ]; then pass; else fail "$1: expected '$2', got '$3'"; fi
}
# expect_match WHAT REGEX TEXT
expect_match() {
  if printf '%s' "$3" | grep -Eq -- "$2"; then pass; else fail "$1: '$3' does not match /$2/"; fi
}

finish() {
  printf '%d passed, %d failed\n' "$((checks - failures))" "$failures"
  [ "$failures" -eq 0 ]
}

# --- tmux -------------------------------------------------------------------------------------

# start_pane COLUMNS ROWS: a tmux server of our own with one pane of that size running a plain
# shell, whose terminal state we can read before and after the program.
panes_started=0
start_pane() {
  # Each pane gets a server of its own: one being killed may still hold its socket a moment.
  if [ -n "${TMUX_SOCKET:-}" ]; then tmux -S "$TMUX_SOCKET" kill-server 2>/dev/null || true; fi
  panes_started=$((panes_started + 1))
  TMUX_SOCKET="$WORK/tmux.$panes_started.sock"
  cat >"$WORK/tmux.conf" <<CONF
set -g status off
set -g default-terminal "tmux-256color"
set -g history-limit 0
CONF
  # A clean environment, but a sanitizer's settings reach the program under test.
  local sanitizers=""
  for name in ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS LSAN_OPTIONS; do
    # Quoted: the options hold blanks, and tmux hands the command line to a shell.
    [ -n "${!name:-}" ] && sanitizers="$sanitizers $name='${!name}'"
  done
  tmux -S "$TMUX_SOCKET" -f "$WORK/tmux.conf" new-session -d -x "$1" -y "$2" -s e2e \
    "env -i PATH=/usr/bin:/bin HOME=$WORK TERM=tmux-256color LANG=C.UTF-8 $sanitizers ${PANE_ENV:-} bash --norc --noprofile"
  wait_for 5 pane_ready || fail "tmux did not start a pane"
}
pane_ready() { [ -n "$(tmux -S "$TMUX_SOCKET" display-message -p -t e2e '#{pane_pid}' 2>/dev/null)" ]; }

# run_in_pane COMMAND: types the command into the pane's shell as one job (so that Ctrl-Z stops
# and fg resumes all of it), recording the terminal's settings before and after and the
# command's exit status. COMMAND must not contain single quotes. The job's sh outlives Ctrl-C
# (a caught signal is back to its default in the program) to write the status.
run_in_pane() {
  rm -f "$WORK/status"
  tmux -S "$TMUX_SOCKET" send-keys -t e2e \
    "sh -c 'trap : INT; stty -g > $WORK/stty.before; $1; echo \$? > $WORK/status.tmp; stty -g > $WORK/stty.after; mv $WORK/status.tmp $WORK/status'" Enter
}

send_keys() { tmux -S "$TMUX_SOCKET" send-keys -t e2e "$@"; }
pane_text() { tmux -S "$TMUX_SOCKET" capture-pane -p -t e2e; }
pane_text_with_colours() { tmux -S "$TMUX_SOCKET" capture-pane -p -e -t e2e; }
pane_flag() { tmux -S "$TMUX_SOCKET" display-message -p -t e2e "#{$1}"; }
tmux_server_pid() { tmux -S "$TMUX_SOCKET" display-message -p "#{pid}"; }

# wait_for SECONDS COMMAND...: polls until the command succeeds.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.1
  done
}
pane_shows() { pane_text | grep -Fq -- "$1"; }
program_done() { [ -f "$WORK/status" ]; }

# expect_restored: the pane's terminal is as the shell had it before the program ran.
expect_restored() {
  expect_eq "stty settings restored" "$(cat "$WORK/stty.before")" "$(cat "$WORK/stty.after")"
  expect_eq "alternate screen left" "0" "$(pane_flag alternate_on)"
  expect_eq "cursor shown" "1" "$(pane_flag cursor_flag)"
}

# The program the pane's shell is running (through the job's sh), once it has started.
program_pid() {
  local shell job
  shell=$(pane_flag pane_pid 2>/dev/null)
  [ -n "$shell" ] || return 1
  job=$(pgrep -P "$shell" | head -n 1)
  [ -n "$job" ] && pgrep -P "$job" | head -n 1
}
program_running() { [ -n "$(program_pid)" ]; }
# signal_program SIGNAL
signal_program() { kill -s "$1" "$(program_pid)"; }
status_of_program() { cat "$WORK/status"; }
# Text of one row of the pane (1-based), columns FROM to TO (1-based, inclusive).
pane_row() { pane_text | sed -n "${1}p" | cut -c"$2-$3"; }

# program_for_nobody PROGRAM: a path to PROGRAM that the user nobody can run (tests that need a
# user other than root: the process limit, a directory its user may not write). The build tree
# may sit where nobody cannot reach (root's home), so it is copied out when needed.
program_for_nobody() {
  if setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$1" 2>/dev/null; then
    printf '%s\n' "$1"
    return
  fi
  local copies="$WORK/for-nobody"
  mkdir -p "$copies" && chmod 755 "$WORK" "$copies"
  cp "$1" "$copies/" && chmod 755 "$copies/$(basename "$1")"
  printf '%s\n' "$copies/$(basename "$1")"
}

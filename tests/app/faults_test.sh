#!/bin/bash
# The fault table: every way the program can be made to end early or fail, one row a case: how
# it is provoked, the status it must end with, the terminal's state after (alternate screen,
# cursor, autowrap, stty settings, blocking mode) and the files left behind. Whatever happens,
# the terminal is given back as it was found and no half file is left; the one exception is
# SIGKILL, which no program can catch, and its row checks the manual's way back instead.
#
# Rows in a tmux pane run the program as a user would, from an interactive shell, in a
# directory of their own; headless rows run it directly. The table is printed at the end.
. "$(dirname "$0")/lib.sh"

TESTING=${SHOW_TESTING:?the test build of the program, which takes the failure hooks}

# The tty's blocking mode as the pane's shell has it, from its own file status flags.
cat >"$WORK/blocking" <<'PROBE'
#!/bin/sh
flags=$(awk '/^flags/ { print $2 }' /proc/self/fdinfo/0)
if [ $((flags & 04000)) -ne 0 ]; then echo non-blocking; else echo blocking; fi
PROBE
chmod +x "$WORK/blocking"

table=""
rows=0
# note NAME PROVOKED STATUS TERMINAL FILES: one line of the printed table.
note() { table="$table$(printf '%-34s | %-44s | %3s | %-9s | %s' "$1" "$2" "$3" "$4" "$5")"$'\n'; }

# run_row COMMAND: like run_in_pane, from the row's directory, also recording the blocking mode.
run_row() {
  rm -f "$WORK/status"
  tmux -S "$TMUX_SOCKET" send-keys -t e2e \
    "sh -c 'trap : INT; cd $dir; stty -g > $WORK/stty.before; $1; echo \$? > $WORK/status.tmp; stty -g > $WORK/stty.after; $WORK/blocking > $WORK/blocking.after; mv $WORK/status.tmp $WORK/status'" Enter
}

# The terminal as the shell had it: "restored", or what is wrong with it.
terminal_state() {
  local wrong=""
  [ "$(cat "$WORK/stty.before")" = "$(cat "$WORK/stty.after")" ] || wrong="$wrong stty"
  [ "$(pane_flag alternate_on)" = 0 ] || wrong="$wrong alternate-screen"
  [ "$(pane_flag cursor_flag)" = 1 ] || wrong="$wrong cursor-hidden"
  [ "$(pane_flag wrap_flag)" = 1 ] || wrong="$wrong no-autowrap"
  [ "$(cat "$WORK/blocking.after")" = blocking ] || wrong="$wrong non-blocking"
  if [ -z "$wrong" ]; then echo restored; else echo "${wrong# }"; fi
}

# Everything in the row's directory, its subdirectories' contents too.
files_left() { (cd "$dir" && find . -mindepth 1 | sed 's|^\./||' | sort | tr '\n' ' ' | sed 's/ $//'); }
new_dir() {
  rows=$((rows + 1))
  dir="$WORK/row$rows"
  mkdir -p "$dir"
}

started() { wait_for 10 pane_shows "HELLO WORLD" || fail "$row_name: the show did not start"; }
# After a stop with a trace: the trace is whole and ends with the status.
trace_ends_with() {
  expect_eq "$row_name: the trace's last line" "exit	$1" "$(tail -n 1 "$dir/t" 2>/dev/null)"
}

# pane_row NAME PROVOKED STATUS FILES COMMAND ACTION: runs COMMAND in a new pane, does ACTION
# (shell code) once it is typed, and checks the status, a restored terminal and the files.
pane_row() {
  row_name=$1
  local provoked=$2 status=$3 files=$4 command=$5 action=$6
  new_dir
  start_pane 80 50
  run_row "$command"
  eval "$action"
  wait_for 30 program_done || fail "$row_name: the program did not end"
  local got terminal
  got=$(status_of_program)
  terminal=$(terminal_state)
  expect_eq "$row_name: status" "$status" "$got"
  expect_eq "$row_name: terminal" restored "$terminal"
  expect_eq "$row_name: files left" "$files" "$(files_left)"
  note "$row_name" "$provoked" "$got" "$terminal" "$(files_left)"
}

# headless_row NAME PROVOKED STATUS FILES COMMAND: no terminal; COMMAND runs in the row's
# directory, its standard error in $WORK/err.
headless_row() {
  row_name=$1
  local provoked=$2 status=$3 files=$4 command=$5 got
  new_dir
  (cd "$dir" && eval "$command") 2>"$WORK/err"
  got=$?
  expect_eq "$row_name: status" "$status" "$got"
  expect_eq "$row_name: files left" "$files" "$(files_left)"
  note "$row_name" "$provoked" "$got" "-" "$(files_left)"
}

# ---- Failures inside the show --------------------------------------------------------------

# A fatal error: the message and where on the screen, the key prompt, the message again after.
pane_row "fatal error" "--test-fatal-at-pump 200, a key" 255 "" \
  "$TESTING --live --mute --test-fatal-at-pump 200 2> $WORK/err" \
  'wait_for 10 pane_shows "Hit any key to return to system" || fail "no key prompt"
   expect_match "the error on the screen" "Illegal function call in test hook at pump call 200" "$(pane_text)"
   expect_eq "still in the show screen while waiting" 1 "$(pane_flag alternate_on)"
   send_keys x'
expect_match "fatal error: again on standard error" "Illegal function call in test hook" "$(cat "$WORK/err")"

# Crashes of the show thread and the signals after which nothing can be trusted: the terminal
# given back from the handler, the trace's temporary file removed, the signal's own status.
pane_row "SIGSEGV in the show thread" "--test-segv-at-pump 200" 139 "" \
  "$TESTING --live --mute --trace t --test-segv-at-pump 200" ""
pane_row "SIGABRT in the show thread" "--test-abort-at-pump 200" 134 "" \
  "$TESTING --live --mute --trace t --test-abort-at-pump 200" ""
for crash in "QUIT 131" "TRAP 133" "SYS 159"; do
  set -- $crash
  pane_row "SIG$1" "kill -$1" "$2" "" "$SHOW --steady --mute --trace t" "started; signal_program $1"
done

# ---- Signals that stop the show as SIGTERM does: a whole trace, the terminal given back ----

pane_row "Ctrl-C" "C-c" 130 "t" "$SHOW --steady --mute --trace t" "started; send_keys C-c"
trace_ends_with 130
for stop in "TERM 143" "HUP 129" "PIPE 141" "USR1 138" "USR2 140" "ALRM 142" "VTALRM 154" \
  "PROF 155" "PWR 158" "XCPU 152" "IO 157" "RTMIN 162"; do
  set -- $stop
  pane_row "SIG$1" "kill -$1" "$2" "t" "$SHOW --steady --mute --trace t" "started; signal_program $1"
  trace_ends_with "$2"
done

# A hangup ignored when the program started stays ignored: the show goes on, q ends it.
pane_row "SIGHUP ignored at start" "trap '' HUP, kill -HUP, then q" 0 "" \
  'trap "" HUP; '"$SHOW --mute" \
  'started; signal_program HUP; sleep 1
   program_running || fail "an ignored SIGHUP ended the show"
   send_keys q'

# The limits a user sets: CPU time on the live show, which uses a whole core (SIGXCPU at the
# soft limit); a file size limit under a live trace (SIGXFSZ, and the half trace removed).
pane_row "CPU time limit" "prlimit --cpu=1:5, --live" 152 "" \
  "prlimit --cpu=1:5 $SHOW --live --mute" ""
pane_row "file size limit" "ulimit -f 200, --live --trace t" 153 "" \
  "ulimit -f 200; $SHOW --live --mute --trace t 2> $WORK/err" ""
expect_match "file size limit: the reason" "cannot write t: File too large" "$(cat "$WORK/err")"

# ---- The player: paused, or racing to a jump's target --------------------------------------

pane_row "SIGTERM while paused" "space, kill -TERM" 143 "" "$SHOW --mute" \
  'started; send_keys Space; sleep 0.5; signal_program TERM'
pane_row "q while paused" "space, q" 0 "" "$SHOW --mute" 'started; send_keys Space; sleep 0.5; send_keys q'
pane_row "SIGTERM during --act's race" "--act 3, SIGTERM in the race" 143 "t" \
  "$TESTING --steady --mute --act 3 --trace t --test-stop-in-race 15" ""
trace_ends_with 143
pane_row "q during a jump's race" "n, stop as q in the race" 0 "" \
  "$TESTING --mute --test-stop-in-race 0" 'started; send_keys n'
pane_row "Ctrl-C during a jump's race" "n, SIGINT in the race" 130 "" \
  "$TESTING --mute --test-stop-in-race 2" 'started; send_keys n'

# Ctrl-Z gives the terminal back; fg takes it over again, redraws, and q ends the show.
pane_row "Ctrl-Z, fg" "C-z, fg, q" 0 "" "$SHOW --live --mute" \
  'started; sleep 1; show_pid=$(program_pid)
   # The job sh stops at once and its shell may report it while the show still holds the
   # alternate screen, so the report can vanish with it: look at the show itself instead.
   program_stopped() { ps -o stat= -p "$show_pid" | grep -q "^T"; }
   send_keys C-z
   wait_for 10 program_stopped || fail "Ctrl-Z did not stop the show"
   expect_eq "stopped: alternate screen left" 0 "$(pane_flag alternate_on)"
   expect_eq "stopped: cursor shown" 1 "$(pane_flag cursor_flag)"
   send_keys "fg" Enter
   wait_for 5 pane_shows "HELLO WORLD !!!" || fail "fg did not redraw the show"
   expect_eq "continued: back in the show screen" 1 "$(pane_flag alternate_on)"
   send_keys q'

# ---- The terminal and the standard streams -------------------------------------------------

pane_row "stdout not a terminal" "> out" 255 "out" "$SHOW 2> $WORK/err > out" ""
err=$(cat "$WORK/err")
expect_match "not a terminal: the hint" "standard output is not a terminal" "$err"
expect_match "not a terminal: over ssh, ask for one first" "not a terminal \(over ssh, ask for one: ssh -t;" "$(printf '%s' "$err" | tr '\n' ' ' | sed 's/  */ /g')"
expect_match "not a terminal: what works without one" "--trace FILE, --record" "$(printf '%s' "$err" | tr '\n' ' ')"
expect_eq "not a terminal: no sound line before it" "" "$(printf '%s' "$err" | grep -i sound)"
expect_eq "not a terminal: nothing written to standard output" 0 "$(wc -c <"$dir/out")"
pane_row "TERM=dumb" "TERM=dumb" 255 "" "TERM=dumb $SHOW --mute 2> $WORK/err" ""
expect_match "TERM=dumb: the reason" "TERM=dumb\) cannot put the cursor" "$(tr '\n' ' ' <"$WORK/err" | sed 's/  */ /g')"
pane_row "--trace - onto the show" "--trace - --steady" 2 "" "$SHOW --steady --trace - 2> $WORK/err" ""
expect_eq "--trace - onto the show: one line" 1 "$(wc -l <"$WORK/err")"

# A 100 kB stack and a refused thread: the show runs, or one clean fatal error with its reason.
pane_row "100 kB stack" "ulimit -s 100, q" 0 "" "ulimit -s 100; $SHOW --mute" 'started; send_keys q'
if [ "$(id -u)" -eq 0 ]; then
  # root is not held by RLIMIT_NPROC: the limit is tried as nobody, whose processes it counts.
  nproc_command="setpriv --reuid=65534 --regid=65534 --clear-groups prlimit --nproc=1 $(program_for_nobody "$SHOW") --mute"
else
  nproc_command="prlimit --nproc=1 $SHOW --mute"
fi
pane_row "no thread to be had" "prlimit --nproc=1" 255 "" "$nproc_command 2> $WORK/err" ""
expect_match "no thread: the reason" "cannot start the terminal.s thread: Resource temporarily unavailable" \
  "$(tr '\n' ' ' <"$WORK/err" | sed 's/  */ /g')"

# The terminal vanishing without a hangup: the program in a session of its own, the terminal's
# other side closed. The show ends as on SIGHUP, with a whole trace.
row_name="terminal gone, no hangup"
new_dir
start_pane 80 50
rm -f "$WORK/status"
send_keys "setsid sh -c '$SHOW --steady --mute --trace $dir/t; echo \$? > $WORK/status' < /dev/tty > /dev/tty 2>&1 &" Enter
started
tmux -S "$TMUX_SOCKET" kill-server
wait_for 10 program_done || fail "$row_name: the program plays on blind"
expect_eq "$row_name: status" 129 "$(status_of_program)"
trace_ends_with 129
note "$row_name" "setsid, tmux kill-server" "$(status_of_program)" "(gone)" "$(files_left)"

# SIGKILL cannot be caught: the terminal stays as the show had it, and the manual's recovery
# gives it back.
row_name="SIGKILL"
new_dir
start_pane 80 50
run_row "$SHOW --steady --mute --trace t"
started
signal_program KILL
wait_for 10 program_done || fail "SIGKILL: no status"
expect_eq "SIGKILL: status" 137 "$(status_of_program)"
left=$(terminal_state)
expect_match "SIGKILL: the terminal as the show had it" "stty alternate-screen cursor-hidden" "$left"
note "$row_name" "kill -KILL" "$(status_of_program)" "left: $left" "$(files_left)"
send_keys "stty sane; tput rmcup; tput cnorm; printf '\\033[?7h'" Enter
# The shell itself clears the non-blocking flag on its input when a read finds it.
recovered() {
  [ "$(pane_flag alternate_on)" = 0 ] && [ "$(pane_flag cursor_flag)" = 1 ] &&
    [ "$(pane_flag wrap_flag)" = 1 ]
}
wait_for 5 recovered || fail "SIGKILL: the manual's way back did not give the terminal back"

# ---- Headless runs: the trace, the recording, the standard streams -------------------------

headless_row "trace piped to head" "--trace - | head" 141 "" \
  '"$SHOW" --trace - | head -c 100 >/dev/null; exit ${PIPESTATUS[0]}'
expect_eq "piped to head: nothing said" "" "$(cat "$WORK/err")"
headless_row "standard error closed" "--trace t --stats 2>&-" 0 "t" \
  '"$SHOW" --trace t --stats --test-last-act 1 2>&-'
"$SHOW" --trace "$WORK/reference" --test-last-act 1
expect_eq "stderr closed: the trace is the trace" "$(sha256sum <"$WORK/reference")" "$(sha256sum <"$dir/t")"
headless_row "standard output closed" "--trace - >&-" 2 "" '"$SHOW" --trace - >&-'
expect_match "stdout closed: the reason" "cannot write standard output: Bad file descriptor" "$(cat "$WORK/err")"
headless_row "--help onto a full disk" "--help > /dev/full" 1 "" '"$SHOW" --help >/dev/full'
headless_row "--version onto a closed pipe" "--version | true" 1 "" \
  '"$SHOW" --version | (exec 0<&-); exit ${PIPESTATUS[0]}'
headless_row "failure hooks in the program" "--test-segv-at-pump 1" 2 "" '"$SHOW" --test-segv-at-pump 1'

if command -v ffmpeg >/dev/null; then
  # ffmpeg failing: its own words in the message, and which files are this run's.
  mkdir -p "$WORK/bin"
  printf '#!/bin/sh\ncat >/dev/null\necho "Unknown encoder libx264" >&2\nexit 1\n' >"$WORK/bin/ffmpeg"
  chmod +x "$WORK/bin/ffmpeg"
  headless_row "ffmpeg fails" "an ffmpeg that exits 1" 2 "act1.png show.cast show.wav" \
    'PATH=$WORK/bin:$PATH "$SHOW" --record . --test-last-act 1'
  expect_match "ffmpeg fails: its words" "Unknown encoder libx264" "$(cat "$WORK/err")"
  expect_match "ffmpeg fails: which files are new" "show.wav, show.cast and the pictures are this run's" "$(cat "$WORK/err")"

  # Stopped mid-recording: no scratch video, no half file, the progress line ended.
  pane_row "Ctrl-C during --record" "C-c at 2 s of video" 130 "rec" "$SHOW --record rec" \
    'wait_for 20 pane_shows "2 s of video" || fail "no progress"; send_keys C-c'
  expect_eq "Ctrl-C during --record: the progress line ended" "" \
    "$(pane_text | grep 'of video' | grep -F '#')"
  pane_row "SIGTERM during --record" "kill -TERM at 2 s of video" 143 "rec" "$SHOW --record rec" \
    'wait_for 20 pane_shows "2 s of video" || fail "no progress"; signal_program TERM'
  # Stopped once the sound is written, while ffmpeg puts the video together: the sound and the
  # picture are whole and this run's, and no half show.mp4 is left.
  pane_row "SIGTERM while the video is made" "kill -TERM after show.wav" 143 \
    "rec rec/act1.png rec/show.cast rec/show.wav" "$SHOW --record rec --test-last-act 1" \
    'wait_for 30 pane_shows "show.wav: 100%" || fail "no sound written"; signal_program TERM'
fi

# --window whose X server goes away: the show ends as on a lost terminal, with its figures,
# rather than through Xlib's exit(1).
if command -v Xvfb >/dev/null; then
  # A display number of its own, chosen by the server.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$WORK/xdisplay" >/dev/null 2>&1 &
  xvfb=$!
  wait_for 10 test -s "$WORK/xdisplay" || fail "Xvfb did not start"
  headless_row "X server gone under --window" "kill Xvfb 2 s in" 129 "" \
    '(sleep 2; kill $xvfb) & DISPLAY=:$(cat "$WORK/xdisplay") "$SHOW" --window --mute --stats'
  expect_match "X server gone: the figures" "^act +steps" "$(head -n 1 "$WORK/err")"
  expect_eq "X server gone: not Xlib's words" "" "$(grep -i 'X connection' "$WORK/err")"
  wait "$xvfb" 2>/dev/null
fi

# A live trace that fills the disk: told at once, not at the end of the act.
mkdir -p "$WORK/small"
if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=256k tmpfs "$WORK/small" 2>/dev/null; then
  pane_row "disk full under a live trace" "--live --trace on a 256 kB tmpfs" 2 "" \
    "$SHOW --live --mute --trace $WORK/small/t 2> $WORK/err" ""
  expect_match "disk full: the reason" "cannot write $WORK/small/t: No space left on device" "$(cat "$WORK/err")"
  expect_eq "disk full: nothing left on it" "" "$(ls -A "$WORK/small")"
  umount "$WORK/small"
fi

# ---- Exposed: other users' folders, names that are not plain, readers that read nothing ----

# The trace onto the show's own terminal, by any name: refused before the show.
for target in /dev/tty /dev/stdout; do
  pane_row "--trace $target onto the show" "--trace $target --steady" 2 "" \
    "$SHOW --steady --mute --trace $target 2> $WORK/err" ""
  expect_match "--trace $target: why" "^textshow: --trace $target would write over the show on this terminal" "$(cat "$WORK/err")"
done

# Names and other programs' words reach the terminal with their control characters escaped.
esc=$'\e'
hostile=$'/x/\e]2;owned\a\e[2J'
escaped='/x/\e]2;owned\x07\e[2J'
for case in "--trace|--trace $hostile" "stray argument|$hostile" "--colors|--colors $hostile" \
  "--record|--record /dev/null$hostile"; do
  IFS='|' read -r what args <<<"$case"
  headless_row "escapes: $what" "a name holding ESC ] 2 ; and ESC [ 2J" 2 "" \
    '"$SHOW" '"$(printf '%q ' $args)"
  expect_eq "escapes: $what: no raw control character" "" "$(tr -d '\n' <"$WORK/err" | tr -d '[:print:]')"
  expect_match "escapes: $what: the name shown escaped" "$(printf '%s' "$escaped" | sed 's/[][\\.]/\\&/g')" "$(cat "$WORK/err")"
done

# A folder that another user owns, root writing into it: the links planted there are refused
# before any work, and the file they point to stays as it was.
if [ "$(id -u)" -eq 0 ]; then
  theirs="$WORK/theirs"
  chmod 755 "$WORK"
  mkdir -p "$theirs" && chown 65534:65534 "$theirs"
  printf 'root only\n' >"$WORK/precious" && chmod 600 "$WORK/precious"
  as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
  for planted in t show.wav act1.png show.mp4; do
    rm -rf "$theirs"/* && as_nobody ln -s "$WORK/precious" "$theirs/$planted"
    [ "$(stat -c %u "$theirs/$planted")" = 65534 ] || fail "planted link $planted: nobody could not plant it"
    case $planted in
      t) args="--trace $theirs/t" ;;
      *) args="--record $theirs --test-last-act 1" ;;
    esac
    headless_row "planted link: $planted" "nobody's $planted -> root's file" 2 "" \
      '"$SHOW" '"$args"
    expect_eq "planted link $planted: one line naming it" \
      "textshow: cannot write $theirs/$planted: $theirs/$planted is a symbolic link of user 65534's, not followed" \
      "$(cat "$WORK/err")"
    expect_eq "planted link $planted: the target as it was" "root only" "$(cat "$WORK/precious")"
    expect_eq "planted link $planted: nothing else made there" "$planted" "$(ls -A "$theirs")"
  done

  # Replacing another user's file: a new file of the same owner, group and mode, its other
  # hard link keeping the old contents.
  headless_row "owner kept" "root --trace over nobody:nogroup 640, 2 links" 0 "t u" \
    'printf old >t; chown 65534:65534 t; chmod 640 t; ln t u; "$SHOW" --trace t --test-last-act 1'
  expect_eq "owner kept: owner, group, mode, links" "65534:65534 640 1" "$(stat -c '%u:%g %a %h' "$dir/t")"
  expect_eq "owner kept: the other link is the old file" old "$(cat "$dir/u")"

  # A file nobody may write in a folder nobody may not: refused, not rewritten in place (a crash
  # would leave half of it).
  program=$(program_for_nobody "$SHOW")
  headless_row "in place refused" "nobody --trace t, t writable, folder not" 2 "t" \
    'printf old >t; chown 65534 t; chmod 755 .; as_nobody "$program" --trace t'
  expect_match "in place refused: why" "its folder is not writable \(Permission denied\)" "$(cat "$WORK/err")"
  expect_eq "in place refused: the old file" old "$(cat "$dir/t")"
fi

# A stop while a write or an open waits on a reader: acted on at once, every child reaped.
# stop_after SECONDS PID: SIGTERM after the delay; $WORK/ms the milliseconds until PID is gone.
stop_after() {
  sleep "$1"
  local t0 t1
  t0=$(date +%s%N)
  kill -TERM "$2"
  while kill -0 "$2" 2>/dev/null; do sleep 0.01; done
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000000)) >"$WORK/ms"
}
# quick ROW: the stop was acted on within the bound (0.2 s asked, 0.5 s allowed to a loaded
# machine), and the figure goes into the table.
quick() {
  local ms
  ms=$(cat "$WORK/ms")
  [ "$ms" -le 500 ] && pass || fail "$1: the stop took $ms ms"
  table="${table%$'\n'} (${ms} ms)"$'\n'
}
headless_row "stop: FIFO with no reader" "--trace FIFO, kill -TERM at 1 s" 143 "fifo" \
  'mkfifo fifo; "$SHOW" --trace fifo & stop_after 1 $!; wait $!'
quick "FIFO with no reader"
headless_row "stop: pipe not read" "--trace - | sleep 30, kill -TERM at 1 s" 143 "" \
  '{ "$SHOW" --trace - & echo $! >"$WORK/pid"; wait $!; echo $? >"$WORK/status"; } | sleep 30 &
   sleeper=$!; sleep 0.3; stop_after 0.7 "$(cat "$WORK/pid")"; sleep 0.1; kill $sleeper
   exit "$(cat "$WORK/status")"'
quick "pipe not read"
# A live trace into a reader that stops reading (a FIFO filled to the brim), and q: the stop
# acts, and says the trace is cut short.
pane_row "q, reader stopped reading" "--steady --trace FIFO that is full, q" 2 "fifo" \
  "mkfifo fifo; (sleep 30 < fifo & echo \$! > $WORK/reader); head -c 65536 /dev/zero > fifo; $SHOW --steady --mute --trace fifo 2> $WORK/err" \
  'started; sleep 1; t0=$(date +%s%N); send_keys q; wait_for 5 program_done; echo $((($(date +%s%N) - t0) / 1000000)) >"$WORK/ms"'
quick "q, reader stopped reading"
expect_match "q, reader stopped reading: why" "cannot write fifo: its reader took nothing" "$(cat "$WORK/err")"
kill "$(cat "$WORK/reader")" 2>/dev/null
mkdir -p "$WORK/bin"
# An ffmpeg that reads nothing and will not hear SIGTERM: stopped, killed, reaped.
printf '#!/bin/sh\ntrap "" TERM\necho $$ >> %s/standin.pids\nexec sleep 30\n' "$WORK" >"$WORK/bin/ffmpeg"
chmod +x "$WORK/bin/ffmpeg"
rm -f "$WORK/standin.pids"
headless_row "stop: ffmpeg reads nothing" "--record, kill -TERM at 1 s" 143 "rec" \
  'PATH=$WORK/bin:$PATH "$SHOW" --record rec & stop_after 1 $!; wait $!'
quick "ffmpeg reads nothing"
expect_eq "ffmpeg reads nothing: the stand-in is gone" "" \
  "$(for p in $(cat "$WORK/standin.pids"); do kill -0 "$p" 2>/dev/null && echo "$p"; done)"

# A key flood: ',' and '.' in turn every 30 ms from act 4, as a held pair of keys repeats, each
# asking for a jump that races the show from its start. Coalesced, the flood costs a fraction of
# the core it would spin (3.5 CPU-s in 3.7 s before; about 0.5 now).
cpu_ms() { awk -v hz="$(getconf CLK_TCK)" '{ print int(($14 + $15) * 1000 / hz) }' "/proc/$1/stat"; }
pane_row "key flood" "',' and '.' in turn every 30 ms for 3.6 s, q" 0 "" "$SHOW --mute" \
  'started; send_keys n n n; sleep 3; flooded=$(program_pid); cpu_before=$(cpu_ms "$flooded")
   t0=$(date +%s%N)
   for i in $(seq 60); do send_keys ,; sleep 0.03; send_keys .; sleep 0.03; done
   flood_ms=$((($(date +%s%N) - t0) / 1000000)); sleep 0.5
   flood_cpu=$(($(cpu_ms "$flooded") - cpu_before)); send_keys q'
[ "$((flood_cpu * 100 / flood_ms))" -lt 40 ] && pass ||
  fail "key flood: $flood_cpu CPU-ms in $flood_ms ms, a core spinning"
table="${table%$'\n'} ($flood_cpu CPU-ms in $flood_ms ms)"$'\n'

# Names ffmpeg would read as a URL, a protocol or an option: plain folders. A stand-in logs what
# it is given; every file is one of ours by its descriptor, the folder's name never.
cat >"$WORK/bin/ffmpeg" <<STANDIN
#!/bin/bash
printf '%s\n' "\$@" >> "$WORK/argv"
cat >/dev/null
out=\${@: -1}
printf 'made by the stand-in' > "\${out#file:}"
STANDIN
chmod +x "$WORK/bin/ffmpeg"
for name in "http://127.0.0.1:9/" "file:x" "rec-10:30" "-y" "-report:"; do
  rm -f "$WORK/argv"
  folder=${name%/}
  files="$folder $folder/act1.png $folder/show.cast $folder/show.mp4 $folder/show.wav"
  [ "$folder" = http://127.0.0.1:9 ] && files="http: http:/127.0.0.1:9 http:/127.0.0.1:9/act1.png http:/127.0.0.1:9/show.cast http:/127.0.0.1:9/show.mp4 http:/127.0.0.1:9/show.wav"
  headless_row "ffmpeg-looking name: $name" "--record=$name" 0 "$files" \
    'PATH=$WORK/bin:$PATH "$SHOW" --record="$name" --test-last-act 1'
  expect_eq "$name: the video is what ffmpeg wrote" "made by the stand-in" "$(cat "$dir/$folder/show.mp4")"
  expect_eq "$name: files given only as file:/proc/self/fd/N" "" \
    "$(grep -E '^file:' "$WORK/argv" | grep -vE '^file:/proc/self/fd/[0-9]+$')"
  expect_eq "$name: the folder's name never given" "" "$(grep -F -- "$folder/" "$WORK/argv")"
  expect_eq "$name: protocols limited to files, for each file (1 encoder's, 3 muxer's)" 4 \
    "$(grep -c -x -- '-protocol_whitelist' "$WORK/argv")"
  expect_eq "$name: no standard input for either" 2 "$(grep -c -x -- '-nostdin' "$WORK/argv")"
done

printf '\n%-34s | %-44s | %3s | %-9s | %s\n' case "how it is provoked" st terminal "files left"
printf '%s' "$table"
finish

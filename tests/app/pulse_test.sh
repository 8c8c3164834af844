#!/bin/bash
# The live sound through a real PulseAudio server, as on a desktop: a daemon of the test's own in
# a private runtime folder, with a null sink whose monitor parec records. The steady first act
# plays through it (SDL's pulseaudio driver) and recording_check listens to the recording against
# the trace: the notes at their pitches and onsets after one constant latency, no dropout. Then
# the server frozen (SIGSTOP) near the end and at the start: the program never waits for it, and
# the sound joins the show once the server frozen at the start is thawed; and the server dying mid-show: the show goes on, and says so after. The stream's name and role
# as mixers list them; two jumps and a pause, each jump's first edge and the pitch after the
# resume checked against the trace; the server restarted mid-show, the sound back once it is;
# ALSA's null device, closed at once and named, no core burnt. About 75 s in all.
# Skips (status 77) only when pulseaudio cannot run here at all.
. "$(dirname "$0")/lib.sh"
CHECK=${RECORDING_CHECK:?the recording checker}

skip() {
  printf 'SKIP: %s\n' "$*"
  exit 77
}
for tool in pulseaudio parec pactl; do
  command -v "$tool" >/dev/null 2>&1 ||
    skip "$tool is not installed (scripts/setup installs pulseaudio and pulseaudio-utils)"
done

# --- the server ---------------------------------------------------------------------------------
PULSE=$WORK/pulse
SOCKET=$PULSE/runtime/native
mkdir -p "$PULSE/runtime" "$PULSE/home"
chmod 700 "$PULSE/runtime"
pulse_pid=""
parec_pid=""
stop_everything() {
  [ -n "$parec_pid" ] && kill "$parec_pid" 2>/dev/null
  if [ -n "$pulse_pid" ]; then
    kill -CONT "$pulse_pid" 2>/dev/null
    kill "$pulse_pid" 2>/dev/null
    wait "$pulse_pid" 2>/dev/null
  fi
  cleanup
}
trap stop_everything EXIT
# pulse COMMAND...: runs a PulseAudio tool against the test's server, in its private folders
# (env runs it in its own place, so that a job started with & has the tool's own pid).
pulse_env=(env -i PATH=/usr/bin:/bin HOME="$PULSE/home" XDG_RUNTIME_DIR="$PULSE/runtime"
  PULSE_SERVER="unix:$SOCKET")
pulse() { "${pulse_env[@]}" "$@"; }
# As root (CI) the daemon runs only as a user's session daemon told so: no system mode, no
# idle exit, no configuration files but these two modules, no cookie needed.
start_pulse() {
  "${pulse_env[@]}" pulseaudio --system=false --daemonize=no --exit-idle-time=-1 -n --use-pid-file=false \
    --load="module-null-sink sink_name=show rate=48000 channels=1 format=float32le" \
    --load="module-native-protocol-unix socket=$SOCKET auth-anonymous=1" \
    --log-target=file:"$PULSE/log" &
  pulse_pid=$!
}
start_pulse
pulse_up() { pulse pactl info >/dev/null 2>&1; }
wait_for 10 pulse_up || skip "pulseaudio cannot run here: $(tail -n 2 "$PULSE/log" | tr '\n' ' ')"

PANE_ENV="SDL_AUDIODRIVER=pulseaudio PULSE_SERVER=unix:$SOCKET XDG_RUNTIME_DIR=$PULSE/runtime"
now_ns() { date +%s%N; }
# run_timed COMMAND: runs it in a fresh pane, noting when it started in $WORK/launched.
run_timed() {
  start_pane 80 50
  run_in_pane "date +%s%N > $WORK/launched; $1"
}
# The first frame: how long from the launch to the greeting on the screen, in ms.
first_frame_ms() {
  until pane_shows "HELLO WORLD !!!"; do
    [ $(($(now_ns) - $(cat "$WORK/launched" 2>/dev/null || now_ns))) -gt 5000000000 ] && break
  done
  echo $((($(now_ns) - $(cat "$WORK/launched")) / 1000000))
}
restored() { [ "$(pane_flag alternate_on)" = 0 ]; }

# --- the first frame without sound, for comparison -----------------------------------------------
run_timed "$SHOW --mute"
wait_for 5 program_running || fail "the muted show did not start"
mute_ms=$(first_frame_ms)
send_keys q
wait_for 5 program_done || fail "q did not end the muted show"

# --- the first act through the server, recorded ---------------------------------------------------
"$SHOW" --trace "$WORK/simulated.trace" --test-last-act 1
"${pulse_env[@]}" parec -d show.monitor --format=float32le --rate=48000 --channels=1 --latency-msec=5 \
  >"$WORK/recording.f32" &
parec_pid=$!
wait_for 5 test -s "$WORK/recording.f32" || fail "parec recorded nothing"
run_timed "$SHOW --steady --test-last-act 1 --stats --trace $WORK/steady.trace 2>$WORK/errors"
wait_for 5 program_running || fail "the show with sound did not start"
sound_ms=$(first_frame_ms)
# The stream as mixers list it.
stream_listed() { pulse pactl list sink-inputs | grep -q 'application.name = '; }
wait_for 5 stream_listed || fail "with sound: no stream in pactl list sink-inputs"
streams=$(pulse pactl list sink-inputs)
for property in 'application.name = "textshow"' 'media.name = "textshow"' 'media.role = "music"'; do
  expect_eq "with sound: the stream's $property" 1 "$(printf '%s\n' "$streams" | grep -cF "$property")"
done
# When the recording's first sample sounded: each look at how much parec has written bounds it
# from above (what is written sounded before), the closest look is the best.
: >"$WORK/clock"
until program_done; do
  printf '%s %s\n' "$(now_ns)" "$(stat -c %s "$WORK/recording.f32")" >>"$WORK/clock"
  sleep 0.2
  [ $((SECONDS)) -gt 300 ] && break
done
ended_ns=$(now_ns)
kill "$parec_pid"
wait "$parec_pid" 2>/dev/null
parec_pid=""
sample0_ns=$(awk 'NR == 1 || $1 - $2 / 4 / 48000 * 1e9 < best { best = $1 - $2 / 4 / 48000 * 1e9 }
                  END { printf "%.0f", best }' "$WORK/clock")
expect_eq "with sound: status" 0 "$(status_of_program)"
expect_restored
expect_eq "with sound: the steady trace is the simulated one" \
  "$(sha256sum <"$WORK/simulated.trace")" "$(sha256sum <"$WORK/steady.trace")"
# The timeline begins between the launch and the first frame seen: the show draws the greeting
# at its first instant. (A run that only prints its version is no bound: under ThreadSanitizer on
# two cores the show's start-up outlasts it, first frame 153 ms against the version's 36, and a
# note in time was taken for one sounding 107 ms late.)
startup_ns=$((sound_ms * 1000000))
heard=$("$CHECK" "$WORK/steady.trace" "$WORK/recording.f32" "$(cat "$WORK/launched")" \
  "$startup_ns" "$sample0_ns" 5 2>&1) && pass || fail "the recording: $heard"
printf 'recording: %s (first frame %d ms after the launch)\n' "$heard" "$sound_ms"
act_ms=$(((ended_ns - $(cat "$WORK/launched")) / 1000000))
errors=$(cat "$WORK/errors")
expect_eq "with sound: nothing said about the sound" "" "$(grep '^textshow' "$WORK/errors")"
sound_row=$(printf '%s\n' "$errors" | grep -A1 '^sound' | tail -n 1)
expect_match "with sound: the sound's own figures follow the act table" \
  "^ +[0-9]+ +0 +0 +[0-9.]+ +-?[0-9]+ +0$" "$sound_row"
printf 'sound figures: %s\n' "$(printf '%s\n' "$errors" | grep -A1 '^sound' | tr -s ' ' | paste -sd ' ')"

# --- two jumps and a pause, recorded --------------------------------------------------------------
# To act 2's start from the greeting (the first note 1.7 ms after the target), a pause of a second
# mid-act, then to act 3's start. After each jump the first edge must lie where the trace puts it
# against the notes that follow; after the resume every note must sound at its pitch.
"${pulse_env[@]}" parec -d show.monitor --format=float32le --rate=48000 --channels=1 --latency-msec=5 \
  >"$WORK/player.f32" &
parec_pid=$!
wait_for 5 test -s "$WORK/player.f32" || fail "parec recorded nothing"
: >"$WORK/clock"
# sleep_noting MS: sleeps, looking every 0.2 s at how much parec has written.
sleep_noting() {
  local until=$(($(now_ns) + $1 * 1000000))
  while [ "$(now_ns)" -lt "$until" ]; do
    printf '%s %s\n' "$(now_ns)" "$(stat -c %s "$WORK/player.f32")" >>"$WORK/clock"
    sleep 0.2
  done
}
events=()
key() {
  events+=("$1:$(now_ns)")
  send_keys "$2"
}
run_timed "$SHOW --steady --trace $WORK/player.trace 2>$WORK/errors"
wait_for 5 program_running || fail "two jumps and a pause: the show did not start"
sleep_noting 2500
key jump n
sleep_noting 2000
key pause space
sleep_noting 1000
key resume space
sleep_noting 2500
key jump n
# This jump races the whole of act 2 to reach act 3: 0.1 s natively, 2.8 s under ThreadSanitizer,
# and enough of act 3 after it must be in the recording to place the first edge.
sleep_noting 6500
send_keys q
wait_for 5 program_done || fail "two jumps and a pause: q did not end the program"
kill "$parec_pid"
wait "$parec_pid" 2>/dev/null
parec_pid=""
expect_eq "two jumps and a pause: status" 0 "$(status_of_program)"
expect_eq "two jumps and a pause: nothing said about the sound" "" "$(grep '^textshow' "$WORK/errors")"
sample0_ns=$(awk 'NR == 1 || $1 - $2 / 4 / 48000 * 1e9 < best { best = $1 - $2 / 4 / 48000 * 1e9 }
                  END { printf "%.0f", best }' "$WORK/clock")
heard=$("$CHECK" --player "$WORK/player.trace" "$WORK/player.f32" "$sample0_ns" "${events[@]}" 2>&1) &&
  pass || fail "two jumps and a pause: $heard"
printf 'two jumps and a pause: %s\n' "$heard"

# --- the server frozen near the end -------------------------------------------------------------
run_timed "$SHOW --steady --test-last-act 1 2>$WORK/errors"
wait_for 5 program_running || fail "frozen at the end: the show did not start"
frozen_at=$(($(cat "$WORK/launched") + (act_ms - 2000) * 1000000))
while [ "$(now_ns)" -lt "$frozen_at" ]; do sleep 0.05; done
kill -STOP "$pulse_pid"
wait_for $((act_ms / 1000 + 10)) program_done || fail "frozen at the end: the program hangs"
took_ms=$((($(now_ns) - $(cat "$WORK/launched")) / 1000000))
kill -CONT "$pulse_pid"
expect_eq "frozen at the end: status" 0 "$(status_of_program)"
expect_restored
[ "$took_ms" -le $((act_ms + 1000)) ] && pass ||
  fail "frozen at the end: took $took_ms ms, the show alone $act_ms ms"
expect_match "frozen at the end: the note says when the sound stopped" \
  "^textshow: sound stopped at 0:1[0-9]: " "$(cat "$WORK/errors")"

# --- the server frozen at the start -------------------------------------------------------------
# loud FILE: the largest sample of a recording is over a tenth of full scale.
loud() { od -An -tf4 -v "$1" | awk '{ for (i = 1; i <= NF; i++) if ($i > 0.1 || $i < -0.1) found = 1 }
                                     END { exit !found }'; }
# record_for SECONDS FILE: records the sink's monitor for that long.
record_for() {
  "${pulse_env[@]}" parec -d show.monitor --format=float32le --rate=48000 --channels=1 >"$2" &
  parec_pid=$!
  sleep "$1"
  kill "$parec_pid"
  wait "$parec_pid" 2>/dev/null
  parec_pid=""
}
# Thawed 2 s after the launch: the device it answered with late is closed unheard and opened
# again, and the sound is heard from then on. Recorded for 6 s: under ThreadSanitizer the sound
# came back 4.1 s into the show, and a 4 s recording once held too little of it.
kill -STOP "$pulse_pid"
run_timed "$SHOW --steady 2>$WORK/errors"
wait_for 5 program_running || fail "frozen at the start: the show did not start"
frozen_ms=$(first_frame_ms)
[ "$frozen_ms" -le 1000 ] && pass || fail "frozen at the start: the first frame took $frozen_ms ms"
thaw_at=$(($(cat "$WORK/launched") + 2000000000))
while [ "$(now_ns)" -lt "$thaw_at" ]; do sleep 0.05; done
kill -CONT "$pulse_pid"
record_for 6 "$WORK/thawed.f32"
send_keys C-c
wait_for 3 program_done || fail "frozen at the start: Ctrl-C did not end the program"
expect_eq "frozen at the start: Ctrl-C's status" 130 "$(status_of_program)"
expect_restored
loud "$WORK/thawed.f32" && pass || fail "frozen at the start: the show stayed silent once the server was thawed"
expect_match "frozen at the start: one line after the show says when the sound was missing and why" \
  "^textshow: sound missing from 0:00 for [0-9.]+ s: the sound device took [0-9.]+ s to open$" \
  "$(cat "$WORK/errors")"
printf 'frozen at the start: %s\n' "$(cat "$WORK/errors")"

# --- the server dying mid-show ------------------------------------------------------------------
run_timed "$SHOW --steady 2>$WORK/errors"
wait_for 5 program_running || fail "server dying: the show did not start"
sleep 4
kill "$pulse_pid"
wait "$pulse_pid" 2>/dev/null
pulse_pid=""
sleep 1
expect_eq "server dying: the show goes on" 1 "$(program_running && echo 1)"
send_keys q
wait_for 5 program_done || fail "server dying: q did not end the program"
expect_eq "server dying: status" 0 "$(status_of_program)"
expect_restored
expect_match "server dying: one line after the show says when" \
  "^textshow: sound stopped at 0:0[345]: the sound device or its server went away$" \
  "$(cat "$WORK/errors")"

# --- the server restarted mid-show ---------------------------------------------------------------
start_pulse
wait_for 10 pulse_up || fail "restarted: the server did not come up again"
run_timed "$SHOW --steady 2>$WORK/errors"
wait_for 5 program_running || fail "restarted: the show did not start"
sleep 3
kill "$pulse_pid"
wait "$pulse_pid" 2>/dev/null
sleep 1.5
start_pulse
wait_for 10 pulse_up || fail "restarted: the server did not come up again"
record_for 4 "$WORK/restarted.f32"
send_keys q
wait_for 5 program_done || fail "restarted: q did not end the program"
expect_eq "restarted: status" 0 "$(status_of_program)"
expect_restored
loud "$WORK/restarted.f32" && pass || fail "restarted: the show stayed silent once the server was back"
expect_match "restarted: one line after the show says when the sound was missing" \
  "^textshow: sound missing from 0:0[2-4] for [0-9.]+ s: the sound device went away$" \
  "$(cat "$WORK/errors")"
printf 'restarted: %s\n' "$(cat "$WORK/errors")"

# --- ALSA's null device (a common way to silence a container) ------------------------------------
# It takes sound as fast as it is given: SDL's thread took a whole core, and nothing was said.
mkdir -p "$WORK/alsa-home"
printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' >"$WORK/alsa-home/asound.conf"
run_timed "env ALSA_CONFIG_PATH=$WORK/alsa-home/asound.conf SDL_AUDIODRIVER=alsa $SHOW --steady 2>$WORK/errors"
wait_for 5 program_running || fail "null device: the show did not start"
sleep 1
ticks_from=$(awk '{ print $14 + $15 }' "/proc/$(program_pid)/stat")
sleep 4
ticks_to=$(awk '{ print $14 + $15 }' "/proc/$(program_pid)/stat")
send_keys q
wait_for 5 program_done || fail "null device: q did not end the program"
expect_eq "null device: status" 0 "$(status_of_program)"
expect_restored
null_cpu=$(((ticks_to - ticks_from) * 100 / $(getconf CLK_TCK) / 4))
[ "$null_cpu" -le 30 ] && pass || fail "null device: the program took $null_cpu % of a core"
expect_match "null device: one line after the show says why there was no sound" \
  "^textshow: no sound: the device took [0-9]+ s of sound in [0-9.]+ s \\(a null device\\?\\)$" \
  "$(cat "$WORK/errors")"
printf 'null device: %s %% of a core; %s\n' "$null_cpu" "$(cat "$WORK/errors" | tr '\n' ' ')"

printf 'first frame: %s ms muted, %s ms with sound, %s ms with the server frozen\n' \
  "$mute_ms" "$sound_ms" "$frozen_ms"
finish

#!/bin/bash
# --record: the sound, the pictures of each act and the video, the same on every run; without
# ffmpeg the video is left out with one line and the rest is written.
. "$(dirname "$0")/lib.sh"

# The first act is enough to see every part of a recording; the whole show takes a while to
# encode.
record() { "$SHOW" --record "$1" --test-last-act 1 2>"$1.err"; }

record "$WORK/one"; status=$?
expect_eq "recording status" 0 "$status"
expect_eq "what a recording of act 1 holds" "act1.png show.cast show.mp4 show.wav" "$(ls "$WORK/one" | tr '\n' ' ' | sed 's/ $//')"
expect_match "act1.png is a 640 x 400 PNG" "PNG image data, 640 x 400, 8-bit/color RGB" "$(file "$WORK/one/act1.png")"
expect_match "show.wav is 48 kHz 16-bit mono" "16 bit, mono 48000 Hz" "$(file "$WORK/one/show.wav")"

# A plain time-stamped name, relative, which ffmpeg would read as a protocol: a folder like any.
(cd "$WORK" && record "rec-10:30")
for name in act1.png show.cast show.wav show.mp4; do
  expect_eq "$name identical across runs" "$(sha256sum <"$WORK/one/$name")" "$(sha256sum <"$WORK/rec-10:30/$name")"
done

if command -v ffprobe >/dev/null; then
  video=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height,display_aspect_ratio,r_frame_rate -of csv=p=0 "$WORK/one/show.mp4")
  expect_eq "video: 640 x 400 pixels shown at 4:3, 60 frames a second" "640,400,4:3,60/1" "$video"
  audio=$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels -of csv=p=0 "$WORK/one/show.mp4")
  expect_eq "video carries the sound" "48000,1" "$audio"
  # The first frame shows the first greeting: its pixels at row 24, column 34, decoded.
  ffmpeg -v error -i "$WORK/one/show.mp4" -frames:v 1 -f rawvideo -pix_fmt rgb24 "$WORK/frame0.rgb"
  # Row 24 starts at pixel row 184; the H of HELLO is in columns 264..271 and its fourth row
  # is a full bar. Video compression
  # blurs edges, so look for a light grey pixel in that cell and black two cells to the left.
  grey=$(od -An -v -tu1 -j $(((187 * 640 + 265) * 3)) -N 3 "$WORK/frame0.rgb" | tr -s ' ')
  black=$(od -An -v -tu1 -j $(((187 * 640 + 250) * 3)) -N 3 "$WORK/frame0.rgb" | tr -s ' ')
  read -r r g b <<<"$grey"
  [ "$r" -gt 140 ] && [ "$g" -gt 140 ] && [ "$b" -gt 140 ] && pass || fail "first frame: no grey H at row 24, column 34 ($grey)"
  read -r r g b <<<"$black"
  [ "$r" -lt 30 ] && [ "$g" -lt 30 ] && [ "$b" -lt 30 ] && pass || fail "first frame: not black beside the greeting ($black)"
fi

# show.cast plays in a real terminal: Debian's asciinema in a tmux pane shows the first greeting
# and ends cleanly.
expect_match "show.cast: an 80 x 50 asciicast v2" '^\{"version": 2, "width": 80, "height": 50,' "$(head -n 1 "$WORK/one/show.cast")"
if command -v asciinema >/dev/null; then
  start_pane 80 50
  run_in_pane "asciinema play -s 2 $WORK/one/show.cast"
  wait_for 10 pane_shows "HELLO WORLD !!!" && pass || fail "asciinema play: no greeting in the pane"
  wait_for 60 program_done && pass || fail "asciinema play did not end"
  expect_eq "asciinema play: status" 0 "$(cat "$WORK/status" 2>/dev/null)"
fi

# Without ffmpeg on PATH: one line saying so, the rest written, status 0.
mkdir "$WORK/bin"
for tool in "$SHOW"; do ln -s "$tool" "$WORK/bin/"; done
PATH="$WORK/bin" record "$WORK/noffmpeg"; status=$?
expect_eq "no ffmpeg: status" 0 "$status"
expect_eq "no ffmpeg: one line" "textshow: ffmpeg is not installed: show.mp4 is left out" "$(cat "$WORK/noffmpeg.err")"
expect_eq "no ffmpeg: the rest is written" "act1.png show.cast show.wav" "$(ls "$WORK/noffmpeg" | tr '\n' ' ' | sed 's/ $//')"

# A directory that cannot be made: one line, status 2.
touch "$WORK/file"
"$SHOW" --record "$WORK/file/sub" 2>"$WORK/bad.err"; status=$?
expect_eq "unusable directory: status" 2 "$status"
expect_eq "unusable directory: one line" 1 "$(wc -l <"$WORK/bad.err")"

finish

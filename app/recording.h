#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/options.h"
#include "app/subprocess.h"
#include "machine/clock.h"
#include "machine/simulated_clock.h"
#include "machine/text_screen.h"
#include "platform/output_file.h"
#include "platform/player_clock.h"
#include "platform/result.h"
#include "platform/stop_signal.h"
#include "show/show.h"
#include "show/show_observer.h"

namespace app {

inline constexpr int kVideoFramesPerSecond = 60;

// Tells `on_frame` each time virtual time passes the start of a video frame (1/60 s apart),
// with the number of that frame: a hook on the simulated machine's clock. The screen at that
// moment is the frame's picture, so the video is the same on every run.
class FrameTap final : public platform::ClockHook {
 public:
  explicit FrameTap(std::function<void(int64_t frame)> on_frame) : on_frame_(std::move(on_frame)) {}

  void AfterTimePasses(int64_t now_cycles) override {
    while (now_cycles >= FrameStartCycles(next_frame_)) on_frame_(next_frame_++);
  }
  // A recording is of the whole show (the options refuse --act), so it never jumps; should it,
  // its frames would count from the program's start again.
  void OnStartOver() override { next_frame_ = 0; }

  static int64_t FrameStartCycles(int64_t frame) {
    return (frame * machine::kTimerHz + kVideoFramesPerSecond - 1) / kVideoFramesPerSecond;
  }

 private:
  std::function<void(int64_t)> on_frame_;
  int64_t next_frame_ = 0;
};

// The one progress line of a recording on a terminal ("recording show.mp4: 19 s of video"),
// written over itself and ended once, however the recording ends. Nothing elsewhere.
class ProgressLine {
 public:
  ProgressLine();
  void Show(const std::string& text);
  void End();

 private:
  bool on_terminal_ = false;
  bool open_ = false;
};

// The pictures of a recording: the screen as each act's scene ends (DIR/act1.png to act4.png),
// the terminal's frames of the whole run as a terminal recording (DIR/show.cast, asciicast v2,
// at 256 colours or the depth --colors gives) and, when ffmpeg is installed, the video of the
// whole run at 60 frames a second of virtual time with the sound (DIR/show.mp4).
class Recording : public show::ShowObserver {
 public:
  Recording(std::string dir, const machine::TextScreen& screen,
            Colors cast_colors = Colors::Detect);
  ~Recording() override;
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  // Before the run: makes the folder where it is missing and looks at every name the recording
  // will write there, so that a name that cannot be written (a link of another user's) is told
  // before any work.
  [[nodiscard]] platform::Result<> Prepare();
  // Before the run, once prepared: starts the video encoder. A missing ffmpeg is no failure of
  // the run: the error says why the video is left out, and the rest is recorded. A stop never
  // waits for an encoder that reads nothing.
  [[nodiscard]] platform::Result<> StartVideo(const platform::StopSignal* stop);
  // Called by the clock for each video frame.
  void OnFrame(int64_t frame);
  void OnMilestone(int act, show::Milestone milestone, uint64_t draws) override;

  // After the run, once show.wav is written: the PNGs, then the video muxed with the sound.
  // The error is one line naming the file that could not be written, and why; a failed video
  // says which files are this run's. A stop meanwhile ends ffmpeg and is thrown as
  // StopRequested, with no half file left.
  [[nodiscard]] platform::Result<> Finish(const std::string& wav_path,
                                          const platform::StopSignal* stop);
  bool has_video() const { return video_ffmpeg_.has_value(); }
  ProgressLine& progress() { return progress_; }

 private:
  std::string Path(const std::string& name) const;

  std::string dir_;
#ifndef _WIN32
  platform::UniqueFd folder_;
#endif
  const machine::TextScreen& screen_;
  // show.cast as it is made; none where this build has no terminal display.
  struct Cast;
  std::unique_ptr<Cast> cast_;
  std::array<std::optional<machine::CellBytes>, show::kActCount> act_screens_{};
  const platform::StopSignal* stop_ = nullptr;
  std::optional<std::string> video_ffmpeg_;
  // The encoder's output, which the muxer reads back: a file of no name in the folder, or on
  // Windows one of a random name there.
#ifdef _WIN32
  platform::ScratchFile video_scratch_;
#else
  platform::UniqueFd video_scratch_;
#endif
  Subprocess encoder_;
  ProgressLine progress_;
  bool encoder_failed_ = false;
  int64_t frames_written_ = 0;
};

}  // namespace app

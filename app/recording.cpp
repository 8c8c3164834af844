#include "app/recording.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/display_pace.h"
#include "platform/output_file.h"
#include "platform/picture/png_writer.h"
#include "platform/picture/raster.h"
#include "platform/signals.h"

namespace app {
namespace {

// The frames are the rasterizer's 640 x 400 pixels as they are; a sample aspect of 5:6 makes
// players show them at 4:3, as the monitor did, without scaling the pixels here.
constexpr const char* kFrameSize = "640x400";
constexpr const char* kSampleAspect = "setsar=5/6";

// ffmpeg's own words, where it left any: "ffmpeg could not write X: <its last line>".
std::string WithReason(const std::string& what, const Subprocess& process) {
  const std::string line = process.LastErrorLine();
  return line.empty() ? what : what + ": " + line;
}

}  // namespace

ProgressLine::ProgressLine() : on_terminal_(isatty(STDERR_FILENO) != 0) {}

void ProgressLine::Show(const std::string& text) {
  if (!on_terminal_) return;
  // Erased to the end: a shorter text leaves nothing of the longer one before it.
  std::fprintf(stderr, "\r%s\x1b[K", text.c_str());
  std::fflush(stderr);
  open_ = true;
}

void ProgressLine::End() {
  if (!open_) return;
  std::fputc('\n', stderr);
  open_ = false;
}

Recording::Recording(std::string dir, const machine::TextScreen& screen)
    : dir_(std::move(dir)), screen_(screen) {}

Recording::~Recording() {
  // The encoder ends first (a run cut short does not wait for it to encode the rest): it may
  // still be writing the scratch file.
  encoder_.Kill();
  if (!video_temp_path_.empty()) {
    if (video_temp_registered_) platform::SignalHandling::Forget(video_temp_path_.c_str());
    std::error_code ignored;
    std::filesystem::remove(video_temp_path_, ignored);
  }
  progress_.End();
}

std::string Recording::Path(const std::string& name) const {
  return (std::filesystem::path(dir_) / name).string();
}

platform::Result<> Recording::StartVideo() {
  video_ffmpeg_ = FindOnPath("ffmpeg");
  if (!video_ffmpeg_) return platform::Error{"ffmpeg is not installed: show.mp4 is left out"};
  // A dying encoder tells the recording through its writes (EPIPE): the run's signal handling
  // ignores SIGPIPE while recording (PipeWrites::Fail).
  // A scratch file of this run's own, removed when the recording ends, however it ends.
  video_temp_path_ = Path(".show-video-" + std::to_string(getpid()) + ".mkv");
  video_temp_registered_ = platform::SignalHandling::RemoveOnAbruptEnd(video_temp_path_.c_str());
  // One thread and bit-exact flags: the same frames give the same file on every run.
  // clang-format off
  const std::vector<std::string> argv = {
      *video_ffmpeg_, "-nostdin", "-y", "-loglevel", "error",
      "-f", "rawvideo", "-pixel_format", "rgb24", "-video_size", kFrameSize,
      "-framerate", std::to_string(kVideoFramesPerSecond), "-i", "pipe:0",
      "-vf", kSampleAspect, "-c:v", "libx264", "-preset", "veryfast", "-crf", "14",
      "-pix_fmt", "yuv420p", "-threads", "1", "-fflags", "+bitexact", "-flags:v", "+bitexact",
      video_temp_path_};
  // clang-format on
  if (const platform::Result<> started = encoder_.Start(argv); !started) {
    video_ffmpeg_.reset();
    return platform::Error{"cannot start ffmpeg (" + started.error().message +
                           "): show.mp4 is left out"};
  }
  return {};
}

void Recording::OnFrame(int64_t frame) {
  if (!video_ffmpeg_ || encoder_failed_) return;
  const int64_t ms = frame * 1000 / kVideoFramesPerSecond;
  const platform::picture::RgbImage image =
      platform::picture::RasterizeImage(screen_.Cells(), platform::BlinkPhaseAt(ms));
  if (!encoder_.Write(image.pixels)) encoder_failed_ = true;
  ++frames_written_;
  if (frames_written_ % kVideoFramesPerSecond == 0) {
    progress_.Show("recording show.mp4: " +
                   std::to_string(frames_written_ / kVideoFramesPerSecond) + " s of video");
  }
}

void Recording::OnMilestone(int act, show::Milestone milestone, uint64_t) {
  if (milestone == show::Milestone::SceneEnd && act >= 1 && act <= show::kActCount) {
    act_screens_[static_cast<std::size_t>(act - 1)] = screen_.Cells();
  }
}

platform::Result<> Recording::Finish(const std::string& wav_path,
                                     const platform::StopSignal* stop) {
  for (std::size_t i = 0; i < act_screens_.size(); ++i) {
    if (!act_screens_[i]) continue;
    const std::string path = Path("act" + std::to_string(i + 1) + ".png");
    const auto image =
        platform::picture::RasterizeImage(*act_screens_[i], platform::BlinkPhase::Shown);
    PLATFORM_TRY(platform::picture::WritePng(path, image));
  }
  if (!video_ffmpeg_) return {};
  progress_.End();
  const std::string mp4 = Path("show.mp4");
  // What a failed video leaves: this run's sound and pictures, and show.mp4 as it was.
  const auto left = [&mp4]() {
    std::error_code ignored;
    return std::string(std::filesystem::exists(mp4, ignored)
                           ? " (show.wav and the pictures are this run's; show.mp4 is from before)"
                           : " (show.wav and the pictures are this run's; there is no show.mp4)");
  };
  if (encoder_.Finish(stop) != 0 || encoder_failed_) {
    return platform::Error{WithReason("ffmpeg could not encode the video", encoder_) + left()};
  }
  // The video and the sound into one file, which ffmpeg writes under the output file's
  // temporary name until it is complete.
  platform::OutputFile output(mp4);
  PLATFORM_TRY(output.Open());
  Subprocess muxer;
  // clang-format off
  const std::vector<std::string> argv = {
      *video_ffmpeg_, "-nostdin", "-y", "-loglevel", "error",
      "-i", video_temp_path_, "-i", wav_path,
      "-c:v", "copy", "-c:a", "aac", "-b:a", "160k", "-threads", "1",
      "-fflags", "+bitexact", "-flags:a", "+bitexact", "-movflags", "+faststart",
      "-f", "mp4", output.writing_path()};
  // clang-format on
  if (const platform::Result<> started = muxer.Start(argv); !started) {
    return platform::Error{"cannot start ffmpeg: " + started.error().message};
  }
  if (muxer.Finish(stop) != 0) {
    return platform::Error{WithReason("ffmpeg could not write " + mp4, muxer) + left()};
  }
  return output.Commit();
}

}  // namespace app

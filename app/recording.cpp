#include "app/recording.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/display_pace.h"
#include "platform/picture/png_writer.h"
#include "platform/picture/raster.h"

namespace app {
namespace {

// The frames are the rasterizer's 640 x 400 pixels as they are; a sample aspect of 5:6 makes
// players show them at 4:3, as the monitor did, without scaling the pixels here.
constexpr const char* kFrameSize = "640x400";
constexpr const char* kSampleAspect = "setsar=5/6";

}  // namespace

Recording::Recording(std::string dir, const machine::TextScreen& screen)
    : dir_(std::move(dir)), screen_(screen) {}

Recording::~Recording() {
  if (!video_temp_path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(video_temp_path_, ignored);
  }
}

std::string Recording::Path(const std::string& name) const {
  return (std::filesystem::path(dir_) / name).string();
}

std::optional<std::string> Recording::StartVideo() {
  video_ffmpeg_ = FindOnPath("ffmpeg");
  if (!video_ffmpeg_) return "ffmpeg is not installed: show.mp4 is left out";
  // A dying encoder must not kill the recording with SIGPIPE; writes then fail instead.
  std::signal(SIGPIPE, SIG_IGN);
  video_temp_path_ = Path(".show-video-partial.mkv");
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
  if (auto problem = encoder_.Start(argv)) {
    video_ffmpeg_.reset();
    return "cannot start ffmpeg (" + *problem + "): show.mp4 is left out";
  }
  return std::nullopt;
}

void Recording::OnFrame(int64_t frame) {
  if (!video_ffmpeg_ || encoder_failed_) return;
  const int64_t ms = frame * 1000 / kVideoFramesPerSecond;
  const platform::picture::RgbImage image =
      platform::picture::RasterizeImage(screen_.Cells(), platform::BlinkPhaseAt(ms));
  if (!encoder_.Write(image.pixels)) encoder_failed_ = true;
  ++frames_written_;
  if (frames_written_ % kVideoFramesPerSecond == 0 && isatty(STDERR_FILENO) != 0) {
    std::fprintf(stderr, "\rrecording show.mp4: %lld s of video",
                 static_cast<long long>(frames_written_ / kVideoFramesPerSecond));
  }
}

void Recording::OnMilestone(int act, show::Milestone milestone, uint64_t) {
  if (milestone == show::Milestone::SceneEnd && act >= 1 && act <= 4) {
    act_screens_[static_cast<std::size_t>(act - 1)] = screen_.Cells();
  }
}

std::optional<std::string> Recording::Finish(const std::string& wav_path) {
  for (std::size_t i = 0; i < act_screens_.size(); ++i) {
    if (!act_screens_[i]) continue;
    const std::string path = Path("act" + std::to_string(i + 1) + ".png");
    const auto image =
        platform::picture::RasterizeImage(*act_screens_[i], platform::BlinkPhase::Shown);
    if (auto problem = platform::picture::WritePng(path, image)) return problem;
  }
  if (!video_ffmpeg_) return std::nullopt;
  if (isatty(STDERR_FILENO) != 0) std::fputc('\n', stderr);
  if (encoder_.Finish() != 0 || encoder_failed_) return "ffmpeg could not encode the video";
  // The video and the sound into one file, under a temporary name until complete.
  const std::string mp4 = Path("show.mp4");
  const std::string partial = Path(".show-partial.mp4");
  Subprocess muxer;
  // clang-format off
  const std::vector<std::string> argv = {
      *video_ffmpeg_, "-nostdin", "-y", "-loglevel", "error",
      "-i", video_temp_path_, "-i", wav_path,
      "-c:v", "copy", "-c:a", "aac", "-b:a", "160k", "-threads", "1",
      "-fflags", "+bitexact", "-flags:a", "+bitexact", "-movflags", "+faststart",
      "-f", "mp4", partial};
  // clang-format on
  if (auto problem = muxer.Start(argv)) return "cannot start ffmpeg: " + *problem;
  if (muxer.Finish() != 0) {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    return "ffmpeg could not write " + mp4;
  }
  std::error_code error;
  std::filesystem::rename(partial, mp4, error);
  if (error) return "cannot write " + mp4 + ": " + error.message();
  return std::nullopt;
}

}  // namespace app

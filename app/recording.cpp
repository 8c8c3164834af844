#include "app/recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/display_pace.h"
#include "platform/output_file.h"
#include "platform/picture/png_writer.h"
#include "platform/picture/raster.h"
#include "platform/signals.h"
#if SHOW_HAVE_TERMINAL
#include "platform/terminal/cast_writer.h"
#endif

namespace app {
namespace {

// The frames are the rasterizer's 640 x 400 pixels as they are; a sample aspect of 5:6 makes
// players show them at 4:3, as the monitor did, without scaling the pixels here.
constexpr const char* kFrameSize = "640x400";
constexpr const char* kSampleAspect = "setsar=5/6";

// What a recording writes in its folder, each looked at before the run.
constexpr const char* kOutputNames[] = {"show.wav", "act1.png",  "act2.png", "act3.png",
                                        "act4.png", "show.cast", "show.mp4"};

#ifdef _WIN32
// A file named to ffmpeg by its plain absolute path, after "file:" so that no protocol, option
// or URL is read into it (Windows hands a child no descriptors).
std::string FileArgument(const std::string& path) {
  std::error_code ignored;
  return "file:" + std::filesystem::absolute(path, ignored).string();
}
#else
// The file handed to ffmpeg as its descriptor number 3 + `index` (Subprocess::Start), by a name
// that is a plain absolute path of its own process: "file:" so that no protocol, option or URL
// is read into it, and under /proc/self/fd so that no one can put a link in its way.
std::string PassedFile(int index) {
  return "file:/proc/self/fd/" + std::to_string(3 + index);
}
#endif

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

#if SHOW_HAVE_TERMINAL
struct Recording::Cast {
  explicit Cast(platform::terminal::CastWriter cast_writer) : writer(cast_writer) {}
  platform::terminal::CastWriter writer;
  std::string text{};
  int64_t last_frame = 0;
};

namespace {

platform::terminal::ColorDepth CastDepth(Colors colors) {
  switch (colors) {
    case Colors::Basic16:
      return platform::terminal::ColorDepth::Basic16;
    case Colors::TrueColor:
      return platform::terminal::ColorDepth::TrueColor;
    case Colors::Detect:
    case Colors::Palette256:
      return platform::terminal::ColorDepth::Palette256;
  }
  return platform::terminal::ColorDepth::Palette256;
}

}  // namespace

Recording::Recording(std::string dir, const machine::TextScreen& screen, Colors cast_colors)
    : dir_(std::move(dir)),
      screen_(screen),
      cast_(std::make_unique<Cast>(
          platform::terminal::CastWriter({.depth = CastDepth(cast_colors),
                                          .clock_frames_per_second = kVideoFramesPerSecond,
                                          .stride = kVideoFramesPerSecond / 30}))) {
  cast_->text = cast_->writer.Begin();
}
#else
struct Recording::Cast {};

Recording::Recording(std::string dir, const machine::TextScreen& screen, Colors)
    : dir_(std::move(dir)), screen_(screen) {}
#endif

Recording::~Recording() {
  // A run cut short does not wait for the encoder to encode the rest. Its scratch file has no
  // name, and goes with the last descriptor (on Windows it goes with video_scratch_, after the
  // encoder has let go of it).
  encoder_.Kill();
  progress_.End();
}

std::string Recording::Path(const std::string& name) const {
  return (std::filesystem::path(dir_) / name).string();
}

#ifdef _WIN32
platform::Result<> Recording::Prepare() {
  std::error_code error;
  std::filesystem::create_directories(dir_, error);
  if (error) return platform::Error{"cannot create " + dir_ + ": " + error.message()};
  if (!std::filesystem::is_directory(dir_, error)) {
    return platform::Error{"cannot record into " + dir_ + ": not a directory"};
  }
  for (const char* name : kOutputNames) {
    if (std::filesystem::is_directory(Path(name), error)) {
      return platform::Error{"cannot write " + Path(name) + ": it is a folder"};
    }
  }
  return {};
}
#else
platform::Result<> Recording::Prepare() {
  platform::Result<platform::UniqueFd> folder =
      platform::OpenOutputFolder(dir_, platform::CreateFolders::Yes);
  if (!folder) return folder.error();
  folder_ = std::move(folder.value());
  for (const char* name : kOutputNames) {
    const platform::Result<platform::OutputPlace> place = platform::FindOutputPlace(Path(name));
    if (!place) return place.error();
  }
  return {};
}
#endif

platform::Result<> Recording::StartVideo(const platform::StopSignal* stop) {
  stop_ = stop;
  video_ffmpeg_ = FindOnPath("ffmpeg");
  if (!video_ffmpeg_) return platform::Error{"ffmpeg is not installed: show.mp4 is left out"};
#ifdef _WIN32
  platform::Result<platform::ScratchFile> scratch = platform::ScratchFile::Create(dir_);
#else
  platform::Result<platform::UniqueFd> scratch = platform::OpenScratchFile(folder_.get(), dir_);
#endif
  if (!scratch) {
    video_ffmpeg_.reset();
    return platform::Error{scratch.error().message + ": show.mp4 is left out"};
  }
  video_scratch_ = std::move(scratch.value());
  // A dying encoder tells the recording through its writes (EPIPE): the run's signal handling
  // ignores SIGPIPE while recording (PipeWrites::Fail).
  // One thread and bit-exact flags: the same frames give the same file on every run.
  // clang-format off
  const std::vector<std::string> argv = {
      *video_ffmpeg_, "-nostdin", "-y", "-loglevel", "error",
      "-f", "rawvideo", "-pixel_format", "rgb24", "-video_size", kFrameSize,
      "-framerate", std::to_string(kVideoFramesPerSecond), "-i", "pipe:0",
      "-vf", kSampleAspect, "-c:v", "libx264", "-preset", "veryfast", "-crf", "14",
      "-pix_fmt", "yuv420p", "-threads", "1", "-fflags", "+bitexact", "-flags:v", "+bitexact",
#ifdef _WIN32
      "-protocol_whitelist", "file", "-f", "matroska", FileArgument(video_scratch_.path())};
  const std::span<const int> passed;
#else
      "-protocol_whitelist", "file", "-f", "matroska", PassedFile(0)};
  const int passed[] = {video_scratch_.get()};
#endif
  // clang-format on
  if (const platform::Result<> started = encoder_.Start(argv, passed); !started) {
    video_ffmpeg_.reset();
    return platform::Error{"cannot start ffmpeg (" + started.error().message +
                           "): show.mp4 is left out"};
  }
  return {};
}

void Recording::OnFrame(int64_t frame) {
#if SHOW_HAVE_TERMINAL
  cast_->text += cast_->writer.Frame(frame, screen_.Cells());
  cast_->last_frame = frame;
#endif
  if (!video_ffmpeg_ || encoder_failed_) return;
  const int64_t ms = frame * 1000 / kVideoFramesPerSecond;
  const platform::picture::RgbImage image =
      platform::picture::RasterizeImage(screen_.Cells(), platform::BlinkPhaseAt(ms));
  if (!encoder_.Write(image.pixels, stop_)) encoder_failed_ = true;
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
#if SHOW_HAVE_TERMINAL
  cast_->text += cast_->writer.End(cast_->last_frame + 1);
  PLATFORM_TRY(platform::WriteWholeFile(
      Path("show.cast"),
      {reinterpret_cast<const uint8_t*>(cast_->text.data()), cast_->text.size()}));
#endif
  if (!video_ffmpeg_) return {};
  progress_.End();
  const std::string mp4 = Path("show.mp4");
  // What a failed video leaves: this run's sound and pictures, and show.mp4 as it was.
  const auto left = [&mp4]() {
    std::error_code ignored;
    return std::string(
        std::filesystem::exists(mp4, ignored)
            ? " (show.wav, show.cast and the pictures are this run's; show.mp4 is from before)"
            : " (show.wav, show.cast and the pictures are this run's; there is no show.mp4)");
  };
  if (encoder_.Finish(stop) != 0 || encoder_failed_) {
    return platform::Error{WithReason("ffmpeg could not encode the video", encoder_) + left()};
  }
#ifndef _WIN32
  // The sound as written, by its descriptor.
  platform::Result<platform::OutputPlace> wav_place = platform::FindOutputPlace(wav_path);
  if (!wav_place) return wav_place.error();
  const platform::UniqueFd wav(
      ::openat(wav_place.value().folder.get(), wav_place.value().name.c_str(),
               O_RDONLY | O_CLOEXEC | (wav_place.value().via_proc ? 0 : O_NOFOLLOW)));
  if (!wav.valid()) {
    return platform::Error{"cannot read " + wav_path + ": " + std::strerror(errno)};
  }
#endif
  // The video and the sound into one file, which ffmpeg writes into the output file's
  // temporary file until it is complete.
  platform::OutputFile output(mp4);
  PLATFORM_TRY(output.Open());
#ifdef _WIN32
  const std::string video_in = FileArgument(video_scratch_.path());
  const std::string wav_in = FileArgument(wav_path);
  const std::string mp4_out = FileArgument(output.writing_path());
  const std::span<const int> passed;
#else
  const std::string video_in = PassedFile(0);
  const std::string wav_in = PassedFile(1);
  const std::string mp4_out = PassedFile(2);
  const int passed[] = {video_scratch_.get(), wav.get(), output.fd()};
#endif
  Subprocess muxer;
  // clang-format off
  const std::vector<std::string> argv = {
      *video_ffmpeg_, "-nostdin", "-y", "-loglevel", "error",
      "-protocol_whitelist", "file", "-f", "matroska", "-i", video_in,
      "-protocol_whitelist", "file", "-f", "wav", "-i", wav_in,
      "-c:v", "copy", "-c:a", "aac", "-b:a", "160k", "-threads", "1",
      "-fflags", "+bitexact", "-flags:a", "+bitexact", "-movflags", "+faststart",
      "-protocol_whitelist", "file", "-f", "mp4", mp4_out};
  // clang-format on
  if (const platform::Result<> started = muxer.Start(argv, passed); !started) {
    return platform::Error{"cannot start ffmpeg: " + started.error().message};
  }
  if (muxer.Finish(stop) != 0) {
    return platform::Error{WithReason("ffmpeg could not write " + mp4, muxer) + left()};
  }
  return output.Commit();
}

}  // namespace app

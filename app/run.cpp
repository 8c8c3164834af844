#include "app/run.h"

#include <sys/stat.h>
#ifndef _WIN32
#include <sys/sysmacros.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/backends.h"
#include "app/fan_out.h"
#include "app/fatal_report.h"
#include "app/messages.h"
#include "app/player.h"
#include "app/show_run.h"
#include "app/show_stats.h"
#include "app/sound_report.h"
#include "app/test_hooks.h"
#include "app/trace_writer.h"
#include "machine/fatal_error.h"
#include "machine/text_screen.h"
#include "machine/tone_player.h"
#include "platform/clocks/wall_clock.h"
#include "platform/output_file.h"
#include "platform/player_control.h"
#include "platform/printable.h"
#include "platform/signals.h"
#include "platform/stop_signal.h"
#if SHOW_HAVE_RECORDING
#include "app/recording.h"
#include "platform/sound/record_feed.h"
#include "platform/sound/wav_file.h"
#endif

namespace app {
namespace {

constexpr int kFatalStatus = 255;
constexpr int kBadUsage = 2;

// The sound output hears of the player's jumps beside the trace.
class SoundJumps final : public JumpListener {
 public:
  explicit SoundJumps(platform::SoundOutput& sound) : sound_(sound) {}
  void OnJump(const Jump& jump) override { sound_.Jump(jump.to_cycles, jump.sounding); }

 private:
  platform::SoundOutput& sound_;
};

#if SHOW_HAVE_RECORDING
// Both parts of a recording, once the run is over: the sound, then the pictures and the video.
// A stop meanwhile (Ctrl-C) is thrown as StopRequested, leaving no half file.
[[nodiscard]] platform::Result<> FinishRecording(const std::string& dir,
                                                 const platform::sound::RecordLog& log,
                                                 int64_t end_cycles, Recording& recording,
                                                 const platform::StopSignal& stop) {
  const std::string wav = (std::filesystem::path(dir) / "show.wav").string();
  // "recording show.wav: 42%" over itself on a terminal.
  const auto progress = [&recording, &stop](int64_t done, int64_t total) {
    platform::ThrowIfStopped(&stop);
    if (total <= 0) return;
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(done * 100 / total));
    recording.progress().Show(std::string("recording show.wav: ") + percent);
    if (done >= total) recording.progress().End();
  };
  PLATFORM_TRY(platform::sound::WriteRecordingWav(log.records(), end_cycles, wav, progress));
  return recording.Finish(wav, &stop);
}
#endif

// A fatal error on a live display: the message and where it occurred on a new line of the
// screen, then the prompt and a key when input and output are the console.
void ReportOnScreen(const machine::FatalError& error, machine::TextScreen& screen,
                    platform::Display& display) {
  if (!screen.in_text_mode()) return;
  PrintOnNewLine(screen, error.Describe());
  if (!display.CanWaitForKey()) return;
  screen.PrintText("Hit any key to return to system", machine::Newline::Yes);
  display.WaitForKey();
}

#ifdef _WIN32
// Whether `path` is the console the show is drawn on: CON or CONOUT$, in any case, with or
// without the device namespace's \\.\ before it.
bool IsShowTerminal(const std::string& path) {
  std::string name = path.rfind("\\\\.\\", 0) == 0 ? path.substr(4) : path;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return name == "CON" || name == "CONOUT$";
}
#else
// Whether `path` is the terminal the show is drawn on: its device, or /dev/tty, the process's
// own terminal.
bool IsShowTerminal(const std::string& path) {
  const dev_t kProcessTerminal = makedev(5, 0);
  struct stat target {};
  struct stat show {};
  if (::stat(path.c_str(), &target) != 0 || !S_ISCHR(target.st_mode)) return false;
  if (target.st_rdev == kProcessTerminal) return true;
  return isatty(STDOUT_FILENO) == 1 && ::fstat(STDOUT_FILENO, &show) == 0 &&
         show.st_rdev == target.st_rdev;
}
#endif

// What the command line asks that this terminal cannot give, told before anything opens: a
// trace onto the show's own terminal, by any name (-, /dev/tty, /dev/stdout).
[[nodiscard]] platform::Result<> PossibleOnThisTerminal(const Options& options) {
  const bool terminal_display =
      options.pace != Pace::Simulated && options.screen == Screen::Terminal;
  if (!terminal_display || !options.trace_path) return {};
  if ((options.trace_path == "-" && isatty(STDOUT_FILENO) == 1) ||
      (options.trace_path != "-" && IsShowTerminal(*options.trace_path))) {
    return platform::Error{"--trace " + *options.trace_path +
                           " would write over the show on this terminal: give a file name"};
  }
  return {};
}

// What a run on this computer writes and shows beside the show, each when the options ask for
// it: the trace, the recording, the sound and the display.
struct Outputs {
  std::optional<platform::OutputFile> trace_file;
  std::optional<TraceWriter> trace;
#if SHOW_HAVE_RECORDING
  std::optional<platform::sound::RecordLog> record_log;
  std::optional<Recording> recording;
  std::optional<FrameTap> frame_tap;
#endif
  std::unique_ptr<platform::SoundOutput> sound;
  std::optional<SoundJumps> sound_jumps;
  std::unique_ptr<platform::Display> display;
};

// How the show ended: its status, and the fatal error that ended it, if one did.
struct Ending {
  int code = 0;
  std::optional<machine::FatalError> fatal;
};

[[nodiscard]] platform::Result<> AttachTrace(const Options& options, ShowRun& run,
                                             platform::StopSignal& stop, Outputs& out) {
  if (!options.trace_path) return {};
  // A FIFO no one reads yet is waited for; a stop meanwhile is thrown as StopRequested.
  PLATFORM_TRY(out.trace_file.emplace(*options.trace_path).Open(&stop));
  TraceWriter& trace =
      out.trace.emplace(out.trace_file->stream(), run.screen(),
                        options.trace_path == "-" ? "standard output" : *options.trace_path);
  // A trace that cannot be written (a full disk) ends the run now, not at the end of the act.
  trace.StopOnFailure(&stop, kBadUsage);
  run.Tell(trace);
  return {};
}

[[nodiscard]] platform::Result<> AttachRecording(const Options& options, ShowRun& run,
                                                 const platform::StopSignal& stop, Outputs& out) {
  if (!options.record_dir) return {};
#if SHOW_HAVE_RECORDING
  Recording& recording = out.recording.emplace(*options.record_dir, run.screen(), options.colors);
  PLATFORM_TRY(recording.Prepare());
  run.Tell(out.record_log.emplace());
  run.Tell(recording);
  // A missing ffmpeg leaves the video out, and the rest is recorded.
  if (const platform::Result<> video = recording.StartVideo(&stop); !video) {
    Complain(video.error().message);
  }
  // The simulated machine's clock tells the recording when each video frame is due.
  run.AddClockHook(
      out.frame_tap.emplace([&recording](int64_t frame) { recording.OnFrame(frame); }));
  return {};
#else
  static_cast<void>(run);
  static_cast<void>(stop);
  static_cast<void>(out);
  return platform::Error{"this build cannot record"};
#endif
}

// The files the run writes, ready before the show starts.
[[nodiscard]] platform::Result<> AttachFiles(const Options& options, ShowRun& run,
                                             platform::StopSignal& stop, Outputs& out) {
  PLATFORM_TRY(AttachTrace(options, run, stop, out));
  return AttachRecording(options, run, stop, out);
}

// Opened once the display is up, beside the show; what it has to say waits for the end.
void AttachSound(const Options& options, ShowRun& run, Outputs& out) {
  if (run.timeline() == nullptr || options.sound != Sound::On) return;
  out.sound = MakeSoundOutput(*run.timeline());
  run.Tell(out.sound->listener());
  run.Tell(out.sound_jumps.emplace(*out.sound));
}

[[nodiscard]] platform::Result<> AttachDisplay(const Options& options, ShowRun& run,
                                               platform::StopSignal& stop, Outputs& out) {
  if (options.pace == Pace::Simulated) return {};
  out.display = MakeDisplay(options, run.screen(), stop, run.control());
  if (!out.display) {
    return platform::Error{std::string("this build has no ") +
                           (options.screen == Screen::Window ? "window" : "terminal") + " display"};
  }
  return {};
}

void AttachStats(const Options& options, ShowRun& run, const Outputs& out) {
  if (options.stats != Stats::On) return;
  const platform::Display* display = out.display.get();
  run.KeepStats(
      [display] { return display != nullptr ? display->counters() : platform::DisplayCounters{}; });
}

// The show on the display and the sound, opened first, to its end, a stop or a fatal error;
// an error is told on the screen where the display can show it.
Ending Play(const Options& options, ShowRun& run, Outputs& out) {
  const std::optional<JumpTarget> start =
      options.start_act ? std::optional(JumpTarget::StartOfAct(*options.start_act)) : std::nullopt;
  Ending ending;
  try {
    if (out.display) out.display->Open();
    if (out.sound) out.sound->Open();
    ending.code = run.Play(out.display.get(), start);
    if (out.display) out.display->ShowFinalFrame();
  } catch (const machine::FatalError& error) {
    ending.fatal = error;
    ending.code = kFatalStatus;
  } catch (const platform::StopRequested& request) {
    ending.code = request.exit_status;
  }
  if (ending.fatal && out.display) {
    try {
      ReportOnScreen(*ending.fatal, run.screen(), *out.display);
    } catch (const platform::StopRequested&) {
      // Ctrl-C at the prompt: the error still ends the run.
    }
  }
  return ending;
}

// The sound and the display given back, then what the run has to say on standard error.
void GiveBack(ShowRun& run, Outputs& out, const Ending& ending) {
  if (out.sound) out.sound->Stop();
  if (out.display) out.display->Restore();
#if SHOW_HAVE_RECORDING
  // The progress line of a recording cut short ends before anything else is said.
  if (out.recording) out.recording->progress().End();
#endif
  if (ending.fatal) {
    std::cerr << '\n' << FitToColumns(platform::Printable(ending.fatal->Describe()));
  }
  if (out.sound) std::cerr << SoundNotesText(out.sound->Notes());
  if (ShowStats* stats = run.stats()) {
    stats->Finish();
    std::cerr << stats->Table();
    if (out.sound) std::cerr << SoundStatsBlock(out.sound->stats());
  }
}

// The files of a whole run written and committed; returns the run's status, which a file that
// could not be written makes 2.
int WriteFiles(const Options& options, ShowRun& run, Outputs& out, const platform::StopSignal& stop,
               int code) {
#if SHOW_HAVE_RECORDING
  if (out.record_log && code == 0) {
    try {
      const platform::Result<> recorded = FinishRecording(
          *options.record_dir, *out.record_log, run.clock().NowCycles(), *out.recording, stop);
      if (!recorded) {
        Complain(recorded.error().message);
        return kBadUsage;
      }
    } catch (const platform::StopRequested& request) {
      out.recording->progress().End();
      code = request.exit_status;
    }
  }
#else
  static_cast<void>(options);
  static_cast<void>(run);
  static_cast<void>(stop);
#endif
  if (out.trace) {
    platform::Result<> written = out.trace->Exit(code);
    if (written) written = out.trace_file->Commit();
    if (!written) {
      // A reader that went away (`| head`) needs no telling.
      if (out.trace->write_error() != EPIPE) Complain(written.error().message);
      // A signal's status stands: the trace failing is its consequence (SIGXFSZ, SIGPIPE).
      const bool ended_by_signal = code > 128 && code != kFatalStatus;
      code = ended_by_signal ? code : kBadUsage;
    }
  }
  return code;
}

}  // namespace

int Run(const Options& options) {
  if (const platform::Result<> possible = PossibleOnThisTerminal(options); !possible) {
    Complain(possible.error().message);
    return kBadUsage;
  }
  platform::StopSignal stop;
  // Every run, with a display or not: a signal stops the show as SIGTERM does (files removed,
  // the display given back, the figures printed), and every way out gives the display back. A
  // recording hears of a dying ffmpeg from its writes, not from SIGPIPE.
  const platform::SignalHandling signals(
      stop, options.record_dir ? platform::PipeWrites::Fail : platform::PipeWrites::Stop);
  platform::clocks::SystemWallClock wall;
  ShowRun run(options.pace, stop, wall, options.test);
  Outputs out;
  try {
    if (const platform::Result<> attached = AttachFiles(options, run, stop, out); !attached) {
      Complain(attached.error().message);
      return kBadUsage;
    }
  } catch (const platform::StopRequested& request) {
    return request.exit_status;
  }
  AttachSound(options, run, out);
  if (const platform::Result<> shown = AttachDisplay(options, run, stop, out); !shown) {
    Complain(shown.error().message);
    return 1;
  }
  AttachStats(options, run, out);
  const Ending ending = Play(options, run, out);
  GiveBack(run, out, ending);
  const int code = WriteFiles(options, run, out, stop, ending.code);
  if (out.display && out.display->Abandoned()) {
    // Everything is written and given back; the exit handlers would wait for the lock that the
    // display's thread holds for ever.
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

}  // namespace app

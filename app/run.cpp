#include "app/run.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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
#include "app/show_stats.h"
#include "app/sound_report.h"
#include "app/test_hooks.h"
#include "app/trace_writer.h"
#include "machine/fatal_error.h"
#include "machine/text_screen.h"
#include "machine/tone_player.h"
#include "platform/clocks/live_clock.h"
#include "platform/clocks/steady_clock.h"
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

// The run's clock, and the same clock as the sound device reads it (none on the simulated
// machine, which plays no sound).
struct Timebase {
  std::unique_ptr<platform::PlayerClock> clock;
  const platform::TimelineSource* timeline = nullptr;
};

Timebase MakeTimebase(Pace pace, const platform::StopSignal& stop,
                      platform::clocks::WallClock& wall, const platform::PlayerControl* control) {
  switch (pace) {
    case Pace::Live: {
      auto clock = control != nullptr
                       ? std::make_unique<platform::clocks::LiveClock>(stop, wall, *control)
                       : std::make_unique<platform::clocks::LiveClock>(stop, wall);
      const platform::TimelineSource* timeline = clock.get();
      return {std::move(clock), timeline};
    }
    case Pace::Steady: {
      auto clock = std::make_unique<platform::clocks::SteadyClock>(stop, wall, control);
      const platform::TimelineSource* timeline = clock.get();
      return {std::move(clock), timeline};
    }
    case Pace::Simulated:
      break;
  }
  return {std::make_unique<SimulatedPlayerClock>(&stop), nullptr};
}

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

// What the command line asks that this terminal cannot give, told before anything opens.
std::optional<std::string> RefusedOnThisTerminal(const Options& options) {
  const bool terminal_display =
      options.pace != Pace::Simulated && options.screen == Screen::Terminal;
  if (!terminal_display || !options.trace_path) return std::nullopt;
  if ((options.trace_path == "-" && isatty(STDOUT_FILENO) == 1) ||
      (options.trace_path != "-" && IsShowTerminal(*options.trace_path))) {
    return "--trace " + *options.trace_path +
           ": the trace would be written over the show on this terminal; give --trace a file "
           "name (or play with --window)";
  }
  return std::nullopt;
}

}  // namespace

int Run(const Options& options) {
  if (const std::optional<std::string> refused = RefusedOnThisTerminal(options)) {
    Complain(*refused);
    return kBadUsage;
  }
  platform::StopSignal stop;
  // Every run, with a display or not: a signal stops the show as SIGTERM does (files removed,
  // the display given back, the figures printed), and every way out gives the display back. A
  // recording hears of a dying ffmpeg from its writes, not from SIGPIPE.
  const platform::SignalHandling signals(
      stop, options.record_dir ? platform::PipeWrites::Fail : platform::PipeWrites::Stop);
  platform::clocks::SystemWallClock wall;
  // The keys of a run with a display: every command on the steady pace, a restart on the live.
  std::optional<platform::PlayerControl> control;
  if (options.pace != Pace::Simulated) {
    control.emplace(options.pace == Pace::Steady ? platform::Seeking::Exact
                                                 : platform::Seeking::RestartOnly);
  }
  platform::PlayerControl* player_control = control ? &*control : nullptr;
#if SHOW_HAVE_RECORDING
  // A recording's clock tells the recording when each video frame is due.
  Recording* recording_for_frames = nullptr;
  Timebase timebase = options.record_dir ? Timebase{std::make_unique<FrameTapClock>(
                                                        [&recording_for_frames](int64_t frame) {
                                                          if (recording_for_frames != nullptr) {
                                                            recording_for_frames->OnFrame(frame);
                                                          }
                                                        },
                                                        &stop),
                                                    nullptr}
                                         : MakeTimebase(options.pace, stop, wall, player_control);
#else
  Timebase timebase = MakeTimebase(options.pace, stop, wall, player_control);
#endif
  platform::PlayerClock* clock = timebase.clock.get();
  std::optional<RaceStopClock> race_stop;
  if (options.test.stop_in_race) {
    clock = &race_stop.emplace(*clock, stop, *options.test.stop_in_race);
  }
  machine::TextScreen screen;

  ToneFanOut tone_listeners;
  ShowFanOut observers;
  JumpFanOut jumps;

  std::optional<platform::OutputFile> trace_file;
  std::optional<TraceWriter> trace;
  if (options.trace_path) {
    trace_file.emplace(*options.trace_path);
    try {
      // A FIFO no one reads yet is waited for, and a stop ends the wait.
      if (const platform::Result<> opened = trace_file->Open(&stop); !opened) {
        Complain(opened.error().message);
        return kBadUsage;
      }
    } catch (const platform::StopRequested& request) {
      return request.exit_status;
    }
    trace.emplace(trace_file->stream(), screen,
                  options.trace_path == "-" ? "standard output" : *options.trace_path);
    // A trace that cannot be written (a full disk) ends the run now, not at the end of the act.
    trace->StopOnFailure(&stop, kBadUsage);
    tone_listeners.Add(&*trace);
    observers.Add(&*trace);
    jumps.Add(&*trace);
  }

#if SHOW_HAVE_RECORDING
  std::optional<platform::sound::RecordLog> record_log;
  std::optional<Recording> recording;
#endif
  if (options.record_dir) {
#if SHOW_HAVE_RECORDING
    recording.emplace(*options.record_dir, screen);
    if (const platform::Result<> ready = recording->Prepare(); !ready) {
      Complain(ready.error().message);
      return kBadUsage;
    }
    record_log.emplace();
    tone_listeners.Add(&*record_log);
    observers.Add(&*recording);
    if (const platform::Result<> video = recording->StartVideo(&stop); !video) {
      Complain(video.error().message);
    }
    recording_for_frames = &*recording;
#else
    Complain("this build cannot record");
    return kBadUsage;
#endif
  }

  // Opened once the display is up, beside the show; what it has to say waits for the end.
  std::unique_ptr<platform::SoundOutput> sound;
  std::optional<SoundJumps> sound_jumps;
  if (timebase.timeline != nullptr && options.sound == Sound::On) {
    sound = MakeSoundOutput(*timebase.timeline);
    tone_listeners.Add(&sound->listener());
    jumps.Add(&sound_jumps.emplace(*sound));
  }

  std::unique_ptr<platform::Display> display;
  if (options.pace != Pace::Simulated) {
    display = MakeDisplay(options, screen, stop, player_control);
    if (!display) {
      Complain(std::string("this build has no ") +
               (options.screen == Screen::Window ? "window" : "terminal") + " display");
      return 1;
    }
  }

  std::optional<ShowStats> stats;
  if (options.stats == Stats::On) {
    stats.emplace(*clock, [&display]() {
      return display ? display->counters() : platform::DisplayCounters{};
    });
    tone_listeners.Add(&*stats);
    observers.Add(&*stats);
    jumps.Add(&*stats);
  }
  TestHooksObserver test_hooks(options.test);
  observers.Add(&test_hooks);

  Player player(*clock, screen, player_control,
                {.display = display.get(),
                 .tones = tone_listeners.empty() ? nullptr : &tone_listeners,
                 .observer = &observers,
                 .jumps = &jumps});
  const std::optional<JumpTarget> start =
      options.start_act ? std::optional(JumpTarget::StartOfAct(*options.start_act)) : std::nullopt;

  int code = 0;
  std::optional<machine::FatalError> fatal;
  try {
    if (display) display->Open();
    if (sound) sound->Open();
    code = player.Play(start);
    if (display) display->ShowFinalFrame();
  } catch (const machine::FatalError& error) {
    fatal = error;
    code = kFatalStatus;
  } catch (const platform::StopRequested& request) {
    code = request.exit_status;
  }
  if (fatal && display) {
    try {
      ReportOnScreen(*fatal, screen, *display);
    } catch (const platform::StopRequested&) {
      // Ctrl-C at the prompt: the error still ends the run.
    }
  }
  if (sound) sound->Stop();
  if (display) display->Restore();
#if SHOW_HAVE_RECORDING
  // The progress line of a recording cut short ends before anything else is said.
  if (recording) recording->progress().End();
#endif
  if (fatal) std::cerr << '\n' << FitToColumns(platform::Printable(fatal->Describe()));
  if (sound) std::cerr << SoundNotesText(sound->Notes());
  if (stats) {
    stats->Finish();
    std::cerr << stats->Table();
    if (sound) std::cerr << SoundStatsBlock(sound->stats());
  }

#if SHOW_HAVE_RECORDING
  if (record_log && code == 0) {
    try {
      const platform::Result<> recorded =
          FinishRecording(*options.record_dir, *record_log, clock->NowCycles(), *recording, stop);
      if (!recorded) {
        Complain(recorded.error().message);
        return kBadUsage;
      }
    } catch (const platform::StopRequested& request) {
      recording->progress().End();
      code = request.exit_status;
    }
  }
#endif

  if (trace) {
    platform::Result<> written = trace->Exit(code);
    if (written) written = trace_file->Commit();
    if (!written) {
      // A reader that went away (`| head`) needs no telling.
      if (trace->write_error() != EPIPE) Complain(written.error().message);
      // A signal's status stands: the trace failing is its consequence (SIGXFSZ, SIGPIPE).
      const bool ended_by_signal = code > 128 && code != kFatalStatus;
      code = ended_by_signal ? code : kBadUsage;
    }
  }
  if (display && display->Abandoned()) {
    // Everything is written and given back; the exit handlers would wait for the lock that the
    // display's thread holds for ever.
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

}  // namespace app

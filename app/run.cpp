#include "app/run.h"

#include <iostream>
#include <memory>
#include <optional>

#include "app/backends.h"
#include "app/fan_out.h"
#include "app/output_file.h"
#include "app/show_stats.h"
#include "app/test_hooks.h"
#include "app/trace_writer.h"
#include "music/music_sequencer.h"
#include "platform/fatal_error.h"
#include "platform/live_clock.h"
#include "platform/simulated_clock.h"
#include "platform/steady_clock.h"
#include "platform/stop_signal.h"
#include "platform/text_screen.h"
#include "platform/tone_player.h"
#include "platform/wall_clock.h"
#include "show/show.h"

namespace app {
namespace {

constexpr int kFatalStatus = 255;
constexpr int kBadUsage = 2;

std::unique_ptr<platform::Clock> MakeClock(Pace pace, const platform::StopSignal& stop,
                                           platform::WallClock& wall) {
  switch (pace) {
    case Pace::Live: return std::make_unique<platform::LiveClock>(stop, wall);
    case Pace::Steady: return std::make_unique<platform::SteadyClock>(stop, wall);
    case Pace::Simulated: break;
  }
  return std::make_unique<platform::SimulatedClock>();
}

// A fatal error on a live display: the message and where it occurred on a new line of the
// screen, then the prompt and a key when input and output are the console.
void ReportOnScreen(const platform::FatalError& error, platform::TextScreen& screen,
                    LiveDisplay& display) {
  if (!screen.in_text_mode()) return;
  if (screen.cursor_column() != 1) screen.PrintText("", platform::Newline::Yes);
  screen.PrintText(error.Describe(), platform::Newline::Yes);
  if (!display.CanWaitForKey()) return;
  screen.PrintText("Hit any key to return to system", platform::Newline::Yes);
  display.WaitForKey();
}

}  // namespace

int Run(const Options& options) {
  platform::StopSignal stop;
  platform::SystemWallClock wall;
  std::unique_ptr<platform::Clock> clock = MakeClock(options.pace, stop, wall);
  platform::TonePlayer player(*clock);
  platform::TextScreen screen;
  music::MusicSequencer music(player, *clock);

  ToneFanOut tone_listeners;
  ShowFanOut observers;

  std::optional<OutputFile> trace_file;
  std::optional<TraceWriter> trace;
  if (options.trace_path) {
    trace_file.emplace(*options.trace_path);
    if (!trace_file->Open()) {
      std::cerr << kProgramName << ": " << trace_file->error() << '\n';
      return kBadUsage;
    }
    trace.emplace(trace_file->stream(), screen);
    tone_listeners.Add(&*trace);
    observers.Add(&*trace);
  }

  std::unique_ptr<LiveDisplay> display;
  if (options.pace != Pace::Simulated) {
    display = MakeLiveDisplay(options, screen, stop);
    if (!display) {
      std::cerr << kProgramName
                << ": the live display is not built yet; --trace FILE runs the show on the "
                   "simulated machine\n";
      return 1;
    }
    screen.SetDevice(&display->device());
  }

  std::optional<ShowStats> stats;
  if (options.stats == Stats::On) {
    stats.emplace(*clock, [&display]() { return display ? display->counters() : DisplayCounters{}; });
    tone_listeners.Add(&*stats);
    observers.Add(&*stats);
  }
  TestHooksObserver test_hooks(options.test);
  observers.Add(&test_hooks);

  player.SetListener(tone_listeners.empty() ? nullptr : &tone_listeners);
  show::Show show(screen, music, *clock, &observers);

  int code = 0;
  std::optional<platform::FatalError> fatal;
  try {
    if (display) display->Open();
    code = show.RunShow();
    if (display) display->ShowFinalFrame();
  } catch (const platform::FatalError& error) {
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
  if (display) display->Restore();
  if (fatal) std::cerr << '\n' << fatal->Describe() << '\n';
  if (stats) std::cerr << stats->Table();

  if (trace) {
    const bool written = trace->Exit(code);
    if (!written || !trace_file->Commit()) {
      std::cerr << kProgramName << ": "
                << (trace_file->error().empty() ? "cannot write " + *options.trace_path
                                                : trace_file->error())
                << '\n';
      return kBadUsage;
    }
  }
  return code;
}

}  // namespace app

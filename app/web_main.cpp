// The show in a web page. The page's script calls these functions; the show itself runs inside
// web_run_show, which gives the page a turn whenever the clock sleeps and every few
// milliseconds while it computes (Asyncify saves and restores its stack around each turn), so
// the page calls web_draw_frame and web_timeline_now_cycles between the show's own steps, and
// posts the player's pause and commands (web_pause, web_command, web_seek), which the show's
// clock takes at its next call as it does natively.

#include <emscripten.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "act_starts_digest.h"
#include "app/act_starts.h"
#include "app/fatal_report.h"
#include "app/jump_listener.h"
#include "app/options.h"
#include "app/player.h"
#include "app/show_run.h"
#include "app/show_stats.h"
#include "app/test_hooks.h"
#include "app/trace_writer.h"
#include "app/web_interface.h"
#include "machine/clock.h"
#include "machine/fatal_error.h"
#include "machine/text_screen.h"
#include "machine/tone_player.h"
#include "platform/display_pace.h"
#include "platform/player_clock.h"
#include "platform/player_control.h"
#include "platform/stop_signal.h"
#include "platform/web/canvas_display.h"
#include "platform/web/page_wall_clock.h"
#include "platform/web/record_hand_off.h"
#include "show/show_observer.h"

namespace app {
namespace {

constexpr int kFatalStatus = 255;

// The page's choice: the simulated machine held to the clock, the same show every time, or the
// ordinary live show.
using web::PagePace;
enum class PageTrace : int { Off = 0, On = 1 };

// The trace of a page's run, kept in memory for the page's tests to read.
class MemoryTrace {
 public:
  explicit MemoryTrace(const machine::TextScreen& screen)
      : file_(open_memstream(&text_, &size_)), writer_(file_, screen) {}
  ~MemoryTrace() {
    std::fclose(file_);
    std::free(text_);
  }
  MemoryTrace(const MemoryTrace&) = delete;
  MemoryTrace& operator=(const MemoryTrace&) = delete;

  TraceWriter& writer() { return writer_; }
  // Complete once Exit has been written.
  const char* text() const { return text_ != nullptr ? text_ : ""; }

 private:
  char* text_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_ = nullptr;
  TraceWriter writer_;
};

// One run of the show in the page, with everything it owns: the show plays under the run's
// player, whose pause and commands the page posts between the show's steps.
class PageRun final : private JumpListener {
 public:
  PageRun(PagePace pace, platform::Calm calm, const TestHooks& hooks, PageTrace trace,
          std::span<const ActStart> act_starts)
      : run_(pace == PagePace::Live ? Pace::Live : Pace::Steady, stop_, wall_, hooks),
        canvas_(run_.screen(), calm, run_.control()),
        start_ns_(wall_.NowNs()) {
    run_.KeepActStarts(act_starts);
    run_.Tell(records_);
    if (trace == PageTrace::On) run_.Tell(trace_.emplace(run_.screen()).writer());
    run_.Tell(*static_cast<JumpListener*>(this));
    stats_ = &run_.KeepStats([this] { return canvas_.counters(); });
  }

  // The whole show, to its end, an early stop or a fatal error; returns the exit status.
  int Run() {
    int code = 0;
    try {
      code = run_.Play(&canvas_);
    } catch (const machine::FatalError& error) {
      error_ = error.Describe();
      ReportOnScreen();
      code = kFatalStatus;
    } catch (const platform::StopRequested& request) {
      code = request.exit_status;
    }
    // The trace is kept in memory, which cannot fail to take it.
    if (trace_) [[maybe_unused]]
      const platform::Result<> written = trace_->writer().Exit(code);
    running_ = false;
    return code;
  }

  bool running() const { return running_; }
  void RequestStop() {
    stop_.Request(0);
    wall_.Wake();
  }
  const platform::PlayerControl& control() const { return *run_.control(); }
  // A pause or a command for the show's clock to take; it is woken to take it.
  void Set(platform::PlayState state) {
    run_.control()->Set(state);
    wall_.Wake();
  }
  [[nodiscard]] bool Post(const platform::PlayerRequest& request) {
    const bool posted = run_.control()->Post(request);
    wall_.Wake();
    return posted;
  }
  const std::string& error() const { return error_; }
  const char* trace() const { return trace_ ? trace_->text() : ""; }
  int64_t TimelineNowCycles() const { return run_.timeline()->TimelineNowCycles(); }
  bool TimelineHeld() const { return run_.timeline()->TimelineHeld(); }
  // The show's time as the page shows and plays it (paused time left out); once the show is
  // over, where it ended.
  int64_t PositionCycles() {
    return std::max<int64_t>(running_ ? TimelineNowCycles() : run_.clock().NowCycles(), 0);
  }
  // A command posted and not yet reached: taken at the show's next clock call, then raced to.
  bool seeking() const {
    return run_.control()->command_pending() || run_.control()->frames_hidden();
  }

  // The pixels of the screen now, or null when they have not changed since the last frame (or
  // calm holds the new one back, or a jump under way hides them).
  const uint8_t* DrawFrame() {
    wall_.FrameDrawn();
    return canvas_.DrawFrame(ElapsedMs()) ? canvas_.rgba().data() : nullptr;
  }
  // The same for a page whose GPU draws the cells: the cells shown now, or null.
  const uint8_t* DrawCells() {
    using Pixels = platform::web::CanvasDisplay::Pixels;
    wall_.FrameDrawn();
    return canvas_.DrawFrame(ElapsedMs(), Pixels::Page) ? canvas_.cells().data() : nullptr;
  }
  platform::web::CanvasDisplay& canvas() { return canvas_; }

  int current_act() const { return stats_->current_act(); }
  // Per act: its length in ms, frames drawn, large transitions; the act under way counts up to
  // now, one not begun is zeros.
  std::array<double, show::kActCount * 3> ActFigures() const {
    std::array<double, show::kActCount * 3> figures{};
    for (int act = 1; act <= show::kActCount; ++act) {
      const ShowStats::Act so_far = stats_->SoFar(act);
      const auto at = static_cast<std::size_t>(act - 1) * 3;
      figures[at] = static_cast<double>(so_far.wall_ns / 1'000'000);
      figures[at + 1] = static_cast<double>(so_far.display.frames_drawn);
      figures[at + 2] = static_cast<double>(so_far.display.large_transitions);
    }
    return figures;
  }

  // Figures for the page's tests and diagnostics, in the order of web_stats.
  std::array<double, 4> Stats() const {
    const auto yields = wall_.stats();
    return {static_cast<double>(yields.yields),
            static_cast<double>(yields.longest_compute_ns) / 1e6,
            static_cast<double>(canvas_.counters().frames_drawn),
            static_cast<double>(records_.records_handed())};
  }

 private:
  // A jump's state is reached: the worklet starts afresh there.
  void OnJump(const Jump& jump) override { records_.Jump(jump.to_cycles, jump.sounding); }

  // The error's message on a new line of the screen, where the page shows it too.
  void ReportOnScreen() { PrintOnNewLine(run_.screen(), error_); }

  int64_t ElapsedMs() const { return (wall_.NowNs() - start_ns_) / 1'000'000; }

  platform::StopSignal stop_;
  platform::web::PageWallClock wall_;
  ShowRun run_;
  platform::web::CanvasDisplay canvas_;
  platform::web::RecordHandOff records_;
  std::optional<MemoryTrace> trace_;
  const ShowStats* stats_ = nullptr;
  int64_t start_ns_ = 0;
  std::string error_;
  bool running_ = true;
};

// The glue the page's callbacks need: the latest run, running or finished. A finished run is
// kept until the next one starts so that its last frame, its error and its trace stay readable.
std::unique_ptr<PageRun> page_run;
// act-starts.bin as the page fetched it, and the act starts and step states it holds once they
// are taken: every run starts its jumps from them.
std::vector<uint8_t> page_act_start_bytes;
std::vector<ActStart> page_act_starts;
std::array<double, 4> page_stats{};
std::array<double, show::kActCount * 3> page_act_figures{};

double Seconds(int64_t cycles) {
  return static_cast<double>(cycles) / static_cast<double>(machine::kTimerHz);
}

}  // namespace
}  // namespace app

extern "C" {

// Runs the show: pace 0 steady, 1 live; calm 1 keeps large transitions to three a second. For
// the page's tests: last_act 1 to 4 ends it after that act's fade (0 plays all four),
// fatal_at_pump N > 0 raises a fatal error at the show's Nth pump call, trace 1 keeps the run's
// trace for web_trace. Returns the exit status; the page calls it asynchronously, since it
// returns only after the show.
EMSCRIPTEN_KEEPALIVE int web_run_show(int pace, int calm, int last_act, double fatal_at_pump,
                                      int trace) {
  using namespace app;
  if (page_run && page_run->running()) return 1;
  TestHooks hooks;
  if (last_act >= 1 && last_act <= show::kActCount) hooks.last_act = last_act;
  if (fatal_at_pump >= 1) hooks.fatal_at_pump = static_cast<long long>(fatal_at_pump);
  page_run.reset();
  page_run = std::make_unique<PageRun>(
      pace == static_cast<int>(PagePace::Live) ? PagePace::Live : PagePace::Steady,
      calm == 1 ? platform::Calm::On : platform::Calm::Off, hooks,
      trace == 1 ? PageTrace::On : PageTrace::Off, page_act_starts);
  return page_run->Run();
}

// Room for act-starts.bin's `size` bytes, for the page to copy them into before
// web_take_act_starts; null when there is no room.
EMSCRIPTEN_KEEPALIVE uint8_t* web_act_starts_buffer(int size) {
  if (size <= 0 || size > (1 << 24)) return nullptr;
  app::page_act_start_bytes.assign(static_cast<std::size_t>(size), 0);
  return app::page_act_start_bytes.data();
}

// Takes the act starts and step states copied into the buffer when they are this build's own
// (their digest the one it was built with) and returns how many; refused, the runs race from
// the program's start as before and the reason is printed on the console. Between runs only.
EMSCRIPTEN_KEEPALIVE int web_take_act_starts() {
  using namespace app;
  if (page_run && page_run->running()) return 0;
  auto decoded = DecodeActStarts(page_act_start_bytes, kShippedActStartsDigest);
  page_act_start_bytes = {};
  if (!decoded) {
    std::fprintf(stderr, "%s\n", decoded.error().message.c_str());
    page_act_starts.clear();
    return 0;
  }
  page_act_starts = decoded.release_value();
  return static_cast<int>(page_act_starts.size());
}

// The frame to show now as 640 x 400 RGBA pixels, or null when nothing changed.
EMSCRIPTEN_KEEPALIVE const uint8_t* web_draw_frame() {
  return app::page_run ? app::page_run->DrawFrame() : nullptr;
}

// The same for a page that draws the cells on the GPU: the 8,000 cell bytes shown now (character,
// attribute), or null when nothing changed. web_drawn_top_px and web_drawn_height_px tell the
// band of rows that changed, web_drawn_blink_hidden the blink phase.
EMSCRIPTEN_KEEPALIVE const uint8_t* web_draw_cells() {
  return app::page_run ? app::page_run->DrawCells() : nullptr;
}

// The 8,000 cell bytes of the picture last shown (black before any run): for the page's tests.
EMSCRIPTEN_KEEPALIVE const uint8_t* web_shown_cells() {
  static const machine::CellBytes kBlack{};
  return app::page_run ? app::page_run->canvas().cells().data() : kBlack.data();
}

// 1 when blinking cells show their background alone in the picture last shown, else 0.
EMSCRIPTEN_KEEPALIVE int web_drawn_blink_hidden() {
  return app::page_run && app::page_run->canvas().phase() == platform::BlinkPhase::Hidden ? 1 : 0;
}

// The whole of the picture last shown as 640 x 400 RGBA pixels (black before any run): for a
// page that turns to its 2D canvas in the middle of a run.
EMSCRIPTEN_KEEPALIVE const uint8_t* web_rasterize_shown() {
  if (!app::page_run) return nullptr;
  app::page_run->canvas().RasterizeShown();
  return app::page_run->canvas().rgba().data();
}

// The glyph table (8 bytes a code) and the palette (R, G, B a colour) the shader draws with.
EMSCRIPTEN_KEEPALIVE const uint8_t* web_glyph_table() {
  return platform::web::GlyphTable().data();
}
EMSCRIPTEN_KEEPALIVE const uint8_t* web_palette_rgb() {
  return platform::web::PaletteRgb().data();
}

// The band of the last frame that changed, in rows of pixels from the top: the page puts only
// these rows on the canvas.
EMSCRIPTEN_KEEPALIVE int web_drawn_top_px() {
  return app::page_run ? app::page_run->canvas().changed_top_px() : 0;
}
EMSCRIPTEN_KEEPALIVE int web_drawn_height_px() {
  return app::page_run ? app::page_run->canvas().changed_height_px() : 0;
}

// The timeline's now in timer cycles: what the speaker should be sounding, before latency.
EMSCRIPTEN_KEEPALIVE double web_timeline_now_cycles() {
  return app::page_run ? static_cast<double>(app::page_run->TimelineNowCycles()) : 0.0;
}

// Ends the running show at its next clock call, as q or Escape does natively.
EMSCRIPTEN_KEEPALIVE void web_request_stop() {
  if (app::page_run) app::page_run->RequestStop();
}

// The fatal error that ended the last run, or "".
EMSCRIPTEN_KEEPALIVE const char* web_error() {
  return app::page_run ? app::page_run->error().c_str() : "";
}

// The last run's trace when it was asked for, complete once the run has ended; else "".
EMSCRIPTEN_KEEPALIVE const char* web_trace() {
  return app::page_run ? app::page_run->trace() : "";
}

// Figures of the last run, as app::web::kRunStats names them.
EMSCRIPTEN_KEEPALIVE const double* web_stats() {
  static_assert(std::tuple_size_v<decltype(app::page_stats)> == app::web::kRunStats.size());
  app::page_stats = app::page_run ? app::page_run->Stats() : std::array<double, 4>{};
  return app::page_stats.data();
}

// The act the last run is in (1 to 4), for the canvas's label.
EMSCRIPTEN_KEEPALIVE int web_current_act() {
  return app::page_run ? app::page_run->current_act() : 1;
}

// Figures for each act of the last run, as app::web::kActFigures names them (large transitions:
// more than a quarter of the screen flashing at once). The act under way counts up to now; acts
// not begun are zeros.
EMSCRIPTEN_KEEPALIVE const double* web_act_figures() {
  static_assert(std::tuple_size_v<decltype(app::page_act_figures)> ==
                app::web::kActFigures.size() * show::kActCount);
  app::page_act_figures =
      app::page_run ? app::page_run->ActFigures() : std::array<double, show::kActCount * 3>{};
  return app::page_act_figures.data();
}

// Pauses (1) or goes on (0), as space does natively: the show's clock stands still meanwhile.
EMSCRIPTEN_KEEPALIVE void web_pause(int paused) {
  if (app::page_run && app::page_run->running()) {
    app::page_run->Set(paused == 1 ? platform::PlayState::Paused : platform::PlayState::Playing);
  }
}

// Whether the running show is paused.
EMSCRIPTEN_KEEPALIVE int web_paused() {
  return app::page_run && app::page_run->running() && app::page_run->control().paused() ? 1 : 0;
}

// Posts one of the player's commands, numbered as platform::PlayerCommand: 1 restart, 2 the next
// act, 3 this act's start (the one before within its first two seconds), 4 five seconds back,
// 5 five seconds on. Returns 1 when the running show's pace offers it (the steady pace offers
// all, the live one only the restart), else 0 and nothing happens.
EMSCRIPTEN_KEEPALIVE int web_command(int command) {
  using platform::PlayerCommand;
  if (!app::page_run || !app::page_run->running()) return 0;
  if (command < static_cast<int>(PlayerCommand::Restart) ||
      command > static_cast<int>(PlayerCommand::StepForward)) {
    return 0;
  }
  return app::page_run->Post({static_cast<PlayerCommand>(command)}) ? 1 : 0;
}

// Seeks to `seconds` into the show (steady pace only); returns whether it was posted.
EMSCRIPTEN_KEEPALIVE int web_seek(double seconds) {
  if (!app::page_run || !app::page_run->running() || !(seconds >= 0.0)) return 0;
  const auto cycles = std::llround(seconds * static_cast<double>(machine::kTimerHz));
  return app::page_run->Post({platform::PlayerCommand::SeekTo, cycles}) ? 1 : 0;
}

// The show's time in seconds as the page shows and plays it: standing while paused, and while a
// jump races, where it stood until the state jumped to is reached.
EMSCRIPTEN_KEEPALIVE double web_position() {
  return app::page_run ? app::Seconds(app::page_run->PositionCycles()) : 0.0;
}

// Whether a command or a seek is posted and its state not yet reached.
EMSCRIPTEN_KEEPALIVE int web_seeking() {
  return app::page_run && app::page_run->running() && app::page_run->seeking() ? 1 : 0;
}

// Whether the timeline stands still (paused, or a jump under way): the worklet falls silent.
EMSCRIPTEN_KEEPALIVE int web_timeline_held() {
  return app::page_run && app::page_run->running() && app::page_run->TimelineHeld() ? 1 : 0;
}
}

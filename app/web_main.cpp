// The show in a web page. The page's script calls these functions; the show itself runs inside
// web_run_show, which gives the page a turn whenever the clock sleeps and every few
// milliseconds while it computes (Asyncify saves and restores its stack around each turn), so
// the page calls web_draw_frame and web_timeline_now_cycles between the show's own steps.

#include <emscripten.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/fan_out.h"
#include "app/fatal_report.h"
#include "app/options.h"
#include "app/test_hooks.h"
#include "app/trace_writer.h"
#include "machine/fatal_error.h"
#include "machine/text_screen.h"
#include "machine/tone_player.h"
#include "music/music_sequencer.h"
#include "platform/clocks/live_clock.h"
#include "platform/clocks/steady_clock.h"
#include "platform/display_pace.h"
#include "platform/stop_signal.h"
#include "platform/web/canvas_display.h"
#include "platform/web/page_wall_clock.h"
#include "platform/web/record_hand_off.h"
#include "show/show.h"

namespace app {
namespace {

constexpr int kFatalStatus = 255;

// The page's choice: the simulated machine held to the clock, the same show every time, or the
// ordinary live show.
enum class PagePace : int { Steady = 0, Live = 1 };
enum class PageTrace : int { Off = 0, On = 1 };

constexpr int kActs = 4;

// A clock of either pace and the timeline the audio worklet follows, which is the same object.
struct PageClock {
  std::unique_ptr<machine::Clock> clock;
  const platform::TimelineSource* timeline = nullptr;
};

PageClock MakePageClock(PagePace pace, const platform::StopSignal& stop,
                        platform::clocks::WallClock& wall) {
  if (pace == PagePace::Live) {
    auto live = std::make_unique<platform::clocks::LiveClock>(stop, wall);
    const platform::TimelineSource* timeline = live.get();
    return {std::move(live), timeline};
  }
  auto steady = std::make_unique<platform::clocks::SteadyClock>(stop, wall);
  const platform::TimelineSource* timeline = steady.get();
  return {std::move(steady), timeline};
}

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

// What the page had shown by some moment of a run: the figures each act is measured by.
struct PageMark {
  int64_t elapsed_ms = 0;
  uint64_t frames_drawn = 0;
  uint64_t large_transitions = 0;
};

// Marks the end of each act (its fade's end) with the page's figures at that moment, so that
// each act's share can be told apart: how many frames it drew and how many of them were large
// transitions, which calm keeps to three a second.
class ActMarks final : public show::ShowObserver {
 public:
  using Now = std::function<PageMark()>;
  explicit ActMarks(Now now) : now_(std::move(now)) {}

  void OnMilestone(int act, show::Milestone milestone, uint64_t) override {
    if (milestone != show::Milestone::FadeEnd || act < 1 || act > kActs) return;
    ends_[static_cast<std::size_t>(act)] = now_();
    acts_ended_ = act;
  }

  // The act under way (1 to 4), or the last one once all have ended.
  int current_act() const { return std::min(acts_ended_ + 1, kActs); }

  // Per act: its duration in ms, frames drawn, large transitions; an act under way counts up to
  // now, one not begun is zeros.
  std::array<double, kActs * 3> Figures() const {
    std::array<double, kActs * 3> figures{};
    const PageMark now = now_();
    for (int act = 1; act <= std::min(acts_ended_ + 1, kActs); ++act) {
      const PageMark& begin = ends_[static_cast<std::size_t>(act - 1)];
      const PageMark& end = act <= acts_ended_ ? ends_[static_cast<std::size_t>(act)] : now;
      const auto at = static_cast<std::size_t>(act - 1) * 3;
      figures[at] = static_cast<double>(end.elapsed_ms - begin.elapsed_ms);
      figures[at + 1] = static_cast<double>(end.frames_drawn - begin.frames_drawn);
      figures[at + 2] = static_cast<double>(end.large_transitions - begin.large_transitions);
    }
    return figures;
  }

 private:
  Now now_;
  // ends_[0] is the start of the run.
  std::array<PageMark, kActs + 1> ends_{};
  int acts_ended_ = 0;
};

// One run of the show in the page, with everything it owns.
class PageRun {
 public:
  PageRun(PagePace pace, platform::Calm calm, const TestHooks& hooks, PageTrace trace)
      : clock_(MakePageClock(pace, stop_, wall_)),
        player_(*clock_.clock),
        canvas_(screen_, calm),
        music_(player_, *clock_.clock),
        test_hooks_(hooks),
        act_marks_([this] { return Mark(); }),
        show_(screen_, music_, *clock_.clock, &observers_),
        start_ns_(wall_.NowNs()) {
    screen_.SetDevice(&canvas_);
    tone_listeners_.Add(&records_);
    if (trace == PageTrace::On) {
      trace_.emplace(screen_);
      tone_listeners_.Add(&trace_->writer());
      observers_.Add(&trace_->writer());
    }
    // Before the test hooks, which end the run at an act's end by throwing.
    observers_.Add(&act_marks_);
    observers_.Add(&test_hooks_);
    player_.SetListener(&tone_listeners_);
  }

  // The whole show, to its end, an early stop or a fatal error; returns the exit status.
  int Run() {
    int code = 0;
    try {
      code = show_.RunShow();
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
  void RequestStop() { stop_.Request(0); }
  const std::string& error() const { return error_; }
  const char* trace() const { return trace_ ? trace_->text() : ""; }
  int64_t TimelineNowCycles() const { return clock_.timeline->TimelineNowCycles(); }

  // The pixels of the screen now, or null when they have not changed since the last frame (or
  // calm holds the new one back).
  const uint8_t* DrawFrame() {
    return canvas_.DrawFrame(ElapsedMs()) ? canvas_.rgba().data() : nullptr;
  }

  int current_act() const { return act_marks_.current_act(); }
  std::array<double, kActs * 3> ActFigures() const { return act_marks_.Figures(); }

  // Figures for the page's tests and diagnostics, in the order of web_stats.
  std::array<double, 4> Stats() const {
    const auto yields = wall_.stats();
    return {static_cast<double>(yields.yields),
            static_cast<double>(yields.longest_compute_ns) / 1e6,
            static_cast<double>(canvas_.counters().frames_drawn),
            static_cast<double>(records_.records_handed())};
  }

 private:
  // The error's message on a new line of the screen, where the page shows it too.
  void ReportOnScreen() { PrintOnNewLine(screen_, error_); }

  int64_t ElapsedMs() const { return (wall_.NowNs() - start_ns_) / 1'000'000; }
  PageMark Mark() const {
    return {.elapsed_ms = ElapsedMs(),
            .frames_drawn = canvas_.counters().frames_drawn,
            .large_transitions = canvas_.large_transitions()};
  }

  platform::StopSignal stop_;
  platform::web::PageWallClock wall_;
  PageClock clock_;
  machine::TonePlayer player_;
  machine::TextScreen screen_;
  platform::web::CanvasDisplay canvas_;
  music::MusicSequencer music_;
  platform::web::RecordHandOff records_;
  std::optional<MemoryTrace> trace_;
  ToneFanOut tone_listeners_;
  ShowFanOut observers_;
  TestHooksObserver test_hooks_;
  ActMarks act_marks_;
  show::Show show_;
  int64_t start_ns_ = 0;
  std::string error_;
  bool running_ = true;
};

// The glue the page's callbacks need: the latest run, running or finished. A finished run is
// kept until the next one starts so that its last frame, its error and its trace stay readable.
std::unique_ptr<PageRun> page_run;
std::array<double, 4> page_stats{};
std::array<double, kActs * 3> page_act_figures{};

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
  if (last_act >= 1 && last_act <= 4) hooks.last_act = last_act;
  if (fatal_at_pump >= 1) hooks.fatal_at_pump = static_cast<long long>(fatal_at_pump);
  page_run.reset();
  page_run = std::make_unique<PageRun>(pace == 1 ? PagePace::Live : PagePace::Steady,
                                       calm == 1 ? platform::Calm::On : platform::Calm::Off, hooks,
                                       trace == 1 ? PageTrace::On : PageTrace::Off);
  return page_run->Run();
}

// The frame to show now as 640 x 400 RGBA pixels, or null when nothing changed.
EMSCRIPTEN_KEEPALIVE const uint8_t* web_draw_frame() {
  return app::page_run ? app::page_run->DrawFrame() : nullptr;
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

// Four figures of the last run: turns given to the page, the longest stretch of computing
// between two turns in ms, frames drawn, tone records handed to the page.
EMSCRIPTEN_KEEPALIVE const double* web_stats() {
  app::page_stats = app::page_run ? app::page_run->Stats() : std::array<double, 4>{};
  return app::page_stats.data();
}

// The act the last run is in (1 to 4), for the canvas's label.
EMSCRIPTEN_KEEPALIVE int web_current_act() {
  return app::page_run ? app::page_run->current_act() : 1;
}

// Three figures for each of the four acts of the last run: its length in ms, the frames the
// canvas drew and how many of them were large transitions (more than a quarter of the screen
// flashing at once). The act under way counts up to now; acts not begun are zeros.
EMSCRIPTEN_KEEPALIVE const double* web_act_figures() {
  app::page_act_figures =
      app::page_run ? app::page_run->ActFigures() : std::array<double, app::kActs * 3>{};
  return app::page_act_figures.data();
}
}

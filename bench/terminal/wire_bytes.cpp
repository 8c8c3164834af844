// What the whole steady show costs on the wire to a terminal, act by act, side by side for
// each way of telling colours and for the terminal's frame rates: the show runs on the
// simulated machine, its screen is taken at every 1/60 s of its clock (what a terminal that
// keeps up is sent at the steady pace), and each frame is rendered as the terminal display
// renders it. Printed as a table; `--check` fails (status 1) where the show's palette at 30
// frames a second exceeds 9 MB in all or 0.8 MB in act 2's busiest second.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "machine/simulated_clock.h"
#include "machine/text_screen.h"
#include "machine/tone_player.h"
#include "music/music_sequencer.h"
#include "platform/display_pace.h"
#include "platform/terminal/frame_renderer.h"
#include "platform/terminal/terminal_queries.h"
#include "show/show.h"
#include "show/show_observer.h"

namespace {

using platform::terminal::ColorDepth;

constexpr int kClockFramesPerSecond = 60;

// The simulated clock, telling `tap` each time its time passes the start of a 1/60 s frame.
class TapClock : public machine::Clock {
 public:
  explicit TapClock(std::function<void(int64_t)> tap) : tap_(std::move(tap)) {}
  int64_t NowCycles() override { return clock_.NowCycles(); }
  void Spend(machine::Cost cost) override {
    clock_.Spend(cost);
    Tap();
  }
  int32_t TimeOfDayHundredths() override { return clock_.TimeOfDayHundredths(); }
  void WaitUntil(int64_t cycles) override {
    clock_.WaitUntil(cycles);
    Tap();
  }

 private:
  void Tap() {
    while (clock_.NowCycles() >=
           (next_ * machine::kTimerHz + kClockFramesPerSecond - 1) / kClockFramesPerSecond) {
      tap_(next_++);
    }
  }
  machine::SimulatedClock clock_;
  std::function<void(int64_t)> tap_;
  int64_t next_ = 0;
};

// The act each frame belongs to: an act ends with its fade.
class ActMarks : public show::ShowObserver {
 public:
  void OnMilestone(int act, show::Milestone milestone, uint64_t) override {
    if (milestone == show::Milestone::FadeEnd) act_ = act + 1;
  }
  int act() const { return act_; }

 private:
  int act_ = 1;
};

struct Way {
  const char* name;
  ColorDepth depth;
  int stride;                  // one clock frame in `stride` is drawn
  std::size_t once_bytes = 0;  // sent once: the palette set
};

struct Figures {
  std::vector<uint64_t> act_bytes = std::vector<uint64_t>(5);
  std::vector<uint64_t> act_frames = std::vector<uint64_t>(5);
  uint64_t act2_peak_second = 0;
  uint64_t total = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc > 1 && std::strcmp(argv[1], "--check") == 0;
  const std::size_t palette_bytes = platform::terminal::SetPaletteBytes().size();
  std::vector<Way> ways = {
      {"24-bit, 60/s", ColorDepth::TrueColor, 1},
      {"256, 60/s", ColorDepth::Palette256, 1},
      {"16 own palette, 60/s", ColorDepth::Basic16, 1},
      {"show's palette, 60/s", ColorDepth::Basic16, 1, palette_bytes},
      {"24-bit, 30/s", ColorDepth::TrueColor, 2},
      {"256, 30/s", ColorDepth::Palette256, 2},
      {"show's palette, 30/s", ColorDepth::Basic16, 2, palette_bytes},
  };
  std::vector<Figures> figures(ways.size());
  std::vector<platform::terminal::ShownScreen> shown(ways.size());
  // Bytes of act 2's frames in the last second, per way: (frame, bytes).
  std::vector<std::deque<std::pair<int64_t, uint64_t>>> window(ways.size());
  std::vector<uint64_t> window_sum(ways.size());
  std::string out;

  machine::TextScreen screen;
  ActMarks marks;
  TapClock clock([&](int64_t frame) {
    const machine::CellBytes cells = screen.Cells();
    const int act = std::min(marks.act(), 4);
    const platform::BlinkPhase blink = platform::BlinkPhaseAt(frame * 1000 / kClockFramesPerSecond);
    for (std::size_t w = 0; w < ways.size(); ++w) {
      if (frame % ways[w].stride != 0) continue;
      out.clear();
      platform::terminal::RenderFrame(shown[w], cells,
                                      {.blink = blink,
                                       .depth = ways[w].depth,
                                       .charset = platform::terminal::Charset::Utf8,
                                       .size = {80, 50}},
                                      out);
      Figures& f = figures[w];
      f.act_bytes[act] += out.size();
      f.act_frames[act] += out.empty() ? 0 : 1;
      f.total += out.size();
      if (act == 2) {
        window[w].emplace_back(frame, out.size());
        window_sum[w] += out.size();
        while (window[w].front().first <= frame - kClockFramesPerSecond) {
          window_sum[w] -= window[w].front().second;
          window[w].pop_front();
        }
        f.act2_peak_second = std::max(f.act2_peak_second, window_sum[w]);
      }
    }
  });
  machine::TonePlayer player{clock};
  music::MusicSequencer music{player, clock};
  show::Show show{screen, music, clock, &marks};
  show.RunShow();

  std::printf("%-22s %9s %9s %9s %9s %9s %12s  frames per act\n", "way", "act 1 kB", "act 2 kB",
              "act 3 kB", "act 4 kB", "all MB", "act 2 peak s");
  bool within = true;
  for (std::size_t w = 0; w < ways.size(); ++w) {
    const Figures& f = figures[w];
    const double all_mb = static_cast<double>(f.total + ways[w].once_bytes) / 1e6;
    const double peak_mb = static_cast<double>(f.act2_peak_second) / 1e6;
    std::printf(
        "%-22s %9.1f %9.1f %9.1f %9.1f %9.2f %9.2f MB  %llu %llu %llu %llu\n", ways[w].name,
        static_cast<double>(f.act_bytes[1]) / 1e3, static_cast<double>(f.act_bytes[2]) / 1e3,
        static_cast<double>(f.act_bytes[3]) / 1e3, static_cast<double>(f.act_bytes[4]) / 1e3,
        all_mb, peak_mb, static_cast<unsigned long long>(f.act_frames[1]),
        static_cast<unsigned long long>(f.act_frames[2]),
        static_cast<unsigned long long>(f.act_frames[3]),
        static_cast<unsigned long long>(f.act_frames[4]));
    if (w + 1 == ways.size() && (all_mb > 9.0 || peak_mb > 0.8)) within = false;
  }
  if (check && !within) {
    std::printf("the show's palette at 30 frames a second is over 9 MB or 0.8 MB a second\n");
    return 1;
  }
  return 0;
}

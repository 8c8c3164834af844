#include "app/show_stats.h"

#include <algorithm>
#include <cstdio>

namespace app {
namespace {

double Milliseconds(int64_t cycles) {
  return static_cast<double>(cycles) * 1000.0 / static_cast<double>(machine::kTimerHz);
}

}  // namespace

void ShowStats::OnPump() {
  const int64_t now = clock_.NowCycles();
  Act& act = Current();
  if (act.pump_calls > 0 && last_pump_cycles_ >= 0) {
    act.longest_pump_interval_cycles =
        std::max(act.longest_pump_interval_cycles, now - last_pump_cycles_);
  }
  ++act.pump_calls;
  last_pump_cycles_ = now;
}

void ShowStats::OnRecord(const machine::ToneRecord& record) {
  // Records come only from the scene's pump calls; one that starts after the previous one
  // ended means the queue ran dry between two pumps. The first record of an act follows the
  // silence of the fade and the set-up, which is not the scene's doing.
  if (in_scene_ && last_record_end_cycles_ >= 0 && record.start_cycles > last_record_end_cycles_) {
    Act& act = Current();
    ++act.dry_gaps;
    act.dry_cycles += record.start_cycles - last_record_end_cycles_;
  }
  last_record_end_cycles_ = record.end_cycles();
}

void ShowStats::OnMilestone(int act, show::Milestone milestone, uint64_t) {
  if (act < 1 || act > show::kActCount) return;
  if (milestone == show::Milestone::SceneEnd) {
    in_scene_ = false;
    return;
  }
  TakeDisplayFigures(acts_[static_cast<std::size_t>(act - 1)]);
  current_act_ = std::min(act + 1, show::kActCount);
  last_act_faded_ = act == show::kActCount;
  in_scene_ = true;
  last_record_end_cycles_ = -1;
}

void ShowStats::OnJump(const Jump& jump) {
  // What the display did up to the jump was the act left's; the time between the command and
  // the state jumped to is no gap of either act's music.
  TakeDisplayFigures(Current());
  current_act_ = std::clamp(jump.act, 1, show::kActCount);
  last_act_faded_ = false;
  in_scene_ = true;
  last_pump_cycles_ = -1;
  last_record_end_cycles_ = -1;
}

ShowStats::Sample ShowStats::Now() const {
  return {.display = display_ ? display_() : platform::DisplayCounters{},
          .wall_ns = wall_ != nullptr ? wall_->NowNs() : 0};
}

ShowStats::Act ShowStats::WithSince(Act act, const Sample& now) const {
  const platform::DisplayCounters& start = display_at_act_start_;
  act.display.frames_drawn += now.display.frames_drawn - start.frames_drawn;
  act.display.frames_skipped += now.display.frames_skipped - start.frames_skipped;
  act.display.bytes_sent += now.display.bytes_sent - start.bytes_sent;
  act.display.large_transitions += now.display.large_transitions - start.large_transitions;
  act.wall_ns += now.wall_ns - wall_at_act_start_ns_;
  return act;
}

void ShowStats::TakeDisplayFigures(Act& act) {
  const Sample now = Now();
  act = WithSince(act, now);
  display_at_act_start_ = now.display;
  wall_at_act_start_ns_ = now.wall_ns;
}

ShowStats::Act ShowStats::SoFar(int number) const {
  const Act& kept = act(number);
  return number == current_act_ && !last_act_faded_ ? WithSince(kept, Now()) : kept;
}

void ShowStats::Finish() {
  TakeDisplayFigures(Current());
}

std::string ShowStats::Table() const {
  // Every column is a space and a right-aligned field: 77 columns in all, the fields wide
  // enough for a live act (some hundred million pumps, tens of megabytes).
  char line[160];
  std::snprintf(line, sizeof line, "%3s %9s %9s %7s %4s %7s %6s %7s %7s %9s\n", "act", "steps",
                "pumps", "gap-ms", "dry", "dry-ms", "frames", "skipped", "flashes", "bytes");
  std::string out = line;
  for (int number = 1; number <= show::kActCount; ++number) {
    const Act& a = act(number);
    std::snprintf(
        line, sizeof line, "%3d %9llu %9llu %7.1f %4llu %7.1f %6llu %7llu %7llu %9llu\n", number,
        static_cast<unsigned long long>(a.steps), static_cast<unsigned long long>(a.pump_calls),
        Milliseconds(a.longest_pump_interval_cycles), static_cast<unsigned long long>(a.dry_gaps),
        Milliseconds(a.dry_cycles), static_cast<unsigned long long>(a.display.frames_drawn),
        static_cast<unsigned long long>(a.display.frames_skipped),
        static_cast<unsigned long long>(a.display.large_transitions),
        static_cast<unsigned long long>(a.display.bytes_sent));
    out += line;
  }
  return out;
}

}  // namespace app

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "machine/clock.h"

namespace test_support {

// A clock whose time of day is a script: the n-th reading returns script[n], or, with
// Script::Cycle, script[n % size]. A reading past a script that does not cycle, or past a
// generous limit, throws instead of letting a wait that never ends hang the test.
class ScriptedClock : public machine::Clock {
 public:
  enum class Script { Once, Cycle };
  struct Exhausted : std::runtime_error {
    Exhausted() : std::runtime_error("scripted clock read more often than the script allows") {}
  };
  static constexpr std::size_t kMaxReads = 1'000'000;

  explicit ScriptedClock(std::vector<int32_t> hundredths, Script script = Script::Once)
      : hundredths_(std::move(hundredths)), script_(script) {}

  int64_t NowCycles() override { return now_cycles_; }
  void Spend(machine::Cost) override {}
  int32_t TimeOfDayHundredths() override {
    if (reads_ >= kMaxReads || hundredths_.empty() ||
        (script_ == Script::Once && reads_ >= hundredths_.size())) {
      throw Exhausted();
    }
    if (on_read_) on_read_(reads_);
    const int32_t value = hundredths_[reads_ % hundredths_.size()];
    ++reads_;
    return value;
  }
  void WaitUntil(int64_t cycles) override {
    if (cycles > now_cycles_) now_cycles_ = cycles;
  }

  // Called with the reading's index before each reading is returned.
  void OnRead(std::function<void(std::size_t)> on_read) { on_read_ = std::move(on_read); }
  std::size_t reads() const { return reads_; }

 private:
  std::vector<int32_t> hundredths_;
  Script script_ = Script::Once;
  std::function<void(std::size_t)> on_read_;
  std::size_t reads_ = 0;
  int64_t now_cycles_ = 0;
};

}  // namespace test_support

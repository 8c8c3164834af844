#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "machine/tone_player.h"

namespace test_support {

// Keeps every music string and every record a tone player hands its listener, in order.
class ToneRecorder : public machine::ToneListener {
 public:
  struct Play {
    int64_t now_cycles = 0;
    std::string music;
  };

  void OnPlay(int64_t now_cycles, std::string_view music) override {
    plays.push_back({now_cycles, std::string(music)});
  }
  void OnRecord(const machine::ToneRecord& record) override { records.push_back(record); }

  void Clear() {
    plays.clear();
    records.clear();
  }
  std::vector<std::string> Strings() const {
    std::vector<std::string> strings;
    for (const Play& play : plays) strings.push_back(play.music);
    return strings;
  }

  std::vector<Play> plays;
  std::vector<machine::ToneRecord> records;
};

}  // namespace test_support
